#pragma once
// The process-wide registry of open sessions: creates new live sessions, opens packages, closes
// and archives, keeps the single-session rule, the recent package paths ("SessionsPaths") and the
// last opened one ("LastSessionPath"), and leaves crash-reporter breadcrumbs of every session and
// engine change. It owns the sessions it registers; a closed one is released from the event loop
// (it may be closing itself from inside one of its own calls).
//
// Main thread, except sessions(), currentSession() and enabledEngines(), which any thread may call.
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "session/model/QLNSessionNeighbours.h"
#include "session/model/QLNVantrelSession.h"

class QLNVantrelSessionsController : public QObject, public SessionsController
{
    Q_OBJECT
    Q_PROPERTY(QLNVantrelSession* currentSession READ currentSession WRITE setCurrentSession NOTIFY
                   currentSessionChanged)

public:
    // The content type the open panel accepts: package folders named "*.rpl".
    static inline const QString kSessionPackageType = QStringLiteral("com.quillonmedia.vantrel.rpl");
    // Answers of the single-session alert.
    static constexpr qint64 kCancelResponse = 1000;
    static constexpr qint64 kCloseOpenSessionResponse = 1001;

    static QLNVantrelSessionsController& sharedController();

    // The interface fills these: the open panel (a chosen package folder, or none when cancelled)
    // and whether the Option (Alt) key is held at this moment. Without a panel nothing opens.
    using OpenPanel = std::function<std::optional<QUrl>()>;
    void setOpenPanel(OpenPanel panel);
    void setOptionKeyState(std::function<bool()> isOptionHeld);

    void startNewLiveSession() override;
    void openArchivedSession();
    // The opened session (also one opened with an error), or null when none was opened.
    QLNVantrelSession* openSessionWithURL(const QUrl& url, const QVariantMap& options);
    void stopAndArchiveSession(QLNVantrelSession* session);
    // Takes the session, shows its window and makes it current.
    QLNVantrelSession* addSession(std::unique_ptr<QLNVantrelSession> session);
    void closeSession(QLNVantrelSession* session) override;
    // A session destroyed without closing (or before its deferred release) is neither current
    // nor listed from then on, so that observers of currentSession read null, not freed memory.
    void sessionWillBeDestroyed(QLNVantrelSession* session) override;
    bool makeSessionExclusive();
    void addSessionPathInPrefs(const QString& path);
    void updateLastOpenSession(QLNVantrelSession* session) override;

    // A copy taken under the lock.
    QList<QLNVantrelSession*> sessions() const;
    QLNVantrelSession* currentSession() const { return m_currentSession.load(); }
    void setCurrentSession(QLNVantrelSession* session);
    // The enabled inputs of every session not archived, and the enabled outputs but virtual ones.
    QList<QObject*> enabledEngines() const;

    void sessionDidEnabledEngine(QLNVantrelSession* session, QObject* engine) override;
    void sessionWillDisableEngine(QLNVantrelSession* session, QObject* engine) override;
    void leaveBreadCrumbMessageForEnablingEngine(bool enabling, QObject* engine, QLNVantrelSession* session);

signals:
    void currentSessionChanged();

private:
    QLNVantrelSessionsController() = default;

    // Recursive: closing a session from makeSessionExclusive calls back into closeSession.
    mutable std::recursive_mutex m_sessionsLock;
    QList<QLNVantrelSession*> m_sessions; // owned
    // The session handed to the activity window, which keeps it as a plain pointer.
    QLNVantrelSession* m_activityWindowSession = nullptr;
    std::atomic<QLNVantrelSession*> m_currentSession{nullptr};
    OpenPanel m_openPanel;
    std::function<bool()> m_isOptionHeld;
};
