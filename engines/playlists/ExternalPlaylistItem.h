#pragma once
// A media file (movie, still image or sound) named by a file URL, validated and described by the
// playout engine's media-information service. Only local files are taken: the service opens
// them through FFmpeg's "file" protocol alone.
#include <QDateTime>
#include <QVariantList>

#include "engines/playlists/PlaylistItem.h"
#include "platform/foundation/Dispatch.h"

namespace engines
{

// Seconds a still image plays when its file gives no duration (user default, 5 s registered).
inline const QString StillImageDefaultDurationKey = QStringLiteral("StillImageDefaultDuration");
// The resource keys getRessourceValueForKey answers.
inline const QString NSURLContentModificationDateKey = QStringLiteral("NSURLContentModificationDateKey");
inline const QString NSURLFileSizeKey = QStringLiteral("NSURLFileSizeKey");

class ExternalPlaylistItem : public PlaylistItem
{
    Q_OBJECT

public:
    using ResourceHandler = std::function<void(bool success, const QVariant& value, const Error& error)>;

    ExternalPlaylistItem();
    explicit ExternalPlaylistItem(const QVariantMap& dictionary);
    // initWithFileURL:
    explicit ExternalPlaylistItem(const QUrl& fileURL);
    ~ExternalPlaylistItem() override;

    // Registers "StillImageDefaultDuration" (5 s); done by every constructor, once.
    static void registerDefaults();

    std::unique_ptr<PlaylistItem> copy() const override;
    void loadFromDict(const QVariantMap& dictionary) override;
    QVariantMap dictionaryRepresentation() const override;
    QVariantMap playbackDictionary() const override;
    QStringList nonUndoableKeysAffectingPlaylist() const override;
    QVariant valueForKey(const QString& key) const override;
    bool setValueForKey(const QString& key, const QVariant& value) override;

    QUrl fileURL() const override { return ::PlaylistItem::fileURL(); }
    double outpointInSeconds() const override { return duration(); }
    // Keeps a local file URL, renames the item after the file and validates an existing file
    // (at once when never validated, else when its modification date changed). Any other URL
    // is refused (false) and changes nothing.
    bool setFileURL(const QUrl& url);
    // Stills only: at least 0.05 s.
    void setPlaybackDuration(double seconds);
    void performValidation();
    void performValidationIfLastModificationDateChange();
    void updateWithSession(QLNVantrelSession*) override {}

    QDateTime lastModificationDate() const { return m_lastModificationDate; }
    void setLastModificationDate(const QDateTime& date);
    QString videoCodec() const { return m_videoCodec; }
    QString audioCodec() const { return m_audioCodec; }
    QVariantList metadata() const { return m_metadata; }

    // Reads the resource value of key for a local file URL on a default-priority worker (never
    // cached, so removeCachedValue changes nothing) and calls the handler on queue.
    static void getRessourceValueForKey(const QString& key, const QUrl& url, bool removeCachedValue,
                                        const dispatch::QueuePtr& queue, ResourceHandler handler);
    // A file URL from a REST "file_url": an absolute "file:" URL with a path, else invalid.
    static QUrl fileURLFromJSONString(const QString& string);

    bool validateJSONDictionary(const QVariantMap& json, Error* error) const override;
    bool updateWithJSONDictionary(const QVariantMap& json, bool validate, Error* error) override;
    QVariantMap JSONDictionary() const override;
    static QSet<QString> editableJSONKeys() { return {QStringLiteral("file_url")}; }

private:
    void init();
    void applyInformation(const QVariantMap& information);

    QDateTime m_lastModificationDate;
    QString m_videoCodec;
    QString m_audioCodec;
    QVariantList m_metadata;
};

} // namespace engines
