#include "control/web/QLNHTTPRequestParser.h"

#include <cstring>

namespace
{

// RFC 9110 tchar: the characters of a method and a header name.
bool isTokenChar(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
        return true;
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool isToken(QByteArrayView s)
{
    if (s.isEmpty())
        return false;
    for (const char c : s)
        if (!isTokenChar(static_cast<unsigned char>(c)))
            return false;
    return true;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool equalsNoCase(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

QByteArray QLNHTTPRequest::headerValue(QByteArrayView name) const
{
    for (const QLNHTTPHeader& h : headers)
        if (equalsNoCase(h.name, name))
            return h.value.isNull() ? QByteArray("") : h.value;
    return {};
}

int QLNHTTPRequest::headerCount(QByteArrayView name) const
{
    int n = 0;
    for (const QLNHTTPHeader& h : headers)
        if (equalsNoCase(h.name, name))
            ++n;
    return n;
}

QByteArray QLNHTTPRequest::rawPath() const
{
    QByteArray t = target;
    const qsizetype fragment = t.indexOf('#');
    if (fragment >= 0)
        t.truncate(fragment);
    const qsizetype scheme = t.indexOf("://");
    if (scheme > 0 && !t.startsWith('/')) {
        const qsizetype slash = t.indexOf('/', scheme + 3);
        const qsizetype query = t.indexOf('?', scheme + 3);
        if (slash < 0 || (query >= 0 && query < slash))
            return "/";
        t = t.mid(slash);
    }
    const qsizetype query = t.indexOf('?');
    return query >= 0 ? t.left(query) : t;
}

QByteArray QLNHTTPRequest::rawQuery() const
{
    QByteArray t = target;
    const qsizetype fragment = t.indexOf('#');
    if (fragment >= 0)
        t.truncate(fragment);
    const qsizetype query = t.indexOf('?');
    if (query < 0)
        return {};
    const QByteArray q = t.mid(query + 1);
    return q.isNull() ? QByteArray("") : q;
}

QLNHTTPRequestParser::QLNHTTPRequestParser(QLNHTTPLimits limits) : m_limits(limits) {}

qsizetype QLNHTTPRequestParser::feed(const char* data, qsizetype size)
{
    qsizetype taken = 0;
    while (m_state == State::ReadingHead && taken < size) {
        const char* start = data + taken;
        const qsizetype left = size - taken;
        const void* lf = std::memchr(start, '\n', size_t(left));
        const qsizetype chunk = lf ? static_cast<const char*>(lf) - start + 1 : left;
        if (m_line.size() + chunk > m_limits.maxLineBytes) {
            // Only what fits is taken: the connection closes anyway.
            fail(State::Close, QStringLiteral("a line longer than %1 bytes").arg(m_limits.maxLineBytes));
            return taken;
        }
        m_line.append(start, chunk);
        taken += chunk;
        m_headBytes += chunk;
        if (!lf) {
            if (m_line.size() >= m_limits.maxLineBytes)
                fail(State::Close, QStringLiteral("a line longer than %1 bytes").arg(m_limits.maxLineBytes));
            break;
        }
        if (m_headBytes > m_limits.maxHeaderBytes) {
            fail(State::BadRequest,
                 QStringLiteral("a head longer than %1 bytes").arg(m_limits.maxHeaderBytes));
            break;
        }
        QByteArrayView line(m_line);
        line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        takeLine(line);
        m_line.clear();
    }
    return taken;
}

void QLNHTTPRequestParser::fail(State state, const QString& reason)
{
    m_state = state;
    m_failure = reason;
}

void QLNHTTPRequestParser::takeLine(QByteArrayView line)
{
    if (line.contains('\0')) {
        fail(State::BadRequest, QStringLiteral("a NUL byte in the head"));
        return;
    }
    if (line.contains('\r')) {
        fail(State::BadRequest, QStringLiteral("a CR inside a line"));
        return;
    }
    if (!m_sawRequestLine) {
        // An empty line before the request line is tolerated (RFC 9112, 2.2).
        if (line.isEmpty())
            return;
        const qsizetype sp1 = line.indexOf(' ');
        const qsizetype sp2 = sp1 < 0 ? -1 : line.indexOf(' ', sp1 + 1);
        if (sp1 <= 0 || sp2 < 0 || line.indexOf(' ', sp2 + 1) >= 0) {
            fail(State::BadRequest, QStringLiteral("a malformed request line"));
            return;
        }
        const QByteArrayView method = line.first(sp1);
        const QByteArrayView target = line.sliced(sp1 + 1, sp2 - sp1 - 1);
        const QByteArrayView version = line.sliced(sp2 + 1);
        if (!isToken(method)) {
            fail(State::BadRequest, QStringLiteral("a method that is no token"));
            return;
        }
        if (target.isEmpty()) {
            fail(State::BadRequest, QStringLiteral("an empty request target"));
            return;
        }
        for (const char c : target) {
            const auto u = static_cast<unsigned char>(c);
            if (u <= 0x20 || u >= 0x7f) {
                fail(State::BadRequest,
                     QStringLiteral("a request target with a control, blank or non-ASCII byte"));
                return;
            }
        }
        if (!target.startsWith('/') && target != "*" && !target.contains("://")) {
            fail(State::BadRequest, QStringLiteral("a request target that is no path or URL"));
            return;
        }
        if (version != "HTTP/1.1" && version != "HTTP/1.0") {
            fail(State::BadRequest, QStringLiteral("an HTTP version other than 1.0 and 1.1"));
            return;
        }
        m_request.method = method.toByteArray();
        m_request.target = target.toByteArray();
        m_request.version = version.toByteArray();
        m_sawRequestLine = true;
        return;
    }
    if (line.isEmpty()) {
        if (finishHead())
            m_state = State::Complete;
        return;
    }
    if (isBlank(line.front())) {
        fail(State::BadRequest, QStringLiteral("a folded header line"));
        return;
    }
    if (++m_headerLines > m_limits.maxHeaderLines) {
        fail(State::BadRequest, QStringLiteral("more than %1 header lines").arg(m_limits.maxHeaderLines));
        return;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0 || !isToken(line.first(colon))) {
        fail(State::BadRequest, QStringLiteral("a header line without a token name and a colon"));
        return;
    }
    QByteArrayView value = line.sliced(colon + 1);
    while (!value.isEmpty() && isBlank(value.front()))
        value = value.sliced(1);
    while (!value.isEmpty() && isBlank(value.back()))
        value.chop(1);
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7f) {
            fail(State::BadRequest, QStringLiteral("a control byte in a header value"));
            return;
        }
    }
    m_request.headers.append({line.first(colon).toByteArray(), value.toByteArray()});
}

bool QLNHTTPRequestParser::finishHead()
{
    // One request per connection and no chunked bodies: a Transfer-Encoding, or two lengths, would
    // leave the body's end to a guess.
    if (m_request.hasHeader("Transfer-Encoding")) {
        fail(State::BadRequest, QStringLiteral("a Transfer-Encoding header"));
        return false;
    }
    if (m_request.headerCount("Content-Length") > 1) {
        fail(State::BadRequest, QStringLiteral("more than one Content-Length"));
        return false;
    }
    return true;
}
