#pragma once
// Dispatch queues in the platform's sense: serial queues with labels, concurrent global queues
// by priority, the main queue (the Qt event loop of the main thread), groups and semaphores.
//
// Serial queues run their blocks one at a time, in order, on a thread of their own named after
// the label; the thread starts with the first block and ends when the queue is released and
// drained. Global queues share one pool of worker threads per priority.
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
    // Runs the block and waits for it. Called from the queue's own thread it runs the block at
    // once instead of dead-locking.
    virtual void sync(const Block& block) = 0;
    // Queues the block after the delay (measured on the monotonic clock).
    virtual void after(Duration delay, Block block) = 0;
    // True on a thread that is currently running a block of this queue.
    virtual bool isCurrent() const = 0;
    // Blocks queued but not yet started (for the counters the interface shows).
    virtual size_t pendingCount() const = 0;
};
using QueuePtr = std::shared_ptr<Queue>;

// A new serial queue, e.g. createSerial("com.quillonmedia.technicalLog").
QueuePtr createSerial(const QString& label);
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

// A counting semaphore with the platform's timeouts: wait answers false on timeout.
class Semaphore
{
public:
    explicit Semaphore(std::ptrdiff_t initial = 0) : m_sem(initial) {}
    void signal() { m_sem.release(); }
    bool wait(Duration timeout = kForever)
    {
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
