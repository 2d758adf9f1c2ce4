#pragma once
// The application's remote-control members: the one web server, built from the settings, the
// remote-control password and the REST authentication token. The application owns one and
// forwards to it (applyHTTPSettings at the end of launching and whenever a remote-control setting
// changes; the preferences' password field through setPassword).
//
// Listening: on the loopback addresses unless a password is required and set, or
// "HTTPListenOnAllInterfaces" opens every interface; the start line in the log says which.
// Passwords are kept as QLNPasswordHash texts only; with "RequiredPassword" on and no password
// set, every request is refused.
//
// The update channels: the server web sockets of the main-update and activity-update channels,
// one list each, each guarded by its own semaphore (the activity list's taken before the main
// one's). A new main-update client of the "v1.1" form is greeted with the application's name and
// unique ID; nothing else is sent on either channel yet.
//
// Thread contract: applyHTTPSettings and setPassword on the main thread; checkPassword,
// validateUser and the token checks from connection queues (they only read the settings).
// addWebSocket from a connection queue: main-update sockets are registered on the main queue,
// activity-update sockets at once.
#include "control/web/QLNWebServer.h"
#include "control/web/QLNWebServerDelegates.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QLNServerWebSocket;
class UserDefaults;

class QLNWebRemoteControl : public QLNWebServerLogDelegate
{
public:
    // The settings.
    static inline const QString AllowHTTPRemoteControl = QStringLiteral("AllowHTTPRemoteControl");
    static inline const QString HTTPPortNumber = QStringLiteral("HTTPPortNumber");
    static inline const QString NetServiceName = QStringLiteral("NetServiceName");
    static inline const QString RequiredPassword = QStringLiteral("RequiredPassword");
    static inline const QString Password = QStringLiteral("Password");
    static inline const QString HTTPUserName = QStringLiteral("HTTPUserName");
    // Every interface even without a password (the operator's explicit choice).
    static inline const QString HTTPListenOnAllInterfaces = QStringLiteral("HTTPListenOnAllInterfaces");
    // The Origins whose pages may call the API (CORS): empty for the server's own pages only,
    // "*" for any.
    static inline const QString HTTPAllowedOrigins = QStringLiteral("HTTPAllowedOrigins");
    static inline const QString ServiceType = QStringLiteral("_vantrel_http._tcp.");
    // The channels' identifiers end with it; the greeting's name, else NetServiceName.
    static inline const QString WebSocketProtocolSuffix = QStringLiteral("WebSocketProtocolSuffix");
    static inline const QString BonjourCustomNameKey = QStringLiteral("BonjourCustomNameKey");
    static inline const QString DefaultWebSocketProtocolSuffix = QStringLiteral("vantrel.quillonmedia.com");

    // Registers the remote-control settings with their defaults: remote control allowed, port
    // 8090, the host name as service name, no password required, none set, user "vantrel",
    // loopback only, the server's own pages as the only origin, the channels' suffix.
    static void registerDefaults(UserDefaults& defaults);

    explicit QLNWebRemoteControl(UserDefaults& defaults);
    ~QLNWebRemoteControl() override;
    QLNWebRemoteControl(const QLNWebRemoteControl&) = delete;
    QLNWebRemoteControl& operator=(const QLNWebRemoteControl&) = delete;

    // The application's version (the TXT record's "Version").
    void setVersionString(const QString& version);
    // The connections the server makes (the REST connection); the base connection until set.
    void setConnectionFactory(QLNWebServer::ConnectionFactory factory);
    // Limits for servers made from here on (tests shorten the deadlines).
    void setLimits(const QLNWebServerLimits& limits);
    // Where the console log lines go (default: the technical log at level 2).
    void setConsole(std::function<void(const QString&)> console);

    // Main thread. Builds, replaces, starts or stops the server from the settings; a port that
    // cannot be listened on logs and queues the alert "Try again" or "Cancel" on the main loop
    // (Try again applies again).
    void applyHTTPSettings();
    std::shared_ptr<QLNWebServer> webServer() const;

    // False for an empty password, for none set, and for a wrong one.
    bool checkPassword(const QString& password) const;
    // Stores the new password's hash unless it is empty or the one already set; a new
    // password clears the REST token.
    void setPassword(const QString& password);
    bool hasPassword() const;

    // Whether requests need a user and password: "RequiredPassword".
    bool requiresPassword() const;
    // The request's user equals "HTTPUserName" and its password checks out.
    bool validateUser(const QString& user, const QString& password) const;

    bool validateRESTAuthenticationToken(const QString& token) const;
    void setRESTAuthenticationToken(const std::optional<QString>& token);

    // QLNWebServerLogDelegate: the server's lines, to the console log.
    void logMessage(const QString& text) override;

    enum class WebSocketChannel { None, MainUpdate, ActivityUpdate };
    // The channel one sub-protocol identifier names: "main_update.<suffix>/1.0" or
    // "v1.1.main_update.<suffix>"; "activity_update.<suffix>/1.0" or "v1.0.activity_update.<suffix>".
    WebSocketChannel channelForWebSocketProtocol(const QString& identifier) const;
    // The first identifier of a Sec-WebSocket-Protocol list that names a channel; null for none.
    QString acceptedWebSocketProtocol(const QString& protocolList) const;
    // What the greeting carries as "unique_id".
    void setApplicationUniqueID(const QString& uniqueID);
    // Registers the socket in the channel its identifier names and starts it (the handshake then
    // names that identifier only); a socket of no channel is neither kept nor started.
    void addWebSocket(const std::shared_ptr<QLNServerWebSocket>& socket, const QString& protocol) const;
    // Stops every socket of both channels (they leave the lists as they close).
    void stopAllSockets() const;
    std::vector<std::shared_ptr<QLNServerWebSocket>> remoteMainUpdateWebSockets() const;
    std::vector<std::shared_ptr<QLNServerWebSocket>> remoteActivityUpdateWebSockets() const;
    // The main channel's greeting, pretty-printed: {"change": "insertion", "data": {"name",
    // "unique_id"}, "dataType": "vantrel"}; null when it cannot be written.
    QByteArray mainUpdateGreeting() const;

private:
    static constexpr int kMaximumAttempts = 20;
    static constexpr int kApplied = std::numeric_limits<int>::min();
    // kApplied, or the port that could not be listened on.
    int applyHTTPSettingsOnce();
    void applyHTTPSettingsAttempt(int attempt);
    QLNWebServer::ListenScope wantedScope() const;

    UserDefaults& m_defaults;
    QString m_version = QStringLiteral("0.0.0");
    QLNWebServer::ConnectionFactory m_factory;
    QLNWebServerLimits m_limits;
    std::function<void(const QString&)> m_console;
    mutable std::mutex m_mutex; // guards the server pointer and the token
    std::shared_ptr<QLNWebServer> m_server;
    QString m_serverName; // the name the server was made with (Bonjour may have renamed it since)
    std::optional<QString> m_token;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true); // for the alert's answer
    struct WebSocketChannels;
    static std::shared_ptr<WebSocketChannels> makeWebSocketChannels(UserDefaults& defaults);
    std::shared_ptr<WebSocketChannels> m_channels; // held by its sockets too, as their delegate
};
