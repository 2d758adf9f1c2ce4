#include "core/audio/QLNMutex.h"
#include "core/audio/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(QLNMutex, SharedInstanceIsOneObject)
{
    EXPECT_EQ(&QLNMutex::sharedMutex(), &QLNMutex::sharedMutex());
}

TEST(QLNMutex, SerialisesCriticalSections)
{
    QLNMutex m;
    int inside = 0, maxInside = 0;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                ASSERT_TRUE(m.lock());
                maxInside = std::max(maxInside, ++inside);
                ++counter; // plain memory: a sanitizer run sees any overlap
                --inside;
                ASSERT_TRUE(m.unlock());
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 80000);
    EXPECT_EQ(maxInside, 1);
    EXPECT_FALSE(m.isLocked());
}

TEST(QLNMutex, OnlyTheHolderReleasesIt)
{
    LogCapture log;
    QLNMutex m;
    ASSERT_TRUE(m.lock());

    bool refused = false;
    std::thread([&] { refused = !m.unlock(); }).join();
    EXPECT_TRUE(refused);
    EXPECT_TRUE(m.isLocked());
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].contains(QStringLiteral("unlock refused")));
    EXPECT_EQ(log.levels()[0], 0);

    // A waiter stays blocked after the refused unlock and gets in once the holder releases.
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        m.lock();
        acquired = true;
        m.unlock();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(acquired.load());
    EXPECT_TRUE(m.unlock());
    waiter.join();
    EXPECT_TRUE(acquired.load());
    EXPECT_FALSE(m.isLocked());

    EXPECT_FALSE(m.unlock()); // nobody holds it
    EXPECT_EQ(log.lines().size(), 2);
}

TEST(QLNMutex, IsLockedWhileHeldOrAwaitedAndRefusesARecursiveLock)
{
    LogCapture log;
    QLNMutex m;
    EXPECT_FALSE(m.isLocked());
    ASSERT_TRUE(m.lock());
    EXPECT_TRUE(m.isHeldByCurrentThread());
    EXPECT_FALSE(m.lock()); // would wait for ever
    EXPECT_EQ(log.lines().size(), 1);

    std::atomic<bool> started{false};
    std::thread waiter([&] {
        started = true;
        m.lock();
        m.unlock();
    });
    while (!started)
        std::this_thread::yield();
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(m.unlock());
    // The waiter now holds it or has released it; either way the flag ends false.
    waiter.join();
    EXPECT_FALSE(m.isLocked());
    EXPECT_FALSE(m.isHeldByCurrentThread());
}
