#include "platform/devices/QLNThreadPriority.h"

#include <cerrno>
#include <sched.h>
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

} // namespace QLNThreadPriority
