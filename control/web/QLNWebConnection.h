#pragma once
// One accepted socket of the web server: reads exactly one request (its head, then a body for
// POST and PUT), authenticates it when the subclass asks for it, recognises a WebSocket upgrade,
// hands method and path to the overridable hooks, writes one answer with "Connection: close" and
// closes the socket. Subclasses implement the REST API; the hooks' defaults answer nothing.
//
// Thread contract: every read, write and hook of a connection runs on its own serial queue
// (socketQueue(), "com.quillonmedia.WebService.connectionQueue"), so different requests are
// handled in parallel; a hook that touches the interface hops to the main queue itself.
// The request accessors may be called from the hooks only.
#include "control/web/QLNHTTPRequestParser.h"
#include "control/web/QLNSocketPoller.h"
#include "control/web/QLNWebServerLimits.h"
#include "platform/foundation/Dispatch.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <memory>
#include <optional>

class QLNWebServer;

class QLNWebConnection : public QLNSocketPoller::Client, public std::enable_shared_from_this<QLNWebConnection>
{
public:
    // The content types chosen by number (setOutgoingContentTypeStringForType).
    enum ContentType {
        HTML = 0,
        CSS = 1,
        JavaScript = 2,
        JSON = 3,
        PNG = 4,
        Icon = 5,
        JPEG = 6,
        TIFF = 7,
        XML = 8,
        OctetStream = 9,
    };

    QLNWebConnection();
    ~QLNWebConnection() override;
    QLNWebConnection(const QLNWebConnection&) = delete;
    QLNWebConnection& operator=(const QLNWebConnection&) = delete;

    // Takes the accepted, non-blocking socket (owned from here on) and its server. False when
    // the connection cannot be set up; the server then closes the socket.
    bool initWithSocket(int fd, const std::shared_ptr<QLNWebServer>& server);
    // Begins reading the head: the socket is watched from here on, and its bytes are read on the
    // connection's queue. Called once, before any other thread knows the connection.
    void start();
    dispatch::QueuePtr socketQueue() const { return m_queue; }

    // The request. method() and path() are what the hooks get: the path percent-decoded,
    // without its query and without its first character ("/playlists/2" is "playlists/2").
    const QLNHTTPRequest& request() const { return m_parser.request(); }
    QString method() const { return m_method; }
    QString path() const { return m_hookPath; }
    // The decoded path as sent, with its "/".
    QString urlPath() const { return m_urlPath; }
    QByteArray requestHeader(QByteArrayView name) const { return request().headerValue(name); }
    const QByteArray& incomingBody() const { return m_body; }
    QString incomingContentType() const { return m_incomingContentType; }
    QString peerAddress() const { return m_peerAddress; }

    // "+" becomes a space, then percent-decoding; none when an escape is invalid or the bytes are
    // no UTF-8.
    static std::optional<QString> stringByDecodingURLFormat(QByteArrayView text);
    // The path's components, decoded, without the leading "/" and empty components; empty when
    // there are fewer than two components with it ("/" alone).
    QStringList pathComponents() const;
    // The query's parameters, built afresh on every call: keys decoded and lower-cased; a key
    // ending in "[]" holds the list getParametersArray makes from its raw value, others hold
    // their decoded value (QString). Pieces without "=" or that do not decode are skipped.
    QVariantMap parameters() const;
    static QStringList getParametersArray(const QByteArray& rawValue, const QString& key);
    static bool expectsBodyForMethod(const QString& method);

    // Hooks.
    virtual bool respondsToMethod(const QString& method, const QString& path);
    virtual bool shouldAuthenticateForMethod(const QString& method, const QString& path);
    // Takes the user name and password from a Basic Authorization header, or without any
    // Authorization header from the query's "user" and "password", and asks validateUser.
    bool isAuthenticatedForMethod(const QString& method, const QString& path);
    virtual bool validateUser(const QString& user, const QString& password, const QString& method,
                              const QString& path);
    // The body of the answer; none answers 404 (OPTIONS: an empty 200).
    virtual std::optional<QByteArray> responseForMethod(const QString& method, const QString& path);
    // The same with the status code, preset to 200; the default keeps it and asks the one above.
    virtual std::optional<QByteArray> responseForMethodPathCode(const QString& method, const QString& path,
                                                                int& code);
    // protocol: the Sec-WebSocket-Protocol value, null when absent.
    virtual bool respondsToWebSocketProtocol(const QString& protocol, const QString& path);
    // The socket and a copy of the request go to the web socket (fd owned by the callee). The
    // default closes it.
    virtual void handleWebSocket(int fd, const QLNHTTPRequest& request, const QString& protocol,
                                 const QString& path);

    // Answers (each ends the request: the answer is written, then the socket closes).
    void respondWithInvalidRequest();
    void respondWithInvalidRequestWithErrorCode(int code, const std::optional<QByteArray>& body);
    void respondWithNotAuthorized();
    void respondWithNotFound();
    void respondWithData(const QByteArray& data);
    void respondWithData(const QByteArray& data, int code);
    void setOutgoingContentType(const QString& contentType) { m_outgoingContentType = contentType; }
    QString outgoingContentType() const { return m_outgoingContentType; }
    void setOutgoingContentTypeStringForType(int type);
    static QString contentTypeStringForType(int type); // empty for an unknown number
    bool isWebSocketConnection() const;
    // Whether the CORS headers would let a page of this Origin read the answer.
    bool isAllowedOrigin(const QByteArray& origin) const;

    // Header lines a response starts with.
    static QByteArray newResponseWithHTTPCode(int code, qint64 contentLength);
    // "Date: <now as EEE, dd MMM y HH:mm:ss 'GMT'>\r\n".
    static QByteArray dateHeaderLine();
    static QByteArray reasonPhrase(int code);
    // The host name without a trailing ".local"; "Quillon" when that leaves nothing.
    static QString defaultBonjourServiceName();

protected:
    // The poller watching this connection's socket (what a web socket taking it over needs).
    std::shared_ptr<QLNSocketPoller> poller() const { return m_poller; }
    // QLNSocketPoller::Client, on the poller thread: hop to the queue.
    void pollerEvent(uint32_t events) override;
    void pollerDeadline() override;

private:
    enum class Phase { Idle, ReadingHead, ReadingBody, Writing, Lingering, Closed };

    void onEvent(uint32_t events);
    void onDeadline();
    void readAvailable();
    void takeBytes(const char* data, qsizetype size);
    void headComplete();
    void takeBody(const char* data, qsizetype size);
    void bodyComplete();
    void answerRequest();
    bool corsHeaders(QByteArray& out) const;
    void writeResponse(QByteArray bytes, std::chrono::milliseconds timeout);
    void flush();
    void doneWriting();
    void arm(uint32_t events);
    void setDeadlineIn(std::chrono::milliseconds d);
    void finish();
    void releaseBudget();

    dispatch::QueuePtr m_queue;
    std::weak_ptr<QLNWebServer> m_server;
    std::shared_ptr<QLNSocketPoller> m_poller;
    std::shared_ptr<std::atomic<qint64>> m_bodyBudgetInUse;
    QLNWebServerLimits m_limits;
    int m_fd = -1;
    uint64_t m_token = 0;
    Phase m_phase = Phase::Idle;
    QLNHTTPRequestParser m_parser;
    QString m_method;
    QString m_urlPath;
    QString m_hookPath;
    QString m_peerAddress;
    qint64 m_receivedContentLength = 0;
    qint64 m_alreadyReceivedContentLength = 0;
    qint64 m_charged = 0; // body bytes counted against the server's budget
    QByteArray m_body;
    QString m_incomingContentType;
    QString m_outgoingContentType;
    bool m_unreadInput = false; // bytes of the client's were left unread when the answer went
    bool m_peerClosed = false;
    QByteArray m_out;
    qsizetype m_outOffset = 0;
};
