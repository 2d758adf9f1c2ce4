/*
 * Turns the stored settings into a running web server and decides who may use it.
 * applyHTTPSettings reads the defaults, keeps or replaces the server and starts it; when that
 * fails, an alert can lead to another attempt. Passwords are checked against the stored hash on
 * each call, while the REST token is held in a member. m_mutex guards the server pointer and the
 * token. Version, connection factory and limits are read while settings are applied, so they have
 * to be set before applyHTTPSettings.
 */
#include "control/web/QLNWebRemoteControl.h"

#include "core/identifiers/QLNPasswordHash.h"
#include "core/log/QLNAlertUtilities.h"
#include "core/log/QLNLogController.h"
#include "platform/foundation/UserDefaults.h"

void QLNWebRemoteControl::registerDefaults(UserDefaults& defaults)
{
    // With these values alone the server uses port 8090 on loopback, as both settings that
    // wantedScope looks at are false. No password is registered, so hasPassword is false until one
    // is stored.
    defaults.registerDefaults({
        {AllowHTTPRemoteControl, true},
        {HTTPPortNumber, 8090},
        {NetServiceName, QLNWebConnection::defaultBonjourServiceName()},
        {RequiredPassword, false},
        {HTTPUserName, QStringLiteral("vantrel")},
        {HTTPListenOnAllInterfaces, false},
        {HTTPAllowedOrigins, QVariantList()},
        {WebSocketProtocolSuffix, DefaultWebSocketProtocolSuffix},
    });
}

QLNWebRemoteControl::QLNWebRemoteControl(UserDefaults& defaults)
    : m_defaults(defaults), m_channels(makeWebSocketChannels(defaults))
{
}

QLNWebRemoteControl::~QLNWebRemoteControl()
{
    stopAllSockets();
    std::shared_ptr<QLNWebServer> server;
    {
        std::lock_guard lock(m_mutex);
        // Moved out under the lock but stopped after it, so stop() never runs with the mutex that
        // webServer and the token check need. The delegate is cleared first because this object is
        // going away.
        server = std::move(m_server);
    }
    if (server) {
        server->setDelegate(nullptr);
        server->stop();
    }
}

void QLNWebRemoteControl::setVersionString(const QString& version)
{
    // Goes into the service record when a server is created; a later change does not replace a
    // server that already exists.
    m_version = version.isEmpty() ? QStringLiteral("0.0.0") : version;
}

void QLNWebRemoteControl::setConnectionFactory(QLNWebServer::ConnectionFactory factory)
{
    m_factory = std::move(factory);
}

void QLNWebRemoteControl::setLimits(const QLNWebServerLimits& limits)
{
    // The allowedOrigins given here are not used: applyHTTPSettingsOnce replaces them with the
    // stored setting.
    m_limits = limits;
}

void QLNWebRemoteControl::setConsole(std::function<void(const QString&)> console)
{
    m_console = std::move(console);
}

std::shared_ptr<QLNWebServer> QLNWebRemoteControl::webServer() const
{
    std::lock_guard lock(m_mutex);
    return m_server;
}

QLNWebServer::ListenScope QLNWebRemoteControl::wantedScope() const
{
    // The explicit setting opens all interfaces even without a password. Otherwise a password must
    // be both required and set; required with none stored stays on loopback.
    if (m_defaults.boolForKey(HTTPListenOnAllInterfaces) || (requiresPassword() && hasPassword()))
        return QLNWebServer::ListenScope::AllInterfaces;
    return QLNWebServer::ListenScope::Loopback;
}

void QLNWebRemoteControl::applyHTTPSettings()
{
    applyHTTPSettingsAttempt(0);
}

void QLNWebRemoteControl::applyHTTPSettingsAttempt(int attempt)
{
    // Gives kApplied, or the port on which start() failed, for the log and the alert.
    const int port = applyHTTPSettingsOnce();
    if (port == kApplied)
        return;
    logMessage(QStringLiteral("Failed to start HTTP Server on port:%1").arg(port));
    // Queued on the main loop rather than shown from inside the caller: the launch goes on, and
    // a quit (a signal) while the alert is up ends the program as usual.
    std::weak_ptr<bool> alive = m_alive;
    // The answer may come after this object is destroyed, so alive is tested before any member is
    // used. Attempts count from 0: with a limit of 3, attempts 0, 1 and 2 run, and "Try again" on
    // the third alert does nothing.
    QLNAlertUtilities::postAlertPanelWithStyle(
        QLNAlertUtilities::Critical, QStringLiteral("Could not start the web server"),
        QStringLiteral(
            "Vantrel could not start the web server on port %1 because it is invalid or already being "
            "used by another service. You should either stop the service that is using it or configure a "
            "different port number in the preferences.")
            .arg(port),
        {QStringLiteral("Try again"), QStringLiteral("Cancel")}, [this, alive, attempt](qint64 answer) {
            // Without a presenter nobody can free the port: the headless answer is no retry; nor
            // is a presenter that always answers "Try again" (a script) followed for ever.
            if (answer == QLNAlertUtilities::FirstButtonReturn && QLNAlertUtilities::presenter() &&
                alive.lock() && attempt + 1 < kMaximumAttempts)
                applyHTTPSettingsAttempt(attempt + 1);
        });
}

int QLNWebRemoteControl::applyHTTPSettingsOnce()
{
    std::shared_ptr<QLNWebServer> server = webServer();
    if (!m_defaults.boolForKey(AllowHTTPRemoteControl)) {
        // The stopped server stays in m_server, so switching remote control on again with the same
        // settings restarts the same object.
        if (server && server->isRunning())
            server->stop();
        stopAllSockets();
        return kApplied;
    }
    const QString name = m_defaults.stringForKey(NetServiceName);
    const qint64 portSetting = m_defaults.integerForKey(HTTPPortNumber);
    // The range is checked before narrowing to int, so a huge value cannot wrap into a valid port;
    // 70000 becomes -1.
    const int port = portSetting >= 0 && portSetting <= 65535 ? int(portSetting) : -1;
    const QLNWebServer::ListenScope scope = wantedScope();

    QLNWebServerLimits limits = m_limits;
    limits.allowedOrigins.clear();
    for (const QVariant& origin : m_defaults.arrayForKey(HTTPAllowedOrigins))
        if (!origin.toString().isEmpty())
            limits.allowedOrigins << origin.toString();

    // Name, port and scope are fixed for a server's life here, so a change in one means a new
    // server. A change of origins does not, and leaves open web sockets alone.
    if (!server || m_serverName != name || server->port() != port || server->listenScope() != scope) {
        if (server) {
            // Cleared before stop(), so the old server no longer reports to this object while it
            // shuts down.
            server->setDelegate(nullptr);
            server->stop();
            // The old server's poller goes with it: its web sockets end here.
            stopAllSockets();
        }
        server = QLNWebServer::create(port, ServiceType, std::nullopt, name,
                                      QVariantMap{{QStringLiteral("Version"), m_version}});
        if (server) {
            server->setDelegate(this);
            server->setListenScope(scope);
            if (m_factory)
                server->setConnectionFactory(m_factory);
        }
        // Stored before start() is tried: after a failure the next attempt finds a matching server
        // and only starts it again.
        std::lock_guard lock(m_mutex);
        m_server = server;
        m_serverName = name;
    }
    if (!server)
        return kApplied;
    // Passed on every call, also to a running server, so edited origins need no restart.
    server->setLimits(limits);
    if (server->isRunning() || server->start())
        return kApplied;
    return port;
}

bool QLNWebRemoteControl::checkPassword(const QString& password) const
{
    return QLNPasswordHash::verify(password, m_defaults.stringForKey(Password));
}

void QLNWebRemoteControl::setPassword(const QString& password)
{
    // An empty password is ignored, so this cannot remove one. Setting the current password again
    // changes nothing and keeps the REST token valid.
    if (password.isEmpty() || checkPassword(password))
        return;
    const QString hash = QLNPasswordHash::hash(password);
    // An empty hash means hashing failed; the old password and token stay in force.
    if (hash.isEmpty())
        return;
    m_defaults.setValue(Password, hash);
    // A token issued under the old password must not outlive it.
    setRESTAuthenticationToken(std::nullopt);
}

bool QLNWebRemoteControl::hasPassword() const
{
    return !m_defaults.stringForKey(Password).isEmpty();
}

bool QLNWebRemoteControl::requiresPassword() const
{
    return m_defaults.boolForKey(RequiredPassword);
}

bool QLNWebRemoteControl::validateUser(const QString& user, const QString& password) const
{
    // Both checks always run, so the answer's time tells nothing about which failed.
    const bool userMatches = user == m_defaults.stringForKey(HTTPUserName);
    const bool passwordMatches = checkPassword(password);
    return userMatches && passwordMatches;
}

bool QLNWebRemoteControl::validateRESTAuthenticationToken(const QString& token) const
{
    std::lock_guard lock(m_mutex);
    // Without a token, or with an empty one, every request is refused, even one that sends an
    // empty token. Equal lengths also keep the loop's index inside both strings.
    if (!m_token || m_token->isEmpty() || token.size() != m_token->size())
        return false;
    ushort difference = 0;
    // Differences are gathered with OR instead of returning at the first one, so the time does not
    // show where the strings part. "a" against "c" gives 0x61 ^ 0x63 = 2, and later equal
    // characters cannot clear that bit.
    for (qsizetype i = 0; i < token.size(); ++i)
        difference |= token.at(i).unicode() ^ m_token->at(i).unicode();
    return difference == 0;
}

void QLNWebRemoteControl::setRESTAuthenticationToken(const std::optional<QString>& token)
{
    std::lock_guard lock(m_mutex);
    m_token = token;
}

void QLNWebRemoteControl::logMessage(const QString& text)
{
    // A console replaces the log: text goes to one or the other.
    if (m_console)
        m_console(text);
    else
        QLNLogController::sharedLogController().logMessage(text, 2, false);
}
