/*
 * Broadcasts notifications as session-bus signals and passes arriving ones to registered handlers.
 * post encodes the user info as an XML property list and sends it; onSignal decodes it and calls
 * the observers whose filters match. The observer map has no lock, so adding, removing and
 * delivery must share one thread, while post touches no member and stays out of that rule.
 */
#include "platform/foundation/DistributedNotificationCenter.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QThread>
#include <vector>

#include "platform/foundation/PropertyList.h"

namespace
{
const QString kDistributedDomain = QStringLiteral("DistributedNotificationCenterErrorDomain");
}

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter()
{
    // Never deleted, so a scoped observer destroyed during static destruction can still remove its
    // token.
    static DistributedNotificationCenter* center = [] {
        auto* c = new DistributedNotificationCenter;
        // The bus delivers to onSignal through the event loop of the thread this object belongs
        // to. Without an application object it stays on the creating thread.
        if (QCoreApplication* app = QCoreApplication::instance(); app && c->thread() != app->thread())
            c->moveToThread(app->thread());
        return c;
    }();
    return *center;
}

DistributedNotificationCenter::DistributedNotificationCenter()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The empty service name accepts the signal from any sender on the bus.
    m_connected = bus.isConnected() && bus.connect(QString(), kPath, kInterface, kMember, this,
                                                   SLOT(onSignal(QString, QString, QString)));
}

bool DistributedNotificationCenter::post(const QString& name, const QString& object,
                                         const QVariantMap& userInfo, Error* error)
{
    QByteArray xml;
    if (!userInfo.isEmpty()) {
        Error plistError;
        xml = PropertyList::toXml(userInfo, &plistError);
        if (xml.isEmpty()) {
            setError(error, plistError);
            return false;
        }
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, kMember);
    signal << name << object << QString::fromUtf8(xml);
    // A successful send means the message was queued, not that any process received it.
    if (!bus.isConnected() || !bus.send(signal)) {
        setError(error, Error::make(kDistributedDomain, 1,
                                    QStringLiteral("Could not post %1 on the session bus: %2")
                                        .arg(name, bus.lastError().message())));
        return false;
    }
    return true;
}

DistributedNotificationCenter::Token
DistributedNotificationCenter::addObserver(const QString& name, const QString& object, Handler handler)
{
    // Tokens count up from 1 and are not reused, which leaves 0 free to mean no observer in
    // ScopedDistributedObserver.
    const Token t = m_next++;
    m_observers.emplace(t, Observer{name, object, std::move(handler)});
    return t;
}

void DistributedNotificationCenter::removeObserver(Token token)
{
    m_observers.erase(token);
}

void DistributedNotificationCenter::onSignal(const QString& name, const QString& object,
                                             const QString& userInfo)
{
    DistributedNotification n{name, object, {}};
    if (!userInfo.isEmpty()) {
        // Anyone on the bus can post: a user info that is no dictionary is dropped, the
        // notification itself still goes out.
        const QVariant v = PropertyList::fromXml(userInfo.toUtf8());
        if (v.typeId() == QMetaType::QVariantMap)
            n.userInfo = v.toMap();
    }
    // Handlers may add or remove observers: walk a snapshot and skip those removed meanwhile.
    std::vector<Token> tokens;
    // An empty filter matches everything: name "a" with object "" takes "a" from every sender. Map
    // order makes handlers run in order of registration.
    for (const auto& [t, o] : m_observers)
        if ((o.name.isEmpty() || o.name == name) && (o.object.isEmpty() || o.object == object))
            tokens.push_back(t);
    for (Token t : tokens) {
        auto it = m_observers.find(t);
        if (it == m_observers.end())
            continue;
        Handler h = it->second.handler; // the handler may remove itself while it runs
        h(n);
    }
}
