#pragma once
// Reads one HTTP/1.1 request head (request line and header lines) from bytes as they arrive, with
// no socket of its own, so that it can be driven by the connection and by tests alike. The body is
// the connection's: feed() stops at the end of the head and says how much it took.
//
// Limits (each a refusal, never an allocation): a line with its CR LF may hold maxLineBytes; a
// longer one ends the connection without an answer, as the client is not speaking HTTP. The head
// as a whole may hold maxHeaderBytes and maxHeaderLines header lines; past either it is a 400.
// A NUL or a stray CR anywhere, a folded (obsolete continuation) line, a header name that is no
// token, Transfer-Encoding (bodies come with a Content-Length only) and a second Content-Length
// are 400s too.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

struct QLNHTTPHeader {
    QByteArray name;  // as sent
    QByteArray value; // without the surrounding blanks
};

struct QLNHTTPLimits {
    int maxLineBytes = 8190;    // one line with its CR LF
    int maxHeaderBytes = 65536; // the request line and every header line, with their CR LFs
    int maxHeaderLines = 100;   // header lines after the request line
};

class QLNHTTPRequest
{
public:
    QByteArray method;  // "GET"
    QByteArray target;  // as sent: "/playlists/2?x=1", "http://host/x", "*"
    QByteArray version; // "HTTP/1.1" or "HTTP/1.0"
    QList<QLNHTTPHeader> headers;
    QByteArray body;

    // The first value of the header (names compare without case); a null array when absent.
    QByteArray headerValue(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const { return !headerValue(name).isNull(); }
    int headerCount(QByteArrayView name) const;
    // The target's path and query as sent (still percent-encoded): for an absolute target the
    // part after its authority; "" when there is no path (an absolute URL without one is "/").
    QByteArray rawPath() const;
    // Null when the target has no "?"; empty for a bare "?".
    QByteArray rawQuery() const;
};

class QLNHTTPRequestParser
{
public:
    enum class State {
        ReadingHead, // wants more bytes
        Complete,    // the head is read; request() holds it
        BadRequest,  // answer 400
        Close,       // close without an answer (a line past maxLineBytes)
    };

    explicit QLNHTTPRequestParser(QLNHTTPLimits limits = {});

    // Takes bytes up to the end of the head and returns how many it took: the rest of `data`
    // (when the state became Complete) is the beginning of the body. Once the state is no
    // longer ReadingHead, feed takes nothing.
    qsizetype feed(const char* data, qsizetype size);
    qsizetype feed(QByteArrayView bytes) { return feed(bytes.data(), bytes.size()); }

    State state() const { return m_state; }
    // Why the request was refused, for the log (never the header values themselves).
    QString failureReason() const { return m_failure; }
    const QLNHTTPRequest& request() const { return m_request; }
    QLNHTTPRequest& request() { return m_request; }
    // The bytes of the head taken so far, with line ends.
    qint64 headBytes() const { return m_headBytes; }

private:
    void takeLine(QByteArrayView line); // without its line end
    void fail(State state, const QString& reason);
    bool finishHead();

    QLNHTTPLimits m_limits;
    State m_state = State::ReadingHead;
    bool m_sawRequestLine = false;
    QByteArray m_line; // the line being read, up to its LF
    qint64 m_headBytes = 0;
    int m_headerLines = 0;
    QString m_failure;
    QLNHTTPRequest m_request;
};
