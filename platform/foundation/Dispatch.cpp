#include "platform/foundation/Dispatch.h"

#include <semaphore>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <time.h>
#include <vector>

namespace dispatch
{
namespace
{

thread_local const void* tCurrentQueue = nullptr;
thread_local QString tCurrentLabel;

struct CurrentScope {
    const void* prevQueue;
    QString prevLabel;
    CurrentScope(const void* q, const QString& label) : prevQueue(tCurrentQueue), prevLabel(tCurrentLabel)
    {
        tCurrentQueue = q;
        tCurrentLabel = label;
    }
    ~CurrentScope()
    {
        tCurrentQueue = prevQueue;
        tCurrentLabel = prevLabel;
    }
};

void nameThread(const QString& label)
{
    // Linux keeps 15 bytes: the tail of the label is the telling part.
    QByteArray n = label.toUtf8();
    int dot = n.lastIndexOf('.');
    QByteArray tail = dot >= 0 && dot + 1 < n.size() ? n.mid(dot + 1) : n;
    pthread_setname_np(pthread_self(), tail.left(15).constData());
}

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
    void schedule(std::chrono::steady_clock::time_point when, std::weak_ptr<Queue> q, Block b, Queue* raw)
    {
        std::lock_guard lk(m_mutex);
        m_items.emplace(when, Item{std::move(q), raw, std::move(b)});
        m_cv.notify_one();
    }

private:
    struct Item {
        std::weak_ptr<Queue> queue;
        Queue* raw; // for queues that are not shared (never released)
        Block block;
    };
    Timer()
    {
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
                Item item = std::move(it->second);
                m_items.erase(it);
                lk.unlock();
                if (auto q = item.queue.lock())
                    q->async(std::move(item.block));
                else if (item.raw)
                    item.raw->async(std::move(item.block));
                lk.lock();
            }
        }).detach();
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::multimap<std::chrono::steady_clock::time_point, Item> m_items;
};

class SerialQueue final : public Queue, public std::enable_shared_from_this<SerialQueue>
{
    // The worker thread shares the state, so a queue released from one of its own blocks ends
    // cleanly after that block.
    struct State {
        QString label;
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<Block> blocks;
        bool closing = false;
    };

public:
    explicit SerialQueue(QString label) : m_state(std::make_shared<State>())
    {
        m_state->label = std::move(label);
    }
    ~SerialQueue() override
    {
        std::unique_lock lk(m_state->mutex);
        m_state->closing = true;
        m_state->cv.notify_all();
        lk.unlock();
        if (m_thread.joinable()) {
            if (m_thread.get_id() == std::this_thread::get_id())
                m_thread.detach();
            else
                m_thread.join();
        }
    }
    QString label() const override { return m_state->label; }
    void async(Block block) override
    {
        std::lock_guard lk(m_state->mutex);
        m_state->blocks.push_back(std::move(block));
        if (!m_thread.joinable())
            m_thread = std::thread([st = m_state] { run(st); });
        m_state->cv.notify_one();
    }
    void sync(const Block& block) override
    {
        if (isCurrent()) {
            block();
            return;
        }
        // Shared with the block: release() still touches the semaphore after the waiter may have
        // woken and returned, so it must outlive this frame.
        auto done = std::make_shared<std::binary_semaphore>(0);
        async([&block, done] {
            block();
            done->release();
        });
        done->acquire();
    }
    void after(Duration delay, Block block) override
    {
        Timer::shared().schedule(std::chrono::steady_clock::now() + delay, weak_from_this(), std::move(block),
                                 nullptr);
    }
    bool isCurrent() const override { return tCurrentQueue == m_state.get(); }
    size_t pendingCount() const override
    {
        std::lock_guard lk(m_state->mutex);
        return m_state->blocks.size();
    }

private:
    static void run(std::shared_ptr<State> st)
    {
        nameThread(st->label);
        CurrentScope scope(st.get(), st->label);
        std::unique_lock lk(st->mutex);
        for (;;) {
            while (st->blocks.empty() && !st->closing)
                st->cv.wait(lk);
            if (st->blocks.empty())
                return; // closing and drained
            Block b = std::move(st->blocks.front());
            st->blocks.pop_front();
            lk.unlock();
            b();
            b = nullptr;
            lk.lock();
        }
    }
    std::shared_ptr<State> m_state;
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
    void async(Block block) override
    {
        std::lock_guard lk(m_mutex);
        m_blocks.push_back(std::move(block));
        m_cv.notify_one();
    }
    void sync(const Block& block) override
    {
        // Shared with the block: release() still touches the semaphore after the waiter may have
        // woken and returned, so it must outlive this frame.
        auto done = std::make_shared<std::binary_semaphore>(0);
        async([&block, done] {
            block();
            done->release();
        });
        done->acquire();
    }
    void after(Duration delay, Block block) override
    {
        Timer::shared().schedule(std::chrono::steady_clock::now() + delay, weak_from_this(), std::move(block),
                                 nullptr);
    }
    bool isCurrent() const override { return tCurrentQueue == this; }
    size_t pendingCount() const override
    {
        std::lock_guard lk(m_mutex);
        return m_blocks.size();
    }

private:
    void run()
    {
        nameThread(m_label);
        CurrentScope scope(this, m_label);
        std::unique_lock lk(m_mutex);
        for (;;) {
            while (m_blocks.empty())
                m_cv.wait(lk);
            Block b = std::move(m_blocks.front());
            m_blocks.pop_front();
            lk.unlock();
            b();
            b = nullptr;
            lk.lock();
        }
    }
    const QString m_label;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Block> m_blocks;
};

class MainQueue final : public Queue, public std::enable_shared_from_this<MainQueue>
{
public:
    QString label() const override { return QStringLiteral("com.apple.main-thread"); }
    void async(Block block) override
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return; // no event loop: nothing would ever run it
        QMetaObject::invokeMethod(
            app,
            [b = std::move(block)] {
                CurrentScope scope(nullptr, QStringLiteral("com.apple.main-thread"));
                b();
            },
            Qt::QueuedConnection);
    }
    void sync(const Block& block) override
    {
        if (isMainThread()) {
            block();
            return;
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        // Waited on with our own semaphore rather than a blocking queued call, so the hand-off
        // back is one that the thread sanitizer sees as well.
        // The call is released when its functor goes, run or dropped at quitting, as the
        // blocking call would be.
        auto done = std::make_shared<std::binary_semaphore>(0);
        struct Release {
            std::shared_ptr<std::binary_semaphore> done;
            ~Release() { done->release(); }
        };
        std::shared_ptr<Release> release(new Release{done});
        QMetaObject::invokeMethod(
            app, [&block, release = std::move(release)] { block(); }, Qt::QueuedConnection);
        done->acquire();
    }
    void after(Duration delay, Block block) override
    {
        Timer::shared().schedule(std::chrono::steady_clock::now() + delay, weak_from_this(), std::move(block),
                                 nullptr);
    }
    bool isCurrent() const override { return isMainThread(); }
    size_t pendingCount() const override { return 0; }
};

} // namespace

QueuePtr createSerial(const QString& label)
{
    return std::make_shared<SerialQueue>(label);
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
    static QueuePtr q = std::make_shared<MainQueue>();
    return q;
}

bool isMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

QString currentQueueLabel()
{
    return tCurrentLabel;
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
