#pragma once
// A playlist document ("VantrelPls") as the session keeps it: identity, name and its file. The
// engines subsystem gives it items and undo; the base reads and writes a property list of its
// fields.
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/foundation/Document.h"
#include "platform/foundation/Error.h"

class MovieExportSession;
class PlaylistItem;
class QLNVantrelSession;

class Playlist : public Document
{
    Q_OBJECT

public:
    Playlist();

    static QString fileType() { return QStringLiteral("VantrelPls"); }
    // Display name, then unique ID: the order the session keeps its playlists in.
    static bool sortsBefore(const Playlist& a, const Playlist& b);
    // A name usable as the playlist's file name: one path component, without separators, NUL,
    // "." or "..". Anything else would write or delete outside the playlists folder.
    static bool isSafeUniqueID(const QString& uniqueID);

    // Identity, name, chain and loop may be read from any thread (REST reads them off the main
    // thread while the interface edits them).
    QString uniqueID() const
    {
        std::lock_guard lock(m_fieldsLock);
        return m_uniqueID;
    }
    // An unsafe ID is replaced by a new one (answers false).
    bool setUniqueID(const QString& uniqueID);
    QString playlistDisplayName() const
    {
        std::lock_guard lock(m_fieldsLock);
        return m_displayName;
    }
    virtual void setPlaylistDisplayName(const QString& name)
    {
        std::lock_guard lock(m_fieldsLock);
        m_displayName = name;
    }
    bool chain() const { return m_chain.load(); }
    virtual void setChain(bool chain) { m_chain.store(chain); }
    bool loop() const { return m_loop.load(); }
    virtual void setLoop(bool loop) { m_loop.store(loop); }
    virtual void setSession(QLNVantrelSession* session) { m_session = session; }
    QLNVantrelSession* session() const { return m_session; }

    // Sets uniqueID, chain, loop and displayName, each when present with the right type.
    virtual void restoreFromDict(const QVariantMap& dict);
    virtual QVariantMap dictionary() const;
    // The file form: an XML property list of dictionary(); reading takes any property list.
    bool readFromData(const QByteArray& data, const QString& type, Error* error) override;
    std::optional<QByteArray> dataOfType(const QString& type, Error* error) override;
    virtual void disableUndoRegistration() { undoManager()->disableUndoRegistration(); }
    virtual void enableUndoRegistration() { undoManager()->enableUndoRegistration(); }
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
    mutable std::mutex m_fieldsLock; // guards the two texts
    QString m_uniqueID;
    QString m_displayName;
    std::atomic<bool> m_chain{false};
    std::atomic<bool> m_loop{false};
    QLNVantrelSession* m_session = nullptr;
    std::shared_ptr<MovieExportSession> m_exportSession;
};
