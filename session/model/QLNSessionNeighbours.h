#pragma once
// The smaller neighbours the session drives: the players of playlists, the main window, the
// application, the export queue and the managers of export locations and rules. Their owners
// (subsystems 6, 7 and 10) implement them; the defaults do nothing, as a session without an
// interface or exports needs.
#include <QObject>
#include <QString>
#include <QStringList>

class Playlist;
class QLNVantrelSession;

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
