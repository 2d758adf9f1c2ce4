/*
 * Changes scheduling settings inside short-lived threads and compares snapshots of the kernel's
 * state. The snapshot helper reports on whichever thread calls it, so each one has to be taken on
 * the thread under test. One test checks that a raise is undone in full, the other that a policy
 * change stays on its own thread.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "platform/foundation/QLNThreadPriority.h"

namespace
{

struct ThreadState {
    int policy;
    int priority;
    int nice;
    // In nanoseconds.
    int slack;
};

ThreadState currentState()
{
    sched_param param{};
    sched_getparam(0, &param);
    // The kernel may OR the reset-on-fork flag into the policy it returns; the mask leaves a plain
    // value to compare with SCHED_RR. Linux keeps nice per thread, hence the thread id rather than
    // the process id.
    return {sched_getscheduler(0) & ~SCHED_RESET_ON_FORK, param.sched_priority,
            getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid))), prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)};
}

} // namespace

// A loop borrows a pool thread: whatever the raise could set, the thread goes back as it was.
TEST(QLNThreadPriority, ClockRaiseIsUndoneOnTheThread)
{
    std::thread([] {
        const ThreadState before = currentState();
        QString applied;
        const QLNThreadPriority::SavedPriority saved = QLNThreadPriority::raiseForClock(&applied);
        const ThreadState raised = currentState();
        EXPECT_LE(raised.slack, 1);
        EXPECT_TRUE(applied.contains(QStringLiteral("slack"))) << qPrintable(applied);
        // An unprivileged process may be refused real-time scheduling, so the policy is checked
        // only when the raise reports it.
        if (applied.startsWith(QStringLiteral("SCHED_RR"))) {
            EXPECT_EQ(raised.policy, SCHED_RR);
        }
        QLNThreadPriority::restore(saved);
        const ThreadState after = currentState();
        EXPECT_EQ(after.policy, before.policy);
        EXPECT_EQ(after.priority, before.priority);
        EXPECT_EQ(after.nice, before.nice);
        EXPECT_EQ(after.slack, before.slack);
    }).join();
}

// A renderer that yields on waking keeps its nice value; only its own thread changes.
TEST(QLNThreadPriority, YieldOnWakeUpChangesTheCallingThreadAlone)
{
    const ThreadState mainBefore = currentState();
    std::thread([] {
        const ThreadState before = currentState();
        ASSERT_TRUE(QLNThreadPriority::yieldOnWakeUp());
        const ThreadState after = currentState();
        EXPECT_EQ(after.policy, SCHED_BATCH);
        EXPECT_EQ(after.nice, before.nice);
    }).join();
    const ThreadState mainAfter = currentState();
    EXPECT_EQ(mainAfter.policy, mainBefore.policy);
    EXPECT_EQ(mainAfter.nice, mainBefore.nice);
}
