#include "platform/foundation/Dispatch.h"
#include "platform/foundation/QLNThreadPriority.h"

#include <semaphore>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <linux/futex.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace dispatch
{
namespace
{

// The blocks this thread is running, innermost first: a block may run another queue's block
// inside it (sync on an idle pool queue), and the outer queue stays held by this thread meanwhile.
struct CurrentScope {
    const void* queue;
    const QString* label; // the queue's own, alive while its block runs
    const CurrentScope* outer;
    CurrentScope(const void* q, const QString* l);
    ~CurrentScope();
    CurrentScope(const CurrentScope&) = delete;
    CurrentScope& operator=(const CurrentScope&) = delete;
};

thread_local const CurrentScope* tScope = nullptr;

CurrentScope::CurrentScope(const void* q, const QString* l) : queue(q), label(l), outer(tScope)
{
    tScope = this;
}

CurrentScope::~CurrentScope()
{
    tScope = outer;
}

bool runningOnThisThread(const void* queue)
{
    for (const CurrentScope* s = tScope; s; s = s->outer)
        if (s->queue == queue)
            return true;
    return false;
}

QByteArray threadNameForLabel(const QString& label)
{
    // Linux keeps 15 bytes: the tail of the label is the telling part.
    QByteArray n = label.toUtf8();
    int dot = n.lastIndexOf('.');
    QByteArray tail = dot >= 0 && dot + 1 < n.size() ? n.mid(dot + 1) : n;
    return tail.left(15);
}

void nameThread(const QString& label)
{
    pthread_setname_np(pthread_self(), threadNameForLabel(label).constData());
}

// First in, first out in a ring that doubles when full and never shrinks, so that a queue that has
// held n items before takes and hands out n items without allocating. A taken slot is left empty:
// what a block captured goes with the block, not with the ring.
template <typename T> class Ring
{
public:
    bool empty() const { return m_count == 0; }
    size_t size() const { return m_count; }
    void push(T&& item)
    {
        if (m_count == m_slots.size())
            grow();
        m_slots[(m_head + m_count) & (m_slots.size() - 1)] = std::move(item);
        ++m_count;
    }
    T pop()
    {
        T item = std::move(m_slots[m_head]);
        m_head = (m_head + 1) & (m_slots.size() - 1);
        --m_count;
        return item;
    }
    void swap(Ring& other) noexcept
    {
        m_slots.swap(other.m_slots);
        std::swap(m_head, other.m_head);
        std::swap(m_count, other.m_count);
    }

private:
    void grow()
    {
        std::vector<T> bigger(std::max<size_t>(16, m_slots.size() * 2)); // a power of two
        for (size_t i = 0; i < m_count; ++i)
            bigger[i] = std::move(m_slots[(m_head + i) & (m_slots.size() - 1)]);
        m_slots.swap(bigger);
        m_head = 0;
    }
    std::vector<T> m_slots;
    size_t m_head = 0;
    size_t m_count = 0;
};

// One timer thread serves every `after`: it sleeps until the earliest deadline and then hands
// the block to its queue.
class Timer
{
public:
    static Timer& shared()
    {
        static Timer* t = new Timer; // lives until exit; blocks may still be queued at exit
        return *t;
    }
    void schedule(std::chrono::steady_clock::time_point when, std::weak_ptr<Queue> q, Task b, Queue* raw)
    {
        std::lock_guard lk(m_mutex);
        Items::iterator it;
        if (m_spare.empty()) {
            it = m_items.emplace(when, Item{std::move(q), raw, std::move(b)});
        } else {
            // A node of a block already handed on: a steady stream of delayed blocks (read
            // watchdogs, expiries) allocates nothing once warm.
            Items::node_type node = std::move(m_spare.back());
            m_spare.pop_back();
            node.key() = when;
            node.mapped() = Item{std::move(q), raw, std::move(b)};
            it = m_items.insert(std::move(node));
        }
        // The thread sleeps until the earliest deadline: a later one changes nothing for it, and
        // waking it for each (a watchdog per file read) costs a context switch every time.
        if (it == m_items.begin())
            m_cv.notify_one();
    }

private:
    struct Item {
        std::weak_ptr<Queue> queue;
        Queue* raw; // for queues that are not shared (never released)
        Task block;
    };
    Timer()
    {
        m_spare.reserve(kSpareNodes);
        std::thread([this] {
            nameThread(QStringLiteral("dispatch.timer"));
            std::unique_lock lk(m_mutex);
            for (;;) {
                if (m_items.empty()) {
                    m_cv.wait(lk);
                    continue;
                }
                auto it = m_items.begin();
                if (std::chrono::steady_clock::now() < it->first) {
                    m_cv.wait_until(lk, it->first);
                    continue;
                }
                Items::node_type node = m_items.extract(it);
                lk.unlock();
                Item& item = node.mapped();
                if (auto q = item.queue.lock())
                    q->async(std::move(item.block));
                else if (item.raw)
                    item.raw->async(std::move(item.block));
                item = Item{};
                lk.lock();
                if (m_spare.size() < kSpareNodes)
                    m_spare.push_back(std::move(node));
            }
        }).detach();
    }
    using Items = std::multimap<std::chrono::steady_clock::time_point, Item>;
    static constexpr size_t kSpareNodes = 64;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    Items m_items;
    std::vector<Items::node_type> m_spare; // emptied nodes kept for the next blocks
};

// What a serial queue's blocks share with whoever runs them, so that a queue released from one of
// its own blocks drains behind that block.
struct SerialState {
    QString label;
    QByteArray threadName;
    std::mutex mutex;
    // Pool queues: signalled when the queue goes idle. Dedicated queues: a block or the close.
    std::condition_variable changed;
    Ring<Task> blocks;
    // Pool queues: on the ready list, being drained or running a sync block. Always set while
    // blocks are queued, so one thread at most ever runs the queue's blocks.
    bool scheduled = false;
    bool closing = false; // dedicated queues: released, drain and end
};

// The workers that drain pool queues. There are `m_base` of them for the queues' work; a worker
// that announces a wait (BlockingScope) or whose block has run past kStall is not counted, and the
// pool grows for it up to kMaxWorkers, so a queue that blocks never holds up the others. Workers
// beyond the base end when they run out of work.
class SerialPool
{
public:
    struct Worker {
        // Start of the running block (host nanoseconds), 0 between blocks; read by the watcher.
        std::atomic<qint64> blockStart{0};
        // The thread's name, copied: sharing the queue's bytes would tie them to this thread.
        char name[16] = {};
        // Under the pool's mutex: set when taken off the idle list for a ready queue.
        std::condition_variable wake;
        bool woken = false;
    };

    static SerialPool& shared()
    {
        static SerialPool* p = new SerialPool; // lives until exit, as its detached workers do
        return *p;
    }

    // Puts a queue whose `scheduled` its caller has just set on the ready list.
    void schedule(std::shared_ptr<SerialState> st)
    {
        std::lock_guard lk(m_mutex);
        m_ready.push(std::move(st));
        if (!m_idleWorkers.empty()) {
            // The worker idle the shortest time: its processor's caches still hold what the
            // last blocks used (a longest-idle worker made a round of short blocks twice as
            // long, each block starting cold on another processor).
            Worker* w = m_idleWorkers.back();
            m_idleWorkers.pop_back();
            w->woken = true;
            w->wake.notify_one();
        } else if (counted() < m_base) {
            spawnLocked();
        } else {
            m_watch.notify_one(); // all busy: the watcher looks for stalled workers
        }
    }

    void blockingBegin()
    {
        std::lock_guard lk(m_mutex);
        ++m_blocked;
        if (!m_ready.empty() && m_idleWorkers.empty() && counted() < m_base)
            spawnLocked();
    }
    void blockingEnd()
    {
        std::lock_guard lk(m_mutex);
        --m_blocked;
    }

    static constexpr int kTurn = 32; // blocks of one queue before the next ready queue's turn
    static constexpr auto kStall = std::chrono::milliseconds(10);
    static constexpr size_t kMaxWorkers = 256;
#if defined(__SANITIZE_THREAD__)
    // Under the thread sanitizer every worker ends when idle, so that each run of work starts on a
    // thread that its scheduler created: after the tests start a peer process (QProcess starts it
    // with a vfork-like clone that the sanitizer cannot follow) it no longer sees the hand-offs
    // through our locks from the thread that started it, only thread creation.
    static constexpr bool kEndWhenIdle = true;
#else
    static constexpr bool kEndWhenIdle = false;
#endif

private:
    SerialPool() : m_base(int(std::max(4u, std::thread::hardware_concurrency())))
    {
        std::thread([this] { watch(); }).detach();
    }

    int counted() const
    {
        return int(m_workers.size()) - m_blocked;
    }

    void spawnLocked()
    {
        if (m_workers.size() >= kMaxWorkers)
            return;
        auto* w = new Worker;
        m_workers.push_back(w);
        std::thread([this, w] { work(w); }).detach();
    }

    void setName(Worker* w, const QByteArray& name)
    {
        if (std::strncmp(w->name, name.constData(), sizeof w->name - 1) == 0)
            return;
        std::strncpy(w->name, name.constData(), sizeof w->name - 1);
        pthread_setname_np(pthread_self(), w->name);
    }

    void work(Worker* w)
    {
        tWorker = w;
        static const QByteArray idleName = QByteArrayLiteral("serial.pool");
        setName(w, idleName);
        std::unique_lock lk(m_mutex);
        for (;;) {
            if (m_ready.empty()) {
                lk.unlock();
                setName(w, idleName);
                lk.lock();
            }
            // Beyond the base, a worker that finds nothing to do ends.
            if (m_ready.empty() && (kEndWhenIdle || counted() > m_base)) {
                m_workers.erase(std::find(m_workers.begin(), m_workers.end(), w));
                delete w;
                return;
            }
            while (m_ready.empty()) {
                w->woken = false;
                m_idleWorkers.push_back(w);
                while (!w->woken)
                    w->wake.wait(lk);
            }
            std::shared_ptr<SerialState> st = m_ready.pop();
            lk.unlock();
            const bool more = drain(*st, w);
            lk.lock();
            if (more)
                m_ready.push(std::move(st));
        }
    }

    // Runs the queue's blocks until it is empty (false) or its turn is over (true: it stays
    // scheduled and goes to the back of the ready list).
    bool drain(SerialState& st, Worker* w)
    {
        setName(w, st.threadName);
        CurrentScope scope(&st, &st.label);
        std::unique_lock lk(st.mutex);
        for (int n = 0;; ++n) {
            if (st.blocks.empty()) {
                st.scheduled = false;
                st.changed.notify_all();
                return false;
            }
            if (n == kTurn)
                return true;
            Task b = st.blocks.pop();
            lk.unlock();
            w->blockStart.store(hostTimeNanoseconds(), std::memory_order_relaxed);
            b();
            b.reset(); // what it held goes inside the scope: a queue released here sees itself
            w->blockStart.store(0, std::memory_order_relaxed);
            lk.lock();
        }
    }

    // Adds a worker for each one stalled in a long block while ready queues wait for a worker.
    void watch()
    {
        nameThread(QStringLiteral("serial.watch"));
        std::unique_lock lk(m_mutex);
        for (;;) {
            if (m_ready.empty()) {
                m_watch.wait(lk);
                continue;
            }
            m_watch.wait_for(lk, kStall / 2);
            if (m_ready.empty() || !m_idleWorkers.empty())
                continue;
            const qint64 now = hostTimeNanoseconds();
            const qint64 stall = std::chrono::nanoseconds(kStall).count();
            int stalled = 0;
            for (const Worker* w : m_workers) {
                const qint64 start = w->blockStart.load(std::memory_order_relaxed);
                stalled += start != 0 && now - start > stall;
            }
            if (counted() - stalled < m_base)
                spawnLocked();
        }
    }

public:
    static thread_local Worker* tWorker; // this thread's worker, on the pool's threads

private:
    const int m_base;
    std::mutex m_mutex;
    std::condition_variable m_watch;
    Ring<std::shared_ptr<SerialState>> m_ready;
    std::vector<Worker*> m_workers;
    std::vector<Worker*> m_idleWorkers; // waiting for a ready queue, the most recent last
    int m_blocked = 0;                  // workers inside a BlockingScope
};

thread_local SerialPool::Worker* SerialPool::tWorker = nullptr;

// Inside a WakeHandOff scope, how deep; the wake-ups that async owes go to the Waker.
thread_local int tWakeHandOff = 0;

// Makes the wake-ups that threads inside a WakeHandOff scope hand it: a capture callback that
// feeds four queues pays for no wake-up instead of four, each a system call and, for an idle
// processor, an interrupt (~15 us of the callback's processor time apiece here, and a callback is
// the likelier to be held up by the host the longer it runs). While hand-offs keep coming (a
// capture runs), the thread looks for them every kPollInterval rather than sleeping until woken;
// only the first hand-off after a quiet kPollWindow wakes it. The queues' blocks are queued at
// once; their threads learn of them up to kPollInterval later.
class Waker
{
public:
    static Waker& shared()
    {
        static Waker* w = new Waker; // lives until exit, as its detached thread does
        return *w;
    }

    // False when the list is full: the caller then makes the wake-up itself.
    bool post(const std::shared_ptr<SerialState>& state, bool pool)
    {
        bool wake = false;
        {
            std::lock_guard lk(m_mutex);
            if (m_items.size() == kSlots)
                return false;
            m_items.push(Item{state, pool});
            wake = std::exchange(m_sleeping, false);
        }
        if (wake)
            m_cv.notify_one();
        return true;
    }

private:
    struct Item {
        std::shared_ptr<SerialState> state;
        bool pool = false;
    };
    static constexpr size_t kSlots = 256; // a power of two: the ring stops growing there
    // A tenth of a 50 Hz frame: what a frame's encoding and writing can wait, for a polling thread
    // that costs about half a percent of a processor.
    static constexpr auto kPollInterval = std::chrono::microseconds(500);
    // Longer than a frame at the slowest rates (23.98 Hz: 42 ms), so that one input alone keeps
    // the thread polling.
    static constexpr auto kPollWindow = std::chrono::milliseconds(100);

    Waker()
    {
        std::thread([this] { run(); }).detach();
    }

    void run()
    {
        nameThread(QStringLiteral("dispatch.waker"));
        // As high as the capture threads whose wake-ups it makes; the pool workers it may start
        // (a schedule that finds none idle) run at the normal priority.
        QLNThreadPriority::raiseForCapture();
        std::unique_lock lk(m_mutex);
        auto lastHandOff = std::chrono::steady_clock::now();
        for (;;) {
            if (!m_items.empty())
                lastHandOff = std::chrono::steady_clock::now();
            while (!m_items.empty()) {
                Item item = m_items.pop();
                lk.unlock();
                if (item.pool)
                    SerialPool::shared().schedule(std::move(item.state));
                else
                    item.state->changed.notify_one();
                item.state.reset(); // outside the lock: it may be the queue's last reference
                lk.lock();
            }
            if (std::chrono::steady_clock::now() - lastHandOff < kPollWindow) {
                // Not marked sleeping: posters leave this thread be.
                lk.unlock();
                std::this_thread::sleep_for(kPollInterval);
                lk.lock();
                continue;
            }
            m_sleeping = true;
            while (m_sleeping)
                m_cv.wait(lk);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    Ring<Item> m_items; // at most kSlots
    bool m_sleeping = false;
};

// The wake-up a dedicated queue's thread is owed for a new block.
void wakeDedicated(const std::shared_ptr<SerialState>& state)
{
    if (tWakeHandOff > 0 && Waker::shared().post(state, false))
        return;
    state->changed.notify_one();
}

// A pool queue that has just been marked scheduled goes on the pool's ready list.
void scheduleOnPool(const std::shared_ptr<SerialState>& state)
{
    if (tWakeHandOff > 0 && Waker::shared().post(state, true))
        return;
    SerialPool::shared().schedule(state);
}

std::shared_ptr<SerialState> makeSerialState(const QString& label)
{
    auto st = std::make_shared<SerialState>();
    st->label = label;
    st->threadName = threadNameForLabel(label);
    return st;
}

// Runs block on the queue and waits: the queue's blocks after it wait for it, as async's do.
// done is shared with the block: release() still touches it after the waiter may have woken and
// returned, so it must outlive this frame.
void syncThroughAsync(Queue& queue, const Block& block)
{
    // On this thread's stack: a signal reads nothing of the semaphore after handing over its
    // count, so the wait may return and the frame go at once (a sync from a frame's render path
    // allocates nothing).
    Semaphore done;
    queue.async([&block, &done] {
        block();
        done.signal();
    });
    detail::BlockingScope blocking;
    done.wait();
}

// What both kinds of serial queue answer alike.
class SerialQueueBase : public Queue, public std::enable_shared_from_this<SerialQueueBase>
{
public:
    explicit SerialQueueBase(const QString& label) : m_state(makeSerialState(label)) {}
    QString label() const override { return m_state->label; }
    void after(Duration delay, Task block) override
    {
        Timer::shared().schedule(std::chrono::steady_clock::now() + delay, weak_from_this(), std::move(block),
                                 nullptr);
    }
    bool isCurrent() const override { return runningOnThisThread(m_state.get()); }
    size_t pendingCount() const override
    {
        std::lock_guard lk(m_state->mutex);
        return m_state->blocks.size();
    }

protected:
    std::shared_ptr<SerialState> m_state;
};

class PoolSerialQueue final : public SerialQueueBase
{
public:
    explicit PoolSerialQueue(const QString& label) : SerialQueueBase(label) {}
    ~PoolSerialQueue() override
    {
        if (runningOnThisThread(m_state.get()))
            return; // released inside its own block: the pool drains the rest behind it
        detail::BlockingScope blocking;
        std::unique_lock lk(m_state->mutex);
        m_state->changed.wait(lk, [this] { return !m_state->scheduled; });
    }
    void async(Task block) override
    {
        bool schedule = false;
        {
            std::lock_guard lk(m_state->mutex);
            m_state->blocks.push(std::move(block));
            schedule = !std::exchange(m_state->scheduled, true);
        }
        if (schedule)
            scheduleOnPool(m_state);
    }
    void sync(const Block& block) override
    {
        if (runningOnThisThread(m_state.get())) {
            block();
            return;
        }
        {
            std::unique_lock lk(m_state->mutex);
            if (m_state->scheduled) {
                lk.unlock();
                syncThroughAsync(*this, block);
                return;
            }
            m_state->scheduled = true; // idle: this thread holds the queue for the block
        }
        {
            CurrentScope scope(m_state.get(), &m_state->label);
            block();
        }
        std::unique_lock lk(m_state->mutex);
        if (m_state->blocks.empty()) {
            m_state->scheduled = false;
            m_state->changed.notify_all();
            return;
        }
        lk.unlock();
        SerialPool::shared().schedule(m_state); // what was queued meanwhile
    }
};

class DedicatedSerialQueue final : public SerialQueueBase
{
public:
    explicit DedicatedSerialQueue(const QString& label) : SerialQueueBase(label) {}
    ~DedicatedSerialQueue() override
    {
        std::unique_lock lk(m_state->mutex);
        m_state->closing = true;
        m_state->changed.notify_all();
        lk.unlock();
        if (m_thread.joinable()) {
            if (m_thread.get_id() == std::this_thread::get_id()) {
                m_thread.detach();
            } else {
                detail::BlockingScope blocking;
                m_thread.join();
            }
        }
    }
    void async(Task block) override
    {
        {
            std::lock_guard lk(m_state->mutex);
            m_state->blocks.push(std::move(block));
            if (!m_thread.joinable())
                m_thread = std::thread([st = m_state] { run(st); });
        }
        // After the lock: the woken thread does not wait at once for the lock the caller (often a
        // capture thread) still holds.
        wakeDedicated(m_state);
    }
    void sync(const Block& block) override
    {
        if (runningOnThisThread(m_state.get())) {
            block();
            return;
        }
        syncThroughAsync(*this, block);
    }

private:
    static void run(std::shared_ptr<SerialState> st)
    {
        pthread_setname_np(pthread_self(), st->threadName.constData());
        CurrentScope scope(st.get(), &st->label);
        std::unique_lock lk(st->mutex);
        for (;;) {
            while (st->blocks.empty() && !st->closing)
                st->changed.wait(lk);
            if (st->blocks.empty())
                return; // closing and drained
            Task b = st->blocks.pop();
            lk.unlock();
            b();
            b.reset();
            lk.lock();
        }
    }
    std::thread m_thread;
};

class GlobalQueue final : public Queue, public std::enable_shared_from_this<GlobalQueue>
{
public:
    GlobalQueue(QString label, int threads) : m_label(std::move(label))
    {
        for (int i = 0; i < threads; ++i)
            std::thread([this] { run(); }).detach(); // process-wide, lives until exit
    }
    QString label() const override { return m_label; }
    void async(Task block) override
    {
        std::lock_guard lk(m_mutex);
        m_blocks.push(std::move(block));
        m_cv.notify_one();
    }
    void sync(const Block& block) override { syncThroughAsync(*this, block); }
    void after(Duration delay, Task block) override
    {
        Timer::shared().schedule(std::chrono::steady_clock::now() + delay, weak_from_this(), std::move(block),
                                 nullptr);
    }
    bool isCurrent() const override { return runningOnThisThread(this); }
    size_t pendingCount() const override
    {
        std::lock_guard lk(m_mutex);
        return m_blocks.size();
    }

private:
    void run()
    {
        nameThread(m_label);
        CurrentScope scope(this, &m_label);
        std::unique_lock lk(m_mutex);
        for (;;) {
            while (m_blocks.empty())
                m_cv.wait(lk);
            Task b = m_blocks.pop();
            lk.unlock();
            b();
            b.reset();
            lk.lock();
        }
    }
    const QString m_label;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    Ring<Task> m_blocks;
};

const QString& mainLabel()
{
    static const QString label = QStringLiteral("com.apple.main-thread");
    return label;
}

// The main queue keeps its blocks itself: async appends one under the lock and posts a call that
// captures nothing, and each call takes the next block under the same lock. So the lock, which the
// thread sanitizer sees (Qt's posted events it cannot), orders every poster before its block.
// The event that runs the main queue's next block. Qt deletes each event it has delivered; the
// memory of those goes to a free list that the next events take, so posting a block allocates
// nothing once the list holds as many events as are ever waiting at once.
class RunBlockEvent final : public QEvent
{
public:
    static Type eventType()
    {
        static const Type type = Type(QEvent::registerEventType());
        return type;
    }
    RunBlockEvent() : QEvent(eventType()) {}

    static void* operator new(size_t size)
    {
        {
            std::lock_guard lk(freeLock());
            if (FreeBlock* b = freeList()) {
                freeList() = b->next;
                return b;
            }
        }
        if (void* p = std::malloc(std::max(size, sizeof(FreeBlock))))
            return p;
        throw std::bad_alloc();
    }
    static void operator delete(void* p) noexcept
    {
        if (!p)
            return;
        std::lock_guard lk(freeLock());
        auto* b = static_cast<FreeBlock*>(p);
        b->next = freeList();
        freeList() = b;
    }

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    static std::mutex& freeLock()
    {
        static std::mutex* m = new std::mutex; // lives until exit, as late events may
        return *m;
    }
    static FreeBlock*& freeList()
    {
        static FreeBlock* head = nullptr;
        return head;
    }
};

// Lives on the main thread while the application object exists; runs the main queue's blocks.
class MainQueueReceiver final : public QObject
{
public:
    bool event(QEvent* e) override;
};

class MainQueue final : public Queue, public std::enable_shared_from_this<MainQueue>
{
public:
    static MainQueue& shared()
    {
        // Lives until exit: timers and late posters may reach it while the process ends.
        static const std::shared_ptr<MainQueue>* q =
            new std::shared_ptr<MainQueue>(std::make_shared<MainQueue>());
        return **q;
    }
    std::shared_ptr<MainQueue> pointer() { return shared_from_this(); }

    QString label() const override { return mainLabel(); }
    void async(Task block) override
    {
        std::lock_guard lk(m_mutex);
        if (!m_app)
            return; // no event loop: nothing would ever run it; it goes as the call ends, unlocked
        m_blocks.push(std::move(block));
        // Posted under the lock, so that the receiver cannot go meanwhile.
        QCoreApplication::postEvent(m_receiver, new RunBlockEvent);
    }
    void sync(const Block& block) override
    {
        if (isMainThread()) {
            block();
            return;
        }
        // Waited on with our own semaphore rather than a blocking queued call, so the hand-off
        // back is one that the thread sanitizer sees as well. It is released when the block goes:
        // after it ran, or dropped unrun (no application object, or it went with the block queued).
        auto done = std::make_shared<std::binary_semaphore>(0);
        async([&block, release = ReleaseOnDestruction(done)] { block(); });
        detail::BlockingScope blocking;
        done->acquire();
    }
    void after(Duration delay, Task block) override
    {
        Timer::shared().schedule(std::chrono::steady_clock::now() + delay, weak_from_this(), std::move(block),
                                 nullptr);
    }
    bool isCurrent() const override { return isMainThread(); }
    size_t pendingCount() const override
    {
        std::lock_guard lk(m_mutex);
        return m_blocks.size();
    }

    // On the main thread, as the application object is made and as it goes: the blocks still
    // queued then are dropped, which releases the threads waiting in sync for them.
    void attach(QCoreApplication* app)
    {
        RunBlockEvent::eventType();
        auto* receiver = app ? new MainQueueReceiver : nullptr;
        std::lock_guard lk(m_mutex);
        m_app = app;
        std::swap(m_receiver, receiver);
        delete receiver;
    }
    void detach()
    {
        Ring<Task> dropped;
        MainQueueReceiver* receiver = nullptr;
        {
            std::lock_guard lk(m_mutex);
            m_app = nullptr;
            std::swap(m_receiver, receiver);
            dropped.swap(m_blocks);
        }
        delete receiver; // with the events still posted to it
        while (!dropped.empty())
            dropped.pop(); // in order, unlocked: what they hold may post again (and be dropped)
    }

private:
    struct ReleaseOnDestruction {
        explicit ReleaseOnDestruction(std::shared_ptr<std::binary_semaphore> d) : done(std::move(d)) {}
        ReleaseOnDestruction(ReleaseOnDestruction&&) noexcept = default;
        ~ReleaseOnDestruction()
        {
            if (done)
                done->release();
        }
        std::shared_ptr<std::binary_semaphore> done;
    };

    friend class MainQueueReceiver;
    void synchronizeWithPosters() const { std::lock_guard lk(m_mutex); }
    void runNext()
    {
        Task b;
        {
            std::lock_guard lk(m_mutex);
            if (m_blocks.empty())
                return; // dropped by a detach while its call was still posted
            b = m_blocks.pop();
        }
        CurrentScope scope(nullptr, &mainLabel());
        b();
        b.reset();
    }

    mutable std::mutex m_mutex;
    QCoreApplication* m_app = nullptr;       // while it exists
    MainQueueReceiver* m_receiver = nullptr; // made and deleted with it, on the main thread
    Ring<Task> m_blocks;
};

bool MainQueueReceiver::event(QEvent* e)
{
    // The event was made and posted under the queue's lock on the posting thread; taking that
    // lock before reading it orders the two for the thread sanitizer, which cannot see the hand-
    // off inside (uninstrumented) Qt.
    MainQueue::shared().synchronizeWithPosters();
    if (e->type() != RunBlockEvent::eventType())
        return QObject::event(e);
    MainQueue::shared().runNext();
    return true;
}

void detachMainQueue()
{
    MainQueue::shared().detach();
}

void attachMainQueue()
{
    MainQueue::shared().attach(QCoreApplication::instance());
    qAddPostRoutine(&detachMainQueue);
}

// Runs in every application object's constructor (at once when one already exists).
Q_COREAPP_STARTUP_FUNCTION(attachMainQueue)

} // namespace

QueuePtr createSerial(const QString& label, Threading threading)
{
    if (threading == Threading::Dedicated)
        return std::make_shared<DedicatedSerialQueue>(label);
    return std::make_shared<PoolSerialQueue>(label);
}

WakeHandOff::WakeHandOff()
{
    ++tWakeHandOff;
}

WakeHandOff::~WakeHandOff()
{
    --tWakeHandOff;
}

namespace detail
{
BlockingScope::BlockingScope() : m_worker(SerialPool::tWorker)
{
    if (m_worker)
        SerialPool::shared().blockingBegin();
}

BlockingScope::~BlockingScope()
{
    if (m_worker)
        SerialPool::shared().blockingEnd();
}
} // namespace detail

namespace
{
constexpr uint64_t kOneSleeper = uint64_t(1) << 32;
static_assert(std::endian::native == std::endian::little, "the count is the state's first 32 bits");
} // namespace

void Semaphore::wakeOne()
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

bool Semaphore::waitSlowly(Duration timeout)
{
    // A short spin first: a binary semaphore used as a lock is mostly let go within microseconds.
    for (int i = 0; i < 32; ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (uint32_t(m_state.load(std::memory_order_relaxed)) > 0 && tryWait())
            return true;
    }
    // The deadline on the monotonic clock, as FUTEX_WAIT_BITSET takes it; far-off ones wait for ever.
    timespec deadline{};
    const bool untimed = timeout == kForever || timeout > std::chrono::hours(24 * 365 * 100);
    if (!untimed) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const qint64 ns =
            qint64(now.tv_nsec) + std::max<qint64>(0, std::chrono::nanoseconds(timeout).count());
        deadline.tv_sec = now.tv_sec + time_t(ns / 1000000000);
        deadline.tv_nsec = long(ns % 1000000000);
    }
    detail::BlockingScope blocking;
    // Counted as a sleeper before the count is looked at again (see signal).
    uint64_t state = m_state.fetch_add(kOneSleeper, std::memory_order_seq_cst) + kOneSleeper;
    bool taken = false;
    for (;;) {
        while (uint32_t(state) > 0 && !taken)
            taken = m_state.compare_exchange_weak(state, state - 1, std::memory_order_acquire,
                                                  std::memory_order_relaxed);
        if (taken)
            break;
        // Sleeps only while the count is still zero: a signal in between makes it return at once.
        const long r = syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_state), FUTEX_WAIT_BITSET_PRIVATE, 0,
                               untimed ? nullptr : &deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
        if (r == -1 && errno == ETIMEDOUT) {
            taken = tryWait(); // a signal that came with the time-out still counts
            break;
        }
        state = m_state.load(std::memory_order_seq_cst);
    }
    m_state.fetch_sub(kOneSleeper, std::memory_order_relaxed);
    return taken;
}

QueuePtr global(Priority priority)
{
    static const int n = std::max(2u, std::thread::hardware_concurrency());
    // Never destroyed: the detached workers wait on the queues' condition variables until exit,
    // and destroying those at exit blocks the process.
    static QueuePtr* const queues = new QueuePtr[4]{
        std::make_shared<GlobalQueue>(QStringLiteral("com.apple.root.user-interactive-qos"), n),
        std::make_shared<GlobalQueue>(QStringLiteral("com.apple.root.default-qos"), n),
        std::make_shared<GlobalQueue>(QStringLiteral("com.apple.root.utility-qos"), std::max(2, n / 2)),
        std::make_shared<GlobalQueue>(QStringLiteral("com.apple.root.background-qos"), 2),
    };
    return queues[static_cast<int>(priority)];
}

QueuePtr main()
{
    return MainQueue::shared().pointer();
}

bool isMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

QString currentQueueLabel()
{
    return tScope && tScope->label ? *tScope->label : QString();
}

struct Group::State {
    std::mutex mutex;
    std::condition_variable cv;
    long count = 0;
    std::vector<std::pair<QueuePtr, Block>> notifications;
};

Group::Group() : m_state(std::make_shared<State>()) {}

void Group::enter()
{
    std::lock_guard lk(m_state->mutex);
    ++m_state->count;
}

void Group::leave()
{
    std::vector<std::pair<QueuePtr, Block>> fire;
    {
        std::lock_guard lk(m_state->mutex);
        if (m_state->count > 0)
            --m_state->count;
        if (m_state->count == 0) {
            fire.swap(m_state->notifications);
            m_state->cv.notify_all();
        }
    }
    for (auto& [q, b] : fire)
        q->async(std::move(b));
}

void Group::async(const QueuePtr& queue, Block block)
{
    enter();
    queue->async([state = m_state, b = std::move(block), self = *this]() mutable {
        b();
        self.leave();
    });
}

bool Group::wait(Duration timeout)
{
    detail::BlockingScope blocking;
    std::unique_lock lk(m_state->mutex);
    if (timeout == kForever) {
        m_state->cv.wait(lk, [&] { return m_state->count == 0; });
        return true;
    }
    return m_state->cv.wait_for(lk, timeout, [&] { return m_state->count == 0; });
}

void Group::notify(const QueuePtr& queue, Block block)
{
    {
        std::lock_guard lk(m_state->mutex);
        if (m_state->count != 0) {
            m_state->notifications.emplace_back(queue, std::move(block));
            return;
        }
    }
    queue->async(std::move(block));
}

// --- timer sources ---
//
// Each timer has a thread of its own that waits on a timerfd (the kernel keeps the schedule and
// counts the expirations, which is the merging the platform does) and an eventfd that wakes it
// for changes. The thread only hands ticks to the queue; handlers run there.

struct TimerSource::State {
    QueuePtr queue;
    mutable std::mutex mutex; // guards everything below but the descriptors
    std::shared_ptr<Block> handler;
    Block cancelHandler;
    std::chrono::steady_clock::time_point next{};
    Duration interval{0};
    Duration leeway{0};
    bool armed = false; // setTimer was called and a tick is still to come
    bool suspended = true;
    bool cancelled = false;
    bool pending = false; // a tick is queued and has not started
    uint64_t fired = 0;
    uint64_t merged = 0;
    int timerFd = -1;
    int wakeFd = -1;

    ~State()
    {
        if (timerFd >= 0)
            ::close(timerFd);
        if (wakeFd >= 0)
            ::close(wakeFd);
    }
    void wake() const
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
    }
    // Under mutex: the timerfd follows the state.
    void rearm() const
    {
        itimerspec timing{};
        if (armed && !suspended && !cancelled) {
            const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(next.time_since_epoch());
            timing.it_value.tv_sec = time_t(at.count() / 1000000000);
            timing.it_value.tv_nsec = long(at.count() % 1000000000);
            if (timing.it_value.tv_sec == 0 && timing.it_value.tv_nsec == 0)
                timing.it_value.tv_nsec = 1; // zero would disarm
            timing.it_interval.tv_sec = time_t(interval.count() / 1000000000);
            timing.it_interval.tv_nsec = long(interval.count() % 1000000000);
        }
        ::timerfd_settime(timerFd, TFD_TIMER_ABSTIME, &timing, nullptr);
    }
};

namespace
{
void runTimerThread(std::shared_ptr<TimerSource::State> s)
{
    nameThread(s->queue->label());
    Duration appliedLeeway{-1};
    for (;;) {
        {
            std::lock_guard lk(s->mutex);
            if (s->cancelled)
                return;
            if (s->leeway != appliedLeeway) {
                appliedLeeway = s->leeway;
                // 0 would mean "the default slack" to the kernel.
                ::prctl(PR_SET_TIMERSLACK,
                        static_cast<unsigned long>(std::max<int64_t>(1, appliedLeeway.count())), 0, 0, 0);
            }
        }
        pollfd fds[2] = {{s->timerFd, POLLIN, 0}, {s->wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue; // EINTR
        if (fds[1].revents & POLLIN) {
            uint64_t n;
            [[maybe_unused]] const ssize_t r = ::read(s->wakeFd, &n, sizeof n);
        }
        if (!(fds[0].revents & POLLIN))
            continue;
        uint64_t expirations = 0;
        if (::read(s->timerFd, &expirations, sizeof expirations) != sizeof expirations || expirations == 0)
            continue; // disarmed between poll and read
        std::unique_lock lk(s->mutex);
        if (s->cancelled || s->suspended || !s->armed)
            continue;
        s->fired += 1;
        s->merged += expirations - 1;
        if (s->interval.count() > 0)
            s->next += s->interval * int64_t(expirations);
        else
            s->armed = false;
        if (s->pending) {
            s->merged += 1;
            continue;
        }
        s->pending = true;
        QueuePtr queue = s->queue;
        lk.unlock();
        queue->async([w = std::weak_ptr<TimerSource::State>(s)] {
            const std::shared_ptr<TimerSource::State> st = w.lock();
            if (!st)
                return;
            std::shared_ptr<Block> handler;
            {
                std::lock_guard lk(st->mutex);
                st->pending = false;
                if (st->cancelled || st->suspended)
                    return;
                handler = st->handler;
            }
            if (handler && *handler)
                (*handler)();
        });
    }
}
} // namespace

std::shared_ptr<TimerSource> TimerSource::create(QueuePtr queue)
{
    auto state = std::make_shared<State>();
    state->queue = std::move(queue);
    state->timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    state->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (!state->queue || state->timerFd < 0 || state->wakeFd < 0)
        return nullptr;
    std::shared_ptr<TimerSource> timer(new TimerSource(state));
    timer->m_thread = std::thread(runTimerThread, state);
    return timer;
}

TimerSource::~TimerSource()
{
    cancel();
    if (m_thread.joinable())
        m_thread.join();
}

void TimerSource::setEventHandler(Block handler)
{
    auto h = std::make_shared<Block>(std::move(handler));
    std::lock_guard lk(m_state->mutex);
    m_state->handler = std::move(h);
}

void TimerSource::setCancelHandler(Block handler)
{
    std::lock_guard lk(m_state->mutex);
    m_state->cancelHandler = std::move(handler);
}

void TimerSource::setTimer(Duration start, Duration interval, Duration leeway)
{
    {
        std::lock_guard lk(m_state->mutex);
        if (m_state->cancelled)
            return;
        m_state->next = std::chrono::steady_clock::now() + std::max(Duration(0), start);
        m_state->interval = std::max(Duration(0), interval);
        m_state->leeway = std::max(Duration(0), leeway);
        m_state->armed = true;
        m_state->rearm();
    }
    m_state->wake();
}

void TimerSource::resume()
{
    std::lock_guard lk(m_state->mutex);
    if (m_state->cancelled || !m_state->suspended)
        return;
    m_state->suspended = false;
    // A deadline passed while suspended fires at once, once; the time spent suspended is not
    // counted as merged ticks.
    const auto now = std::chrono::steady_clock::now();
    if (m_state->armed && m_state->next < now)
        m_state->next = now;
    m_state->rearm();
}

void TimerSource::suspend()
{
    std::lock_guard lk(m_state->mutex);
    if (m_state->cancelled || m_state->suspended)
        return;
    m_state->suspended = true;
    m_state->rearm();
}

void TimerSource::cancel()
{
    Block cancelHandler;
    {
        std::lock_guard lk(m_state->mutex);
        if (m_state->cancelled)
            return;
        m_state->cancelled = true;
        m_state->armed = false;
        m_state->rearm();
        cancelHandler = std::move(m_state->cancelHandler);
        m_state->cancelHandler = nullptr;
    }
    m_state->wake();
    if (cancelHandler)
        m_state->queue->async(std::move(cancelHandler));
}

bool TimerSource::isSuspended() const
{
    std::lock_guard lk(m_state->mutex);
    return m_state->suspended;
}

bool TimerSource::isCancelled() const
{
    std::lock_guard lk(m_state->mutex);
    return m_state->cancelled;
}

Duration TimerSource::interval() const
{
    std::lock_guard lk(m_state->mutex);
    return m_state->interval;
}

Duration TimerSource::leeway() const
{
    std::lock_guard lk(m_state->mutex);
    return m_state->leeway;
}

QString TimerSource::label() const
{
    return m_state->queue->label();
}

uint64_t TimerSource::firedTickCount() const
{
    std::lock_guard lk(m_state->mutex);
    return m_state->fired;
}

uint64_t TimerSource::mergedTickCount() const
{
    std::lock_guard lk(m_state->mutex);
    return m_state->merged;
}

qint64 hostTimeNanoseconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

double hostTimeSeconds()
{
    return double(hostTimeNanoseconds()) / 1e9;
}

} // namespace dispatch
