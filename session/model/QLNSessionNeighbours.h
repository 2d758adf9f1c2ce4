#pragma once
// The smaller neighbours the session drives: the players of playlists, the main window, the
// application, the export queue and the managers of export locations and rules. Their owners
// (subsystems 6, 7 and 10) implement them; the defaults do nothing, as a session without an
// interface or exports needs.
#include <QObject>
#include <QString>
#include <QStringList>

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

// The sessions controller (subsystem 5's own, built later): told when engines are enabled and
// disabled, so that the interface can follow.
class SessionsController
{
public:
    virtual ~SessionsController() = default;
    virtual void sessionDidEnabledEngine(QLNVantrelSession*, QObject* /*engine*/) {}
    virtual void sessionWillDisableEngine(QLNVantrelSession*, QObject* /*engine*/) {}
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
    virtual void setSession(QLNVantrelSession*) {}
    virtual void updateWindowTitle() {}
    virtual void sessionWillClose() {}
    virtual void selectPodLayoutWithUniqueID(const QString&) {}
    virtual void setPodsEnginesUniqueIDsPrefixedByDirection(const QStringList&) {}

signals:
    // The pods layouts view's "selectedPodsLayout.uniqueID".
    void selectedPodsLayoutUniqueIDChanged(const QString& uniqueID);
};

class VantrelApplication
{
public:
    virtual ~VantrelApplication() = default;
    virtual bool isQuitting() const { return false; }
    virtual void emitDebugLog(const QString&, bool /*byAppendingDate*/) {}
    // Records a (virtual) output under "SavedOutputs" so that it is made again at launch, or
    // removes its entry; by default through QLNSavedOutputs.
    virtual void addOrUpdateOutputToUserDefaults(const QLNVantrelOutputEngine* engine);
    virtual void removeOutputFromUserDefaults(const QLNVantrelOutputEngine* engine);
};

class MovieExportController : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    virtual bool hasCurrentSession() const { return false; }
    virtual void terminate() {}
};

class ExportLocationsManager : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    virtual void loadExportLocations() {}
};

class RulesManager : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    virtual void loadRules() {}
};
