// The update channels of the remote control: its two lists of server web sockets.
#include "control/web/QLNJSONUtilities.h"
#include "control/web/QLNServerWebSocket.h"
#include "control/web/QLNWebRemoteControl.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UserDefaults.h"

#include <algorithm>

// Lock order: activitySemaphore before mainSemaphore; released in reverse.
struct QLNWebRemoteControl::WebSocketChannels : QLNServerWebSocketDelegate,
                                                std::enable_shared_from_this<WebSocketChannels> {
    explicit WebSocketChannels(UserDefaults& d) : defaults(d) {}

    // Clears the socket from both lists, since the call does not tell which channel it was on.
    // Pointers are compared, so a list without this socket stays as it is.
    void socketDidClose(const std::shared_ptr<QLNServerWebSocket>& socket) override
    {
        // Nobody else takes both semaphores: stopAllSockets, addWebSocket and the list getters
        // hold one at a time, so they cannot deadlock with this.
        activitySemaphore.wait();
        mainSemaphore.wait();
        const auto drop = [&](std::vector<std::shared_ptr<QLNServerWebSocket>>& list) {
            list.erase(std::remove(list.begin(), list.end(), socket), list.end());
        };
        drop(remoteMainUpdateWebSockets);
        drop(remoteActivityUpdateWebSockets);
        mainSemaphore.signal();
        activitySemaphore.signal();
    }

    UserDefaults& defaults;
    // Guards uniqueID alone, so a greeting can be built without waiting for a list.
    std::mutex uniqueIDMutex;
    QString uniqueID;
    // A count of 1 makes each semaphore a lock. It is not recursive: a thread that holds one and
    // waits on it again blocks for ever.
    dispatch::Semaphore mainSemaphore{1};
    dispatch::Semaphore activitySemaphore{1};
    std::vector<std::shared_ptr<QLNServerWebSocket>> remoteMainUpdateWebSockets;
    std::vector<std::shared_ptr<QLNServerWebSocket>> remoteActivityUpdateWebSockets;
};

std::shared_ptr<QLNWebRemoteControl::WebSocketChannels>
QLNWebRemoteControl::makeWebSocketChannels(UserDefaults& defaults)
{
    // Shared, because a block queued by addWebSocket keeps its own reference and may run after the
    // remote control is gone.
    return std::make_shared<WebSocketChannels>(defaults);
}

QLNWebRemoteControl::WebSocketChannel
QLNWebRemoteControl::channelForWebSocketProtocol(const QString& identifier) const
{
    const QString suffix = m_defaults.stringForKey(WebSocketProtocolSuffix);
    // An empty suffix turns both channels off; otherwise "main_update./1.0" would match.
    if (suffix.isEmpty() || identifier.isEmpty())
        return WebSocketChannel::None;
    // Exact, case-sensitive match. With the suffix "abc", "main_update.abc/1.0" and
    // "v1.1.main_update.abc" both select this channel.
    if (identifier == QStringLiteral("main_update.") + suffix + QStringLiteral("/1.0") ||
        identifier == QStringLiteral("v1.1.main_update.") + suffix)
        return WebSocketChannel::MainUpdate;
    if (identifier == QStringLiteral("activity_update.") + suffix + QStringLiteral("/1.0") ||
        identifier == QStringLiteral("v1.0.activity_update.") + suffix)
        return WebSocketChannel::ActivityUpdate;
    return WebSocketChannel::None;
}

QString QLNWebRemoteControl::acceptedWebSocketProtocol(const QString& protocolList) const
{
    // The client's order decides: "chat, v1.1.main_update.abc" with the suffix "abc" skips "chat"
    // and returns the second entry without its leading space.
    for (const QString& piece : protocolList.split(u',')) {
        const QString identifier = piece.trimmed();
        if (channelForWebSocketProtocol(identifier) != WebSocketChannel::None)
            return identifier;
    }
    return {};
}

void QLNWebRemoteControl::setApplicationUniqueID(const QString& uniqueID)
{
    std::lock_guard lock(m_channels->uniqueIDMutex);
    m_channels->uniqueID = uniqueID;
}

// Builds the first message of a v1.1 main channel. The custom name wins over the service name, and
// unique_id is empty until setApplicationUniqueID was called.
QByteArray QLNWebRemoteControl::mainUpdateGreeting() const
{
    QString name = m_defaults.stringForKey(BonjourCustomNameKey);
    if (name.isEmpty())
        name = m_defaults.stringForKey(NetServiceName);
    QString uniqueID;
    {
        std::lock_guard lock(m_channels->uniqueIDMutex);
        uniqueID = m_channels->uniqueID;
    }
    return QLNJSONUtilities::JSONDataWithContainer(QVariantMap{
        {QStringLiteral("change"), QStringLiteral("insertion")},
        {QStringLiteral("dataType"), QStringLiteral("vantrel")},
        {QStringLiteral("data"),
         QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("unique_id"), uniqueID}}},
    });
}

void QLNWebRemoteControl::addWebSocket(const std::shared_ptr<QLNServerWebSocket>& socket,
                                       const QString& protocol) const
{
    if (!socket)
        return;
    const std::shared_ptr<WebSocketChannels> channels = m_channels;
    switch (channelForWebSocketProtocol(protocol)) {
    case WebSocketChannel::MainUpdate: {
        // Only the "v1.1." form is greeted; "main_update.abc/1.0" gets a null array, which the
        // block below takes as no greeting. Name and ID are those of this moment, not of when the
        // block runs.
        const QByteArray greeting =
            protocol.startsWith(QLatin1String("v1.1")) ? mainUpdateGreeting() : QByteArray();
        // The socket is listed and has its delegate before start(), so a close right after it
        // finds the entry to remove. The greeting goes out with the semaphore still held, so a
        // sender that fetches the list through the getter cannot get ahead of it.
        dispatch::main()->async([channels, socket, protocol, greeting] {
            channels->mainSemaphore.wait();
            channels->remoteMainUpdateWebSockets.push_back(socket);
            socket->setDelegate(channels);
            socket->setProtocol(protocol);
            socket->start();
            if (!greeting.isNull())
                socket->sendData(greeting);
            channels->mainSemaphore.signal();
        });
        break;
    }
    case WebSocketChannel::ActivityUpdate:
        // Done on the caller's thread, so this socket is listed on return, while a main channel
        // socket appears once the main queue has run its block.
        channels->activitySemaphore.wait();
        channels->remoteActivityUpdateWebSockets.push_back(socket);
        socket->setDelegate(channels);
        socket->setProtocol(protocol);
        socket->start();
        channels->activitySemaphore.signal();
        break;
    case WebSocketChannel::None:
        break;
    }
}

void QLNWebRemoteControl::stopAllSockets() const
{
    // Released before activitySemaphore is taken: waiting for that one while holding this would
    // reverse the lock order and could deadlock with socketDidClose. The lists are not emptied
    // here; entries leave through socketDidClose, which has to wait until the loop is done.
    m_channels->mainSemaphore.wait();
    for (const auto& socket : m_channels->remoteMainUpdateWebSockets)
        socket->stop();
    m_channels->mainSemaphore.signal();
    m_channels->activitySemaphore.wait();
    for (const auto& socket : m_channels->remoteActivityUpdateWebSockets)
        socket->stop();
    m_channels->activitySemaphore.signal();
}

std::vector<std::shared_ptr<QLNServerWebSocket>> QLNWebRemoteControl::remoteMainUpdateWebSockets() const
{
    m_channels->mainSemaphore.wait();
    // A copy, so callers can send without holding the semaphore. Its shared pointers keep the
    // sockets alive, though some may have closed since.
    auto list = m_channels->remoteMainUpdateWebSockets;
    m_channels->mainSemaphore.signal();
    return list;
}

std::vector<std::shared_ptr<QLNServerWebSocket>> QLNWebRemoteControl::remoteActivityUpdateWebSockets() const
{
    m_channels->activitySemaphore.wait();
    auto list = m_channels->remoteActivityUpdateWebSockets;
    m_channels->activitySemaphore.signal();
    return list;
}
