#include "session/controller/QLNVantrelSessionsController.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>

#include "core/log/QLNAlertUtilities.h"
#include "core/log/QLNLogController.h"
#include "platform/foundation/UserDefaults.h"
#include "session/model/QLNSessionBreadcrumbs.h"
#include "session/model/QLNVantrelSession.h"

namespace
{

QString inQuotes(const QString& s)
{
    return QLatin1Char('"') + s + QLatin1Char('"');
}

void controllerLog(const QString& text, qint64 level, bool show = false)
{
    QLNLogController::sharedLogController().logMessage(text, level, show);
}

void crumb(const QString& text, const QVariantMap& metadata = {})
{
    QLNSessionBreadcrumbs::shared().leaveBreadcrumb(text, metadata);
}

bool altHeldNow()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
           (QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier);
}

} // namespace

QLNVantrelSessionsController& QLNVantrelSessionsController::sharedController()
{
    static QLNVantrelSessionsController* controller = new QLNVantrelSessionsController; // whole process
    return *controller;
}

void QLNVantrelSessionsController::setOpenPanel(OpenPanel panel)
{
    m_openPanel = std::move(panel);
}

void QLNVantrelSessionsController::setOptionKeyState(std::function<bool()> isOptionHeld)
{
    m_isOptionHeld = std::move(isOptionHeld);
}

void QLNVantrelSessionsController::startNewLiveSession()
{
    if (!makeSessionExclusive())
        return;
    QLNVantrelSession* session = addSession(std::make_unique<QLNVantrelSession>());
    crumb(QStringLiteral("Creating new live sessions"));
    if (!session)
        return;
    controllerLog(QStringLiteral("CREATING new session"), 2);
    if (QLNVantrelWindowController* window = session->windowController())
        window->showLeftPane();
}

void QLNVantrelSessionsController::openArchivedSession()
{
    // The key is read when the command is given, not when the panel closes.
    const bool fakeLive = m_isOptionHeld ? m_isOptionHeld() : altHeldNow();
    if (!m_openPanel)
        return;
    const std::optional<QUrl> chosen = m_openPanel();
    if (!chosen || chosen->isEmpty())
        return;
    openSessionWithURL(*chosen, {{FakeLive, fakeLive}});
    addSessionPathInPrefs(chosen->toLocalFile());
}

QLNVantrelSession* QLNVantrelSessionsController::openSessionWithURL(const QUrl& url,
                                                                    const QVariantMap& options)
{
    if (!makeSessionExclusive())
        return nullptr;
    QString last = QFileInfo(url.toLocalFile()).fileName();
    if (last.isEmpty())
        last = QFileInfo(QFileInfo(url.toLocalFile()).path()).fileName();
    crumb(QStringLiteral("Opening Session ") + inQuotes(last));
    Error error;
    std::unique_ptr<QLNVantrelSession> opened = QLNVantrelSession::openSession(url, &error, options);
    QLNVantrelSession* session = nullptr;
    if (opened) {
        controllerLog(QStringLiteral("OPENING session ") + inQuotes(opened->sessionDisplayName()), 2);
        session = addSession(std::move(opened));
        updateLastOpenSession(session);
        crumb(QStringLiteral("Session Opened ") + inQuotes(session->sessionDisplayName()),
              session->breadCrumbMetadata());
    }
    if (!error.isNull()) {
        controllerLog(error.localizedDescription(), 0, true);
        QLNAlertUtilities::runAlertPanelWithStyle(QLNAlertUtilities::Warning, error.localizedDescription(),
                                                  error.localizedFailureReason(), {QStringLiteral("OK")});
    }
    return session;
}

void QLNVantrelSessionsController::stopAndArchiveSession(QLNVantrelSession* session)
{
    if (session)
        session->stopAndArchive();
}

QLNVantrelSession* QLNVantrelSessionsController::addSession(std::unique_ptr<QLNVantrelSession> owned)
{
    if (!owned)
        return nullptr;
    QLNVantrelSession* session = owned.release();
    session->makeWindowController();
    if (QLNVantrelWindowController* window = session->windowController())
        window->showWindow();
    {
        std::lock_guard g(m_sessionsLock);
        m_sessions.append(session);
        m_activityWindowSession = session;
    }
    QLNSessionObjectFactory::shared().appDelegate().activityWindowController().setSession(session);
    setCurrentSession(session);
    if (QLNVantrelSession* current = currentSession()) {
        current->exportLocationsManager().loadExportLocations();
        current->rulesManager().loadRules();
    }
    return session;
}

void QLNVantrelSessionsController::closeSession(QLNVantrelSession* session)
{
    const QString name = session ? session->sessionDisplayName() : QString();
    crumb(QStringLiteral("Closing Session ") + inQuotes(name));
    if (session)
        controllerLog(QStringLiteral("CLOSING session ") + inQuotes(name), 2);
    QLNSessionObjectFactory& factory = QLNSessionObjectFactory::shared();
    {
        std::lock_guard g(m_sessionsLock);
        m_activityWindowSession = nullptr;
    }
    factory.appDelegate().activityWindowController().setSession(nullptr);
    if (session && currentSession() == session)
        setCurrentSession(nullptr);
    bool owned = false;
    {
        std::lock_guard g(m_sessionsLock);
        owned = m_sessions.removeOne(session);
    }
    // It may be inside one of its own calls (closing itself): released once that returns.
    if (owned)
        session->deleteLater();
    if (!factory.application().isQuitting())
        factory.appDelegate().showStartupWindowController();
}

void QLNVantrelSessionsController::sessionWillBeDestroyed(QLNVantrelSession* session)
{
    if (!session)
        return;
    QLNVantrelSession* expected = session;
    if (m_currentSession.compare_exchange_strong(expected, nullptr))
        emit currentSessionChanged();
    bool shownInActivity = false;
    {
        std::lock_guard g(m_sessionsLock);
        m_sessions.removeOne(session);
        shownInActivity = m_activityWindowSession == session;
        if (shownInActivity)
            m_activityWindowSession = nullptr;
    }
    if (shownInActivity)
        QLNSessionObjectFactory::shared().appDelegate().activityWindowController().setSession(nullptr);
}

bool QLNVantrelSessionsController::makeSessionExclusive()
{
    std::lock_guard g(m_sessionsLock);
    if (m_sessions.isEmpty())
        return true;
    const qint64 response = QLNAlertUtilities::runAlertPanelWithStyle(
        QLNAlertUtilities::Warning, QStringLiteral("Warning"),
        QStringLiteral("Vantrel can only open one session same at the time"),
        {QStringLiteral("Cancel"), QStringLiteral("Close Open Session%1")
                                       .arg(m_sessions.size() >= 2 ? QStringLiteral("s") : QString())});
    if (response == kCancelResponse)
        return false;
    if (response != kCloseOpenSessionResponse)
        return true;
    bool closed = true;
    while (closed && !m_sessions.isEmpty()) {
        QLNVantrelSession* first = m_sessions.first();
        QLNVantrelWindowController* window = first->windowController();
        closed = window ? window->windowShouldClose() : (first->closeSession(), true);
        if (!closed)
            break;
        if (window)
            window->close();
        // A window that answered YES without closing its session would keep this loop going.
        if (m_sessions.contains(first))
            closeSession(first);
    }
    return closed;
}

void QLNVantrelSessionsController::addSessionPathInPrefs(const QString& path)
{
    if (path.isEmpty())
        return;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    QVariantList paths = defaults.value(SessionsPaths).toList();
    for (const QVariant& p : paths)
        if (p.toString() == path)
            return; // listed already: left where it is, and not rewritten
    paths.prepend(path);
    defaults.setValue(SessionsPaths, paths);
}

void QLNVantrelSessionsController::updateLastOpenSession(QLNVantrelSession* session)
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setValue(LastSessionPath, session && !session->sessionURL().isEmpty()
                                           ? session->path()
                                           : QString(QLatin1String("")));
    defaults.synchronize();
}

QList<QLNVantrelSession*> QLNVantrelSessionsController::sessions() const
{
    std::lock_guard g(m_sessionsLock);
    return m_sessions; // a copy: the list changes on the main thread
}

void QLNVantrelSessionsController::setCurrentSession(QLNVantrelSession* session)
{
    if (m_currentSession.exchange(session) != session)
        emit currentSessionChanged();
}

QList<QObject*> QLNVantrelSessionsController::enabledEngines() const
{
    QList<QObject*> engines;
    std::lock_guard g(m_sessionsLock);
    for (QLNVantrelSession* session : m_sessions) {
        if (session->mode() != QLNVantrelSession::Archive)
            for (QLNVantrelInputEngine* e : session->inputEngines())
                if (e->isEnabled())
                    engines.append(e);
        for (QLNVantrelOutputEngine* e : session->outputEngines())
            if (e->isEnabled() && !e->isVirtualOutput())
                engines.append(e);
    }
    return engines;
}

void QLNVantrelSessionsController::sessionDidEnabledEngine(QLNVantrelSession* session, QObject* engine)
{
    leaveBreadCrumbMessageForEnablingEngine(true, engine, session);
}

void QLNVantrelSessionsController::sessionWillDisableEngine(QLNVantrelSession* session, QObject* engine)
{
    leaveBreadCrumbMessageForEnablingEngine(false, engine, session);
}

void QLNVantrelSessionsController::leaveBreadCrumbMessageForEnablingEngine(bool enabling, QObject* engine,
                                                                           QLNVantrelSession* session)
{
    QString kind = QStringLiteral("Output");
    QString name;
    if (const auto* in = qobject_cast<QLNVantrelInputEngine*>(engine)) {
        kind = QStringLiteral("Input");
        name = in->displayName();
    } else if (const auto* out = qobject_cast<QLNVantrelOutputEngine*>(engine)) {
        name = out->displayName();
    }
    crumb(QStringLiteral("%1 %2 ").arg(enabling ? QStringLiteral("Enabling") : QStringLiteral("Disabling"),
                                       kind) +
          inQuotes(name) + QStringLiteral(" for Session ") +
          inQuotes(session ? session->sessionDisplayName() : QString()));
}
