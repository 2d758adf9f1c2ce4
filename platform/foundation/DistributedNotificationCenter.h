#pragma once
// Notifications that reach every process of the logged-in user: D-Bus signals on the session
// bus. Each notification is one broadcast signal
//
//   path       /com/quillonmedia/DistributedNotificationCenter
//   interface  com.quillonmedia.DistributedNotificationCenter
//   member     Notification
//   arguments  (s name, s object, s userInfo)
//
// where object is the sender's identifying string ("" for none) and userInfo an XML property
// list of a dictionary ("" for none). Any program can post one with dbus-send, e.g.
//
//   dbus-send --session --type=signal /com/quillonmedia/DistributedNotificationCenter
//     com.quillonmedia.DistributedNotificationCenter.Notification
//     string:com.quillonmedia.postServerAnnouncement string: string:
//   (one command line)
//
// and watch them with dbus-monitor. The bus hands a process its own signals too, so observers in
// the posting process are told as well, like the platform's. Observers run on the main thread.
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <map>

#include "platform/foundation/Error.h"

struct DistributedNotification {
    QString name;
    QString object;
    QVariantMap userInfo;
};

class DistributedNotificationCenter : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(const DistributedNotification&)>;
    using Token = quint64;

    static inline const QString kPath = QStringLiteral("/com/quillonmedia/DistributedNotificationCenter");
    static inline const QString kInterface = QStringLiteral("com.quillonmedia.DistributedNotificationCenter");
    static inline const QString kMember = QStringLiteral("Notification");

    // The one center of the process, on the session bus of DBUS_SESSION_BUS_ADDRESS. Created on
    // first use from the main thread.
    static DistributedNotificationCenter& defaultCenter();

    // Whether the session bus could be reached (nothing is posted or received otherwise).
    bool isConnected() const { return m_connected; }

    // Any thread. False with an error when the bus is unreachable or userInfo holds a value a
    // property list cannot carry.
    bool post(const QString& name, const QString& object = {}, const QVariantMap& userInfo = {},
              Error* error = nullptr);

    // name empty: every name; object empty: every sender. Main thread only, like the delivery.
    Token addObserver(const QString& name, const QString& object, Handler handler);
    // After it returns the handler is not called again.
    void removeObserver(Token token);

private slots:
    void onSignal(const QString& name, const QString& object, const QString& userInfo);

private:
    DistributedNotificationCenter();

    struct Observer {
        QString name;
        QString object;
        Handler handler;
    };
    bool m_connected = false;
    std::map<Token, Observer> m_observers;
    Token m_next = 1;
};

// Removes its observer when it goes away (main thread).
class ScopedDistributedObserver
{
public:
    ScopedDistributedObserver() = default;
    explicit ScopedDistributedObserver(DistributedNotificationCenter::Token t) : m_token(t) {}
    ScopedDistributedObserver(ScopedDistributedObserver&& o) noexcept : m_token(o.m_token) { o.m_token = 0; }
    ScopedDistributedObserver& operator=(ScopedDistributedObserver&& o) noexcept
    {
        reset();
        m_token = o.m_token;
        o.m_token = 0;
        return *this;
    }
    ~ScopedDistributedObserver() { reset(); }
    void reset()
    {
        if (m_token)
            DistributedNotificationCenter::defaultCenter().removeObserver(m_token);
        m_token = 0;
    }
    bool isActive() const { return m_token != 0; }

private:
    DistributedNotificationCenter::Token m_token = 0;
};
