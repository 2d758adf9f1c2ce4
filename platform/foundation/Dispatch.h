#pragma once
// Dispatch queues in the platform's sense: serial queues with labels, concurrent global queues
// by priority, the main queue (the Qt event loop of the main thread), groups and semaphores.
//
// Serial queues run their blocks one at a time, in order. By default they share one bounded pool
// of worker threads: a queue with work is scheduled on the pool and drained by one worker at a
// time, which takes the queue's label as its thread name meanwhile. A worker that waits (sync on
// a busy queue, a semaphore, a group) or whose block has run for long is not counted, and the
// pool grows for it, so a blocked queue never holds the others up; the extra workers end when
// idle. Queues whose blocks loop or block by design (writers, encoders) are created Dedicated:
// a thread of their own, named after the label, from the first block until the queue is
// released and drained. Global queues share one pool of worker threads per priority.
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <semaphore>

namespace dispatch
{

using Block = std::function<void()>;
using Duration = std::chrono::nanoseconds;
inline constexpr Duration kForever = Duration::max();

enum class Priority { High, Default, Low, Background };

class Queue
{
public:
    virtual ~Queue() = default;
    virtual QString label() const = 0;
    virtual void async(Block block) = 0;
    // Runs the block and waits for it. Called from inside one of the queue's own blocks it runs
    // the block at once instead of dead-locking. A pool queue with nothing queued or running
    // runs the block on the calling thread, as the queue's current block.
    virtual void sync(const Block& block) = 0;
    // Queues the block after the delay (measured on the monotonic clock).
    virtual void after(Duration delay, Block block) = 0;
    // True on a thread that is currently running a block of this queue.
    virtual bool isCurrent() const = 0;
    // Blocks queued but not yet started (for the counters the interface shows).
    virtual size_t pendingCount() const = 0;
};
using QueuePtr = std::shared_ptr<Queue>;

// Where a serial queue's blocks run.
enum class Threading {
    Pool,      // the shared pool: blocks that end soon
    Dedicated, // a thread of the queue's own: real-time work, loops that run while there is
               // input, blocking I/O; its thread may take a priority of its own
};

// A new serial queue, e.g. createSerial("com.quillonmedia.technicalLog").
// Destroying the last reference waits until every queued block has run (not when the last
// reference goes inside one of the queue's own blocks: the queue then drains behind it).
QueuePtr createSerial(const QString& label, Threading threading = Threading::Pool);
// The process-wide concurrent queue of that priority.
QueuePtr global(Priority priority = Priority::Default);
// The main thread's queue; async blocks run from the Qt event loop. sync from the main thread
// runs at once.
QueuePtr main();
bool isMainThread();

// The label of the queue running the current block, or empty.
QString currentQueueLabel();

class Group
{
public:
    Group();
    void enter();
    void leave();
    void async(const QueuePtr& queue, Block block);
    // True when every entered block left before the timeout.
    bool wait(Duration timeout = kForever);
    // Queues block on queue once the group is empty (at once when it already is).
    void notify(const QueuePtr& queue, Block block);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

namespace detail
{
// Tells the serial pool that its worker running the current block is about to wait, so that it
// is not counted while it does; nothing on other threads.
class BlockingScope
{
public:
    BlockingScope();
    ~BlockingScope();
    BlockingScope(const BlockingScope&) = delete;
    BlockingScope& operator=(const BlockingScope&) = delete;

private:
    void* m_worker;
};
} // namespace detail

// A counting semaphore with the platform's timeouts: wait answers false on timeout.
class Semaphore
{
public:
    explicit Semaphore(std::ptrdiff_t initial = 0) : m_sem(initial) {}
    void signal() { m_sem.release(); }
    bool wait(Duration timeout = kForever)
    {
        if (m_sem.try_acquire())
            return true;
        detail::BlockingScope blocking;
        if (timeout == kForever) {
            m_sem.acquire();
            return true;
        }
        return m_sem.try_acquire_for(timeout);
    }
    bool tryWait() { return m_sem.try_acquire(); }

private:
    std::counting_semaphore<> m_sem;
};

// Host time: CLOCK_MONOTONIC in seconds and nanoseconds.
double hostTimeSeconds();
qint64 hostTimeNanoseconds();

} // namespace dispatch
