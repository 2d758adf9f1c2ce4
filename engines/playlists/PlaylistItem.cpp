/*
 * Holds the state shared by the playlist entry kinds and moves it between its forms: the saved
 * dictionary, property-list bytes, the playout dictionary and the REST map. The factory picks the
 * concrete class from the dictionary's type number, the constructor sets defaults, and
 * loadFromDict overlays the entries it finds usable. Setters compare, store, then pass the old
 * value to didChangeValueForKey, which also signals derived keys and may start a thumbnail
 * rebuild. Thumbnails are encoded bytes that come from bundled pictures or an asynchronous
 * request, and they are decoded only when thumbnail() is called.
 */
#include "engines/playlists/PlaylistItem.h"

#include <QDateTime>
#include <QFile>
#include <QPointer>
#include <QSize>
#include <QtDebug>
#include <cmath>
#include <mutex>

#include "core/identifiers/GenerateUniqueID.h"
#include "core/log/QLNLogController.h"
#include "engines/playlists/ExternalPlaylistItem.h"
#include "engines/playlists/PlaylistItemValues.h"
#include "engines/playlists/VantrelPlaylistItem.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Resources.h"
#include "playout/engine/QLNEngineBase.h"
#include "playout/queue/QLNPlayoutItemKeys.h"
#include "session/controller/QLNVantrelSessionsController.h"
#include "session/model/Playlist.h"

namespace engines
{

namespace
{

namespace key = QLNPlayoutItemKey;
using namespace playlistkeys;

// An empty result covers both an unresolved resource path and a file that cannot be opened, so
// callers need a single isEmpty() test.
QByteArray resourceData(const QString& name)
{
    const QString path = pathForResource(QStringLiteral("images/") + name);
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Returned by reference so that setThumbnailRequester can assign through it. While the function is
// empty, requestThumbnail goes to the playout engine, so installing an empty requester restores
// that route.
PlaylistItem::ThumbnailRequester& thumbnailRequester()
{
    static PlaylistItem::ThumbnailRequester requester;
    return requester;
}

void requestThumbnail(const QUrl& url, int32_t width, int32_t height, double time, bool precisely,
                      PlaylistItem::ThumbnailHandler handler)
{
    // The handler is moved in exactly one of the two branches, which is why this one must return
    // before the engine call below.
    if (const auto& r = thumbnailRequester()) {
        r(url, width, height, time, precisely, std::move(handler));
        return;
    }
    QLNEngineBase::thumbnailForURL(url, width, height, time, precisely,
                                   [handler = std::move(handler)](const BlockBufferRef& data, int64_t) {
                                       // A missing block becomes an empty array, so handlers see
                                       // "no picture" the same way whichever route answered.
                                       handler(data ? data->toByteArray() : QByteArray());
                                   });
}

} // namespace

// Calls the base setters directly, so no valueChanged is emitted for the defaults. They stay in
// force for whatever a loaded dictionary lacks: a fresh ID, the placeholder name, type 0 and rate
// 1.0.
PlaylistItem::PlaylistItem()
{
    ::PlaylistItem::setUniqueID(GenerateUniqueID::generateUniqueID());
    ::PlaylistItem::setName(QStringLiteral("New Playlist Item"));
    ::PlaylistItem::setType(0);
    ::PlaylistItem::setDefinedRate(1.0);
}

// Delegates first so that the defaults exist before loading. The call is qualified because a
// subclass override cannot run from a base constructor: the subclass part of the object does not
// exist yet.
PlaylistItem::PlaylistItem(const QVariantMap& dictionary) : PlaylistItem()
{
    PlaylistItem::loadFromDict(dictionary);
}

PlaylistItem::~PlaylistItem() = default;

std::unique_ptr<PlaylistItem> PlaylistItem::playlistItemWithDictionary(const QVariantMap& dictionary)
{
    // A type entry that is absent or not a number is refused before the switch, so it cannot
    // convert to 0 by accident. Callers must be ready for a null result.
    const QVariant t = dictionary.value(kType);
    if (!playlistvalues::isNumber(t))
        return nullptr;
    switch (t.toLongLong()) {
    case 1:
        return std::make_unique<VantrelPlaylistItem>(dictionary);
    case 2:
    case 3:
    case 4:
        return std::make_unique<ExternalPlaylistItem>(dictionary);
    default:
        return nullptr;
    }
}

std::unique_ptr<PlaylistItem> PlaylistItem::copy() const
{
    // Constructs the base class directly rather than through the factory, which would return null
    // for an item of type 0. Values outside the dictionary start afresh: the copy belongs to no
    // playlist, is unlocked and has playback status 0.
    return std::make_unique<PlaylistItem>(dictionaryRepresentation());
}

QByteArray PlaylistItem::archivedData() const
{
    return PropertyList::toXml(dictionaryRepresentation());
}

std::unique_ptr<PlaylistItem> PlaylistItem::playlistItemWithArchivedData(const QByteArray& data)
{
    const QVariant root = PropertyList::fromData(data);
    // Bytes that parse to something else, such as an array at the root, end here. A dictionary
    // still has to pass the type check of the factory.
    if (root.typeId() != QMetaType::QVariantMap)
        return nullptr;
    return playlistItemWithDictionary(root.toMap());
}

QStringList PlaylistItem::archiveClasses()
{
    return {QStringLiteral("NSArray"),      QStringLiteral("NSMutableDictionary"),
            QStringLiteral("NSDictionary"), QStringLiteral("NSNumber"),
            QStringLiteral("NSString"),     QStringLiteral("NSDate")};
}

// Works as an overlay: an entry that is missing or of the wrong type leaves the current value
// alone instead of clearing it. Values go through the setters, so loading into an item that
// already has listeners signals each real change.
void PlaylistItem::loadFromDict(const QVariantMap& dictionary)
{
    if (const QVariant v = dictionary.value(kType); playlistvalues::isNumber(v))
        setType(int32_t(v.toLongLong()));
    if (const QVariant v = dictionary.value(kName); v.typeId() == QMetaType::QString)
        setName(v.toString());
    else
        qWarning("error");
    if (const QVariant v = dictionary.value(kUniqueID); v.typeId() == QMetaType::QString)
        setUniqueID(v.toString());
    if (const QVariant v = dictionary.value(kDefinedRate); playlistvalues::isNumber(v)) {
        // The check after this is written as "not greater than 0" so that NaN is logged along with
        // zero and negative rates. The stored rate is not corrected, so saving the item again
        // writes the same number.
        setDefinedRate(v.toDouble());
        // Kept as saved, but no speed: the item then lasts its duration (playbackDuration).
        if (!(definedRate() > 0))
            QLNLogController::sharedLogController().logMessage(
                QStringLiteral("Playlist item \"%1\": playback rate %2 is not a speed, it plays at 1.0")
                    .arg(name())
                    .arg(definedRate()),
                1, false);
    }
    if (const QVariant v = dictionary.value(kDuration); playlistvalues::isNumber(v))
        setDuration(v.toDouble());
    // The picture is stored as Base64 text. Decoding is strict, so one bad character rejects the
    // whole string, and a rejected or empty picture leaves the present thumbnail untouched.
    if (const QVariant v = dictionary.value(kThumbnailAsData); v.typeId() == QMetaType::QString) {
        const auto decoded =
            QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (decoded && !decoded.decoded.isEmpty())
            setThumbnailAsData(decoded.decoded);
    }
}

QVariantMap PlaylistItem::dictionaryRepresentation() const
{
    QVariantMap d;
    // The counterpart of loadFromDict, using the same keys; a field added to one needs adding to
    // the other to survive a save. A null name is left out with a warning, while an empty but
    // non-null one is written.
    d.insert(kType, uint32_t(type()));
    if (!name().isNull())
        d.insert(kName, name());
    else
        qWarning("error");
    d.insert(kUniqueID, uniqueID());
    d.insert(kDefinedRate, definedRate());
    d.insert(kDuration, duration());
    // loadFromDict does not read this entry back, and the factory chooses the class by type alone.
    d.insert(kIsExternal, false);
    // Without a picture the key is omitted, and the loaded item then starts with no thumbnail.
    if (!m_thumbnailAsData.isEmpty())
        d.insert(kThumbnailAsData, QString::fromLatin1(m_thumbnailAsData.toBase64()));
    return d;
}

QString PlaylistItem::stringFromPlaylistItemType(int32_t type)
{
    switch (type) {
    case 0:
        return QStringLiteral("Unknown");
    case 2:
        return QStringLiteral("Movie");
    case 3:
        return QStringLiteral("Still Image");
    case 4:
        return QStringLiteral("Sound");
    // Type 1 lands here, and so does any number not listed above: 7 also reads as a recorded clip,
    // not as "Unknown".
    default:
        return QStringLiteral("Vantrel Clip");
    }
}

QString PlaylistItem::stringFromPlaylistItemPlaybackStatus(int32_t status)
{
    switch (status) {
    case 1:
        return QStringLiteral("Playing");
    case 2:
        return QStringLiteral("Paused");
    case 3:
        return QStringLiteral("Hold First Frame");
    case 4:
        return QStringLiteral("Hold Last Frame");
    // Covers status 0, the initial one, as well as unlisted numbers.
    default:
        return QStringLiteral("Stopped");
    }
}

QString PlaylistItem::stringFromPlaylistItemValidationStatus(int32_t status)
{
    switch (status) {
    case 1:
        return QStringLiteral("Invalid");
    case 2:
        return QStringLiteral("Valid");
    case 3:
        return QStringLiteral("Offline");
    // Status 0 and unlisted numbers read this way. A new item starts at 2, so it reports "Valid"
    // before anything has checked it.
    default:
        return QStringLiteral("Not Yet Validated");
    }
}

double PlaylistItem::definedRateAsHundredthWithPercentage(double percentage)
{
    // Keeps two decimals of the percentage, which is four decimals of the rate: 66.667 becomes
    // 6666.7, rounds to 6667 and ends as 0.6667.
    return playlistvalues::roundHalfAwayFromZero(percentage * 100.0) / 100.0 / 100.0;
}

bool PlaylistItem::VantrelPlaylistItemsPredicate(const PlaylistItem* item)
{
    // The null test lets lists with empty entries be filtered without a check beforehand.
    return item && item->isVantrelPlaylistItem();
}

QSet<QString> PlaylistItem::keysForValuesToObserveForUndo() const
{
    return {kClipEndBehavior, kDefinedRate};
}

QStringList PlaylistItem::nonUndoableKeysAffectingPlaylist() const
{
    return {kThumbnailAsData};
}

QString PlaylistItem::presentablePropertyNameForKey(const QString& key) const
{
    // Names the same two keys that keysForValuesToObserveForUndo returns. A key added there
    // without a text here yields a null string.
    if (key == kClipEndBehavior)
        return QStringLiteral("Clip end behavior");
    if (key == kDefinedRate)
        return QStringLiteral("Clip playback speed");
    return QString();
}

QStringList PlaylistItem::keyPathsForValueAffectingThumbnailData() const
{
    return {};
}

QVariant PlaylistItem::valueForKey(const QString& k) const
{
    if (k == kName)
        return name();
    if (k == kUniqueID)
        return uniqueID();
    if (k == kType)
        return int32_t(type());
    if (k == kDefinedRate)
        return definedRate();
    if (k == kDuration)
        return duration();
    if (k == kClipEndBehavior)
        return m_clipEndBehavior;
    if (k == QLatin1String("playbackStatus"))
        return m_playbackStatus;
    if (k == QLatin1String("validationStatus"))
        return m_validationStatus;
    if (k == QLatin1String("currentPosition"))
        return m_currentPosition;
    if (k == QLatin1String("playlistItemsBlockDuration"))
        return m_blockDuration;
    if (k == QLatin1String("playlistItemsBlockOffset"))
        return m_blockOffset;
    if (k == QLatin1String("locked"))
        return m_locked;
    if (k == kThumbnailAsData)
        return m_thumbnailAsData;
    // The cast gives QVariant a type it can take directly, since int64_t is long on some platforms
    // and long long on others.
    if (k == QLatin1String("reorderingIndex"))
        return qint64(m_reorderingIndex);
    if (k == QLatin1String("hadPlaybackIssue"))
        return m_hadPlaybackIssue;
    if (k == QLatin1String("playbackDuration"))
        return playbackDuration();
    if (k == QLatin1String("rateDescription"))
        return rateDescription();
    if (k == QLatin1String("isPlaying"))
        return isPlaying();
    if (k == QLatin1String("isStillImage"))
        return isStillImage();
    // An unknown key gives an invalid variant, which differs from a known key whose value is 0 or
    // empty.
    return QVariant();
}

// Accepts fewer keys than valueForKey: the unique ID, the type and the derived values can be read
// by key but return false here. True means the key is known, not that the value changed, because
// the setters drop equal values.
bool PlaylistItem::setValueForKey(const QString& k, const QVariant& v)
{
    if (k == kDefinedRate) {
        // The rate needs its own fallback because an invalid variant would convert to 0. The other
        // keys take that conversion, so an invalid value sets them to 0, false or empty.
        setDefinedRate(v.isValid() && playlistvalues::isNumber(v) ? v.toDouble() : 1.0);
        return true;
    }
    if (k == kName)
        setName(v.toString());
    else if (k == kClipEndBehavior)
        setClipEndBehavior(v.toInt());
    else if (k == kDuration)
        setDuration(v.toDouble());
    else if (k == QLatin1String("playbackStatus"))
        setPlaybackStatus(v.toInt());
    else if (k == QLatin1String("validationStatus"))
        setValidationStatus(v.toInt());
    else if (k == QLatin1String("currentPosition"))
        setCurrentPosition(v.toDouble());
    else if (k == QLatin1String("playlistItemsBlockDuration"))
        setPlaylistItemsBlockDuration(v.toDouble());
    else if (k == QLatin1String("playlistItemsBlockOffset"))
        setPlaylistItemsBlockOffset(v.toDouble());
    else if (k == QLatin1String("locked"))
        setLocked(v.toBool());
    else if (k == kThumbnailAsData)
        setThumbnailAsData(v.toByteArray());
    else if (k == QLatin1String("reorderingIndex"))
        setReorderingIndex(v.toLongLong());
    else if (k == QLatin1String("hadPlaybackIssue"))
        setHadPlaybackIssue(v.toBool());
    else
        return false;
    return true;
}

QByteArray PlaylistItem::defaultMovieThumbnailData()
{
    // Loaded on the first call and kept for the life of the process. An empty result is kept too,
    // so a picture missing at that moment is not looked for again.
    static const QByteArray data = resourceData(QStringLiteral("MovieDefault.jpg"));
    return data;
}

QByteArray PlaylistItem::soundClipThumbnailData()
{
    static const QByteArray data = resourceData(QStringLiteral("MusicNote.png"));
    return data;
}

void PlaylistItem::setThumbnailRequester(ThumbnailRequester requester)
{
    thumbnailRequester() = std::move(requester);
}

// Setters: each reports a real change only.
#define PLAYLIST_ITEM_SETTER(member, keyName, value)                                                         \
    if (member == (value))                                                                                   \
        return;                                                                                              \
    const QVariant old = QVariant::fromValue(member);                                                        \
    member = (value);                                                                                        \
    didChangeValueForKey(QStringLiteral(keyName), old);

// The field lives in the global base class. The qualified call below reaches it; an unqualified
// one would call this method again without end.
void PlaylistItem::setUniqueID(const QString& uniqueID)
{
    if (this->uniqueID() == uniqueID)
        return;
    const QVariant old = this->uniqueID();
    ::PlaylistItem::setUniqueID(uniqueID);
    // Signalled after the store, so a listener that reads the item gets the new value and finds
    // the previous one in the argument.
    didChangeValueForKey(kUniqueID, old);
}

void PlaylistItem::setName(const QString& name)
{
    if (this->name() == name)
        return;
    const QVariant old = this->name();
    ::PlaylistItem::setName(name);
    didChangeValueForKey(kName, old);
}

void PlaylistItem::setPlaybackStatus(int32_t status)
{
    // The macro contains a return that leaves the whole setter when nothing changed, so nothing
    // that must always run may follow it.
    PLAYLIST_ITEM_SETTER(m_playbackStatus, "playbackStatus", status)
}

void PlaylistItem::setValidationStatus(int32_t status)
{
    PLAYLIST_ITEM_SETTER(m_validationStatus, "validationStatus", status)
}

void PlaylistItem::setCurrentPosition(double seconds)
{
    PLAYLIST_ITEM_SETTER(m_currentPosition, "currentPosition", seconds)
}

void PlaylistItem::setClipEndBehavior(int32_t behavior)
{
    PLAYLIST_ITEM_SETTER(m_clipEndBehavior, "clipEndBehavior", behavior)
}

void PlaylistItem::setDefinedRate(double rate)
{
    if (definedRate() == rate)
        return;
    const QVariant old = definedRate();
    ::PlaylistItem::setDefinedRate(rate);
    didChangeValueForKey(kDefinedRate, old);
}

void PlaylistItem::setDuration(double seconds)
{
    if (duration() == seconds)
        return;
    const QVariant old = duration();
    ::PlaylistItem::setDuration(seconds);
    didChangeValueForKey(kDuration, old);
}

void PlaylistItem::setPlaylistItemsBlockDuration(double seconds)
{
    PLAYLIST_ITEM_SETTER(m_blockDuration, "playlistItemsBlockDuration", seconds)
}

void PlaylistItem::setPlaylistItemsBlockOffset(double seconds)
{
    PLAYLIST_ITEM_SETTER(m_blockOffset, "playlistItemsBlockOffset", seconds)
}

void PlaylistItem::setLocked(bool locked)
{
    PLAYLIST_ITEM_SETTER(m_locked, "locked", locked)
}

// Drops the decoded image before signalling, so a listener calling thumbnail() gets the new
// picture and not the cached one. Equal data is stored without a signal.
void PlaylistItem::setThumbnailAsData(const QByteArray& data)
{
    const QVariant old = m_thumbnailAsData;
    m_thumbnailAsData = data;
    m_thumbnail.reset();
    if (old.toByteArray() != data)
        didChangeValueForKey(kThumbnailAsData, old);
}

QImage PlaylistItem::thumbnail() const
{
    // An unset optional means "not decoded yet", while a null image inside it means "nothing to
    // show". Data that fails to decode is therefore tried once, not on every repaint, until
    // setThumbnailAsData resets the cache.
    if (!m_thumbnail)
        m_thumbnail = m_thumbnailAsData.isEmpty() ? QImage() : QImage::fromData(m_thumbnailAsData);
    return *m_thumbnail;
}

void PlaylistItem::setDimensions(Dimensions dimensions)
{
    if (m_dimensions == dimensions)
        return;
    // The old value travels as a QSize, so listeners can read it without knowing the nested
    // struct.
    const QVariant old = QSize(m_dimensions.width, m_dimensions.height);
    m_dimensions = dimensions;
    didChangeValueForKey(QStringLiteral("dimensions"), old);
}

void PlaylistItem::setReorderingIndex(int64_t index)
{
    PLAYLIST_ITEM_SETTER(m_reorderingIndex, "reorderingIndex", index)
}

void PlaylistItem::setHadPlaybackIssue(bool issue)
{
    PLAYLIST_ITEM_SETTER(m_hadPlaybackIssue, "hadPlaybackIssue", issue)
}

#undef PLAYLIST_ITEM_SETTER

void PlaylistItem::setType(int32_t type)
{
    if (this->type() == type)
        return;
    const QVariant old = int32_t(this->type());
    ::PlaylistItem::setType(type);
    didChangeValueForKey(kType, old);
}

double PlaylistItem::playbackDuration() const
{
    // A rate of 0 or below would divide by zero or run backwards: the item then lasts as at 1.0.
    const double rate = definedRate();
    // A 60 second item lasts 30 at rate 2.0 and 120 at 0.5; at -1.0 or NaN the comparison fails
    // and it stays 60.
    return rate > 0 ? duration() / rate : duration();
}

QString PlaylistItem::rateDescription() const
{
    const double rate = definedRate();
    // The absolute value decides the form, so -2 reads "-2.0 x". Below 1 the percentage is rounded
    // to a whole number: 0.5 gives "50 %", and 0.999 already gives "100 %".
    if (std::fabs(rate) >= 1)
        return QString::asprintf("%1.1f x", rate);
    return QString::asprintf("%2.0f %%", rate * 100.0);
}

QLNVantrelSession* PlaylistItem::session() const
{
    // An item outside a playlist, or in one without a session, falls through to the shared
    // controller.
    if (m_playlist && m_playlist->session())
        return m_playlist->session();
    return QLNVantrelSessionsController::sharedController().currentSession();
}

// The base class keeps nothing derived from a session, so there is nothing to refresh at this
// level.
void PlaylistItem::updateWithSession(QLNVantrelSession*) {}

QVariantMap PlaylistItem::playbackDictionary() const
{
    QVariantMap d;
    d.insert(key::itemUniqueID, uniqueID());
    // The same ID goes in under three keys, so the playout item can be matched to this entry by
    // whichever one a reader uses.
    d.insert(key::playlistItemUniqueID, uniqueID());
    d.insert(kUniqueID, uniqueID());
    if (!name().isNull())
        d.insert(key::itemDisplayName, name());
    const QUrl url = fileURL();
    // An item without media leaves the URL out altogether, while the in and out points are still
    // present, as 0 in the base class.
    if (url.isValid() && !url.isEmpty())
        d.insert(key::itemURL, url);
    d.insert(key::itemInPoint, inPointInSeconds());
    d.insert(key::itemOutPoint, outpointInSeconds());
    return d;
}

void PlaylistItem::updateThumbnail()
{
    // An existing picture is never replaced here; to force a new one, clear it first, as
    // thumbnailAffectingValueChanged does.
    if (!m_thumbnailAsData.isEmpty())
        return;
    if (type() == 4) {
        setThumbnailAsData(soundClipThumbnailData());
        return;
    }
    const QUrl url = fileURL();
    // Also protects the height calculation below, which divides by the width.
    if (m_dimensions.width <= 0 || m_dimensions.height <= 0 || url.isEmpty()) {
        setThumbnailAsData(defaultMovieThumbnailData());
        return;
    }
    const int32_t width = 120;
    // Fixes the width and keeps the aspect ratio: 1920 × 1080 gives 0.5625 × 120 = 67.5, rounded
    // to 68.
    const auto height = int32_t(
        playlistvalues::roundHalfAwayFromZero(double(m_dimensions.height) / m_dimensions.width * 120.0));
    const double in = inPointInSeconds();
    // Type 1 uses its in point, other types the middle of the used range: in 10 and out 20 asks
    // for second 15.
    const double time = type() == 1 ? in : in + (outpointInSeconds() - in) / 2.0;
    // The answer may arrive after the item is deleted. The guarded pointer turns null then, and
    // the callbacks must test it before touching the item.
    QPointer<PlaylistItem> self(this);
    requestThumbnail(url, width, height, time, false, [self, url, width, height, in](const QByteArray& data) {
        if (!self)
            return;
        if (!data.isEmpty()) {
            self->setThumbnailAsData(data);
            return;
        }
        // An empty answer leads to a second request at the in point, and if that is empty too the
        // stock movie picture is used. The captured url and sizes keep both requests consistent
        // even if the item was edited in between.
        requestThumbnail(url, width, height, in, false, [self](const QByteArray& again) {
            if (self)
                self->setThumbnailAsData(again.isEmpty() ? defaultMovieThumbnailData() : again);
        });
    });
}

Error PlaylistItem::apiError(const QString& description)
{
    return Error::make(PlaylistItemAPIErrorDomain, -1, description);
}

bool PlaylistItem::validateJSONDictionary(const QVariantMap&, Error* error) const
{
    // A locked item refuses every validated update, whatever the JSON contains.
    if (m_locked) {
        setError(error, apiError(QStringLiteral("Clip is playing")));
        return false;
    }
    return true;
}

bool PlaylistItem::runBaseUpdate(const QVariantMap& json, bool validate, Error* error)
{
    // With validate false the lock is not consulted. Otherwise the virtual call lets a subclass
    // add its own checks.
    return !validate || validateJSONDictionary(json, error);
}

bool PlaylistItem::updateWithJSONDictionary(const QVariantMap& json, bool validate, Error* error)
{
    // Changes no field itself: the base class only decides whether the update may proceed.
    return runBaseUpdate(json, validate, error);
}

QVariantMap PlaylistItem::JSONDictionary() const
{
    QVariantMap d;
    if (!uniqueID().isNull())
        d.insert(QStringLiteral("unique_id"), uniqueID());
    if (!name().isNull())
        d.insert(QStringLiteral("name"), name());
    // Type and statuses are sent as display texts, so rewording the stringFrom methods changes the
    // REST output as well. A default item gives "Unknown", "Valid" and "Stopped".
    d.insert(QStringLiteral("type"), stringFromPlaylistItemType(int32_t(type())));
    d.insert(QStringLiteral("validation_status"), stringFromPlaylistItemValidationStatus(m_validationStatus));
    d.insert(QStringLiteral("playback_status"), stringFromPlaylistItemPlaybackStatus(m_playbackStatus));
    d.insert(QStringLiteral("duration"), duration());
    return d;
}

void PlaylistItem::didChangeValueForKey(const QString& k, const QVariant& oldValue)
{
    // The changed key goes out first, then the derived keys. Those carry an invalid old value
    // because they are computed on demand and their earlier result is not kept. A new derived
    // value needs a line here, or its listeners miss changes.
    emit valueChanged(k, oldValue);
    if (k == kDefinedRate || k == kDuration)
        emit valueChanged(QStringLiteral("playbackDuration"), QVariant());
    if (k == kDefinedRate)
        emit valueChanged(QStringLiteral("rateDescription"), QVariant());
    if (k == QLatin1String("playbackStatus"))
        emit valueChanged(QStringLiteral("isPlaying"), QVariant());
    if (k == kType)
        emit valueChanged(QStringLiteral("isStillImage"), QVariant());
    // The thumbnail key itself must stay out of this set: the rebuild sets the thumbnail, which
    // comes back through this method and would start another rebuild.
    if (m_thumbnailKeys.contains(k))
        thumbnailAffectingValueChanged();
}

void PlaylistItem::observeThumbnailAffectingKeys()
{
    // Until this runs the key set is empty, so values loaded earlier trigger no rebuild. The base
    // list is empty as well, which leaves a plain item without automatic thumbnails.
    const QStringList keys = keyPathsForValueAffectingThumbnailData();
    m_thumbnailKeys = QSet<QString>(keys.begin(), keys.end());
    if (!m_thumbnailKeys.isEmpty())
        thumbnailAffectingValueChanged(); // the immediate first notification
}

void PlaylistItem::thumbnailAffectingValueChanged()
{
    // Only edits the playlist records (registration on) remake the picture; loading and undo
    // bookkeeping leave the saved thumbnail as it is.
    if (!m_playlist || !m_playlist->isUndoRegistrationEnabled())
        return;
    // Clearing comes first because updateThumbnail returns at once while a picture exists. During
    // an asynchronous request the item has no thumbnail until the answer arrives.
    setThumbnailAsData(QByteArray());
    updateThumbnail();
}

} // namespace engines
