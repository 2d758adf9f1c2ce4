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
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <semaphore>
#include <thread>
#include <type_traits>
#include <utility>

namespace dispatch
{

using Block = std::function<void()>;
using Duration = std::chrono::nanoseconds;
inline constexpr Duration kForever = Duration::max();

enum class Priority { High, Default, Low, Background };

// A block as a queue holds it: move-only, and kept in place when its captures fit in kInlineBytes
// (a few pointers, a shared pointer, a std::function) and move without throwing, so that queueing
// it allocates nothing; larger ones go to the heap, as std::function's do. Running an empty task
// (or one made from an empty std::function) does nothing.
class Task
{
public:
    static constexpr std::size_t kInlineBytes = 56;

    Task() noexcept = default;
    template <typename F, typename D = std::decay_t<F>,
              typename = std::enable_if_t<!std::is_same_v<D, Task> && std::is_invocable_v<D&>>>
    Task(F&& f) // NOLINT(google-explicit-constructor): any callable is a task
    {
        if constexpr (std::is_same_v<D, Block> || std::is_pointer_v<D>) {
            if (!f)
                return;
        }
        if constexpr (fitsInline<D>()) {
            ::new (static_cast<void*>(m_storage)) D(std::forward<F>(f));
            m_ops = &InlineOps<D>::kOps;
        } else {
            ::new (static_cast<void*>(m_storage)) D*(new D(std::forward<F>(f)));
            m_ops = &HeapOps<D>::kOps;
        }
    }
    Task(Task&& other) noexcept { takeFrom(other); }
    Task& operator=(Task&& other) noexcept
    {
        if (this != &other) {
            reset();
            takeFrom(other);
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    explicit operator bool() const noexcept { return m_ops != nullptr; }
    void operator()()
    {
        if (m_ops)
            m_ops->invoke(m_storage);
    }
    // Destroys the callable (and what it captured) now.
    void reset() noexcept
    {
        if (m_ops) {
            m_ops->destroy(m_storage);
            m_ops = nullptr;
        }
    }
    // Whether a callable of type F is held without allocating.
    template <typename F> static constexpr bool fitsInline()
    {
        return sizeof(F) <= kInlineBytes && alignof(F) <= alignof(std::max_align_t) &&
               std::is_nothrow_move_constructible_v<F>;
    }

private:
    struct Ops {
        void (*invoke)(void* storage);
        void (*relocate)(void* to, void* from) noexcept; // moves into `to`, destroys `from`
        void (*destroy)(void* storage) noexcept;
    };
    template <typename F> struct InlineOps {
        static void invoke(void* s) { (*static_cast<F*>(s))(); }
        static void relocate(void* to, void* from) noexcept
        {
            ::new (to) F(std::move(*static_cast<F*>(from)));
            static_cast<F*>(from)->~F();
        }
        static void destroy(void* s) noexcept { static_cast<F*>(s)->~F(); }
        static constexpr Ops kOps{&invoke, &relocate, &destroy};
    };
    template <typename F> struct HeapOps {
        static F*& held(void* s) { return *static_cast<F**>(s); }
        static void invoke(void* s) { (*held(s))(); }
        static void relocate(void* to, void* from) noexcept { ::new (to) F*(held(from)); }
        static void destroy(void* s) noexcept { delete held(s); }
        static constexpr Ops kOps{&invoke, &relocate, &destroy};
    };
    void takeFrom(Task& other) noexcept
    {
        if (other.m_ops) {
            other.m_ops->relocate(m_storage, other.m_storage);
            m_ops = std::exchange(other.m_ops, nullptr);
        }
    }

    alignas(std::max_align_t) unsigned char m_storage[kInlineBytes];
    const Ops* m_ops = nullptr;
};

class Queue
{
public:
    virtual ~Queue() = default;
    virtual QString label() const = 0;
    // Queues the block. On a warm queue (one that has held as many blocks before) a block whose
    // captures fit in a Task is queued without allocating.
    virtual void async(Task block) = 0;
    // Runs the block and waits for it. Called from inside one of the queue's own blocks it runs
    // the block at once instead of dead-locking. A pool queue with nothing queued or running
    // runs the block on the calling thread, as the queue's current block.
    virtual void sync(const Block& block) = 0;
    // Queues the block after the delay (measured on the monotonic clock); like async, a block
    // whose captures fit in a Task is kept without allocating.
    virtual void after(Duration delay, Task block) = 0;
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
// The main thread's queue; async blocks run from the Qt event loop, in order, one per posted call.
// sync from the main thread runs at once; from another thread it waits for its block. Without an
// application object, and once it is destroyed, blocks are dropped (destroyed unrun) and sync
// returns without running its block: no thread waits for an event loop that is gone.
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

// On this thread, while one exists, the wake-ups that async owes serial queues (their threads,
// or the pool for them) are made by one thread of the system's, which looks for them every half
// millisecond while they keep coming: for capture callbacks that feed several queues a frame and
// must end soon. The blocks are queued at once, in order; their threads start them up to half a
// millisecond later.
// Scopes nest. Nothing waits on the hand-off, so a wait inside the scope is as safe as outside.
class WakeHandOff
{
public:
    WakeHandOff();
    ~WakeHandOff();
    WakeHandOff(const WakeHandOff&) = delete;
    WakeHandOff& operator=(const WakeHandOff&) = delete;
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

// A timer on a queue, in the platform's sense of a timer source. Created suspended: resume() starts
// it. Once started and set, its event handler runs on the queue at start, start + interval, ...;
// ticks that fall due while the previous one is still queued or running merge into it (counted in
// mergedTickCount), so a slow handler never piles up work. The leeway is how late the system may
// fire a tick to batch wake-ups: it becomes the timer thread's kernel timer slack.
// Unlike the platform's, suspend and resume do not nest (a second suspend does nothing), and
// cancel is safe in every state, suspended included: after it no tick starts, and the cancel
// handler runs once on the queue. Destroying the last reference cancels. A tick already running
// is not waited for; whoever owns what the handler uses drains the queue after cancel (a sync of
// an empty block).
class TimerSource
{
public:
    static std::shared_ptr<TimerSource> create(QueuePtr queue);
    ~TimerSource();
    TimerSource(const TimerSource&) = delete;
    TimerSource& operator=(const TimerSource&) = delete;

    void setEventHandler(Block handler);
    void setCancelHandler(Block handler);
    // The first tick start after now, then one every interval (zero: only the one).
    void setTimer(Duration start, Duration interval, Duration leeway);
    void resume();
    void suspend();
    void cancel();

    bool isSuspended() const;
    bool isCancelled() const;
    Duration interval() const;
    Duration leeway() const;
    QString label() const; // the queue's
    // Ticks handed to the queue, and ticks merged into one still pending.
    uint64_t firedTickCount() const;
    uint64_t mergedTickCount() const;

    struct State;

private:
    explicit TimerSource(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};
using TimerSourcePtr = std::shared_ptr<TimerSource>;

// A counting semaphore with the platform's timeouts: wait answers false on timeout. Signal and a
// wait that finds the count above zero stay in user space (the real-time capture threads take
// several a frame); only a wait that has to sleep, and a signal while one sleeps, enter the
// kernel.
class Semaphore
{
public:
    explicit Semaphore(std::ptrdiff_t initial = 0) : m_state(static_cast<uint32_t>(initial)) {}
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void signal()
    {
        // One read-modify-write decides whether to wake: the waiter that takes this count may
        // destroy the semaphore at once, so nothing here reads it afterwards.
        const uint64_t before = m_state.fetch_add(1, std::memory_order_seq_cst);
        if (before >> 32)
            wakeOne();
    }
    bool wait(Duration timeout = kForever)
    {
        if (tryWait())
            return true;
        return waitSlowly(timeout);
    }
    bool tryWait()
    {
        uint64_t state = m_state.load(std::memory_order_relaxed);
        while (uint32_t(state) > 0) {
            if (m_state.compare_exchange_weak(state, state - 1, std::memory_order_acquire,
                                              std::memory_order_relaxed))
                return true;
        }
        return false;
    }

private:
    void wakeOne();
    bool waitSlowly(Duration timeout);

    // The count in the low half (the futex word the kernel compares), the waiters that may be
    // asleep in the high half: signal sees both in one step.
    std::atomic<uint64_t> m_state;
};

// Host time: CLOCK_MONOTONIC in seconds and nanoseconds.
double hostTimeSeconds();
qint64 hostTimeNanoseconds();

} // namespace dispatch
