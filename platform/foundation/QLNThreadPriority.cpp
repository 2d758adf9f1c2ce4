#include "platform/foundation/QLNThreadPriority.h"

#include <cerrno>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

// The nice value of the calling thread alone (Linux keeps one per thread).
int threadNice()
{
    errno = 0;
    const int n = getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
    return errno == 0 ? n : 0;
}

bool setThreadNice(int nice)
{
    return setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), nice) == 0;
}

} // namespace

namespace QLNThreadPriority
{

QString raiseForCapture()
{
    // Reset on fork: the threads the capture thread happens to create (a queue's worker made on
    // its first task) start at the normal priority and never compete with it.
    sched_param param{};
    param.sched_priority = 10;
    if (sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0)
        return QStringLiteral("SCHED_RR %1").arg(param.sched_priority);
    param.sched_priority = 0;
    if (sched_setscheduler(0, SCHED_OTHER | SCHED_RESET_ON_FORK, &param) != 0)
        return QString(); // a raised nice would be inherited
    for (int nice = -10; nice < threadNice(); nice += 5)
        if (setThreadNice(nice))
            return QStringLiteral("nice %1").arg(nice);
    return QString();
}

bool yieldOnWakeUp()
{
    sched_param param{};
    param.sched_priority = 0;
    return sched_setscheduler(0, SCHED_BATCH, &param) == 0;
}

int raiseForEncoding()
{
    const int before = threadNice();
    if (before > -5)
        setThreadNice(-5);
    return before;
}

void restoreNice(int nice)
{
    if (threadNice() != nice)
        setThreadNice(nice);
}

SavedPriority raiseForClock(QString* applied)
{
    SavedPriority saved;
    sched_param param{};
    saved.policy = sched_getscheduler(0);
    if (saved.policy >= 0 && sched_getparam(0, &param) == 0)
        saved.priority = param.sched_priority;
    else
        saved.policy = -1;
    saved.nice = threadNice();
    saved.timerSlackNanoseconds = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    // The slack first: recent kernels give real-time threads none and ignore a setting then.
    if (saved.timerSlackNanoseconds > 1)
        prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    QString set = raiseForCapture();
    const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    if (slack >= 0 && slack <= 1)
        set +=
            QStringLiteral("%1slack %2 ns").arg(set.isEmpty() ? QString() : QStringLiteral(", ")).arg(slack);
    if (applied)
        *applied = set;
    return saved;
}

void restore(const SavedPriority& saved)
{
    if (saved.policy >= 0) {
        sched_param param{};
        param.sched_priority = saved.priority;
        // Clearing reset-on-fork needs a privilege the raise did not: keep it then.
        if (sched_setscheduler(0, saved.policy, &param) != 0)
            sched_setscheduler(0, saved.policy | SCHED_RESET_ON_FORK, &param);
    }
    restoreNice(saved.nice);
    // After the policy: leaving real time resets the slack to the default.
    if (saved.timerSlackNanoseconds >= 0)
        prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(saved.timerSlackNanoseconds), 0, 0, 0);
}

} // namespace QLNThreadPriority
