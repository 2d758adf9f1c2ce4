#pragma once
// What the application's tests share: a private D-Bus daemon with a fake notification service,
// the loopback release server, and waiting on the main loop for a condition.
#include "platform/testing/PeerTools.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QTemporaryDir>
#include <QThread>
#include <QVariantMap>
#include <functional>
#include <memory>

namespace apptest
{

// Runs the main loop until cond holds or the deadline passes.
inline bool waitFor(const std::function<bool()>& cond, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Reads what a running tool writes until the text holds needle or the deadline passes.
inline bool readUntil(peer::RunningTool& tool, QByteArray& text, const QByteArray& needle,
                      int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!text.contains(needle)) {
        if (deadline.hasExpired() || !tool.running())
            return false;
        text += tool.read(50);
        QCoreApplication::processEvents();
    }
    return true;
}

// The freedesktop notification service, answering Notify with increasing ids.
class FakeNotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call {
        QString appName, summary, body;
        QStringList actions;
        QVariantMap hints;
    };
    QList<Call> calls;

public slots:
    uint Notify(const QString& appName, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int)
    {
        calls.append({appName, summary, body, actions, hints});
        return uint(calls.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("actions")}; }
};

// A dbus-daemon of the test's own, with a connection for the code under test and one that owns
// the names the test plays (the notification service, logind).
class PrivateBus
{
public:
    PrivateBus()
    {
        if (!peer::havePrograms({"dbus-daemon"}))
            return;
        m_daemon = std::make_unique<peer::RunningTool>(
            QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")),
            QStringList{QStringLiteral("--session"), QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1")});
        QByteArray out;
        if (!readUntil(*m_daemon, out, "\n"))
            return;
        m_address = QString::fromUtf8(out.left(out.indexOf('\n')).trimmed());
        static int counter = 0;
        m_clientName = QStringLiteral("client-%1").arg(++counter);
        m_serviceName = QStringLiteral("service-%1").arg(counter);
        QDBusConnection::connectToBus(m_address, m_clientName);
        QDBusConnection::connectToBus(m_address, m_serviceName);
    }
    ~PrivateBus()
    {
        QDBusConnection::disconnectFromBus(m_clientName);
        QDBusConnection::disconnectFromBus(m_serviceName);
    }
    bool ok() const { return !m_address.isEmpty() && client().isConnected() && service().isConnected(); }
    QString address() const { return m_address; }
    QDBusConnection client() const { return QDBusConnection(m_clientName); }
    QDBusConnection service() const { return QDBusConnection(m_serviceName); }

    // Registers the fake notification service on the service connection.
    bool serveNotifications(FakeNotificationServer* server)
    {
        QDBusConnection s = service();
        return s.registerService(QStringLiteral("org.freedesktop.Notifications")) &&
               s.registerObject(QStringLiteral("/org/freedesktop/Notifications"), server,
                                QDBusConnection::ExportAllSlots);
    }

private:
    std::unique_ptr<peer::RunningTool> m_daemon;
    QString m_address;
    QString m_clientName;
    QString m_serviceName;
};

// Python's http.server on 127.0.0.1 with the given routes (see data/release_server.py).
class ReleaseServer
{
public:
    explicit ReleaseServer(const QJsonObject& routes)
    {
        if (!peer::havePrograms({"/usr/bin/python3"}) || !m_dir.isValid())
            return;
        const QString file = m_dir.filePath(QStringLiteral("routes.json"));
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly))
            return;
        f.write(QJsonDocument(routes).toJson());
        f.close();
        m_server = std::make_unique<peer::RunningTool>(
            QStringLiteral("/usr/bin/python3"),
            QStringList{QStringLiteral(VANTREL_TEST_DATA_DIR "/release_server.py"), file});
        QByteArray out;
        if (readUntil(*m_server, out, "\n"))
            m_port = out.trimmed().toInt();
    }
    bool ok() const { return m_port > 0; }
    QString url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<peer::RunningTool> m_server;
    int m_port = 0;
};

} // namespace apptest
