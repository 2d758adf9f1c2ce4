#include "platform/foundation/PublishedValue.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace
{

// Four words that a torn copy would show unequal.
struct Wide {
    int64_t a = 0, b = 0, c = 0, d = 0;
};

TEST(PublishedValue, ReadersNeverSeeAHalfWrittenValue)
{
    PublishedValue<Wide> value;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int64_t n = 1; n <= 300000; ++n)
            value.set(Wide{n, n, n, n});
        done.store(true);
    });
    std::vector<std::thread> readers;
    std::atomic<int64_t> torn{0}, backwards{0};
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            int64_t last = 0;
            while (!done.load()) {
                const Wide w = value.get();
                torn += w.a != w.b || w.b != w.c || w.c != w.d;
                backwards += w.a < last;
                last = w.a;
            }
        });
    writer.join();
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_EQ(value.get().d, 300000);
}

// A writer stopped inside its change (as a thread holding its owner's lock can be) keeps no
// reader waiting: the reader gets the value before the change, and the change counts in full.
TEST(PublishedValue, AReaderDoesNotWaitForAWriterInTheMiddleOfAChange)
{
    PublishedValue<Wide> value(Wide{1, 1, 1, 1});
    std::promise<void> inside, release;
    std::shared_future<void> released = release.get_future().share();
    std::thread writer([&] {
        value.update([&](Wide& w) {
            inside.set_value();
            released.wait_for(std::chrono::seconds(10));
            w.a += 1;
            w.d += 1;
        });
    });
    inside.get_future().wait();
    auto read = std::async(std::launch::async, [&] { return value.get().a; });
    const bool answered = read.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    release.set_value();
    writer.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(read.get(), 1);
    // Changes of two writers add up.
    std::thread other([&] {
        for (int n = 0; n < 1000; ++n)
            value.update([](Wide& w) { ++w.b; });
    });
    for (int n = 0; n < 1000; ++n)
        value.update([](Wide& w) { ++w.b; });
    other.join();
    EXPECT_EQ(value.get().a, 2);
    EXPECT_EQ(value.get().b, 2001);
}

} // namespace
