#pragma once
// The smaller neighbours the session drives: the players of playlists, the main window, the
// application, the export queue and the managers of export locations and rules. Their owners
// (subsystems 6, 7 and 10) implement them; the defaults do nothing, as a session without an
// interface or exports needs.
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

#include "session/model/QLNSessionExportTypes.h"

class Playlist;
class QLNVantrelInputEngine;
class QLNVantrelOutputEngine;
class QLNVantrelSession;

// The viewer that shows an engine (subsystem 7). The engine is an input or output engine.
class PodViewController : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    virtual void setEngine(QObject* engine, bool updatePodConfiguration) = 0;
};

// What a session calls on the sessions controller (QLNVantrelSessionsController by default):
// engine breadcrumbs, the last opened package, its own closing, and a new session after the
// maximum duration.
class SessionsController
{
public:
    virtual ~SessionsController() = default;
    virtual void sessionDidEnabledEngine(QLNVantrelSession*, QObject* /*engine*/) {}
    virtual void sessionWillDisableEngine(QLNVantrelSession*, QObject* /*engine*/) {}
    virtual void updateLastOpenSession(QLNVantrelSession*) {}
    virtual void closeSession(QLNVantrelSession*) {}
    // The session is being destroyed, closed or not: nothing may name it any more.
    virtual void sessionWillBeDestroyed(QLNVantrelSession*) {}
    virtual void startNewLiveSession() {}
};

class PlaylistPlaybackController : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    QString displayName() const { return m_displayName; }
    virtual void setDisplayName(const QString& name) { m_displayName = name; }
    QString uniqueID() const { return m_uniqueID; }
    virtual void setUniqueID(const QString& id) { m_uniqueID = id; }
    virtual void setPlaylist(Playlist*) {}
    virtual bool hasCurrentPlaylistItem() const { return false; }
    virtual void stopPlayback() {}

private:
    QString m_displayName;
    QString m_uniqueID;
};

class QLNVantrelWindowController : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    QLNVantrelSession* session() const { return m_session; }
    virtual void setSession(QLNVantrelSession* session) { m_session = session; }
    virtual void updateWindowTitle() {}
    virtual void sessionWillClose() {}
    // The session is about to close its engines: whatever shows them lets go now.
    virtual void sessionWillCloseEngines() {}
    virtual void showWindow() {}
    virtual void showLeftPane() {}
    // Closes the document and the window.
    virtual void close() {}
    // YES once the session is closed; the main window asks the operator first when the session
    // records, plays or exports. Without a window there is nobody to ask: the session closes.
    virtual bool windowShouldClose();
    virtual void selectPodLayoutWithUniqueID(const QString&) {}
    virtual void setPodsEnginesUniqueIDsPrefixedByDirection(const QStringList&) {}
    // Keyboard focus between the window's areas (the panes' shortcuts); the sender is the pane.
    virtual void nextArea() {}
    virtual void previousArea() {}
    virtual void showAndActiveClipsMarkersArea(QObject* /*sender*/) {}
    virtual void showAndActivePlaylistsArea(QObject* /*sender*/) {}
    virtual void showAndActiveOutputsArea(QObject* /*sender*/) {}
    virtual void showAndActiveInputsArea(QObject* /*sender*/) {}
    virtual void activePodsZone(QObject* /*sender*/) {}

signals:
    // The pods layouts view's "selectedPodsLayout.uniqueID".
    void selectedPodsLayoutUniqueIDChanged(const QString& uniqueID);

private:
    QLNVantrelSession* m_session = nullptr;
};

class VantrelApplication
{
public:
    virtual ~VantrelApplication() = default;
    virtual bool isQuitting() const { return false; }
    virtual void emitDebugLog(const QString&, bool /*byAppendingDate*/) {}
    // The user default "AutoStopThresholdInMinutes" (5.0 registered).
    static double autoStopThresholdInMinutes();
    // Records a (virtual) output under "SavedOutputs" so that it is made again at launch, or
    // removes its entry; by default through QLNSavedOutputs.
    virtual void addOrUpdateOutputToUserDefaults(const QLNVantrelOutputEngine* engine);
    virtual void removeOutputFromUserDefaults(const QLNVantrelOutputEngine* engine);
};

// The activity window (engine warnings and the log), bound to the open session.
class QLNActivityWindowController
{
public:
    virtual ~QLNActivityWindowController() = default;
    virtual void setSession(QLNVantrelSession*) {}
};

// The application delegate's windows the sessions controller opens.
class QLNVantrelAppDelegate
{
public:
    virtual ~QLNVantrelAppDelegate() = default;
    virtual QLNActivityWindowController& activityWindowController();
    virtual void showStartupWindowController() {}
    // The preferences window on its timecode pane.
    virtual void showTCPreferencesPane() {}
    // The activity window: engine warnings and the log.
    virtual void showActivityWindowController(QObject* /*sender*/) {}
};

// One queued export batch (subsystem 10).
class MovieExportSession : public QObject
{
    Q_OBJECT

public:
    // 0 idle, 1 running, 2 paused, 3 cancelled, 4 done.
    enum Status { Idle = 0, Running = 1, Paused = 2, Cancelled = 3, Done = 4 };

    using QObject::QObject;
    QString exportName() const { return m_exportName; }
    virtual void setExportName(const QString& name) { m_exportName = name; }
    int status() const { return m_status; }
    void setStatus(int status)
    {
        const int old = m_status;
        if (old == status)
            return;
        m_status = status;
        emit statusChanged(old, status);
    }
    // 0 to 1.
    virtual double exportProgress() const { return 0; }
    virtual void cancelExport() {}
    virtual void removeWarnings() {}
    // The files written so far.
    virtual QList<QUrl> exportedFileURLs() const { return {}; }

signals:
    void statusChanged(int oldStatus, int newStatus);

private:
    QString m_exportName;
    int m_status = Idle;
};

class MovieExportController : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    virtual bool hasCurrentSession() const { return false; }
    virtual void terminate() {}
    // Queue one batch each and answer it (never null): one movie per element, or one movie of
    // every element joined for a playlist.
    virtual std::shared_ptr<MovieExportSession> exportClips(const MovieExportLists& lists,
                                                            ExportLocation* location);
    virtual std::shared_ptr<MovieExportSession>
    exportPlaylistWithName(const QString& name, const MovieExportLists& lists, ExportLocation* location);
};

class ExportLocationsManager : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    virtual void loadExportLocations() {}
    // The session's export locations in their order, and the one flagged as default (none).
    virtual QList<ExportLocation*> exportLocations() const { return {}; }
    virtual ExportLocation* defaultExportLocation() const { return nullptr; }
};

class RulesManager : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    virtual void loadRules() {}
    // Runs the session's rules on each given entry that is not a marker.
    virtual void applyRulesForClips(const QList<ClipMarkerInfo*>&) {}
};
