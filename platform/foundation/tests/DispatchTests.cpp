#include "platform/foundation/Dispatch.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{

// Generous: only a hang reaches it.
constexpr auto kPatience = 10s;

// Runs the main thread's event loop until done() or the patience runs out.
bool spinUntil(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!done() && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

TEST(Dispatch, SerialQueueRunsBlocksInOrderOnItsOwnThread)
{
    auto q = dispatch::createSerial(QStringLiteral("com.quillonmedia.test.serial"));
    std::vector<int> order;
    std::thread::id worker;
    for (int i = 0; i < 1000; ++i)
        q->async([&, i] {
            order.push_back(i);
            worker = std::this_thread::get_id();
        });
    QString label;
    bool current = false;
    q->sync([&] {
        label = dispatch::currentQueueLabel();
        current = q->isCurrent();
    });
    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(order[i], i);
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(label, QStringLiteral("com.quillonmedia.test.serial"));
    EXPECT_TRUE(current);
    EXPECT_FALSE(q->isCurrent());
    EXPECT_TRUE(dispatch::currentQueueLabel().isEmpty());
}

TEST(Dispatch, SyncFromTheQueueItselfRunsAtOnce)
{
    auto q = dispatch::createSerial(QStringLiteral("com.quillonmedia.test.reentrant"));
    dispatch::Semaphore done;
    std::vector<int> order;
    q->async([&] {
        order.push_back(1);
        q->sync([&] { order.push_back(2); });
        order.push_back(3);
        done.signal();
    });
    ASSERT_TRUE(done.wait(kPatience));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(Dispatch, ReleasedQueueDrainsWhatWasQueued)
{
    std::atomic<int> ran{0};
    auto q = dispatch::createSerial(QStringLiteral("com.quillonmedia.test.drain"));
    for (int i = 0; i < 100; ++i)
        q->async([&] {
            std::this_thread::sleep_for(100us);
            ++ran;
        });
    q.reset();
    EXPECT_EQ(ran.load(), 100);

    // The last reference released from one of its own blocks ends the queue cleanly.
    dispatch::Semaphore done;
    auto self = dispatch::createSerial(QStringLiteral("com.quillonmedia.test.self"));
    self->async([&done, s = self]() mutable {
        s.reset();
        done.signal();
    });
    self.reset();
    EXPECT_TRUE(done.wait(kPatience));
}

TEST(Dispatch, GroupWaitsForEveryBlockAndThenNotifies)
{
    dispatch::Group group;
    std::atomic<int> count{0};
    for (int i = 0; i < 50; ++i)
        group.async(dispatch::global(), [&] {
            std::this_thread::sleep_for(200us);
            ++count;
        });
    EXPECT_TRUE(group.wait(kPatience));
    EXPECT_EQ(count.load(), 50);

    group.enter();
    EXPECT_FALSE(group.wait(1ms));
    dispatch::Semaphore notified;
    std::atomic<int> seen{-1};
    group.notify(dispatch::global(dispatch::Priority::Low), [&] {
        seen = count.load();
        notified.signal();
    });
    EXPECT_FALSE(notified.wait(5ms));
    ++count;
    group.leave();
    ASSERT_TRUE(notified.wait(kPatience));
    EXPECT_EQ(seen.load(), 51);

    // Notifying an empty group queues the block at once.
    dispatch::Semaphore again;
    group.notify(dispatch::global(), [&] { again.signal(); });
    EXPECT_TRUE(again.wait(kPatience));
}

TEST(Dispatch, AfterRunsBlocksByDeadline)
{
    auto q = dispatch::createSerial(QStringLiteral("com.quillonmedia.test.after"));
    std::mutex m;
    std::vector<char> order;
    dispatch::Semaphore done;
    const auto start = std::chrono::steady_clock::now();
    q->after(60ms, [&] {
        std::lock_guard lk(m);
        order.push_back('b');
        done.signal();
    });
    q->after(10ms, [&] {
        std::lock_guard lk(m);
        order.push_back('a');
    });
    ASSERT_TRUE(done.wait(kPatience));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
    std::lock_guard lk(m);
    EXPECT_EQ(order, (std::vector<char>{'a', 'b'}));
}

TEST(Dispatch, MainQueueRunsFromTheEventLoop)
{
    ASSERT_TRUE(dispatch::isMainThread());
    std::atomic<bool> ran{false};
    std::atomic<bool> onMain{false};
    std::thread worker([&] {
        EXPECT_FALSE(dispatch::isMainThread());
        dispatch::main()->async([&] {
            onMain = dispatch::isMainThread() && dispatch::main()->isCurrent();
            ran = true;
        });
    });
    worker.join();
    EXPECT_FALSE(ran.load()); // queued, not run, until the loop turns
    ASSERT_TRUE(spinUntil([&] { return ran.load(); }));
    EXPECT_TRUE(onMain.load());

    // sync from a worker waits for the main thread; sync on the main thread runs at once.
    std::atomic<bool> synced{false};
    std::thread syncer([&] {
        int value = 0;
        dispatch::main()->sync([&] { value = 7; });
        synced = value == 7;
    });
    EXPECT_TRUE(spinUntil([&] { return synced.load(); }));
    syncer.join();
    bool inline_ = false;
    dispatch::main()->sync([&] { inline_ = true; });
    EXPECT_TRUE(inline_);

    std::atomic<bool> later{false};
    dispatch::main()->after(5ms, [&] { later = true; });
    EXPECT_TRUE(spinUntil([&] { return later.load(); }));
}

TEST(Dispatch, SemaphoreCountsAndTimesOut)
{
    dispatch::Semaphore s(1);
    EXPECT_TRUE(s.tryWait());
    EXPECT_FALSE(s.tryWait());
    EXPECT_FALSE(s.wait(1ms));
    s.signal();
    s.signal();
    EXPECT_TRUE(s.wait());
    EXPECT_TRUE(s.wait(1ms));
    EXPECT_GT(dispatch::hostTimeNanoseconds(), 0);
}

} // namespace
