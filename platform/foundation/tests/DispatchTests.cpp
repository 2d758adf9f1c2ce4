#include "platform/foundation/Dispatch.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <array>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/testing/PeerTools.h"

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

// The serial queues' guarantees hold on the pool and on a dedicated thread alike.
class SerialQueue : public testing::TestWithParam<dispatch::Threading>
{
protected:
    dispatch::QueuePtr make(const char* label)
    {
        return dispatch::createSerial(QString::fromLatin1(label), GetParam());
    }
};

INSTANTIATE_TEST_SUITE_P(Dispatch, SerialQueue,
                         testing::Values(dispatch::Threading::Pool, dispatch::Threading::Dedicated),
                         [](const auto& info) {
                             return info.param == dispatch::Threading::Pool ? "Pool" : "Dedicated";
                         });

TEST_P(SerialQueue, RunsBlocksInOrderOffTheCallersThread)
{
    auto q = make("com.quillonmedia.test.serial");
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

// The queue's ring wraps and grows while blocks wait: they still run in the order queued.
TEST_P(SerialQueue, KeepsTheOrderWhileItsRingWrapsAndGrows)
{
    auto q = make("com.quillonmedia.test.ring");
    std::vector<int> order;
    int next = 0;
    for (int round : {11, 40, 3, 200}) {
        dispatch::Semaphore started, gate;
        q->async([&] {
            started.signal();
            gate.wait();
        });
        ASSERT_TRUE(started.wait(kPatience));
        for (int i = 0; i < round; ++i)
            q->async([&order, n = next++] { order.push_back(n); });
        EXPECT_EQ(q->pendingCount(), size_t(round)) << "round " << round;
        gate.signal();
        q->sync([] {});
    }
    ASSERT_EQ(order.size(), size_t(next));
    for (int i = 0; i < next; ++i)
        ASSERT_EQ(order[size_t(i)], i);
}

// Blocks may own what they capture (a std::function could not hold a unique_ptr), small captures
// are held in place, and what a block captured goes once it ran, not when its slot is reused.
TEST_P(SerialQueue, BlocksOwnTheirCapturesWhichGoOnceRun)
{
    auto token = std::make_shared<int>(1);
    auto small = [token, p = static_cast<void*>(nullptr), f = dispatch::Block{}] { (void)p, (void)f; };
    auto large = [token, bytes = std::array<char, 64>{}] { (void)bytes; };
    static_assert(dispatch::Task::fitsInline<decltype(small)>());
    static_assert(!dispatch::Task::fitsInline<decltype(large)>());
    auto q = make("com.quillonmedia.test.captures");
    int owned = 0, ranSmall = 0, ranLarge = 0;
    q->async([o = std::make_unique<int>(5), &owned] { owned = *o; });
    q->async([&ranSmall, b = std::move(small)] {
        b();
        ++ranSmall;
    });
    q->async([&ranLarge, b = std::move(large)] {
        b();
        ++ranLarge;
    });
    dispatch::Block empty;
    q->async(empty); // runs as nothing
    q->sync([] {});
    EXPECT_EQ(owned, 5);
    EXPECT_EQ(ranSmall, 1);
    EXPECT_EQ(ranLarge, 1);
    EXPECT_EQ(token.use_count(), 1);
}

TEST_P(SerialQueue, SyncFromInsideTheQueueRunsAtOnce)
{
    auto q = make("com.quillonmedia.test.reentrant");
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

// A sync on an idle pool queue runs on the calling thread, as that queue's block: the queue it was
// called from is still held by this thread meanwhile, so a sync back onto it runs at once too.
TEST(Dispatch, NestedSyncsOnPoolQueuesRunAtOnce)
{
    auto q = dispatch::createSerial(QStringLiteral("com.quillonmedia.test.outerSync"));
    auto other = dispatch::createSerial(QStringLiteral("com.quillonmedia.test.innerSync"));
    std::vector<int> order;
    QString inner;
    bool outerHeld = false;
    q->sync([&] {
        order.push_back(1);
        other->sync([&] {
            inner = dispatch::currentQueueLabel();
            outerHeld = q->isCurrent();
            q->sync([&] { order.push_back(2); });
        });
        order.push_back(3);
    });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(inner, QStringLiteral("com.quillonmedia.test.innerSync"));
    EXPECT_TRUE(outerHeld);
}

// Callers on several threads mix async and sync: each sync comes after that caller's asyncs, and
// no two blocks of the queue ever overlap.
TEST_P(SerialQueue, SyncAndAsyncFromManyThreadsKeepEachCallersOrder)
{
    auto q = make("com.quillonmedia.test.mixed");
    constexpr int kCallers = 4, kRounds = 300;
    std::vector<int> last(kCallers, -1); // written only by the queue's blocks
    std::atomic<bool> inside{false};
    std::atomic<int> overlaps{0}, outOfOrder{0};
    auto enter = [&] {
        if (inside.exchange(true))
            ++overlaps;
    };
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&, c] {
            for (int i = 0; i < kRounds; ++i) {
                q->async([&, c, i] {
                    enter();
                    if (last[size_t(c)] != i - 1)
                        ++outOfOrder;
                    last[size_t(c)] = i;
                    inside = false;
                });
                if (i % 7 == 0)
                    q->sync([&, c, i] {
                        enter();
                        if (last[size_t(c)] != i)
                            ++outOfOrder;
                        inside = false;
                    });
            }
        });
    for (auto& t : callers)
        t.join();
    q->sync([] {});
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(outOfOrder.load(), 0);
    for (int c = 0; c < kCallers; ++c)
        EXPECT_EQ(last[size_t(c)], kRounds - 1);
}

TEST_P(SerialQueue, ReleasedQueueDrainsWhatWasQueued)
{
    std::atomic<int> ran{0};
    auto q = make("com.quillonmedia.test.drain");
    for (int i = 0; i < 100; ++i)
        q->async([&] {
            std::this_thread::sleep_for(100us);
            ++ran;
        });
    q.reset();
    EXPECT_EQ(ran.load(), 100);

    // The last reference released from one of its own blocks: the rest still runs, after it.
    dispatch::Semaphore done;
    std::atomic<int> after{0};
    auto self = make("com.quillonmedia.test.self");
    self->async([s = self]() mutable { s.reset(); });
    for (int i = 0; i < 10; ++i)
        self->async([&] { ++after; });
    self->async([&] { done.signal(); });
    self.reset();
    EXPECT_TRUE(done.wait(kPatience));
    EXPECT_EQ(after.load(), 10);

    // Released from a block of another queue while its own blocks still wait.
    auto outer = make("com.quillonmedia.test.outer");
    auto inner = make("com.quillonmedia.test.inner");
    std::atomic<int> innerRan{0};
    dispatch::Semaphore gate;
    inner->async([&] { gate.wait(); });
    for (int i = 0; i < 5; ++i)
        inner->async([&] { ++innerRan; });
    std::atomic<int> seenAtRelease{-1};
    outer->async([&, in = std::move(inner)]() mutable {
        gate.signal();
        in.reset();
        seenAtRelease = innerRan.load();
    });
    outer->sync([] {});
    EXPECT_EQ(seenAtRelease.load(), 5);
}

// Inside a hand-off scope the queues' wake-ups come from another thread: every block still runs,
// in order, with more queues woken at once than that thread keeps (the rest wake themselves), a
// wait for a block inside the scope returns, and a queue released inside the scope drains first.
TEST_P(SerialQueue, WakesHandedOffInsideAScopeLoseNoBlock)
{
    constexpr int kQueues = 300, kBlocks = 20, kThreads = 3;
    std::vector<dispatch::QueuePtr> queues;
    for (int i = 0; i < kQueues; ++i)
        queues.push_back(make("com.quillonmedia.test.handoff"));
    std::vector<std::vector<int>> order(kQueues * kThreads);
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t)
        callers.emplace_back([&, t] {
            dispatch::WakeHandOff outer;
            dispatch::WakeHandOff nested;
            for (int b = 0; b < kBlocks; ++b)
                for (int q = 0; q < kQueues; ++q)
                    queues[size_t(q)]->async(
                        [&order, slot = size_t(t * kQueues + q), b] { order[slot].push_back(b); });
        });
    for (auto& c : callers)
        c.join();
    {
        dispatch::WakeHandOff scope;
        std::atomic<int> ran{0};
        auto released = make("com.quillonmedia.test.handoff.released");
        for (int i = 0; i < 50; ++i)
            released->async([&] { ++ran; });
        dispatch::Semaphore done;
        queues.front()->async([&] { done.signal(); });
        EXPECT_TRUE(done.wait(kPatience));
        queues.back()->sync([] {});
        released.reset();
        EXPECT_EQ(ran.load(), 50);
    }
    // Quiet for longer than it polls, the waker sleeps: the next hand-off still wakes it.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    {
        dispatch::WakeHandOff scope;
        dispatch::Semaphore done;
        queues.back()->async([&] { done.signal(); });
        EXPECT_TRUE(done.wait(kPatience));
    }
    for (auto& q : queues)
        q->sync([] {});
    for (size_t slot = 0; slot < order.size(); ++slot) {
        ASSERT_EQ(order[slot].size(), size_t(kBlocks)) << "queue " << slot % kQueues;
        for (int b = 0; b < kBlocks; ++b)
            ASSERT_EQ(order[slot][size_t(b)], b);
    }
}

TEST(Dispatch, ManyPoolQueuesShareFewThreadsAndStayInOrder)
{
    constexpr int kQueues = 200, kBlocks = 50;
    std::vector<dispatch::QueuePtr> queues;
    std::vector<std::vector<int>> order(kQueues);
    std::vector<std::unique_ptr<std::atomic<bool>>> inside;
    for (int i = 0; i < kQueues; ++i) {
        queues.push_back(dispatch::createSerial(QStringLiteral("com.quillonmedia.test.many%1").arg(i)));
        inside.push_back(std::make_unique<std::atomic<bool>>(false));
    }
    std::mutex threadsLock;
    std::set<std::thread::id> threads;
    std::atomic<int> overlaps{0};
    for (int b = 0; b < kBlocks; ++b)
        for (int i = 0; i < kQueues; ++i)
            queues[size_t(i)]->async([&, i, b] {
                if (inside[size_t(i)]->exchange(true))
                    ++overlaps;
                order[size_t(i)].push_back(b);
                {
                    std::lock_guard lk(threadsLock);
                    threads.insert(std::this_thread::get_id());
                }
                inside[size_t(i)]->store(false);
            });
    for (auto& q : queues)
        q->sync([] {});
    EXPECT_EQ(overlaps.load(), 0);
    for (int i = 0; i < kQueues; ++i) {
        ASSERT_EQ(order[size_t(i)].size(), size_t(kBlocks));
        for (int b = 0; b < kBlocks; ++b)
            ASSERT_EQ(order[size_t(i)][size_t(b)], b) << "queue " << i;
    }
    // A thread a queue would be 200; the pool keeps to about one a core (a few more where a
    // worker was descheduled in a block long enough to count as stalled).
    std::lock_guard lk(threadsLock);
    EXPECT_LE(threads.size(), size_t(kQueues / 4));
}

// Short blocks posted one at a time, each waited for, run on the worker that went idle last,
// whose processor's caches hold what the block before used, not on each idle worker in turn.
TEST(Dispatch, OneBlockAtATimeGoesToTheWorkerIdleTheShortestTime)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "pool workers end when idle under the thread sanitizer";
#endif
    // First every worker the pool keeps, busy at once, then idle.
    const int workers = int(std::max(4u, std::thread::hardware_concurrency()));
    {
        std::vector<dispatch::QueuePtr> queues;
        std::mutex lock;
        std::condition_variable changed;
        int started = 0;
        bool go = false;
        for (int i = 0; i < workers; ++i) {
            queues.push_back(dispatch::createSerial(QStringLiteral("com.quillonmedia.test.busy%1").arg(i)));
            queues.back()->async([&] {
                std::unique_lock l(lock);
                ++started;
                changed.notify_all();
                changed.wait(l, [&] { return go; });
            });
        }
        bool allStarted = false;
        {
            std::unique_lock l(lock);
            allStarted = changed.wait_for(l, 120s, [&] { return started == workers; });
            go = true;
            changed.notify_all();
        }
        for (auto& q : queues)
            q->sync([] {});
        ASSERT_TRUE(allStarted);
    }
    std::set<std::thread::id> threads;
    for (int i = 0; i < 40; ++i) {
        const dispatch::QueuePtr q =
            dispatch::createSerial(QStringLiteral("com.quillonmedia.test.turn%1").arg(i));
        std::mutex lock;
        std::condition_variable changed;
        std::thread::id ran;
        q->async([&] {
            std::lock_guard l(lock);
            ran = std::this_thread::get_id();
            changed.notify_all();
        });
        std::unique_lock l(lock);
        ASSERT_TRUE(changed.wait_for(l, 60s, [&] { return ran != std::thread::id(); }));
        threads.insert(ran);
    }
    // The last idle worker, or the one before it while the last is still on its way back.
    EXPECT_LE(threads.size(), size_t(std::max(3, workers / 3))) << workers << " workers";
}

// More pool queues than the pool has workers block for long, some announced (a semaphore, a sync
// on a busy queue) and some not (a plain condition variable): other queues still run, at once.
TEST(Dispatch, BlockedPoolQueuesDoNotHoldUpTheOthers)
{
    // A third of them, the unannounced ones, already outnumber the workers.
    const int blockers = 3 * (int(std::max(4u, std::thread::hardware_concurrency())) + 1);
    std::vector<dispatch::QueuePtr> queues;
    dispatch::Semaphore release;
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    auto busy = dispatch::createSerial(QStringLiteral("com.quillonmedia.test.busy"));
    dispatch::Semaphore busyGate;
    busy->async([&] { busyGate.wait(); });
    std::atomic<int> started{0};
    for (int i = 0; i < blockers; ++i) {
        auto q = dispatch::createSerial(QStringLiteral("com.quillonmedia.test.blocker%1").arg(i));
        q->async([&, i] {
            ++started;
            if (i % 3 == 0) {
                release.wait();
            } else if (i % 3 == 1) {
                busy->sync([] {});
            } else {
                std::unique_lock lk(m);
                cv.wait(lk, [&] { return open; });
            }
        });
        queues.push_back(std::move(q));
    }
    auto free = dispatch::createSerial(QStringLiteral("com.quillonmedia.test.free"));
    dispatch::Semaphore ran;
    free->async([&] { ran.signal(); });
    EXPECT_TRUE(ran.wait(kPatience));
    // A new queue's work runs too, and a sync on it from a blocked-full pool returns.
    bool synced = false;
    dispatch::createSerial(QStringLiteral("com.quillonmedia.test.late"))->sync([&] { synced = true; });
    EXPECT_TRUE(synced);
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (started.load() < blockers && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(started.load(), blockers);

    for (int i = 0; i < blockers; ++i)
        release.signal();
    busyGate.signal();
    {
        std::lock_guard lk(m);
        open = true;
    }
    cv.notify_all();
    for (auto& q : queues)
        q->sync([] {});
}

TEST(Dispatch, SyncOnAnIdlePoolQueueRunsOnTheCallersThreadAsTheQueue)
{
    auto q = dispatch::createSerial(QStringLiteral("com.quillonmedia.test.inline"));
    std::thread::id ranOn;
    bool current = false;
    q->sync([&] {
        ranOn = std::this_thread::get_id();
        current = q->isCurrent();
    });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(current);
    // What is queued while it runs follows it, on the pool.
    dispatch::Semaphore done;
    std::vector<int> order;
    q->sync([&] {
        order.push_back(1);
        q->async([&] {
            order.push_back(2);
            done.signal();
        });
    });
    ASSERT_TRUE(done.wait(kPatience));
    q->sync([&] { order.push_back(3); });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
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

TEST_P(SerialQueue, AfterRunsBlocksByDeadline)
{
    auto q = make("com.quillonmedia.test.after");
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

// A deadline earlier than the one the timer sleeps towards wakes it: the earlier block does not
// wait for the later one's time.
TEST_P(SerialQueue, AfterAnEarlierDeadlineDoesNotWaitForALaterOne)
{
    auto q = make("com.quillonmedia.test.after.earlier");
    auto later = std::make_shared<std::atomic<bool>>(false);
    q->after(2000ms, [later] { later->store(true); });
    std::this_thread::sleep_for(5ms); // the timer is asleep towards the later deadline
    dispatch::Semaphore early;
    q->after(10ms, [&] { early.signal(); });
    ASSERT_TRUE(early.wait(1500ms));
    EXPECT_FALSE(later->load());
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

// The block reads what its poster wrote before posting, with no lock or atomic of its own: the
// queue's hand-off orders the two (which the thread sanitizer checks), and each poster's blocks
// run in the order posted.
TEST(Dispatch, MainQueueHandsEachPostersDataToItsBlocksInOrder)
{
    constexpr int kPosters = 4, kBlocks = 300;
    std::vector<std::vector<int>> written(kPosters, std::vector<int>(kBlocks));
    std::vector<std::vector<int>> seen(kPosters); // on the main thread only
    std::atomic<int> ran{0};
    std::vector<std::thread> posters;
    for (int c = 0; c < kPosters; ++c)
        posters.emplace_back([&, c] {
            for (int i = 0; i < kBlocks; ++i) {
                written[size_t(c)][size_t(i)] = i * kPosters + c;
                dispatch::main()->async([&, c, i] {
                    seen[size_t(c)].push_back(written[size_t(c)][size_t(i)]);
                    ++ran;
                });
            }
        });
    EXPECT_TRUE(spinUntil([&] { return ran.load() == kPosters * kBlocks; }));
    for (auto& t : posters)
        t.join();
    for (int c = 0; c < kPosters; ++c) {
        ASSERT_EQ(seen[size_t(c)].size(), size_t(kBlocks));
        for (int i = 0; i < kBlocks; ++i)
            ASSERT_EQ(seen[size_t(c)][size_t(i)], i * kPosters + c) << "poster " << c;
    }
    EXPECT_EQ(dispatch::main()->pendingCount(), 0u);
}

// A program that destroys its application object with blocks still queued, one of them a sync
// that a thread waits on: the thread comes back, the blocks never run and what they held is
// released; later posts are dropped at once.
TEST(Dispatch, MainQueueReleasesItsWaitersWhenTheApplicationGoes)
{
    const peer::ToolRun run = peer::runTool(QStringLiteral(VANTREL_MAINQUEUE_QUIT_HELPER), {}, 60000);
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("released")) << run.out.toStdString();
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

// Threads signalling and waiting at once, with and without time-outs: each waiter takes its
// share of the signals; a lost wake-up leaves one waiting (10 s), an invented signal is left over.
TEST(Dispatch, SemaphoreUnderContentionLosesAndInventsNoSignal)
{
    constexpr int kProducers = 4, kConsumers = 4, kSignals = 20000;
    constexpr int kShare = kProducers * kSignals / kConsumers;
    for (const bool timed : {false, true}) {
        dispatch::Semaphore s;
        std::atomic<int> taken{0};
        std::atomic<bool> stuck{false};
        std::vector<std::thread> threads;
        for (int c = 0; c < kConsumers; ++c)
            threads.emplace_back([&] {
                const auto end = std::chrono::steady_clock::now() + 10s;
                for (int n = 0; n < kShare && !stuck.load();) {
                    if (timed ? s.wait(50us) : s.wait(10s)) {
                        ++n;
                        ++taken;
                    } else if (!timed || std::chrono::steady_clock::now() > end) {
                        stuck = true;
                    }
                }
            });
        for (int p = 0; p < kProducers; ++p)
            threads.emplace_back([&] {
                for (int i = 0; i < kSignals; ++i) {
                    s.signal();
                    if (i % 64 == 0)
                        std::this_thread::yield(); // let the waiters fall asleep now and then
                }
            });
        for (auto& t : threads)
            t.join();
        EXPECT_FALSE(stuck.load()) << (timed ? "timed" : "untimed");
        EXPECT_EQ(taken.load(), kProducers * kSignals) << (timed ? "timed" : "untimed");
        EXPECT_FALSE(s.tryWait()) << (timed ? "timed" : "untimed");
    }
}

// The waiter owns the semaphore and destroys it as soon as its wait returns, as a block waiting
// for its completion does: the signalling thread must not touch it after its count went up.
TEST(Dispatch, SemaphoreMayBeDestroyedByTheWaiterItWoke)
{
    for (int i = 0; i < 2000; ++i) {
        auto s = std::make_unique<dispatch::Semaphore>();
        dispatch::Semaphore* raw = s.get();
        std::thread signaller([raw] { raw->signal(); });
        EXPECT_TRUE(s->wait(10s));
        s.reset();
        signaller.join();
    }
}

} // namespace
