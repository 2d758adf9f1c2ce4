#include "control/web/QLNNetService.h"

#include "core/log/QLNLogController.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <atomic>
#include <set>

namespace
{

class AvahiNetService;

// The process's one connection to the daemon, on Avahi's own thread. Every Avahi call is made
// with the poll's lock held (its callbacks already hold it).
class AvahiContext
{
public:
    static AvahiContext& shared()
    {
        static AvahiContext context;
        return context;
    }
    ~AvahiContext()
    {
        if (!m_poll)
            return;
        avahi_threaded_poll_stop(m_poll);
        if (m_client)
            avahi_client_free(m_client);
        avahi_threaded_poll_free(m_poll);
    }
    void lock()
    {
        if (m_poll)
            avahi_threaded_poll_lock(m_poll);
    }
    void unlock()
    {
        if (m_poll)
            avahi_threaded_poll_unlock(m_poll);
    }
    // Under the lock: the client when it is connected to a running daemon, else none (after
    // one attempt to connect).
    AvahiClient* client();
    bool hasClient() const { return m_client && !m_clientFailed; }
    bool running() const { return m_client && avahi_client_get_state(m_client) == AVAHI_CLIENT_S_RUNNING; }
    void add(AvahiNetService* s) { m_services.insert(s); }
    void remove(AvahiNetService* s) { m_services.erase(s); }
    void logOnce(const QString& text)
    {
        if (!m_logged.exchange(true))
            QLNNetService::log(text, 2);
    }

private:
    AvahiContext()
    {
        m_poll = avahi_threaded_poll_new();
        if (m_poll && avahi_threaded_poll_start(m_poll) != 0) {
            avahi_threaded_poll_free(m_poll);
            m_poll = nullptr;
        }
    }
    static void clientCallback(AvahiClient* client, AvahiClientState state, void* userdata);

    AvahiThreadedPoll* m_poll = nullptr;
    AvahiClient* m_client = nullptr;
    bool m_clientFailed = false;
    std::set<AvahiNetService*> m_services;
    std::atomic<bool> m_logged{false};
};

class AvahiNetService : public QLNNetService
{
public:
    AvahiNetService(QString domain, QString type, QString name, int port)
        : QLNNetService(std::move(domain), std::move(type), std::move(name), port)
    {
        AvahiContext& c = AvahiContext::shared();
        c.lock();
        c.add(this);
        c.unlock();
    }
    ~AvahiNetService() override
    {
        AvahiContext& c = AvahiContext::shared();
        c.lock();
        m_wanted = false;
        dropGroup();
        c.remove(this);
        c.unlock();
    }

    void publish() override
    {
        AvahiContext& c = AvahiContext::shared();
        c.lock();
        m_wanted = true;
        m_published = false;
        m_publishName = name();
        // A client made now registers every wanted record from its first callback.
        const bool connected = c.hasClient();
        if (c.client() && c.running() && connected)
            registerLocked();
        c.unlock();
    }
    void stop() override
    {
        AvahiContext& c = AvahiContext::shared();
        c.lock();
        m_wanted = false;
        dropGroup();
        c.unlock();
    }
    bool isPublished() const override
    {
        AvahiContext& c = AvahiContext::shared();
        c.lock();
        const bool p = m_published;
        c.unlock();
        return p;
    }

    // Under the context's lock.
    void clientRunning(AvahiClient* client)
    {
        m_client = client;
        if (m_wanted)
            registerLocked();
    }
    void clientGone(bool freed)
    {
        if (freed)
            m_group = nullptr; // freed with its client
        else if (m_group)
            avahi_entry_group_reset(m_group);
        m_published = false;
    }

private:
    void dropGroup()
    {
        if (m_group)
            avahi_entry_group_free(m_group);
        m_group = nullptr;
        m_published = false;
    }

    void registerLocked()
    {
        AvahiClient* client = AvahiContext::shared().client();
        if (!client)
            return;
        if (!m_group)
            m_group = avahi_entry_group_new(client, &AvahiNetService::groupCallback, this);
        if (!m_group)
            return;
        avahi_entry_group_reset(m_group);
        AvahiStringList* txt = nullptr;
        const TXTRecord record = txtRecord();
        for (auto it = record.cbegin(); it != record.cend(); ++it) {
            const QByteArray key = it.key().toUtf8();
            txt = avahi_string_list_add_pair_arbitrary(
                txt, key.constData(), reinterpret_cast<const uint8_t*>(it.value().constData()),
                size_t(it.value().size()));
        }
        QByteArray serviceType = type().toUtf8();
        if (serviceType.endsWith('.'))
            serviceType.chop(1);
        QByteArray serviceDomain = domain().toUtf8();
        if (serviceDomain.endsWith('.'))
            serviceDomain.chop(1);
        const QByteArray serviceName = m_publishName.toUtf8();
        const int rc = avahi_entry_group_add_service_strlst(
            m_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), serviceName.constData(),
            serviceType.constData(), serviceDomain.isEmpty() ? nullptr : serviceDomain.constData(), nullptr,
            uint16_t(port()), txt);
        avahi_string_list_free(txt);
        if (rc == AVAHI_ERR_COLLISION) {
            takeAlternativeName();
            return;
        }
        if (rc < 0 || avahi_entry_group_commit(m_group) < 0) {
            QLNNetService::log(QStringLiteral("Bonjour: could not advertise \"%1\": %2")
                                   .arg(m_publishName, QString::fromUtf8(avahi_strerror(
                                                           rc < 0 ? rc : avahi_client_errno(client)))),
                               1);
        }
    }

    void takeAlternativeName()
    {
        const QByteArray current = m_publishName.toUtf8();
        char* alternative = avahi_alternative_service_name(current.constData());
        m_publishName = QString::fromUtf8(alternative);
        avahi_free(alternative);
        renamed(m_publishName);
        registerLocked();
    }

    static void groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata)
    {
        auto* self = static_cast<AvahiNetService*>(userdata);
        if (self->m_group && group != self->m_group)
            return;
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            self->m_published = true;
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            // The name is taken on the network: Avahi's alternative, as the platform would.
            self->m_group = group;
            self->m_published = false;
            self->takeAlternativeName();
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            self->m_published = false;
            QLNNetService::log(QStringLiteral("Bonjour: advertising \"%1\" failed").arg(self->m_publishName),
                               1);
            break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
            break;
        }
    }

    AvahiClient* m_client = nullptr;
    AvahiEntryGroup* m_group = nullptr;
    bool m_wanted = false;
    bool m_published = false;
    QString m_publishName;
};

AvahiClient* AvahiContext::client()
{
    if (!m_poll)
        return nullptr;
    if (m_client && m_clientFailed) {
        for (AvahiNetService* s : m_services)
            s->clientGone(true);
        avahi_client_free(m_client);
        m_client = nullptr;
    }
    if (!m_client) {
        int error = 0;
        m_clientFailed = false;
        m_client = avahi_client_new(avahi_threaded_poll_get(m_poll), AvahiClientFlags(0), &clientCallback,
                                    this, &error);
        if (!m_client) {
            logOnce(QStringLiteral(
                        "Bonjour: the remote control is not advertised (%1); it is served all the same")
                        .arg(QString::fromUtf8(avahi_strerror(error))));
            return nullptr;
        }
    }
    return m_clientFailed ? nullptr : m_client;
}

void AvahiContext::clientCallback(AvahiClient* client, AvahiClientState state, void* userdata)
{
    auto* self = static_cast<AvahiContext*>(userdata);
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        if (!self->m_client)
            self->m_client = client; // the first call comes from inside avahi_client_new
        for (AvahiNetService* s : self->m_services)
            s->clientRunning(client);
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The host name is being (re)registered: our records come back once it runs again.
        for (AvahiNetService* s : self->m_services)
            s->clientGone(false);
        break;
    case AVAHI_CLIENT_FAILURE:
        self->m_clientFailed = true;
        self->logOnce(QStringLiteral("Bonjour: the connection to the Avahi daemon failed (%1)")
                          .arg(QString::fromUtf8(avahi_strerror(avahi_client_errno(client)))));
        break;
    case AVAHI_CLIENT_CONNECTING:
        break;
    }
}

std::mutex gFactoryMutex;
QLNNetService::Factory gFactory;
std::function<void(const QString&, int)> gLogHandler;

} // namespace

std::shared_ptr<QLNNetService> QLNNetService::create(const QString& domain, const QString& type,
                                                     const QString& name, int port)
{
    Factory factory;
    {
        std::lock_guard lock(gFactoryMutex);
        factory = gFactory;
    }
    if (factory)
        return factory(domain, type, name, port);
    return std::make_shared<AvahiNetService>(domain, type, name, port);
}

void QLNNetService::setFactory(Factory factory)
{
    std::lock_guard lock(gFactoryMutex);
    gFactory = std::move(factory);
}

void QLNNetService::setLogHandler(std::function<void(const QString&, int)> handler)
{
    std::lock_guard lock(gFactoryMutex);
    gLogHandler = std::move(handler);
}

void QLNNetService::log(const QString& text, int level)
{
    std::function<void(const QString&, int)> handler;
    {
        std::lock_guard lock(gFactoryMutex);
        handler = gLogHandler;
    }
    if (handler)
        handler(text, level);
    else
        QLNLogController::sharedLogController().logMessage(text, level, false);
}

QLNNetService::TXTRecord QLNNetService::txtRecordFromDictionary(const QVariantMap& dictionary)
{
    TXTRecord record;
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it)
        record.insert(it.key(), it.value().typeId() == QMetaType::QByteArray
                                    ? it.value().toByteArray()
                                    : it.value().toString().toUtf8());
    return record;
}

QVariantMap QLNNetService::dictionaryFromTXTRecord(const TXTRecord& record)
{
    QVariantMap dictionary;
    for (auto it = record.cbegin(); it != record.cend(); ++it)
        dictionary.insert(it.key(), it.value());
    return dictionary;
}

QLNNetService::QLNNetService(QString domain, QString type, QString name, int port)
    : m_domain(std::move(domain)), m_type(std::move(type)), m_name(std::move(name)), m_port(port)
{
}

QLNNetService::~QLNNetService() = default;

QString QLNNetService::domain() const
{
    std::lock_guard lock(m_mutex);
    return m_domain;
}

QString QLNNetService::type() const
{
    std::lock_guard lock(m_mutex);
    return m_type;
}

QString QLNNetService::name() const
{
    std::lock_guard lock(m_mutex);
    return m_name;
}

int QLNNetService::port() const
{
    std::lock_guard lock(m_mutex);
    return m_port;
}

void QLNNetService::setPort(int port)
{
    std::lock_guard lock(m_mutex);
    m_port = port;
}

QLNNetService::TXTRecord QLNNetService::txtRecord() const
{
    std::lock_guard lock(m_mutex);
    return m_txt;
}

void QLNNetService::setTXTRecordData(const TXTRecord& record)
{
    std::lock_guard lock(m_mutex);
    m_txt = record;
}

void QLNNetService::setNameChangedHandler(std::function<void(const QString&)> handler)
{
    std::lock_guard lock(m_mutex);
    m_nameChanged = std::move(handler);
}

void QLNNetService::renamed(const QString& name)
{
    std::function<void(const QString&)> handler;
    {
        std::lock_guard lock(m_mutex);
        m_name = name;
        handler = m_nameChanged;
    }
    if (handler)
        handler(name);
}
