#pragma once
// Named notifications with a sending object and user information, delivered synchronously on
// the posting thread to every observer of that name (and of that object, when one was given).
#include <QString>
#include <QVariantMap>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct Notification {
    QString name;
    const void* object = nullptr; // the sender's identity; never dereferenced by the center
    QVariantMap userInfo;
};

class NotificationCenter
{
public:
    using Handler = std::function<void(const Notification&)>;
    using Token = quint64;

    static NotificationCenter& defaultCenter();

    // name empty: every name; object null: every sender.
    Token addObserver(const QString& name, const void* object, Handler handler);
    // After it returns the handler is not called again and no call of it is still running on
    // another thread, so its captures may be freed at once. Called from inside the handler's own
    // delivery it does not wait for that delivery (it would wait for itself).
    void removeObserver(Token token);
    void post(const QString& name, const void* object = nullptr, const QVariantMap& userInfo = {});

private:
    struct Observer {
        explicit Observer(Handler h) : handler(std::move(h)) {}
        Handler handler;
        // Guarded by the center's mutex: set when removed; one element per running delivery.
        bool removed = false;
        std::vector<std::thread::id> delivering;
    };
    struct Entry {
        Token token;
        QString name;
        const void* object;
        std::shared_ptr<Observer> observer;
    };
    void deliver(const std::shared_ptr<Observer>& o, const Notification& n);

    std::mutex m_mutex;
    std::condition_variable m_deliveryEnded;
    std::vector<Entry> m_entries;
    Token m_next = 1;
};

// Removes its observer when it goes away; keep one per observation in the observing object.
class ScopedObserver
{
public:
    ScopedObserver() = default;
    ScopedObserver(NotificationCenter& c, NotificationCenter::Token t) : m_center(&c), m_token(t) {}
    ScopedObserver(ScopedObserver&& o) noexcept : m_center(o.m_center), m_token(o.m_token)
    {
        o.m_center = nullptr;
    }
    ScopedObserver& operator=(ScopedObserver&& o) noexcept
    {
        reset();
        m_center = o.m_center;
        m_token = o.m_token;
        o.m_center = nullptr;
        return *this;
    }
    ~ScopedObserver() { reset(); }
    void reset()
    {
        if (m_center)
            m_center->removeObserver(m_token);
        m_center = nullptr;
    }

private:
    NotificationCenter* m_center = nullptr;
    NotificationCenter::Token m_token = 0;
};
