/*
 * Files secrets with the desktop's Secret Service through blocking D-Bus calls, and falls back on
 * a hash in memory when that service cannot be used. The operations on secrets lock the recursive
 * mutex and reach the bus through connectLocked(), which opens one session and remembers the
 * outcome, good or bad, until reset(). Reads look in the hash first, then search the service by
 * attributes and fetch a match's secret with the session path. A write that the service refuses
 * switches the store to memory, whereas a failed search just yields no result.
 */
#include "platform/foundation/CredentialStore.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMap>
#include <QtDebug>

namespace
{

const QString kSecretsService = QStringLiteral("org.freedesktop.secrets");
const QString kSecretsPath = QStringLiteral("/org/freedesktop/secrets");
const QString kDefaultCollection = QStringLiteral("/org/freedesktop/secrets/aliases/default");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kCollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kItemInterface = QStringLiteral("org.freedesktop.Secret.Item");
// The Secret Service answers at once when it runs; a bus that tries to start a missing one
// must not hold the caller for D-Bus's default 25 s.
constexpr int kCallTimeoutMs = 5000;

using CredentialAttributes = QMap<QString, QString>;

// The Secret Service's (oayays) secret: session, parameters, value, content type.
struct CredentialSecret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

} // namespace

// The macro specialises a Qt template, so it has to stand at global scope; that is why the unnamed
// namespace closes before it and reopens after it.
Q_DECLARE_METATYPE(CredentialSecret)

namespace
{

// The order of the writes fixes the D-Bus signature, so the fields must go out as listed and the
// reader below must take them in the same order.
QDBusArgument& operator<<(QDBusArgument& arg, const CredentialSecret& s)
{
    arg.beginStructure();
    arg << s.session << s.parameters << s.value << s.contentType;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, CredentialSecret& s)
{
    arg.beginStructure();
    arg >> s.session >> s.parameters >> s.value >> s.contentType;
    arg.endStructure();
    return arg;
}

// QtDBus can marshal these two types inside a QVariant only once they are registered, so
// connectLocked() calls this before its first message. The once_flag covers the repeated attempts
// that reset() allows.
void credentialRegisterTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<CredentialSecret>();
        qDBusRegisterMetaType<CredentialAttributes>();
    });
}

// Serves both as the attributes stored by CreateItem and as the filter for SearchItems, so a
// change here would stop lookups from matching items filed earlier.
CredentialAttributes credentialAttributes(const QString& service, const QString& account)
{
    return {{QStringLiteral("application"), CredentialStore::ApplicationAttribute},
            {QStringLiteral("service"), service},
            {QStringLiteral("account"), account}};
}

// The newline keeps pairs apart that would otherwise run together: "ab" with "c" and "a" with "bc"
// give different keys. login() relies on the service coming first.
QString credentialMemoryKey(const QString& service, const QString& account)
{
    return service + QLatin1Char('\n') + account;
}

// The reply, or an error reply when the bus or the service failed.
QDBusMessage credentialCall(const QString& path, const QString& interface, const QString& method,
                            const QVariantList& args)
{
    QDBusMessage m = QDBusMessage::createMethodCall(kSecretsService, path, interface, method);
    m.setArguments(args);
    // The calling thread stands still until the reply or the timeout. The limit holds per call, so
    // an operation that visits several items can take longer in total.
    return QDBusConnection::sessionBus().call(m, QDBus::Block, kCallTimeoutMs);
}

// Writes to reason on failure only, so a caller can tell a bus error from a reply that arrived
// with too few arguments by finding reason still empty.
bool credentialFailed(const QDBusMessage& reply, QString* reason)
{
    if (reply.type() == QDBusMessage::ReplyMessage)
        return false;
    *reason = reply.errorName().isEmpty()
                  ? QStringLiteral("no reply")
                  : QStringLiteral("%1: %2").arg(reply.errorName(), reply.errorMessage());
    return true;
}

// QtDBus may hand over the array still marshalled, as a QDBusArgument, or already converted to a
// list; both forms are taken. A value of another type gives an empty list.
QList<QDBusObjectPath> credentialPaths(const QVariant& v)
{
    QList<QDBusObjectPath> paths;
    if (v.canConvert<QDBusArgument>())
        qvariant_cast<QDBusArgument>(v) >> paths;
    else
        paths = qvariant_cast<QList<QDBusObjectPath>>(v);
    return paths;
}

} // namespace

CredentialStore& CredentialStore::sharedCredentialStore()
{
    static CredentialStore store;
    return store;
}

void CredentialStore::setWarningHandler(std::function<void(const QString&)> handler)
{
    // The handler is also called under this mutex, so it cannot be swapped while it runs.
    std::lock_guard g(m_mutex);
    m_warningHandler = std::move(handler);
}

void CredentialStore::reset()
{
    std::lock_guard g(m_mutex);
    m_triedConnecting = false;
    m_available = false;
    // Clearing this lets a failure after the reset warn once more. The handler itself is kept, and
    // items already filed with the service are not touched.
    m_warned = false;
    m_sessionPath.clear();
    m_memory.clear();
}

bool CredentialStore::isAvailable()
{
    std::lock_guard g(m_mutex);
    return connectLocked();
}

// The caller must hold m_mutex. m_triedConnecting stays set, which is what makes later
// connectLocked() calls return false without going to the bus.
void CredentialStore::becomeUnavailableLocked(const QString& reason)
{
    m_available = false;
    m_sessionPath.clear();
    if (m_warned)
        return;
    m_warned = true;
    const QString text =
        QStringLiteral("Warning: the secure credential store is unavailable (%1); passwords are "
                       "kept in memory until the application quits")
            .arg(reason);
    // Runs with m_mutex held: the handler may call the store from this thread, but must not wait
    // for another thread that uses it.
    if (m_warningHandler)
        m_warningHandler(text);
    else
        qWarning().noquote() << text;
}

// The caller must hold m_mutex. The first call makes the attempt and later ones return its result,
// as changed by any refused write since.
bool CredentialStore::connectLocked()
{
    if (m_triedConnecting)
        return m_available;
    // Set before the attempt, so that each of the failure returns below is remembered as well.
    m_triedConnecting = true;
    credentialRegisterTypes();
    if (!QDBusConnection::sessionBus().isConnected()) {
        becomeUnavailableLocked(QStringLiteral("no session bus"));
        return false;
    }
    // The plain algorithm: secrets travel unencrypted over the private session bus only.
    const QDBusMessage reply =
        credentialCall(kSecretsPath, kServiceInterface, QStringLiteral("OpenSession"),
                       {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    QString reason;
    // OpenSession answers with the algorithm's output and then the session path, so a good reply
    // has two arguments. When one is missing, reason is still empty and "no session" stands in.
    if (credentialFailed(reply, &reason) || reply.arguments().size() < 2) {
        becomeUnavailableLocked(reason.isEmpty() ? QStringLiteral("no session") : reason);
        return false;
    }
    m_sessionPath = qvariant_cast<QDBusObjectPath>(reply.arguments().at(1)).path();
    m_available = !m_sessionPath.isEmpty();
    if (!m_available)
        becomeUnavailableLocked(QStringLiteral("no session"));
    return m_available;
}

// Returns true once the service has taken the secret or an empty one has been handled as a
// removal, and false when it went to m_memory.
bool CredentialStore::setPassword(const QString& service, const QString& account, const QString& secret)
{
    std::lock_guard g(m_mutex);
    if (secret.isEmpty()) {
        // Locks m_mutex a second time on this thread, which works because the mutex is recursive.
        removePassword(service, account);
        return true;
    }
    if (connectLocked()) {
        // The session path tells the service how the value is encoded; the plain algorithm has no
        // parameters, hence the empty array.
        const CredentialSecret s{QDBusObjectPath(m_sessionPath), QByteArray(), secret.toUtf8(),
                                 QStringLiteral("text/plain; charset=utf8")};
        const QVariantMap properties{{QStringLiteral("org.freedesktop.Secret.Item.Label"),
                                      QStringLiteral("Vantrel %1 %2").arg(service, account)},
                                     {QStringLiteral("org.freedesktop.Secret.Item.Attributes"),
                                      QVariant::fromValue(credentialAttributes(service, account))}};
        // The final true asks the service to replace an item with the same attributes, so setting
        // a password twice leaves one item rather than two.
        const QDBusMessage reply =
            credentialCall(kDefaultCollection, kCollectionInterface, QStringLiteral("CreateItem"),
                           {properties, QVariant::fromValue(s), true});
        QString reason;
        if (!credentialFailed(reply, &reason)) {
            // A prompt means a locked collection; this process shows none, so the item is not there.
            const QString prompt = reply.arguments().size() > 1
                                       ? qvariant_cast<QDBusObjectPath>(reply.arguments().at(1)).path()
                                       : QString();
            // The service sends the path "/" when no prompt is needed.
            if (prompt.isEmpty() || prompt == QLatin1String("/"))
                return true;
            reason = QStringLiteral("the default collection is locked");
        }
        // One refused write moves the whole store to memory: until reset(), password() and login()
        // find only what m_memory holds, not items filed before.
        becomeUnavailableLocked(reason);
    }
    m_memory.insert(credentialMemoryKey(service, account), secret);
    return false;
}

std::optional<QString> CredentialStore::password(const QString& service, const QString& account)
{
    std::lock_guard g(m_mutex);
    // Looked up before connecting, so a secret kept in memory is found without a bus call.
    if (const auto it = m_memory.constFind(credentialMemoryKey(service, account)); it != m_memory.constEnd())
        return *it;
    if (!connectLocked())
        return std::nullopt;
    const QDBusMessage found = credentialCall(kSecretsPath, kServiceInterface, QStringLiteral("SearchItems"),
                                              {QVariant::fromValue(credentialAttributes(service, account))});
    QString reason;
    if (credentialFailed(found, &reason) || found.arguments().isEmpty())
        return std::nullopt;
    // SearchItems returns the unlocked matches first and the locked ones second; only the unlocked
    // list is read, since a locked item would need a prompt.
    for (const QDBusObjectPath& item : credentialPaths(found.arguments().at(0))) {
        const QDBusMessage reply = credentialCall(item.path(), kItemInterface, QStringLiteral("GetSecret"),
                                                  {QVariant::fromValue(QDBusObjectPath(m_sessionPath))});
        // An item that cannot be read, for instance one deleted since the search, is passed over
        // in favour of the next match.
        if (credentialFailed(reply, &reason) || reply.arguments().isEmpty())
            continue;
        CredentialSecret s;
        qvariant_cast<QDBusArgument>(reply.arguments().at(0)) >> s;
        return QString::fromUtf8(s.value);
    }
    return std::nullopt;
}

void CredentialStore::removePassword(const QString& service, const QString& account)
{
    std::lock_guard g(m_mutex);
    // Comes before the connection check, so the entry in memory goes even when the service is out
    // of reach.
    m_memory.remove(credentialMemoryKey(service, account));
    if (!connectLocked())
        return;
    const QDBusMessage found = credentialCall(kSecretsPath, kServiceInterface, QStringLiteral("SearchItems"),
                                              {QVariant::fromValue(credentialAttributes(service, account))});
    QString reason;
    if (credentialFailed(found, &reason) || found.arguments().isEmpty())
        return;
    // Goes through the whole list of unlocked matches, not just the first, so duplicates are asked
    // to go too.
    for (const QDBusObjectPath& item : credentialPaths(found.arguments().at(0)))
        credentialCall(item.path(), kItemInterface, QStringLiteral("Delete"), {});
}

std::optional<std::pair<QString, QString>> CredentialStore::login(const QString& service)
{
    std::lock_guard g(m_mutex);
    // The newline belongs to the prefix: "mail\n" matches the key "mail\nbob", leaving "bob" after
    // its 5 characters, but not "mailbox\nbob".
    const QString prefix = service + QLatin1Char('\n');
    // QHash has no defined order, so with several accounts under one service any of them may be
    // returned.
    for (auto it = m_memory.constBegin(); it != m_memory.constEnd(); ++it)
        if (it.key().startsWith(prefix))
            return std::make_pair(it.key().mid(prefix.size()), it.value());
    if (!connectLocked())
        return std::nullopt;
    // Leaving out "account" makes the search match whatever account the item was filed under.
    const CredentialAttributes attributes{{QStringLiteral("application"), ApplicationAttribute},
                                          {QStringLiteral("service"), service}};
    const QDBusMessage found = credentialCall(kSecretsPath, kServiceInterface, QStringLiteral("SearchItems"),
                                              {QVariant::fromValue(attributes)});
    QString reason;
    if (credentialFailed(found, &reason) || found.arguments().isEmpty())
        return std::nullopt;
    for (const QDBusObjectPath& item : credentialPaths(found.arguments().at(0))) {
        // GetSecret does not tell the account, so it is read from the item's Attributes property.
        const QDBusMessage property =
            credentialCall(item.path(), QStringLiteral("org.freedesktop.DBus.Properties"),
                           QStringLiteral("Get"), {kItemInterface, QStringLiteral("Attributes")});
        if (credentialFailed(property, &reason) || property.arguments().isEmpty())
            continue;
        CredentialAttributes itemAttributes;
        // Properties.Get wraps its result in a variant, which has to be opened before the map
        // inside can be read.
        const QVariant value = qvariant_cast<QDBusVariant>(property.arguments().at(0)).variant();
        if (value.canConvert<QDBusArgument>())
            qvariant_cast<QDBusArgument>(value) >> itemAttributes;
        else
            itemAttributes = qvariant_cast<CredentialAttributes>(value);
        const QDBusMessage reply = credentialCall(item.path(), kItemInterface, QStringLiteral("GetSecret"),
                                                  {QVariant::fromValue(QDBusObjectPath(m_sessionPath))});
        if (credentialFailed(reply, &reason) || reply.arguments().isEmpty())
            continue;
        CredentialSecret secret;
        qvariant_cast<QDBusArgument>(reply.arguments().at(0)) >> secret;
        // An item without an "account" attribute gives an empty account name along with its
        // secret.
        return std::make_pair(itemAttributes.value(QStringLiteral("account")),
                              QString::fromUtf8(secret.value));
    }
    return std::nullopt;
}
