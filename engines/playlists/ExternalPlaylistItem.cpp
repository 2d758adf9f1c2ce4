/*
 * Ties a playlist item to one local media file and lets an asynchronous media lookup decide what
 * the item is. Saved dictionaries, JSON updates, key-value writes and the URL constructor lead to
 * setFileURL, which either validates at once or first reads the file's modification date on a
 * worker and validates when it differs. The answer arrives later in applyInformation, which writes
 * the type, duration, size, codecs and metadata before the status that announces them. Callbacks
 * hold a guarded pointer because the item may be deleted while they are pending. Status and date
 * must be in place before the URL is set, since they choose between those two paths.
 */
#include "engines/playlists/ExternalPlaylistItem.h"

#include <QFileInfo>
#include <QPointer>
#include <cmath>
#include <mutex>

#include "engines/playlists/PlaylistItemValues.h"
#include "media/readers/CodecTypeDescription.h"
#include "platform/foundation/UserDefaults.h"
#include "playout/engine/QLNEngineBase.h"
#include "playout/queue/QLNPlayoutItemKeys.h"

namespace engines
{

namespace
{

namespace key = QLNPlayoutItemKey;
using namespace playlistkeys;

// NSDate's distant past (year 1 of the common era).
QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

QDateTime wholeSeconds(const QDateTime& date)
{
    // Floor and not truncation, so that dates before 1970 also round towards the past: 1999 ms
    // gives second 1 and -1500 ms gives second -2.
    const double seconds = std::floor(double(date.toMSecsSinceEpoch()) / 1000.0);
    return QDateTime::fromSecsSinceEpoch(qint64(seconds), Qt::UTC);
}

QString fileNameWithoutExtension(const QUrl& url)
{
    // Only the last suffix is cut, so "/media/clip.v2.mov" names the item "clip.v2".
    return QFileInfo(url.path()).completeBaseName();
}

} // namespace

ExternalPlaylistItem::ExternalPlaylistItem()
{
    init();
}

ExternalPlaylistItem::ExternalPlaylistItem(const QVariantMap& dictionary)
{
    // The defaults come first because loadFromDict skips keys that are absent or of the wrong type
    // and leaves what init set.
    init();
    ExternalPlaylistItem::loadFromDict(dictionary);
}

ExternalPlaylistItem::ExternalPlaylistItem(const QUrl& fileURL)
{
    init();
    setName(fileNameWithoutExtension(fileURL));
    // Status 0 has to be set before the URL: setFileURL reads it and then validates at once
    // instead of only comparing dates.
    setValidationStatus(0);
    setFileURL(fileURL);
}

ExternalPlaylistItem::~ExternalPlaylistItem() = default;

void ExternalPlaylistItem::init()
{
    registerDefaults();
    // A valid date far older than ordinary files, so the first comparison with the file's own date
    // finds a difference unless a saved date has replaced it.
    m_lastModificationDate = distantPast();
    m_videoCodec = QStringLiteral("");
    m_audioCodec = QStringLiteral("");
    observeThumbnailAffectingKeys();
}

void ExternalPlaylistItem::registerDefaults()
{
    static std::once_flag once;
    std::call_once(once, [] {
        UserDefaults::standardUserDefaults().registerDefaults({{StillImageDefaultDurationKey, 5.0}});
    });
}

std::unique_ptr<PlaylistItem> ExternalPlaylistItem::copy() const
{
    // The copy goes through the saved form, so it holds what the dictionary carries. The metadata
    // list is not among the keys written here and comes back with the copy's next successful
    // validation.
    return std::make_unique<ExternalPlaylistItem>(dictionaryRepresentation());
}

void ExternalPlaylistItem::loadFromDict(const QVariantMap& dictionary)
{
    // The URL is loaded last on purpose: setFileURL starts from the status and date restored
    // before it. With a saved status of 2 and an unchanged file date, the item is not validated
    // again; loading the URL first would find status 0 and validate on each load.
    PlaylistItem::loadFromDict(dictionary);
    if (const QVariant v = dictionary.value(kValidationStatus); playlistvalues::isNumber(v))
        setValidationStatus(int32_t(v.toLongLong()));
    if (const QVariant v = dictionary.value(kLastModificationDate); v.typeId() == QMetaType::QDateTime)
        setLastModificationDate(v.toDateTime());
    if (const QVariant v = dictionary.value(kVideoCodec); v.typeId() == QMetaType::QString)
        m_videoCodec = v.toString();
    if (const QVariant v = dictionary.value(kAudioCodec); v.typeId() == QMetaType::QString)
        m_audioCodec = v.toString();
    if (const QVariant v = dictionary.value(kFileURL);
        v.typeId() == QMetaType::QString && !v.toString().isEmpty())
        setFileURL(QUrl::fromLocalFile(v.toString()));
}

QVariantMap ExternalPlaylistItem::dictionaryRepresentation() const
{
    QVariantMap d = PlaylistItem::dictionaryRepresentation();
    if (m_lastModificationDate.isValid())
        d.insert(kLastModificationDate, m_lastModificationDate);
    // Stored as a plain path and not as a URL string, which is what loadFromDict expects when it
    // calls fromLocalFile.
    d.insert(kFileURL, fileURL().toLocalFile());
    d.insert(kValidationStatus, uint32_t(validationStatus()));
    d.insert(kIsExternal, true);
    d.insert(kVideoCodec, m_videoCodec.isNull() ? QStringLiteral("") : m_videoCodec);
    d.insert(kAudioCodec, m_audioCodec.isNull() ? QStringLiteral("") : m_audioCodec);
    return d;
}

QVariantMap ExternalPlaylistItem::playbackDictionary() const
{
    QVariantMap d = PlaylistItem::playbackDictionary();
    // Type 3 is the still image set in applyInformation. Its length is a choice kept in the item,
    // so it is handed to playback explicitly.
    if (type() == 3)
        d.insert(key::itemDuration, duration());
    return d;
}

QStringList ExternalPlaylistItem::nonUndoableKeysAffectingPlaylist() const
{
    // Playlist::observedValueChanged counts a change of the playlist for keys in this list.
    // Whether a key can be undone is decided by a separate list.
    return PlaylistItem::nonUndoableKeysAffectingPlaylist() << QStringLiteral("lastModificationDate");
}

QVariant ExternalPlaylistItem::valueForKey(const QString& key) const
{
    if (key == QLatin1String("lastModificationDate"))
        return m_lastModificationDate;
    if (key == QLatin1String("fileURL"))
        return fileURL();
    if (key == QLatin1String("videoCodec"))
        return m_videoCodec;
    if (key == QLatin1String("audioCodec"))
        return m_audioCodec;
    if (key == QLatin1String("metadata"))
        return m_metadata;
    return PlaylistItem::valueForKey(key);
}

bool ExternalPlaylistItem::setValueForKey(const QString& key, const QVariant& value)
{
    // Playlist::setItemProperties writes old values back through here, so an undo runs the same
    // setters, with their change notices and, for the URL, the validation.
    if (key == QLatin1String("lastModificationDate")) {
        setLastModificationDate(value.toDateTime());
        return true;
    }
    if (key == QLatin1String("fileURL")) {
        setFileURL(value.toUrl());
        return true;
    }
    return PlaylistItem::setValueForKey(key, value);
}

bool ExternalPlaylistItem::setFileURL(const QUrl& url)
{
    // Setting the same URL again is accepted but renames nothing, sends no notice and starts no
    // validation. To look again at a file under an unchanged path, call one of the validation
    // methods.
    if (url == fileURL())
        return true;
    // Only local files: the media services must never be handed another protocol.
    if (!url.isLocalFile() || url.toLocalFile().isEmpty())
        return false;
    // The old value is read before the base class stores the new one, and the notice follows the
    // store, because the playlist's observer reads the current value back through valueForKey.
    const QVariant old = fileURL();
    ::PlaylistItem::setFileURL(url);
    didChangeValueForKey(QStringLiteral("fileURL"), old);
    setName(fileNameWithoutExtension(url));
    // A missing file is validated too: the service reports it missing, and the item shows
    // offline rather than the status it was saved with.
    if (!QFileInfo::exists(url.toLocalFile()) || validationStatus() == 0)
        performValidation();
    else
        performValidationIfLastModificationDateChange();
    return true;
}

void ExternalPlaylistItem::setPlaybackDuration(double seconds)
{
    if (type() == 3)
        setDuration(std::max(seconds, 0.05));
}

void ExternalPlaylistItem::performValidationIfLastModificationDateChange()
{
    QPointer<ExternalPlaylistItem> self(this);
    // The handler is queued on the main queue, so it runs after this call has returned and has to
    // check that the item still exists.
    getRessourceValueForKey(NSURLContentModificationDateKey, fileURL(), true, dispatch::main(),
                            [self](bool success, const QVariant& value, const Error&) {
                                if (!self)
                                    return;
                                const QDateTime date = value.toDateTime();
                                if (!success || !date.isValid()) {
                                    // Status 0 means that the next setFileURL with a different URL
                                    // validates at once.
                                    self->setValidationStatus(0);
                                    return;
                                }
                                // The stored date has been cut to whole seconds, so the file's
                                // date is cut as well. Without that, a file stamped 10:00:05.730
                                // would differ from its own saved 10:00:05 and be validated each
                                // time.
                                if (wholeSeconds(date) != self->m_lastModificationDate)
                                    self->performValidation();
                            });
}

void ExternalPlaylistItem::performValidation()
{
    const QUrl url = fileURL();
    // An item without a file has an empty URL, which is not a local one, so nothing is requested
    // and the status stays as it is.
    if (!url.isLocalFile())
        return;
    QPointer<ExternalPlaylistItem> self(this);
    QLNEngineBase::loadInfoDictionaryForURL(url, [self, url](const QVariantMap& information) {
        // An answer for a file the item no longer names is stale.
        if (self && self->fileURL() == url)
            self->applyInformation(information);
    });
}

void ExternalPlaylistItem::applyInformation(const QVariantMap& info)
{
    // The date is taken even when the file turns out to be invalid, so later date checks compare
    // with the file that was judged.
    if (const QVariant v = info.value(key::itemMediaFileLastModificationDate);
        v.typeId() == QMetaType::QDateTime)
        setLastModificationDate(v.toDateTime());
    if (!info.value(key::itemIsValidMediaFile).toBool()) {
        // Error value 1 gives status 3; other values, and a missing one, which reads as 0, give
        // status 1. The playlist's navigation skips status 1 only. Type, duration and codecs keep
        // their earlier values on this path.
        setValidationStatus(info.value(key::itemValidationErrorKey).toLongLong() == 1 ? 3 : 1);
        return;
    }
    if (info.value(key::itemIsStillImage).toBool()) {
        setType(3);
        // A positive duration is kept, so a still set to 8 s remains at 8 s when its file is
        // validated again, while one at 0 gets the user default. Movies and sounds always take the
        // duration reported for the file.
        if (!(duration() > 0))
            setDuration(UserDefaults::standardUserDefaults().doubleForKey(StillImageDefaultDurationKey));
    } else {
        setType(info.value(key::itemIsSoundOnly).toBool() ? 4 : 2);
        setDuration(info.value(key::itemDuration).toDouble());
    }
    setDimensions({int32_t(info.value(key::itemMediaFileDisplayWidth).toLongLong()),
                   int32_t(info.value(key::itemMediaFileDisplayHeight).toLongLong())});
    m_videoCodec = CodecTypeDescription::videoCodecTypeDescriptionWith(info.value(key::itemVideoCodec));
    m_audioCodec = CodecTypeDescription::audioCodecTypeDescriptionWith(info.value(key::itemAudioCodec));
    m_metadata = info.value(key::itemMetadata).toList();
    // Set after the fields above, so an observer of the status already finds the type, duration
    // and codecs that belong to it.
    setValidationStatus(2);
    updateThumbnail();
}

void ExternalPlaylistItem::setLastModificationDate(const QDateTime& date)
{
    // An invalid date is kept invalid instead of being turned into a number of seconds;
    // dictionaryRepresentation then leaves the key out.
    const QDateTime cut = date.isValid() ? wholeSeconds(date) : date;
    // Compared after the cut, so a difference of milliseconds sends no notice and does not mark
    // the playlist as changed.
    if (cut == m_lastModificationDate)
        return;
    const QVariant old = m_lastModificationDate;
    m_lastModificationDate = cut;
    didChangeValueForKey(QStringLiteral("lastModificationDate"), old);
}

void ExternalPlaylistItem::getRessourceValueForKey(const QString& key, const QUrl& url,
                                                   bool /*removeCachedValue*/,
                                                   const dispatch::QueuePtr& queue, ResourceHandler handler)
{
    // The disk is read away from the caller's thread. Refusals take the same route, so the handler
    // is never called before this function returns.
    dispatch::global(dispatch::Priority::Default)->async([key, url, queue, handler = std::move(handler)] {
        bool success = false;
        QVariant value;
        Error error;
        if (!url.isLocalFile()) {
            error = Error::make(QStringLiteral("NSCocoaErrorDomain"), 262, QStringLiteral("Not a file URL"));
        } else {
            QFileInfo info(url.toLocalFile());
            // Makes QFileInfo ask the file system again instead of answering from remembered
            // attributes.
            info.setCaching(false);
            if (!info.exists()) {
                error = Error::make(QStringLiteral("NSCocoaErrorDomain"), 260,
                                    QStringLiteral("The file doesn't exist."));
            } else if (key == NSURLContentModificationDateKey) {
                value = info.lastModified().toUTC();
                success = true;
            } else if (key == NSURLFileSizeKey) {
                value = qint64(info.size());
                success = true;
            } else {
                success = true; // an unknown key has no value, as on the platform
            }
        }
        queue->async([handler, success, value, error] { handler(success, value, error); });
    });
}

QUrl ExternalPlaylistItem::fileURLFromJSONString(const QString& string)
{
    const QUrl url(string, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || !url.isLocalFile() || !url.host().isEmpty())
        return QUrl();
    const QString path = url.toLocalFile();
    // Catches a URL such as "file:a.mov", whose path would depend on the working directory.
    if (path.isEmpty() || !QFileInfo(path).isAbsolute())
        return QUrl();
    return url;
}

bool ExternalPlaylistItem::validateJSONDictionary(const QVariantMap& json, Error* error) const
{
    if (!PlaylistItem::validateJSONDictionary(json, error))
        return false;
    // The key may be left out only when the item already has a file, so a new item must name one
    // while an update of other values need not.
    if (json.contains(kFileURLJSON)) {
        const QVariant v = json.value(kFileURLJSON);
        if (v.typeId() != QMetaType::QString || fileURLFromJSONString(v.toString()).isEmpty()) {
            setError(error, apiError(QStringLiteral("Invalid 'file_url' value")));
            return false;
        }
    } else if (fileURL().isEmpty()) {
        setError(error, apiError(QStringLiteral("Missing 'file_url' value")));
        return false;
    }
    return true;
}

bool ExternalPlaylistItem::updateWithJSONDictionary(const QVariantMap& json, bool validate, Error* error)
{
    if (!runBaseUpdate(json, validate, error))
        return false;
    if (json.contains(kFileURLJSON)) {
        const QUrl url = fileURLFromJSONString(json.value(kFileURLJSON).toString());
        // Checked again here because validate may be false, in which case validateJSONDictionary
        // need not have seen the value.
        if (url.isEmpty()) {
            setError(error, apiError(QStringLiteral("Invalid 'file_url' value")));
            return false;
        }
        setFileURL(url);
    }
    return true;
}

QVariantMap ExternalPlaylistItem::JSONDictionary() const
{
    QVariantMap d = PlaylistItem::JSONDictionary();
    // Full encoding writes a space as %20, so the string can be read back by the strict parser in
    // fileURLFromJSONString.
    if (!fileURL().isEmpty())
        d.insert(kFileURLJSON, fileURL().toString(QUrl::FullyEncoded));
    if (!m_videoCodec.isNull())
        d.insert(kVideoCodec, m_videoCodec);
    if (!m_audioCodec.isNull())
        d.insert(kAudioCodec, m_audioCodec);
    if (!m_metadata.isEmpty())
        d.insert(QStringLiteral("metadata"), m_metadata);
    return d;
}

} // namespace engines
