#pragma once
// Named notifications with a sending object and user information, delivered synchronously on
// the posting thread to every observer of that name (and of that object, when one was given).
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <mutex>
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
    void removeObserver(Token token);
    void post(const QString& name, const void* object = nullptr, const QVariantMap& userInfo = {});

private:
    struct Entry {
        Token token;
        QString name;
        const void* object;
        std::shared_ptr<Handler> handler;
    };
    std::mutex m_mutex;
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
