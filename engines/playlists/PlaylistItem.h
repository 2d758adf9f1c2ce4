#pragma once
// The common part of a playlist entry (a recorded clip of an input, or a media file): identity,
// statuses, rate, thumbnail, its saved dictionary inside the playlist document, its REST form and
// the playout item dictionary the playback controller hands to the playout engine.
//
// Main thread: items are made, edited and read there; thumbnail and media-information answers
// arrive on the main queue. Every change of a field is reported by valueChanged(key, old value),
// also for the derived keys that depend on it, so that the playlist can record undo by key.
#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/foundation/Error.h"
#include "session/model/QLNSessionExportTypes.h"

class Playlist;
class QLNVantrelSession;

namespace engines
{

// Domain of the REST errors of playlist items (code -1, the message as description).
inline const QString PlaylistItemAPIErrorDomain = QStringLiteral("API Error");
// MIME type of copied and dragged items: the dictionary form as property-list bytes.
inline const QString PlaylistItemPasteboardType =
    QStringLiteral("application/x-com.quillonmedia.vantrel.playlistItemType");

class PlaylistItem : public QObject, public ::PlaylistItem
{
    Q_OBJECT

public:
    struct Dimensions {
        int32_t width = 0;
        int32_t height = 0;
        bool operator==(const Dimensions&) const = default;
    };
    // Asks for a thumbnail of url at width × height pixels, time seconds into it; the handler gets
    // the encoded picture (empty when none) on the main thread. The playout engine's service by
    // default; tests install another.
    using ThumbnailHandler = std::function<void(const QByteArray& data)>;
    using ThumbnailRequester = std::function<void(const QUrl& url, int32_t width, int32_t height, double time,
                                                  bool precisely, ThumbnailHandler handler)>;

    PlaylistItem();
    // init, then loadFromDict.
    explicit PlaylistItem(const QVariantMap& dictionary);
    ~PlaylistItem() override;

    // The item of the dictionary's kind ("type" 1 a recorded clip, 2 to 4 a media file), loaded
    // from it; none without "type", with type 0 or with an unknown one.
    static std::unique_ptr<PlaylistItem> playlistItemWithDictionary(const QVariantMap& dictionary);
    // copyWithZone: a new item of the same class from this item's dictionary (same uniqueID).
    virtual std::unique_ptr<PlaylistItem> copy() const;
    // Copying and dragging: the dictionary form as property-list bytes, read back type-checked;
    // nothing is made from bytes that are not a dictionary of a known type.
    QByteArray archivedData() const;
    static std::unique_ptr<PlaylistItem> playlistItemWithArchivedData(const QByteArray& data);
    // The value types allowed in an archived dictionary (array, dictionary, number, string, date).
    static QStringList archiveClasses();

    virtual void loadFromDict(const QVariantMap& dictionary);
    virtual QVariantMap dictionaryRepresentation() const;

    // Texts of the type, playback and validation statuses.
    static QString stringFromPlaylistItemType(int32_t type);
    static QString stringFromPlaylistItemPlaybackStatus(int32_t status);
    static QString stringFromPlaylistItemValidationStatus(int32_t status);
    // p × 100 rounded half away from zero, then / 10000: 50 gives 0.5, 33.333 gives 0.3333.
    static double definedRateAsHundredthWithPercentage(double percentage);
    // VantrelPlaylistItemsPredicate: accepts recorded-clip items.
    static bool VantrelPlaylistItemsPredicate(const PlaylistItem* item);

    // Undo contract with the playlist.
    virtual QSet<QString> keysForValuesToObserveForUndo() const;
    virtual QStringList nonUndoableKeysAffectingPlaylist() const;
    virtual QString presentablePropertyNameForKey(const QString& key) const;
    virtual QStringList keyPathsForValueAffectingThumbnailData() const;
    // Key-value coding over the observable fields (undo sets old values back through it);
    // false for a key the item does not have. An invalid value for "definedRate" sets 1.0.
    virtual QVariant valueForKey(const QString& key) const;
    virtual bool setValueForKey(const QString& key, const QVariant& value);

    // Shared pictures from the application's resources, loaded once; empty when missing.
    static QByteArray defaultMovieThumbnailData();
    static QByteArray soundClipThumbnailData();
    static void setThumbnailRequester(ThumbnailRequester requester);

    // Fields.
    ::Playlist* playlist() const { return m_playlist; }
    virtual void setPlaylist(::Playlist* playlist) { m_playlist = playlist; }
    void setUniqueID(const QString& uniqueID);
    void setName(const QString& name);
    int32_t playbackStatus() const { return m_playbackStatus; }
    void setPlaybackStatus(int32_t status);
    int32_t validationStatus() const { return m_validationStatus; }
    void setValidationStatus(int32_t status);
    double currentPosition() const { return m_currentPosition; }
    void setCurrentPosition(double seconds);
    int32_t clipEndBehavior() const { return m_clipEndBehavior; }
    void setClipEndBehavior(int32_t behavior);
    void setDefinedRate(double rate);
    void setDuration(double seconds);
    double playlistItemsBlockDuration() const { return m_blockDuration; }
    void setPlaylistItemsBlockDuration(double seconds);
    double playlistItemsBlockOffset() const { return m_blockOffset; }
    void setPlaylistItemsBlockOffset(double seconds);
    bool locked() const { return m_locked; }
    void setLocked(bool locked);
    QByteArray thumbnailAsData() const { return m_thumbnailAsData; }
    // Keeps the data; the image is made from it when first asked for (none for no data), so
    // opening a long playlist decodes no pictures.
    void setThumbnailAsData(const QByteArray& data);
    QImage thumbnail() const;
    Dimensions dimensions() const { return m_dimensions; }
    void setDimensions(Dimensions dimensions);
    int64_t reorderingIndex() const { return m_reorderingIndex; }
    void setReorderingIndex(int64_t index);
    bool hadPlaybackIssue() const { return m_hadPlaybackIssue; }
    void setHadPlaybackIssue(bool issue);
    void setType(int32_t type);

    // Derived values.
    // duration / definedRate; a rate of 0 or below counts as 1.0.
    double playbackDuration() const;
    bool isPlaying() const { return m_playbackStatus == 1; }
    bool isStillImage() const { return type() == 3; }
    // "%1.1f x" at |rate| ≥ 1, else "%2.0f %" of rate × 100.
    QString rateDescription() const;
    // The playlist's session, else the sessions controller's current one.
    QLNVantrelSession* session() const;

    // Media (the subclasses answer).
    QUrl fileURL() const override { return QUrl(); }
    double inPointInSeconds() const override { return 0; }
    double outpointInSeconds() const override { return 0; }
    virtual QString itemDescription() const { return QString(); }
    virtual void updateWithSession(QLNVantrelSession* session);

    virtual QVariantMap playbackDictionary() const;
    // Makes the thumbnail when there is none (asynchronous for a picture of the media).
    void updateThumbnail();

    // REST.
    virtual bool validateJSONDictionary(const QVariantMap& json, Error* error) const;
    virtual bool updateWithJSONDictionary(const QVariantMap& json, bool validate, Error* error);
    virtual QVariantMap JSONDictionary() const;
    // The keys a class accepts in a new JSON item (the playlist picks the class by them).
    static QSet<QString> editableJSONKeys() { return {}; }
    // initWithJSONDictionary:validate:error: — a new item of class T updated from json; none when
    // the update fails.
    template <class T>
    static std::unique_ptr<T> itemWithJSONDictionary(const QVariantMap& json, bool validate, Error* error)
    {
        auto item = std::make_unique<T>();
        if (!item->updateWithJSONDictionary(json, validate, error))
            return nullptr;
        return item;
    }

signals:
    void valueChanged(const QString& key, const QVariant& oldValue);

protected:
    // Reports a change of key and of the derived keys depending on it.
    void didChangeValueForKey(const QString& key, const QVariant& oldValue);
    // Starts observing keyPathsForValueAffectingThumbnailData(); called by the most derived
    // constructor (a base constructor cannot see the subclass's list).
    void observeThumbnailAffectingKeys();
    static Error apiError(const QString& description);
    // Whether a REST update may go on: validates when asked.
    bool runBaseUpdate(const QVariantMap& json, bool validate, Error* error);

private:
    void thumbnailAffectingValueChanged();

    ::Playlist* m_playlist = nullptr;
    int32_t m_playbackStatus = 0;
    int32_t m_validationStatus = 2;
    double m_currentPosition = 0;
    int32_t m_clipEndBehavior = 0;
    double m_blockDuration = 0;
    double m_blockOffset = 0;
    bool m_locked = false;
    QByteArray m_thumbnailAsData;
    mutable std::optional<QImage> m_thumbnail;
    Dimensions m_dimensions;
    int64_t m_reorderingIndex = 0;
    bool m_hadPlaybackIssue = false;
    QSet<QString> m_thumbnailKeys;
};

} // namespace engines
