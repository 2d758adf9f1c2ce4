#pragma once
// A playlist document as the session keeps it: identity, name and its file. The engines
// subsystem gives it items and undo; the base reads and writes a property list of its fields.
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <memory>

#include "platform/foundation/Error.h"

class MovieExportSession;
class PlaylistItem;
class QLNVantrelSession;

class Playlist : public QObject
{
    Q_OBJECT

public:
    Playlist();

    static QString fileType() { return QStringLiteral("com.quillonmedia.vantrel.playlist"); }
    // Display name, then unique ID: the order the session keeps its playlists in.
    static bool sortsBefore(const Playlist& a, const Playlist& b);
    // A name usable as the playlist's file name: one path component, without separators, NUL,
    // "." or "..". Anything else would write or delete outside the playlists folder.
    static bool isSafeUniqueID(const QString& uniqueID);

    QString uniqueID() const { return m_uniqueID; }
    // An unsafe ID is replaced by a new one (answers false).
    bool setUniqueID(const QString& uniqueID);
    QString playlistDisplayName() const { return m_displayName; }
    void setPlaylistDisplayName(const QString& name) { m_displayName = name; }
    bool chain() const { return m_chain; }
    bool loop() const { return m_loop; }
    QUrl fileURL() const { return m_fileURL; }
    void setFileURL(const QUrl& url) { m_fileURL = url; }
    virtual void setSession(QLNVantrelSession* session) { m_session = session; }
    QLNVantrelSession* session() const { return m_session; }

    // Sets uniqueID, chain, loop and displayName, each when present with the right type.
    virtual void restoreFromDict(const QVariantMap& dict);
    virtual QVariantMap dictionary() const;
    virtual bool readFromURL(const QUrl& url, const QString& type, Error* error);
    virtual bool writeToURL(const QUrl& url, const QString& type, Error* error);
    virtual bool hasUnautosavedChanges() const { return m_dirty; }
    void setHasUnautosavedChanges(bool dirty) { m_dirty = dirty; }
    virtual void saveDocument() { writeToURL(m_fileURL, fileType(), nullptr); }
    virtual void close() {}
    virtual void disableUndoRegistration() {}
    virtual void enableUndoRegistration() {}
    virtual bool isUndoRegistrationEnabled() const { return true; }
    // Marks the recorded clips whose material loop recording has overwritten.
    virtual void invalidateReplayPlaylistItemsBeforeTimestamp(double) {}
    // Its items in order (owned by the playlist); the base has none.
    virtual QList<PlaylistItem*> playlistItems() const { return {}; }
    std::shared_ptr<MovieExportSession> movieExportSession() const { return m_exportSession; }
    virtual void setMovieExportSession(std::shared_ptr<MovieExportSession> s)
    {
        m_exportSession = std::move(s);
    }

private:
    QString m_uniqueID;
    QString m_displayName;
    bool m_chain = false;
    bool m_loop = false;
    bool m_dirty = false;
    QUrl m_fileURL;
    QLNVantrelSession* m_session = nullptr;
    std::shared_ptr<MovieExportSession> m_exportSession;
};
