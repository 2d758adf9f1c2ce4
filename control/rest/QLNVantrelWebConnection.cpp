/*
 * Answers the REST API and serves the web pages for an HTTP connection, reading and changing the
 * current session. A request enters at responseForMethodPathCode, which refuses cross-site
 * changes, passes to responseForMethod, which picks a dispatcher by verb and writes the side log,
 * and ends in a handler chosen from the path. Handlers look up the session afresh through
 * context(), take arguments from the query or a JSON body, and mostly answer with JSON. Pausing,
 * resuming and output updates run on the main thread, where the session is checked again before
 * use. The application info is shared between connections behind a mutex, while the authentication
 * flags are members of the connection.
 */
#include "control/rest/QLNVantrelWebConnection.h"

#include "control/rest/QLNVantrelWebConnectionPrivate.h"
#include "control/web/QLNServerWebSocket.h"
#include "control/web/QLNWebRemoteControl.h"
#include "core/log/QLNLogController.h"
#include "engines/input/QLNVantrelInputEngine.h"
#include "engines/output/QLNVantrelOutputEngine.h"
#include "platform/foundation/Resources.h"
#include "platform/foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimeZone>
#include <QUrl>
#include <mutex>

using namespace rest;

namespace
{

// Guards g_info. Both users hold it just long enough to copy the struct.
std::mutex g_infoMutex;
// Empty until setApplicationInfo is called; until then the info route falls back to the name and
// version held by QCoreApplication.
std::optional<QLNVantrelWebConnection::ApplicationInfo> g_info;

// These are user defaults keys: with a changed string, the value stored under the old one would no
// longer be found.
const QString kServerName = QStringLiteral("ServerName");
const QString kClipMarkerTagsList = QStringLiteral("clipMarkerTagsList");

// The pages and scripts the server hands out: a fixed map, never a name from the request.
struct PageResource {
    // The name and type together form the lookup key; file is what gets opened.
    const char* name;
    const char* type;
    const char* file;
};
// A new page needs a row here and also a branch in responseForGETMethodWithPath, which passes the
// name and type as literals.
constexpr PageResource kPageResources[] = {
    {"index", "html", "index.html"},
    {"api", "html", "api.html"},
    {"markers", "html", "markers.html"},
    {"jquery.min", "js", "jquery.min.js"},
    {"jquery.cookie", "js", "jquery.cookie.js"},
};

// Copies the value recursively and drops map entries whose whole key is password or token, at
// whatever depth of nested maps and lists. For example {"a": [{"Token": "x", "n": 1}]} becomes
// {"a": [{"n": 1}]}. Values of other types come back unchanged.
QVariant withoutSecrets(const QVariant& value)
{
    if (value.typeId() == QMetaType::QVariantMap) {
        QVariantMap out;
        const QVariantMap in = value.toMap();
        for (auto it = in.begin(); it != in.end(); ++it) {
            // Lowercased for the comparison only; the copy keeps the key as it was spelled.
            const QString key = it.key().toLower();
            if (key == QLatin1String("password") || key == QLatin1String("token"))
                continue;
            out.insert(it.key(), withoutSecrets(it.value()));
        }
        return out;
    }
    if (value.typeId() == QMetaType::QVariantList) {
        QVariantList out;
        for (const QVariant& v : value.toList())
            out << withoutSecrets(v);
        return out;
    }
    return value;
}

} // namespace

void QLNVantrelWebConnection::setApplicationInfo(const ApplicationInfo& info)
{
    // A connection may be copying the info on another thread, and the strings must not change
    // under it.
    std::lock_guard lock(g_infoMutex);
    g_info = info;
}

QLNVantrelWebConnection::QLNVantrelWebConnection(const QLNWebRemoteControl* remoteControl)
    : m_remoteControl(remoteControl)
{
}

QLNVantrelWebConnection::~QLNVantrelWebConnection() = default;

std::function<std::shared_ptr<QLNWebConnection>()>
QLNVantrelWebConnection::connectionFactory(const QLNWebRemoteControl* remoteControl)
{
    // The pointer is captured without ownership, so the remote control has to outlive this
    // function object and the connections it makes. Null is accepted: the methods below test the
    // pointer before using it.
    return [remoteControl] { return std::make_shared<QLNVantrelWebConnection>(remoteControl); };
}

QLNVantrelWebConnection::Context QLNVantrelWebConnection::context() const
{
    // A snapshot of plain pointers that does not keep the session alive. The engine controller
    // stays unset without a session and is null when the cast fails, so handlers test whichever
    // pointer they are about to use.
    Context c;
    c.session = QLNVantrelSessionsController::sharedController().currentSession();
    if (c.session)
        c.engineController = dynamic_cast<engines::QLNEngineController*>(&c.session->engineController());
    return c;
}

// ---- the hooks

bool QLNVantrelWebConnection::respondsToMethod(const QString&, const QString&)
{
    // Accepts every verb and path at this stage; an unknown one is turned down later, by an empty
    // answer or a failed result from the dispatchers.
    return true;
}

bool QLNVantrelWebConnection::respondsToWebSocketProtocol(const QString& protocol, const QString&)
{
    // A null protocol is refused without asking the remote control; an empty string that is not
    // null is still passed on to it.
    return m_remoteControl && !protocol.isNull() &&
           !m_remoteControl->acceptedWebSocketProtocol(protocol).isEmpty();
}

void QLNVantrelWebConnection::handleWebSocket(int fd, const QLNHTTPRequest& request, const QString& protocol,
                                              const QString&)
{
    auto socket = std::make_shared<QLNServerWebSocket>();
    // The socket gets its descriptor, poller and queue before it is registered, so the remote
    // control never receives a half-initialised one.
    socket->initWithSocket(fd, poller(), socketQueue(), request);
    // Registers the socket under the protocol name the remote control accepted, not under the text
    // of the request.
    if (m_remoteControl)
        m_remoteControl->addWebSocket(socket, m_remoteControl->acceptedWebSocketProtocol(protocol));
}

bool QLNVantrelWebConnection::shouldAuthenticateForMethod(const QString&, const QString&)
{
    // Without a remote control, the stored preference decides.
    const bool required =
        m_remoteControl
            ? m_remoteControl->requiresPassword()
            : UserDefaults::standardUserDefaults().boolForKey(QLNWebRemoteControl::RequiredPassword);
    // When no password is needed the connection counts as authenticated at once, so code that
    // reads the flag need not know whether a password was asked for.
    if (!required) {
        m_authenticatedWithValidUserPassword = true;
        return false;
    }
    return true;
}

bool QLNVantrelWebConnection::validateUser(const QString& user, const QString& password, const QString&,
                                           const QString&)
{
    // Each call overwrites the flag, so a failed attempt cancels an earlier success. Without a
    // remote control, validation fails.
    m_authenticatedWithValidUserPassword = m_remoteControl && m_remoteControl->validateUser(user, password);
    return m_authenticatedWithValidUserPassword;
}

bool QLNVantrelWebConnection::isTokenPresentAndValid()
{
    // An absent token parameter becomes an empty string and is validated like other text.
    const QString token = parameters().value(QStringLiteral("token")).toString();
    const bool valid = m_remoteControl && m_remoteControl->validateRESTAuthenticationToken(token);
    // Despite its name, the flag is also set for a token that is present but wrong, and is cleared
    // again by a valid one.
    m_didFailBecauseOfMissingToken = !valid;
    return valid;
}

bool QLNVantrelWebConnection::isCrossSiteRequest() const
{
    // This header decides alone when it says cross-site. With another value, or without the
    // header, the Origin check below has the last word, and a request that carries no Origin
    // either is not treated as cross-site.
    if (requestHeader("Sec-Fetch-Site").trimmed().compare("cross-site", Qt::CaseInsensitive) == 0)
        return true;
    const QByteArray origin = requestHeader("Origin");
    return !origin.isNull() && !isAllowedOrigin(origin);
}

// Tells which requests the cross-site check applies to. Several GET routes change the session, so
// the verb alone is not enough: a new GET route with an effect must be added here or the check
// will not cover it. The path is expected in lower case and without a leading slash.
bool QLNVantrelWebConnection::isChangingRoute(const QString& method, const QString& path, bool hasParameters)
{
    if (method == QLatin1String("PUT") || method == QLatin1String("POST") ||
        method == QLatin1String("DELETE"))
        return true;
    if (method != QLatin1String("GET"))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    const QString first = parts.value(0);
    if (first == QLatin1String("mark_in") || first == QLatin1String("mark_out") ||
        first == QLatin1String("set_position"))
        return true;
    // Without parameters this route does not count as a change.
    if (first == QLatin1String("set_playback_rate"))
        return hasParameters;
    if (first == QLatin1String("inputs"))
        return parts.size() >= 2 &&
               (parts.last() == QLatin1String("pause") || parts.last() == QLatin1String("resume"));
    // With three or four components, a third one of "items" marks a read: playlists/3/items and
    // playlists/3/items/7 give false, while another third component gives true. From five
    // components on, the route counts as a change even under items.
    if (first == QLatin1String("playlists"))
        return (parts.size() >= 3 && parts.value(2) != QLatin1String("items")) || parts.size() >= 5;
    return false;
}

std::optional<QByteArray> QLNVantrelWebConnection::responseForMethodPathCode(const QString& method,
                                                                             const QString& path, int& code)
{
    // The refusal comes before a handler runs, so the session is still untouched. In this method
    // code is written for the refusal only; otherwise it keeps the value the caller passed in.
    if (isChangingRoute(method, path.toLower(), !parameters().isEmpty()) && isCrossSiteRequest()) {
        // Logged here because the usual logging sits in responseForMethod, which a refused request
        // does not reach.
        logHTTPRequest(QStringLiteral("%1 %2 (refused: cross-site)").arg(method, path.toLower()));
        code = 403;
        setOutgoingContentTypeStringForType(JSON);
        return result(false, QStringLiteral("Cross-site requests cannot change the session"));
    }
    return responseForMethod(method, path);
}

std::optional<QByteArray> QLNVantrelWebConnection::responseForMethod(const QString& method,
                                                                     const QString& path)
{
    // Routes are matched in lower case. Handlers that need an identifier out of the path go back
    // to path() or pathComponents() instead of using this copy.
    const QString lower = path.toLower();
    std::optional<QByteArray> answer;
    if (method == QLatin1String("GET")) {
        // GET requests outside the list, pages and scripts among them, return without a log entry;
        // the other verbs are logged whatever their path.
        const bool log = shouldLogGETRequestAndResponseWithPath(lower);
        answer = responseForGETMethodWithPath(lower);
        if (!log)
            return answer;
    } else if (method == QLatin1String("PUT")) {
        answer = responseForPUTMethodWithPath(lower);
    } else if (method == QLatin1String("POST")) {
        answer = responseForPOSTMethodWithPath(lower);
    } else if (method == QLatin1String("DELETE")) {
        answer = responseForDELETEMethodWithPath(lower);
    }
    // The request is logged after its handler has run, so lines written by the handler itself
    // appear above it. A verb with no branch above also gets here and is logged as a request
    // without a response.
    logHTTPRequest(QStringLiteral("%1 %2").arg(method, lower));
    if (answer)
        logHTTPResponse(*answer);
    return answer;
}

// ---- the side log

bool QLNVantrelWebConnection::shouldLogGETRequestAndResponseWithPath(const QString& path)
{
    static const QStringList logged = {QStringLiteral("status"),       QStringLiteral("mark_in"),
                                       QStringLiteral("mark_out"),     QStringLiteral("set_playback_rate"),
                                       QStringLiteral("set_position"), QStringLiteral("info")};
    // The whole path is compared, so "status" is logged but "status/x" is not.
    return logged.contains(path);
}

QString QLNVantrelWebConnection::loggedBytes(const QByteArray& bytes)
{
    if (bytes.size() <= kLoggedBytes)
        return QString::fromUtf8(bytes);
    // Cut on a character boundary: a UTF-8 continuation byte never starts the cut-off part.
    qsizetype cut = kLoggedBytes;
    // The byte at cut is the first one dropped, and it exists because the size exceeds the limit.
    // If the limit falls between the two bytes of é (C3 A9), cut points at A9, moves back once to
    // C3, and the whole character is left out.
    while (cut > 0 && (uchar(bytes.at(cut)) & 0xC0) == 0x80)
        --cut;
    return QStringLiteral("%1… (%2 bytes)").arg(QString::fromUtf8(bytes.left(cut))).arg(bytes.size());
}

QString QLNVantrelWebConnection::loggedDictionary(const QVariantMap& dictionary)
{
    // Secrets are removed while the data is still a map, since after toJson there are no keys left
    // to compare. The length limit comes last and so counts bytes of the indented JSON text.
    const QVariant clean = QLNJSONUtilities::JSONSanitizedContainer(withoutSecrets(dictionary));
    const QByteArray text = QJsonDocument::fromVariant(clean).toJson(QJsonDocument::Indented);
    return loggedBytes(text);
}

void QLNVantrelWebConnection::logHTTPRequest(const QString& requestText)
{
    QString line = QStringLiteral("--> %1").arg(requestText);
    // Query parameters take precedence and the body is looked at only when there are none, the
    // same order requestDictionary uses, so the log shows what such a handler worked with.
    QVariantMap dictionary = parameters();
    if (dictionary.isEmpty()) {
        // Only a body that reads as a dictionary is shown; its size is what is kept of anything else.
        if (auto body = QLNJSONUtilities::dictionaryWithJSONData(incomingBody()))
            dictionary = *body;
        else if (!incomingBody().isEmpty())
            line = QStringLiteral("%1 (%2 body bytes)").arg(line).arg(incomingBody().size());
    }
    if (!dictionary.isEmpty())
        line = QStringLiteral("%1 \n%2").arg(line, loggedDictionary(dictionary));
    QLNLogController::sharedLogController().logSimpleMessage(line, sideLogName());
}

void QLNVantrelWebConnection::logHTTPResponse(const QByteArray& response)
{
    QLNLogController::sharedLogController().logSimpleMessage(
        QStringLiteral("<-- \n%1").arg(loggedBytes(response)), sideLogName());
}

// ---- conventions

bool QLNVantrelWebConnection::validateTCStringFormat(const QString& text)
{
    // Four groups of two digits, with a colon or semicolon accepted at each separator: 01:00:00:00
    // and 01:00:00;00 both match. Only the shape is tested, not the range of the numbers. Being
    // static, the pattern is built once.
    static const QRegularExpression tc(QStringLiteral("\\d{2}[;:]\\d{2}[;:]\\d{2}[;:]\\d{2}"));
    return tc.match(text).hasMatch();
}

std::optional<qint64> QLNVantrelWebConnection::indexFromComponent(const QString& component)
{
    // Decoding comes first, so "%37" is read as 7.
    const QString decoded = QUrl::fromPercentEncoding(component.toUtf8());
    bool ok = false;
    const qint64 value = decoded.toLongLong(&ok);
    // Printing the number back must reproduce the text. "07" and "+7" parse as 7 but print as "7",
    // so they are rejected and callers treat them as identifiers. "-1" survives the round trip,
    // and responseForPUTOutput relies on that.
    if (!ok || QString::number(value) != decoded)
        return std::nullopt;
    return value;
}

qint64 QLNVantrelWebConnection::frameNumberFromString(const QString& text) const
{
    const Context c = context();
    // Zero stands for a missing session and for unreadable text as well as for frame 0, so callers
    // cannot take it as proof that the text was understood.
    if (!c.session)
        return 0;
    const QLNTimeFormatter formatter = c.session->timeFormatterHHMMSSFFWithOffset();
    const std::optional<QLNTimeValue> value = formatter.timeValueForString(text);
    return value ? value->frameNumber() : 0;
}

std::optional<qint64> QLNVantrelWebConnection::frameNumberWithJSONValue(const QVariant& value,
                                                                        const QVariant& reference,
                                                                        QString* error) const
{
    // Both parameters are checked before returning, so one answer can report both problems, as in
    // "Missing value parameter, Invalid reference type".
    QStringList errors;
    if (!value.isValid())
        errors << QStringLiteral("Missing value parameter");
    else if (!isString(value))
        errors << QStringLiteral("Invalid value type");
    if (!reference.isValid())
        errors << QStringLiteral("Missing reference parameter");
    else if (!isString(reference))
        errors << QStringLiteral("Invalid reference type");
    if (!errors.isEmpty()) {
        if (error)
            *error = errors.join(QStringLiteral(", "));
        return std::nullopt;
    }
    const qint64 frames = frameNumberFromString(value.toString());
    const QString ref = reference.toString();
    const Context c = context();
    qint64 base = 0;
    // The reference is case-sensitive. For live and playhead the value is an offset: text that
    // reads as frame 50 with the playhead at 1000 gives 1050. For absolute the base stays 0.
    if (ref == QLatin1String("live") || ref == QLatin1String("playhead")) {
        std::optional<QLNTimeValue> tc;
        if (c.engineController)
            tc = ref == QLatin1String("live") ? c.engineController->liveTimecode()
                                              : c.engineController->playHeadTimecode();
        // Without an engine controller or a timecode the base is 0, and the value then acts as an
        // absolute position.
        base = tc ? tc->frameNumber() : 0;
    } else if (ref != QLatin1String("absolute")) {
        if (error)
            *error = QStringLiteral("Invalid reference value");
        return std::nullopt;
    }
    // Clears a message left over from an earlier call that used the same string.
    if (error)
        *error = QString();
    return base + frames;
}

std::optional<QVariantMap> QLNVantrelWebConnection::requestDictionary(QString* error) const
{
    // A non-empty query wins and the body is not even parsed. The error string is written only on
    // failure.
    const QVariantMap query = parameters();
    if (!query.isEmpty())
        return query;
    Error e;
    std::optional<QVariantMap> body = QLNJSONUtilities::dictionaryWithJSONData(incomingBody(), &e);
    if (!body && error) {
        // The parser may fail without a description; the fallback text makes sure the caller has a
        // reason to send back.
        const QString text = e ? e.localizedDescription() : QString();
        *error = text.isEmpty() ? QStringLiteral("Invalid body data") : text;
    }
    return body;
}

// ---- dispatch

std::optional<QByteArray> QLNVantrelWebConnection::responseForGETMethodWithPath(const QString& path)
{
    // Splitting an empty path yields one empty component, which selects the index page. Only the
    // first component is matched here, so inputs/0/pause reaches the same handler as inputs, and
    // that handler splits the path again.
    const QString first = path.split(QLatin1Char('/')).value(0);
    if (first.isEmpty() || first == QLatin1String("index.html"))
        return responseForPage(QStringLiteral("index"), QStringLiteral("html"), -1);
    if (first == QLatin1String("api.html"))
        return responseForPage(QStringLiteral("api"), QStringLiteral("html"), HTML);
    if (first == QLatin1String("markers.html"))
        return responseForPage(QStringLiteral("markers"), QStringLiteral("html"), HTML);
    if (first == QLatin1String("jquery.min.js"))
        return responseForPage(QStringLiteral("jquery.min"), QStringLiteral("js"), JavaScript);
    if (first == QLatin1String("jquery.cookie.js"))
        return responseForPage(QStringLiteral("jquery.cookie"), QStringLiteral("js"), JavaScript);
    if (first == QLatin1String("status"))
        return responseForGETStatus();
    if (first == QLatin1String("info"))
        return responseForGETInfo();
    if (first == QLatin1String("inputs"))
        return responseForGETInputs();
    if (first == QLatin1String("outputs"))
        return responseForGETOutputs();
    if (first == QLatin1String("tags"))
        return responseForGETTags();
    if (first == QLatin1String("playlists"))
        return responseForGETPlaylists();
    if (first == QLatin1String("markers") || first == QLatin1String("clips"))
        return responseForGETClipsMarkers(first == QLatin1String("markers"));
    if (first == QLatin1String("mark_in"))
        return responseForGETMark(true);
    if (first == QLatin1String("mark_out"))
        return responseForGETMark(false);
    if (first == QLatin1String("set_playback_rate"))
        return responseForGETSetPlaybackRate();
    if (first == QLatin1String("set_position"))
        return responseForGETSetPosition();
    // An unknown GET path gives no answer at all, whereas the dispatchers of the other verbs
    // return a failed JSON result.
    return std::nullopt;
}

std::optional<QByteArray> QLNVantrelWebConnection::responseForPUTMethodWithPath(const QString& path)
{
    // The slash is part of the prefix: PUT addresses a single item, so plain "outputs" falls
    // through to the failed result.
    if (path.startsWith(QLatin1String("outputs/")))
        return responseForPUTOutput();
    if (path.startsWith(QLatin1String("playlists/")))
        return responseForPUTPlaylist();
    if (path.startsWith(QLatin1String("markers/")))
        return responseForPUTMarker();
    if (path.startsWith(QLatin1String("clips/")))
        return responseForPUTClip();
    return result(false);
}

std::optional<QByteArray> QLNVantrelWebConnection::responseForPOSTMethodWithPath(const QString& path)
{
    // No slash here, since creating something may address the collection itself.
    if (path.startsWith(QLatin1String("playlists")))
        return responseForPOSTPlaylist();
    // Two spellings of the route lead to the same handler, as for markers below.
    if (path.startsWith(QLatin1String("clips")) || path.startsWith(QLatin1String("add_clip")))
        return responseForPOSTClip();
    if (path.startsWith(QLatin1String("markers")) || path.startsWith(QLatin1String("add_marker")))
        return responseForPOSTMarker();
    return result(false);
}

std::optional<QByteArray> QLNVantrelWebConnection::responseForDELETEMethodWithPath(const QString& path)
{
    // Clips have no DELETE route; such a request ends in the failed result.
    if (path.startsWith(QLatin1String("playlists/")))
        return responseForDELETEPlaylist();
    if (path.startsWith(QLatin1String("markers/")))
        return responseForDELETEMarker();
    return result(false);
}

// ---- pages

std::optional<QString> QLNVantrelWebConnection::pathForPageResource(const QString& name, const QString& type)
{
    for (const PageResource& r : kPageResources) {
        if (name != QLatin1String(r.name) || type != QLatin1String(r.type))
            continue;
        const QString file = QString::fromLatin1(r.file);
        // The application's own resource comes first. The directory set at build time is consulted
        // only when that lookup finds nothing and the file exists there.
        QString path = pathForResource(QStringLiteral("web/") + file);
#ifdef VANTREL_WEB_SCRIPTS_DIR
        if (path.isEmpty() && QFileInfo::exists(QDir(QStringLiteral(VANTREL_WEB_SCRIPTS_DIR)).filePath(file)))
            path = QDir(QStringLiteral(VANTREL_WEB_SCRIPTS_DIR)).filePath(file);
#endif
        if (path.isEmpty())
            return std::nullopt;
        return path;
    }
    return std::nullopt;
}

std::optional<QByteArray> QLNVantrelWebConnection::responseForPage(const QString& name, const QString& type,
                                                                   int contentType)
{
    const std::optional<QString> path = pathForPageResource(name, type);
    if (!path)
        return std::nullopt;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A negative type bypasses the numbered content types and sends plain text/html; the index
    // page uses this.
    if (contentType < 0)
        setOutgoingContentType(QStringLiteral("text/html"));
    else
        setOutgoingContentTypeStringForType(contentType);
    return file.readAll();
}

// ---- status and info

QByteArray QLNVantrelWebConnection::responseForGETStatus()
{
    const Context c = context();
    QVariantMap status;
    // With no session the answer is an empty object and not an error, so clients have to check for
    // the keys they need.
    if (!c.session || !c.engineController)
        return json(status);
    const QLNTimeFormatter formatter = c.session->timeFormatterHHMMSSFFWithOffset();
    status.insert(QStringLiteral("framerate"), formatter.framesPerSeconds());
    status.insert(QStringLiteral("drop_frame"), formatter.dropFrame());
    const QString remaining = c.session->remainingSpaceDescription().string;
    if (!remaining.isEmpty())
        status.insert(QStringLiteral("remaining_space"), remaining);
    status.insert(QStringLiteral("loop_recording"), c.session->loopRecording());
    engines::QLNEngineController* ec = c.engineController;
    status.insert(QStringLiteral("playback_rate"), ec->playbackRate());
    // Each timecode gives a pair of keys: "current" becomes current_time, in seconds, and
    // current_timecode, as text. An absent timecode leaves both out.
    const auto put = [&](const char* key, const std::optional<QLNTimeValue>& tc) {
        if (!tc)
            return;
        const QString k = QString::fromLatin1(key);
        status.insert(k + QStringLiteral("_time"), tc->seconds());
        status.insert(k + QStringLiteral("_timecode"), tc->string());
    };
    put("current", ec->currentTimecode());
    put("playhead", ec->playHeadTimecode());
    put("remaining", ec->remainingTimeTimecode());
    put("delay", ec->delayTimecode());
    return json(status);
}

QByteArray QLNVantrelWebConnection::responseForGETInfo()
{
    // Copied inside its own block so that the mutex is released before the user defaults and the
    // system are queried.
    ApplicationInfo info;
    {
        std::lock_guard lock(g_infoMutex);
        if (g_info)
            info = *g_info;
    }
    // The fallback works field by field: a set name with an empty version keeps the name and
    // replaces only the version. The build number has none.
    if (info.name.isEmpty())
        info.name = QCoreApplication::applicationName();
    if (info.version.isEmpty())
        info.version = QCoreApplication::applicationVersion();
    QVariantMap map;
    map.insert(QStringLiteral("application_name"), info.name);
    map.insert(QStringLiteral("application_version"), info.version);
    map.insert(QStringLiteral("application_build_number"), info.buildNumber);
    // The key has the same name on every platform; the value is whatever Qt reports for the
    // running system.
    map.insert(QStringLiteral("mac_os_version"), QSysInfo::prettyProductName());
    const QString computer = defaultBonjourServiceName();
    if (!computer.isEmpty())
        map.insert(QStringLiteral("computer_name"), computer);
    const QString name = UserDefaults::standardUserDefaults().stringForKey(kServerName);
    if (!name.isEmpty())
        map.insert(QStringLiteral("name"), name);
    const QString zone = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    if (!zone.isEmpty())
        map.insert(QStringLiteral("time_zone"), zone);
    return json(map);
}

// ---- inputs, outputs, tags

QByteArray QLNVantrelWebConnection::responseForGETInputs()
{
    // Set before the first return so that errors are sent as JSON too.
    setOutgoingContentTypeStringForType(JSON);
    const Context c = context();
    if (!c.session)
        return result(false, QStringLiteral("No current session found"));
    // Skipping empty parts makes inputs/ equal to inputs. The original parts are kept for the
    // device identifier, and only command words are lowercased.
    const QStringList parts = path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString second = parts.value(1).toLower();
    const auto pauseOrResume = [&](const QList<::QLNVantrelInputEngine*>& engines, bool pause) {
        QLNVantrelSession* session = c.session;
        // The interface pauses and resumes on the main thread: the same thread here.
        onMain([&] {
            // The session may have been closed or replaced since context() was called, so this
            // test must come before the pointer is used.
            if (!stillCurrent(session))
                return;
            if (pause)
                session->engineController().pauseRecordingForInputEngines(engines);
            else
                session->engineController().resumeRecordingForInputEngines(engines);
        });
    };
    if (parts.size() <= 1) {
        QVariantList list;
        // Two classes share this name: the session lists the global one, and JSONDescription is
        // called on the one in engines. An engine that fails the cast is left out of the list.
        for (::QLNVantrelInputEngine* e : c.session->inputEngines())
            if (auto* input = dynamic_cast<engines::QLNVantrelInputEngine*>(e))
                list << input->JSONDescription();
        return json(list);
    }
    // Tested before the lookup below, so these two words are reserved and address every input of
    // the session: inputs/pause pauses them all, inputs/0/pause only the one at index 0.
    if (parts.size() == 2 && (second == QLatin1String("pause") || second == QLatin1String("resume"))) {
        pauseOrResume(c.session->inputEngines(), second == QLatin1String("pause"));
        return result(true);
    }
    ::QLNVantrelInputEngine* engine = nullptr;
    // A plain decimal number is an index; other text is a device identifier, percent-decoded
    // because it travelled in a URL.
    if (const std::optional<qint64> index = indexFromComponent(parts.at(1)))
        engine = c.session->inputEngineAtIndex(*index);
    else
        engine = c.session->inputEngineWithDeviceUniqueID(QUrl::fromPercentEncoding(parts.at(1).toUtf8()));
    // The cast passes null through, so the one test below covers both an unknown input and an
    // engine of another type.
    auto* input = dynamic_cast<engines::QLNVantrelInputEngine*>(engine);
    if (!input)
        return result(false, QStringLiteral("No input found"));
    if (parts.size() == 2)
        return json(input->JSONDescription());
    const QString command = parts.at(2).toLower();
    if (command == QLatin1String("pause") || command == QLatin1String("resume")) {
        pauseOrResume({engine}, command == QLatin1String("pause"));
        return result(true);
    }
    return result(false, QStringLiteral("Bad request"));
}

QByteArray QLNVantrelWebConnection::responseForGETOutputs()
{
    setOutgoingContentTypeStringForType(JSON);
    QVariantList list;
    const Context c = context();
    // Unlike the inputs route, a missing session gives an empty list here, not a failure.
    if (c.session)
        for (::QLNVantrelOutputEngine* e : c.session->outputEngines())
            if (auto* output = dynamic_cast<engines::QLNVantrelOutputEngine*>(e))
                list << output->JSONDescription();
    return json(list);
}

QByteArray QLNVantrelWebConnection::responseForGETTags()
{
    setOutgoingContentTypeStringForType(JSON);
    const Context c = context();
    const QVariant tags = UserDefaults::standardUserDefaults().value(kClipMarkerTagsList);
    // Stored tags are returned only while a session with an engine controller exists. A stored
    // value that is not a list is treated as no tags.
    if (c.engineController && isList(tags))
        return json(tags.toList());
    return json(QVariantList());
}

QByteArray QLNVantrelWebConnection::responseForPUTOutput()
{
    setOutgoingContentTypeStringForType(JSON);
    QString error;
    // Read before the session is looked up, so a malformed body is reported as such even when no
    // session is open.
    const std::optional<QVariantMap> dictionary = requestDictionary(&error);
    if (!dictionary)
        return result(false, error);
    const Context c = context();
    if (!c.session)
        return result(false, QStringLiteral("No output found"));
    const QString component = pathComponents().value(1);
    ::QLNVantrelOutputEngine* engine = nullptr;
    // outputs/-1 addresses whichever output is currently selected, and other numbers go to the
    // index lookup. Text that is not a plain number is decoded and taken as a video output
    // identifier.
    if (const std::optional<qint64> index = indexFromComponent(component))
        engine = *index == -1 ? c.session->engineController().selectedOutputEngine()
                              : c.session->outputEngineAtIndex(*index);
    else
        engine =
            c.session->outputEngineWithVideoOutputUniqueID(QUrl::fromPercentEncoding(component.toUtf8()));
    auto* output = dynamic_cast<engines::QLNVantrelOutputEngine*>(engine);
    if (!output)
        return result(false, QStringLiteral("No output found"));
    bool success = false;
    QLNVantrelSession* session = c.session;
    // The block refers to local variables and success is read right after it, so this relies on
    // onMain returning only once the block has finished. Inside, the session is checked first
    // because the engine lookup goes through it.
    onMain([&] {
        // The engine may have gone while the request waited for the main thread.
        if (!stillCurrent(session) || session->indexOfOutputEngine(output) < 0) {
            error = QStringLiteral("No output found");
            return;
        }
        success = output->updateWithJSONDictionary(*dictionary, true, &error);
    });
    // On failure the text comes either from the check above or from the update itself.
    return success ? result(true) : result(false, error);
}
