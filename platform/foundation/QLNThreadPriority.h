#pragma once
// Priorities of the threads that must keep time, so that a busy machine (other programs at the
// normal priority) does not make a capture thread miss frames or an encoder fall behind. Each
// call changes the calling thread only; threads it creates afterwards inherit the setting.
// Where the system does not allow a raise, the thread stays as it was.
#include <QString>

namespace QLNThreadPriority
{

// Round-robin real time at a low real-time priority where allowed, else the best nice value
// allowed down to -10; threads it creates start at the normal priority. Answers what was set
// ("SCHED_RR 10", "nice -10"), empty for nothing. For threads that sleep until their next frame
// and do little per frame.
QString raiseForCapture();

// Nice -5 where allowed (ahead of ordinary programs, behind capture). Answers the nice value
// the thread had, for restoreNice.
int raiseForEncoding();
void restoreNice(int nice);

// For a thread that a time-keeping thread wakes to prepare what is due frames later (a renderer
// working ahead of its output): waking, it does not take the processor from the thread that woke
// it, which finishes its own frame first; it keeps the normal share of processor time
// (SCHED_BATCH at the same nice value, which the threads it creates inherit). False where the
// system refuses it.
bool yieldOnWakeUp();

// What a thread had before raiseForClock, to hand a borrowed (pool) thread back as it was.
struct SavedPriority {
    int policy = -1;
    int priority = 0;
    int nice = 0;
    long timerSlackNanoseconds = -1;
};

// For a loop that must start its work the moment it is due (a frame clock): the capture
// threads' real-time priority where allowed, else their nice value, and a kernel timer slack of
// 1 ns or less (real-time threads have none) so that its timed waits end when asked rather than
// up to 50 us later. Answers what the thread had; what was set goes to *applied when given
// ("SCHED_RR 10, slack 0 ns").
SavedPriority raiseForClock(QString* applied = nullptr);
void restore(const SavedPriority& saved);

} // namespace QLNThreadPriority
