#pragma once
// The REST remote-control API of the current session: the connection class the application hands
// to its web server. Routes by method and lower-cased path, answers JSON envelopes, asks for
// credentials when "RequiredPassword" is on (pages included), and writes most requests and
// answers to the "S-HTTP" side log.
//
// Thread contract: every handler runs on the connection's queue. Reads of the session and its
// engines happen there, under the objects' own locks. Every command and edit (pause and resume,
// rate, position, marks, playlist, clip and marker edits) runs on the main queue: synchronously
// where the answer reports the outcome, asynchronously otherwise. Objects found on the connection
// queue are captured and looked up again on the main queue, so an edit never lands on another
// object that took the index meanwhile.
//
// Changing routes refuse requests that a browser marks cross-site ("Sec-Fetch-Site: cross-site",
// or an Origin the server does not allow) with 403, so that a foreign page cannot drive the
// session through a GET; curl and the server's own pages are unaffected.
#include "control/web/QLNWebConnection.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <optional>

class QLNWebRemoteControl;
class QLNVantrelSession;

namespace engines
{
class QLNEngineController;
class Playlist;
class PlaylistItem;
} // namespace engines

class QLNVantrelWebConnection : public QLNWebConnection
{
public:
    // What "info" reports of the program (its bundle's name and versions).
    struct ApplicationInfo {
        QString name;
        QString version;
        QString buildNumber;
    };
    static void setApplicationInfo(const ApplicationInfo& info);

    // remoteControl: the application's credentials and token (none: nothing is required).
    explicit QLNVantrelWebConnection(const QLNWebRemoteControl* remoteControl = nullptr);
    ~QLNVantrelWebConnection() override;

    // The factory a server is given.
    static std::function<std::shared_ptr<QLNWebConnection>()>
    connectionFactory(const QLNWebRemoteControl* remoteControl);

    // Where the page and script resources are found ("index" → "web/index.html").
    static std::optional<QString> pathForPageResource(const QString& name, const QString& type);
    // The name of the side log.
    static QString sideLogName() { return QStringLiteral("S-HTTP"); }
    // How much of a request's dictionary or an answer the side log keeps.
    static constexpr qsizetype kLoggedBytes = 4096;

    bool respondsToMethod(const QString& method, const QString& path) override;
    bool shouldAuthenticateForMethod(const QString& method, const QString& path) override;
    bool validateUser(const QString& user, const QString& password, const QString& method,
                      const QString& path) override;
    std::optional<QByteArray> responseForMethod(const QString& method, const QString& path) override;
    std::optional<QByteArray> responseForMethodPathCode(const QString& method, const QString& path,
                                                        int& code) override;
    // The update channels' identifiers (any path); every other upgrade is refused.
    bool respondsToWebSocketProtocol(const QString& protocol, const QString& path) override;
    void handleWebSocket(int fd, const QLNHTTPRequest& request, const QString& protocol,
                         const QString& path) override;

    static bool shouldLogGETRequestAndResponseWithPath(const QString& lowerCasedPath);
    static bool validateTCStringFormat(const QString& text);
    // Whether the route changes the session (what cross-site requests may not reach).
    static bool isChangingRoute(const QString& method, const QString& lowerCasedPath, bool hasParameters);
    bool isCrossSiteRequest() const;
    bool isTokenPresentAndValid();
    bool authenticatedWithValidUserPassword() const { return m_authenticatedWithValidUserPassword; }

    // A path component that is an index (its decimal print gives it back exactly), else none.
    static std::optional<qint64> indexFromComponent(const QString& component);
    std::optional<qint64> frameNumberWithJSONValue(const QVariant& value, const QVariant& reference,
                                                   QString* error) const;
    qint64 frameNumberFromString(const QString& text) const;

    // The dictionary of a request (query parameters, else the body); none with the error text.
    std::optional<QVariantMap> requestDictionary(QString* error) const;
    // The request's dictionary with the secrets left out, as the side log writes it.
    static QString loggedDictionary(const QVariantMap& dictionary);
    static QString loggedBytes(const QByteArray& bytes);

private:
    struct Context;
    Context context() const;
    void logHTTPRequest(const QString& request);
    void logHTTPResponse(const QByteArray& response);

    std::optional<QByteArray> responseForGETMethodWithPath(const QString& path);
    std::optional<QByteArray> responseForPUTMethodWithPath(const QString& path);
    std::optional<QByteArray> responseForPOSTMethodWithPath(const QString& path);
    std::optional<QByteArray> responseForDELETEMethodWithPath(const QString& path);

    // 9.115
    std::optional<QByteArray> responseForPage(const QString& name, const QString& type, int contentType);
    QByteArray responseForGETStatus();
    QByteArray responseForGETInfo();
    QByteArray responseForGETInputs();
    QByteArray responseForGETOutputs();
    QByteArray responseForGETTags();
    QByteArray responseForPUTOutput();
    // 9.116
    QByteArray responseForGETPlaylists();
    QByteArray responseForPUTPlaylist();
    QByteArray responseForPOSTPlaylist();
    QByteArray responseForDELETEPlaylist();
    engines::Playlist* playlistFromComponent(QLNVantrelSession* session, const QString& component) const;
    static std::shared_ptr<engines::PlaylistItem> itemFromComponent(engines::Playlist* playlist,
                                                                    const QString& component);
    static std::optional<qint64> potentialInsertionIndexInPathComponents(const QStringList& components,
                                                                         qsizetype index);
    // 9.117
    QByteArray responseForGETClipsMarkers(bool markers);
    QByteArray responseForPUTMarker();
    QByteArray responseForPUTClip();
    QByteArray responseForPOSTMarker();
    QByteArray responseForPOSTClip();
    QByteArray responseForDELETEMarker();
    QByteArray responseForGETMark(bool in);
    std::optional<QByteArray> responseForGETSetPlaybackRate();
    QByteArray responseForGETSetPosition();

    const QLNWebRemoteControl* m_remoteControl;
    bool m_didFailBecauseOfMissingToken = false;
    bool m_authenticatedWithValidUserPassword = false;
};
