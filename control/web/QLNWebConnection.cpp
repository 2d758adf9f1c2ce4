#include "control/web/QLNWebConnection.h"

#include "control/web/QLNWebServer.h"
#include "platform/foundation/DateFormatter.h"

#include <QDateTime>
#include <QStringDecoder>

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

const QString kConnectionQueueLabel = QStringLiteral("com.quillonmedia.WebService.connectionQueue");
constexpr qint64 kWriteBytesPerSecond = 56320;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// None when an escape is cut short or holds no two hexadecimal digits.
std::optional<QByteArray> percentDecode(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '%') {
            out.append(c);
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const int hi = hexValue(text[i + 1]);
        const int lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.append(char(hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::optional<QString> utf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return s;
}

// NSString's integerValue as far as a length goes: an optional sign and digits, after blanks;
// anything else reads as 0. Past the 64-bit range it saturates.
qint64 contentLengthValue(const QByteArray& value)
{
    const QByteArray v = value.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < v.size() && (v[i] == '+' || v[i] == '-'))
        negative = v[i++] == '-';
    if (i >= v.size())
        return 0;
    qint64 n = 0;
    for (; i < v.size(); ++i) {
        if (v[i] < '0' || v[i] > '9')
            return 0;
        if (n > (std::numeric_limits<qint64>::max() - 9) / 10)
            return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
        n = n * 10 + (v[i] - '0');
    }
    return negative ? -n : n;
}

QString peerAddressOf(int fd)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, text, sizeof text);
    else if (ss.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr, text, sizeof text);
    return QString::fromLatin1(text);
}

const QByteArray kNotAuthorizedBody =
    "<!doctype html><html><head><title>Error 401</title><meta charset=\"utf-8\" "
    "/></head><body><h1>401 Unauthorized</h1></body></html>";
const QByteArray kNotFoundBody =
    "<!doctype html><html><head><title>Page Not Found</title><meta charset=\"utf-8\" "
    "/></head><body><h1>Page Not Found</h1></body></html>";

} // namespace

QLNWebConnection::QLNWebConnection() = default;

QLNWebConnection::~QLNWebConnection()
{
    if (m_fd >= 0) {
        if (m_poller && m_token)
            m_poller->remove(m_token, m_fd);
        ::close(m_fd);
    }
    releaseBudget();
}

bool QLNWebConnection::initWithSocket(int fd, const std::shared_ptr<QLNWebServer>& server)
{
    if (fd < 0 || !server || !server->poller())
        return false;
    m_fd = fd;
    m_server = server;
    m_poller = server->poller();
    m_bodyBudgetInUse = server->bodyBudget();
    m_limits = server->limits();
    m_parser = QLNHTTPRequestParser(m_limits.head);
    m_peerAddress = peerAddressOf(fd);
    m_queue = dispatch::createSerial(kConnectionQueueLabel);
    return m_queue != nullptr;
}

void QLNWebConnection::start()
{
    // Watched from the accepting thread: the first block on the connection's queue runs once the
    // request's bytes are there (one hop to the queue per request, not two).
    if (m_phase != Phase::Idle)
        return;
    m_phase = Phase::ReadingHead;
    if (!m_poller->add(m_fd, weak_from_this(), EPOLLIN, &m_token)) {
        m_queue->async([self = shared_from_this()] { self->finish(); });
        return;
    }
    setDeadlineIn(m_limits.headerTimeout);
}

void QLNWebConnection::pollerEvent(uint32_t events)
{
    m_queue->async([self = shared_from_this(), events] { self->onEvent(events); });
}

void QLNWebConnection::pollerDeadline()
{
    m_queue->async([self = shared_from_this()] { self->onDeadline(); });
}

void QLNWebConnection::onEvent(uint32_t events)
{
    switch (m_phase) {
    case Phase::ReadingHead:
    case Phase::ReadingBody:
    case Phase::Lingering:
        readAvailable();
        break;
    case Phase::Writing:
        if (events & (EPOLLERR | EPOLLHUP))
            finish();
        else
            flush();
        break;
    case Phase::Idle:
    case Phase::Closed:
        break;
    }
}

void QLNWebConnection::onDeadline()
{
    switch (m_phase) {
    case Phase::Writing:
        if (auto server = m_server.lock())
            server->logMessage(QStringLiteral("Responding to request %1 timed out").arg(m_urlPath));
        finish();
        break;
    case Phase::ReadingHead:
    case Phase::ReadingBody:
    case Phase::Lingering:
        // No complete head or body part in time: the connection ends without an answer.
        finish();
        break;
    case Phase::Idle:
    case Phase::Closed:
        break;
    }
}

void QLNWebConnection::readAvailable()
{
    char buffer[65536];
    while (m_phase == Phase::ReadingHead || m_phase == Phase::ReadingBody || m_phase == Phase::Lingering) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            if (m_phase == Phase::Lingering)
                continue; // drained, so that the close sends no reset over the answer
            takeBytes(buffer, n);
            continue;
        }
        if (n == 0) {
            m_peerClosed = true;
            finish(); // before a whole request, or after the answer while lingering
            return;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            arm(EPOLLIN);
            return;
        }
        finish();
        return;
    }
}

void QLNWebConnection::takeBytes(const char* data, qsizetype size)
{
    if (m_phase == Phase::ReadingHead) {
        const qsizetype taken = m_parser.feed(data, size);
        switch (m_parser.state()) {
        case QLNHTTPRequestParser::State::ReadingHead:
            return;
        case QLNHTTPRequestParser::State::Close:
            finish();
            return;
        case QLNHTTPRequestParser::State::BadRequest:
            m_unreadInput = true;
            respondWithInvalidRequest();
            return;
        case QLNHTTPRequestParser::State::Complete:
            headComplete();
            break;
        }
        data += taken;
        size -= taken;
    }
    if (size <= 0)
        return;
    if (m_phase == Phase::ReadingBody)
        takeBody(data, size);
    else
        m_unreadInput = true;
}

void QLNWebConnection::headComplete()
{
    const QLNHTTPRequest& r = request();
    m_method = QString::fromLatin1(r.method);
    const auto decodedPath = percentDecode(r.rawPath());
    const auto path = decodedPath ? utf8(*decodedPath) : std::nullopt;
    if (!path) {
        respondWithInvalidRequest();
        return;
    }
    m_urlPath = *path;
    m_hookPath = m_urlPath.isEmpty() ? m_urlPath : m_urlPath.mid(1);

    if (shouldAuthenticateForMethod(m_method, m_hookPath) &&
        !isAuthenticatedForMethod(m_method, m_hookPath)) {
        respondWithNotAuthorized();
        return;
    }
    if (isWebSocketConnection()) {
        const QByteArray version = r.headerValue("Sec-WebSocket-Version");
        if (version.isNull() || contentLengthValue(version) != 13) {
            respondWithInvalidRequest();
            return;
        }
        const QByteArray protocolBytes = r.headerValue("Sec-WebSocket-Protocol");
        const QString protocol = protocolBytes.isNull() ? QString() : QString::fromUtf8(protocolBytes);
        if (!respondsToWebSocketProtocol(protocol, m_hookPath)) {
            respondWithInvalidRequest();
            return;
        }
        // The socket now belongs to the web socket.
        m_poller->remove(m_token, m_fd);
        m_token = 0;
        const int fd = std::exchange(m_fd, -1);
        m_phase = Phase::Closed;
        handleWebSocket(fd, r, protocol, m_hookPath);
        if (auto server = m_server.lock())
            server->connectionDidFinish(this);
        return;
    }
    if (!respondsToMethod(m_method, m_hookPath)) {
        if (m_method.startsWith(QLatin1String("GET")) || m_method.startsWith(QLatin1String("POST")))
            respondWithNotFound();
        else
            respondWithInvalidRequest();
        return;
    }
    if (expectsBodyForMethod(m_method)) {
        const QByteArray type = r.headerValue("Content-Type");
        m_incomingContentType = type.isNull() ? QString() : QString::fromUtf8(type);
        const QByteArray length = r.headerValue("Content-Length");
        m_receivedContentLength = length.isNull() ? 0 : contentLengthValue(length);
        m_alreadyReceivedContentLength = 0;
        if (m_receivedContentLength < 1) {
            respondWithInvalidRequestWithErrorCode(411, std::nullopt);
            return;
        }
        if (m_receivedContentLength > m_limits.maxBodyBytes) {
            respondWithInvalidRequestWithErrorCode(413, std::nullopt);
            return;
        }
        // The body grows as it comes: a declared length costs nothing until its bytes arrive.
        m_body.reserve(qsizetype(std::min<qint64>(m_receivedContentLength, 65536)));
        m_phase = Phase::ReadingBody;
        setDeadlineIn(m_limits.bodyIdleTimeout);
        // A client that waits for leave to send its body (curl does for large ones) gets it now.
        if (r.headerValue("Expect").compare("100-continue", Qt::CaseInsensitive) == 0) {
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            [[maybe_unused]] const ssize_t n = ::send(m_fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL);
        }
        return;
    }
    answerRequest();
}

void QLNWebConnection::takeBody(const char* data, qsizetype size)
{
    const qint64 wanted = m_receivedContentLength - m_alreadyReceivedContentLength;
    const qsizetype take = qsizetype(std::min<qint64>(wanted, size));
    if (size > take)
        m_unreadInput = true;
    if (take > 0) {
        const qint64 inUse = m_bodyBudgetInUse->fetch_add(take) + take;
        m_charged += take;
        if (inUse > m_limits.bodyBudgetBytes) {
            releaseBudget();
            m_body = QByteArray();
            m_unreadInput = true;
            respondWithInvalidRequestWithErrorCode(413, std::nullopt);
            return;
        }
        m_body.append(data, take);
        m_alreadyReceivedContentLength += take;
        setDeadlineIn(m_limits.bodyIdleTimeout);
    }
    if (m_alreadyReceivedContentLength >= m_receivedContentLength)
        bodyComplete();
}

void QLNWebConnection::bodyComplete()
{
    if (m_urlPath.isEmpty()) {
        respondWithNotFound();
        return;
    }
    answerRequest();
}

void QLNWebConnection::answerRequest()
{
    int code = 200;
    const std::optional<QByteArray> bytes = responseForMethodPathCode(m_method, m_hookPath, code);
    if (bytes)
        respondWithData(*bytes, code);
    else if (!expectsBodyForMethod(m_method) && m_method == QLatin1String("OPTIONS"))
        respondWithData(QByteArray());
    else
        respondWithNotFound();
}

void QLNWebConnection::releaseBudget()
{
    if (m_charged && m_bodyBudgetInUse)
        m_bodyBudgetInUse->fetch_sub(m_charged);
    m_charged = 0;
}

// ---- hooks

bool QLNWebConnection::respondsToMethod(const QString&, const QString&)
{
    return false;
}

bool QLNWebConnection::shouldAuthenticateForMethod(const QString&, const QString&)
{
    return false;
}

bool QLNWebConnection::isAuthenticatedForMethod(const QString& method, const QString& path)
{
    QString user, password;
    const QByteArray authorization = request().headerValue("Authorization");
    if (!authorization.isNull()) {
        // Only the Basic scheme carries credentials here; any other value gives none.
        if (authorization.startsWith("Basic ")) {
            const QByteArray decoded = QByteArray::fromBase64(authorization.mid(6));
            if (const auto text = utf8(decoded)) {
                const qsizetype colon = text->indexOf(QLatin1Char(':'));
                if (colon >= 0) {
                    user = text->left(colon);
                    password = text->mid(colon + 1);
                }
            }
        }
    } else {
        const QVariantMap p = parameters();
        user = p.value(QStringLiteral("user")).toString();
        password = p.value(QStringLiteral("password")).toString();
    }
    return validateUser(user, password, method, path);
}

bool QLNWebConnection::validateUser(const QString&, const QString&, const QString&, const QString&)
{
    return true;
}

std::optional<QByteArray> QLNWebConnection::responseForMethod(const QString&, const QString&)
{
    return std::nullopt;
}

std::optional<QByteArray> QLNWebConnection::responseForMethodPathCode(const QString& method,
                                                                      const QString& path, int&)
{
    return responseForMethod(method, path);
}

bool QLNWebConnection::respondsToWebSocketProtocol(const QString&, const QString&)
{
    return false;
}

void QLNWebConnection::handleWebSocket(int fd, const QLNHTTPRequest&, const QString&, const QString&)
{
    if (fd >= 0)
        ::close(fd);
}

// ---- the request

std::optional<QString> QLNWebConnection::stringByDecodingURLFormat(QByteArrayView text)
{
    QByteArray plus = text.toByteArray();
    plus.replace('+', ' ');
    const auto bytes = percentDecode(plus);
    if (!bytes)
        return std::nullopt;
    return utf8(*bytes);
}

QStringList QLNWebConnection::pathComponents() const
{
    QStringList components;
    const QByteArray raw = request().rawPath();
    if (raw.startsWith('/'))
        components << QStringLiteral("/");
    for (const QByteArray& piece : raw.split('/')) {
        if (piece.isEmpty())
            continue;
        const auto decoded = percentDecode(piece);
        const auto text = decoded ? utf8(*decoded) : std::nullopt;
        if (text)
            components << *text;
    }
    if (components.size() < 2)
        return {};
    if (components.front() == QLatin1String("/"))
        components.removeFirst();
    return components;
}

QVariantMap QLNWebConnection::parameters() const
{
    QVariantMap result;
    const QByteArray query = request().rawQuery();
    if (query.isEmpty())
        return result;
    for (const QByteArray& piece : query.split('&')) {
        const QList<QByteArray> parts = piece.split('=');
        if (parts.size() < 2)
            continue;
        const auto key = stringByDecodingURLFormat(parts[0]);
        if (!key)
            continue;
        const QString name = key->toLower();
        if (name.endsWith(QLatin1String("[]"))) {
            result.insert(name, getParametersArray(parts[1], name));
            continue;
        }
        const auto value = stringByDecodingURLFormat(parts[1]);
        if (!value)
            continue;
        result.insert(name, *value);
    }
    return result;
}

QStringList QLNWebConnection::getParametersArray(const QByteArray& rawValue, const QString& key)
{
    if (!key.endsWith(QLatin1String("[]")))
        return {};
    QStringList list;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = rawValue.indexOf("%2C", from);
        list << QString::fromUtf8(rawValue.mid(from, at < 0 ? -1 : at - from));
        if (at < 0)
            break;
        from = at + 3;
    }
    return list;
}

bool QLNWebConnection::expectsBodyForMethod(const QString& method)
{
    return method == QLatin1String("POST") || method == QLatin1String("PUT");
}

bool QLNWebConnection::isWebSocketConnection() const
{
    const QByteArray upgrade = request().headerValue("Upgrade");
    const QByteArray connection = request().headerValue("Connection");
    return upgrade == "websocket" && connection.contains("Upgrade");
}

// ---- answers

QByteArray QLNWebConnection::reasonPhrase(int code)
{
    switch (code) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Request Entity Too Large";
    case 414:
        return "Request-URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return code >= 200 && code < 300 ? "OK" : code >= 400 && code < 500 ? "Client Error" : "Status";
    }
}

QByteArray QLNWebConnection::newResponseWithHTTPCode(int code, qint64 contentLength)
{
    const int status = code >= 100 && code <= 999 ? code : 500;
    QByteArray out;
    out.reserve(256);
    out += "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    out += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
    out += "Connection: close\r\n";
    return out;
}

QByteArray QLNWebConnection::dateHeaderLine()
{
    // The text changes once a second: one format per second for all connections.
    static DateFormatter formatter(QStringLiteral("EEE, dd MMM y HH:mm:ss 'GMT'"), QStringLiteral("en_US"),
                                   QStringLiteral("GMT"));
    static std::mutex mutex;
    static qint64 cachedSecond = -1;
    static QByteArray cached;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    std::lock_guard lock(mutex);
    if (now != cachedSecond) {
        cached = "Date: " + formatter.stringFromDate(QDateTime::fromSecsSinceEpoch(now, Qt::UTC)).toLatin1() +
                 "\r\n";
        cachedSecond = now;
    }
    // A copy of its own: the cached text's buffer never has holders on other threads.
    return QByteArray(cached.constData(), cached.size());
}

bool QLNWebConnection::isAllowedOrigin(const QByteArray& origin) const
{
    if (m_limits.allowedOrigins.contains(QStringLiteral("*")))
        return true;
    if (m_limits.allowedOrigins.isEmpty()) {
        // Our own pages: the origin that names this server as the client reached it.
        const QByteArray host = request().headerValue("Host");
        return !host.isEmpty() && (origin.compare("http://" + host, Qt::CaseInsensitive) == 0 ||
                                   origin.compare("https://" + host, Qt::CaseInsensitive) == 0);
    }
    return m_limits.allowedOrigins.contains(QString::fromUtf8(origin));
}

bool QLNWebConnection::corsHeaders(QByteArray& out) const
{
    const QByteArray origin = request().headerValue("Origin");
    if (origin.isNull())
        return false;
    if (!isAllowedOrigin(origin))
        return false;
    const QByteArray allowed =
        m_limits.allowedOrigins.contains(QStringLiteral("*")) ? QByteArray("*") : origin;
    out += "Access-Control-Allow-Origin: " + allowed + "\r\n";
    if (allowed != "*")
        out += "Vary: Origin\r\n";
    out += "Access-Control-Allow-Methods: GET, POST, PUT, DELETE, OPTIONS\r\n";
    const QByteArray requested = request().headerValue("Access-Control-Request-Headers");
    if (!requested.isNull())
        out += "Access-Control-Allow-Headers: " + requested + "\r\n";
    return true;
}

void QLNWebConnection::respondWithData(const QByteArray& data)
{
    respondWithData(data, 200);
}

void QLNWebConnection::respondWithData(const QByteArray& data, int code)
{
    QByteArray out = newResponseWithHTTPCode(code, data.size());
    out += dateHeaderLine();
    const QString type = m_outgoingContentType;
    if (!type.isEmpty())
        out += "Content-Type: " + type.toUtf8() + "\r\n";
    out += "Cache-Control: no-cache, must-revalidate\r\n";
    corsHeaders(out);
    out += "\r\n";
    // A HEAD answer says how long the body would be and leaves it out.
    if (m_method != QLatin1String("HEAD"))
        out += data;
    const auto timeout = m_limits.writeTimeout + std::chrono::seconds(out.size() / kWriteBytesPerSecond);
    writeResponse(std::move(out), timeout);
}

void QLNWebConnection::respondWithInvalidRequestWithErrorCode(int code, const std::optional<QByteArray>& body)
{
    QByteArray out = newResponseWithHTTPCode(code, body ? body->size() : 0);
    out += dateHeaderLine();
    if (body)
        out += "Content-Type: text/html\r\n";
    if (code == 401)
        out += "WWW-Authenticate: Basic realm=\"Quillon\"\r\n";
    out += "\r\n";
    if (body)
        out += *body;
    writeResponse(std::move(out), m_limits.writeTimeout);
}

void QLNWebConnection::respondWithInvalidRequest()
{
    respondWithInvalidRequestWithErrorCode(400, std::nullopt);
}

void QLNWebConnection::respondWithNotAuthorized()
{
    respondWithInvalidRequestWithErrorCode(401, kNotAuthorizedBody);
}

void QLNWebConnection::respondWithNotFound()
{
    respondWithInvalidRequestWithErrorCode(404, kNotFoundBody);
}

QString QLNWebConnection::contentTypeStringForType(int type)
{
    switch (type) {
    case HTML:
        return QStringLiteral("text/html");
    case CSS:
        return QStringLiteral("text/css");
    case JavaScript:
        return QStringLiteral("application/javascript");
    case JSON:
        return QStringLiteral("application/json; charset=UTF-8");
    case PNG:
        return QStringLiteral("image/png");
    case Icon:
        return QStringLiteral("image/x-icon");
    case JPEG:
        return QStringLiteral("image/jpeg");
    case TIFF:
        return QStringLiteral("image/tiff");
    case XML:
        return QStringLiteral("text/xml; charset=UTF-8");
    case OctetStream:
        return QStringLiteral("application/octet-stream");
    default:
        return {};
    }
}

void QLNWebConnection::setOutgoingContentTypeStringForType(int type)
{
    m_outgoingContentType = contentTypeStringForType(type);
}

QString QLNWebConnection::defaultBonjourServiceName()
{
    char host[HOST_NAME_MAX + 1] = {};
    QString name = ::gethostname(host, sizeof host - 1) == 0 ? QString::fromLocal8Bit(host) : QString();
    if (name.endsWith(QLatin1String(".local")))
        name.chop(6);
    return name.isEmpty() ? QStringLiteral("Quillon") : name;
}

// ---- writing and closing

void QLNWebConnection::writeResponse(QByteArray bytes, std::chrono::milliseconds timeout)
{
    if (m_phase == Phase::Writing || m_phase == Phase::Lingering || m_phase == Phase::Closed)
        return; // one answer per connection
    if (m_phase == Phase::ReadingHead || m_phase == Phase::ReadingBody) {
        const bool readWhole =
            m_parser.state() == QLNHTTPRequestParser::State::Complete &&
            (m_phase == Phase::ReadingHead ? !expectsBodyForMethod(m_method)
                                           : m_alreadyReceivedContentLength >= m_receivedContentLength);
        if (!readWhole)
            m_unreadInput = true;
    }
    // The body is no longer needed once answered.
    m_phase = Phase::Writing;
    m_out = std::move(bytes);
    m_outOffset = 0;
    setDeadlineIn(timeout);
    flush();
}

void QLNWebConnection::flush()
{
    while (m_outOffset < m_out.size()) {
        const ssize_t n =
            ::send(m_fd, m_out.constData() + m_outOffset, size_t(m_out.size() - m_outOffset), MSG_NOSIGNAL);
        if (n > 0) {
            m_outOffset += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            arm(EPOLLOUT);
            return;
        }
        finish(); // the client went
        return;
    }
    doneWriting();
}

void QLNWebConnection::doneWriting()
{
    m_out = QByteArray();
    m_body = QByteArray();
    releaseBudget();
    if (!m_unreadInput || m_peerClosed) {
        finish();
        return;
    }
    // Bytes of the client's are still coming: closing now would reset the connection, and the
    // client could lose the answer. Say we are done, drain a while, then close.
    ::shutdown(m_fd, SHUT_WR);
    m_phase = Phase::Lingering;
    setDeadlineIn(m_limits.lingerTimeout);
    readAvailable();
}

void QLNWebConnection::arm(uint32_t events)
{
    if (m_token && !m_poller->rearm(m_token, m_fd, events))
        finish();
}

void QLNWebConnection::setDeadlineIn(std::chrono::milliseconds d)
{
    if (m_token)
        m_poller->setDeadline(m_token, QLNSocketPoller::Clock::now() + d);
}

void QLNWebConnection::finish()
{
    if (m_phase == Phase::Closed)
        return;
    m_phase = Phase::Closed;
    if (m_fd >= 0) {
        if (m_token)
            m_poller->remove(m_token, m_fd);
        m_token = 0;
        ::close(m_fd);
        m_fd = -1;
    }
    m_out = QByteArray();
    m_body = QByteArray();
    releaseBudget();
    if (auto server = m_server.lock())
        server->connectionDidFinish(this);
}
