#pragma once
// A playlist document ("VantrelPls", an XML property list without extension, autosaved in
// place): its items in play order under a recursive lock, chain and loop (remembered as the
// defaults of new playlists), the timing blocks the playback controller shows, the next and
// previous playable item, undo of every edit and of its items' properties, export progress and
// the REST form with its all-or-nothing item update.
//
// Threads: the item list is read and changed under m_itemsLock from any thread (the playback
// controller navigates from the playout engine's threads); attributes, undo, observation and
// file operations run on the main thread.
#include <QHash>
#include <QMetaObject>
#include <QSet>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <mutex>

#include "core/text/QLNIndexSet.h"
#include "engines/playlists/PlaylistItemRef.h"
#include "session/model/Playlist.h"

class UserDefaults;

namespace engines
{

class Playlist : public ::Playlist
{
    Q_OBJECT

public:
    // Change kinds of "playlistItems" as observers receive them.
    enum ItemsChange { ItemsInserted = 2, ItemsRemoved = 3 };

    explicit Playlist(UserDefaults* defaults = nullptr);
    ~Playlist() override;

    static QString fileType() { return QStringLiteral("VantrelPls"); }
    static QString fileNameExtensionForType() { return QString(); }
    static bool autosavesInPlace() { return true; }
    static std::unique_ptr<Playlist> initWithDictionary(const QVariantMap& dictionary,
                                                        UserDefaults* defaults = nullptr);

    // --- document ---
    bool readFromData(const QByteArray& data, const QString& type, Error* error) override;
    std::optional<QByteArray> dataOfType(const QString& type, Error* error) override;
    void restoreFromDict(const QVariantMap& dict) override;
    void loadFromDict(const QVariantMap& dict);
    QVariantMap dictionary() const override { return dictionaryRepresentation(); }
    QVariantMap dictionaryRepresentation() const;
    bool isUndoRegistrationEnabled() const override
    {
        return const_cast<Playlist*>(this)->undoManager()->isUndoRegistrationEnabled();
    }
    void setSession(QLNVantrelSession* session) override;

    // --- items ---
    QList<::PlaylistItem*> playlistItems() const override;
    QList<PlaylistItemRef> items() const;
    qsizetype playlistItemsCount() const;
    PlaylistItemRef playlistItemAtIndex(qsizetype index) const;
    QList<PlaylistItemRef> playlistItemsAtIndexes(const QLNIndexSet& indexes) const;
    QLNIndexSet indexesOfPlaylistItems(const QList<PlaylistItemRef>& items) const;
    qsizetype indexOfPlaylistItem(const PlaylistItem* item) const;
    PlaylistItemRef firstPlaylistItem() const;
    PlaylistItemRef lastPlaylistItem() const;
    void enumeratePlaylistItemsUsingBlock(
        const std::function<void(const PlaylistItemRef&, qsizetype, bool& stop)>& block) const;
    PlaylistItemRef playlistItemWithUniqueID(const QString& uniqueID) const;
    PlaylistItemRef playlistItemWithName(const QString& name) const;
    QList<PlaylistItemRef> offlinePlaylistItems() const;

    void addPlaylistItem(const PlaylistItemRef& item);
    void insertPlaylistItems(const QList<PlaylistItemRef>& items, const QLNIndexSet& indexes,
                             bool forReorderingAction);
    void removePlaylistItemsAtIndexes(const QLNIndexSet& indexes, bool forReorderingAction);
    void movePlaylistItemsFromIndexes(const QLNIndexSet& indexes, qsizetype toIndex);
    void sortPlaylistItemUsingReorderingIndex();

    // --- navigation (under the lock; null for none) ---
    PlaylistItemRef nextPlaylistItemAfterItem(const PlaylistItem* item, bool ignoringClipEndBehavior,
                                              bool loopInLoopingPlaylist) const;
    PlaylistItemRef nextValidPlaylistItemAfterItem(const PlaylistItem* item, bool ignoringClipEndBehavior,
                                                   bool loopInLoopingPlaylist) const;
    PlaylistItemRef previousValidPlaylistItemBeforeItem(const PlaylistItem* item) const;

    // --- timing ---
    void updatePlaylistItemsBlockDurationAndBlockOffsetAndPlaylistDuration();
    void updatePlaylistDuration();
    double duration() const;
    void invalidateReplayPlaylistItemsBeforeTimestamp(double timestamp) override;

    // --- attributes with undo ---
    void setPlaylistDisplayName(const QString& name) override;
    void setChain(bool chain) override;
    void setLoop(bool loop) override;
    bool isPlaying() const;
    // Marks every item as free of playback issues (the controller, after a failing round).
    void clearPlaybackIssueStatus();

    // --- export (subsystem 10) ---
    bool exportInProgressOrPending() const;
    QString exportProgressProgression() const;
    QString exportProgressTitle() const;
    QUrl exportedFileURL() const;
    void clearWarnings();

    // --- REST ---
    static QString apiErrorDomain() { return QStringLiteral("API Error"); }
    bool validateJSONDictionary(const QVariantMap& json, Error* error) const;
    static std::unique_ptr<Playlist> initWithJSONDictionary(const QVariantMap& json, Error* error,
                                                            UserDefaults* defaults = nullptr);
    bool updateWithJSONDictionary(const QVariantMap& json, bool validate, Error* error);
    bool updateWithJSONPlaylistsItems(const QVariantList& items, bool validate, Error* error);
    QVariantMap JSONDictionary() const;

signals:
    void playlistItemsChanged(int kind, const QLNIndexSet& indexes);
    void durationChanged();
    void chainChanged();
    void loopChanged();
    void playlistDisplayNameChanged();

private:
    using PropertyMap = std::vector<std::pair<PlaylistItemRef, QVariantMap>>;

    void startObservingItem(const PlaylistItemRef& item);
    void stopObservingItem(const PlaylistItem* item);
    void observedValueChanged(const std::weak_ptr<PlaylistItem>& item, const QString& key,
                              const QVariant& oldValue);
    void setItemProperties(const std::shared_ptr<PropertyMap>& properties);
    void undoManagerCheckpoint();
    void setDuration(double seconds);
    PlaylistItemRef nextPositionalLocked(const PlaylistItem* item, bool loopFlag) const;
    qsizetype indexOfLocked(const PlaylistItem* item) const;

    UserDefaults* m_defaults;
    mutable std::recursive_mutex m_itemsLock; // guards m_items
    QList<PlaylistItemRef> m_items;
    double m_duration = 0; // guarded by m_itemsLock

    QHash<const PlaylistItem*, QMetaObject::Connection> m_observations;
    // The open undo group's state, reset at each checkpoint.
    QSet<const PlaylistItem*> m_undoGroupInsertedItems;
    std::shared_ptr<PropertyMap> m_undoGroupOldProperties;
    QString m_undoGroupName;
    bool m_undoGroupChangesSeveralProperties = false;
};

} // namespace engines
