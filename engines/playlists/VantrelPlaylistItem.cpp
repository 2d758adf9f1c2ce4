/*
 * Models a playlist entry that plays part of an input's recording, bounded by two session time
 * stamps. The input is held twice: as a weak pointer for live use and as an ID that is saved.
 * Loading restores just the ID; updateWithSession, or an undo through setValueForKey, looks it up
 * in a session and restores the pointer. Positions in the file are not stored but computed from
 * the time stamps through the input whenever asked. Setters announce each change by key, and
 * setInput also decides the validation status, so the time stamps should be in place before it
 * runs.
 */
#include "engines/playlists/VantrelPlaylistItem.h"

#include "engines/playlists/PlaylistItemValues.h"
#include "playout/queue/QLNPlayoutItemKeys.h"
#include "session/model/ClipMarkersDocument.h"
#include "session/model/QLNSessionExportTypes.h"
#include "session/model/QLNVantrelInputEngine.h"
#include "session/model/QLNVantrelSession.h"

namespace engines
{

namespace
{

namespace key = QLNPlayoutItemKey;
using namespace playlistkeys;

// Anything but a number gives nullopt, which the loader takes as "leave the timecode alone". A
// number is cut to its low 32 bits, the packed form that dataValue() supplies when the item is
// saved.
std::optional<QLNTimeValue> timecodeFrom(const QVariant& v)
{
    if (!playlistvalues::isNumber(v))
        return std::nullopt;
    return QLNTimeValue::fromDataValue(uint32_t(v.toULongLong()));
}

} // namespace

VantrelPlaylistItem::VantrelPlaylistItem()
{
    init();
}

VantrelPlaylistItem::VantrelPlaylistItem(const QVariantMap& dictionary)
{
    init();
    // Named with its class because virtual dispatch in a constructor stops at this class: an
    // override in a derived class would not run.
    VantrelPlaylistItem::loadFromDict(dictionary);
}

VantrelPlaylistItem::VantrelPlaylistItem(const ::ClipMarkerInfo& clip)
{
    init();
    updateWithClip(clip);
}

VantrelPlaylistItem::~VantrelPlaylistItem() = default;

// Runs first in each constructor, so the clip or dictionary values are applied on top of an
// offline item (status 3).
void VantrelPlaylistItem::init()
{
    setType(1);
    setValidationStatus(3);
    observeThumbnailAffectingKeys();
}

// The copy is built from the saved form, so it carries the input's ID but not the pointer:
// isLinkedToClip() is false on it until updateWithSession or setInput runs.
std::unique_ptr<PlaylistItem> VantrelPlaylistItem::copy() const
{
    return std::make_unique<VantrelPlaylistItem>(dictionaryRepresentation());
}

void VantrelPlaylistItem::loadFromDict(const QVariantMap& dictionary)
{
    PlaylistItem::loadFromDict(dictionary);
    // The loaded kind is always a recorded clip whatever the number said.
    setType(1);
    // From here on a missing key or a value of the wrong type leaves the present value as it is,
    // so a partial dictionary merges into the item. Setting the ID does not look up the input.
    if (const QVariant v = dictionary.value(kInputUniqueID); v.typeId() == QMetaType::QString)
        setInputUniqueID(v.toString());
    if (const QVariant v = dictionary.value(kInPointTimeStamp); playlistvalues::isNumber(v))
        setInPointTimeStamp(v.toDouble());
    if (const QVariant v = dictionary.value(kOutPointTimeStamp); playlistvalues::isNumber(v))
        setOutPointTimeStamp(v.toDouble());
    if (const auto tc = timecodeFrom(dictionary.value(kInPointSMPTETime)))
        setInPointSMPTETime(tc);
    if (const auto tc = timecodeFrom(dictionary.value(kOutPointSMPTETime)))
        setOutPointSMPTETime(tc);
}

QVariantMap VantrelPlaylistItem::dictionaryRepresentation() const
{
    QVariantMap d = PlaylistItem::dictionaryRepresentation();
    d.insert(kInPointTimeStamp, m_inPointTimeStamp);
    d.insert(kOutPointTimeStamp, m_outPointTimeStamp);
    // An ID that was never set is null and its key is left out, so that loading the dictionary
    // does not touch the ID.
    if (!m_inputUniqueID.isNull())
        d.insert(kInputUniqueID, m_inputUniqueID);
    if (const auto tc = inPointSMPTETime())
        d.insert(kInPointSMPTETime, tc->dataValue());
    if (const auto tc = outPointSMPTETime())
        d.insert(kOutPointSMPTETime, tc->dataValue());
    return d;
}

QVariantMap VantrelPlaylistItem::playbackDictionary() const
{
    QVariantMap d = PlaylistItem::playbackDictionary();
    d.insert(key::itemIsReplayClip, true);
    // Without an input or a file reader the two byte figures below go in as 0 instead of being
    // left out, so their keys are present in either case.
    const QLNEngineFileReader* reader = m_input ? m_input->fileReader() : nullptr;
    d.insert(key::itemReplayClipBytesPerSecond, qulonglong(reader ? reader->bytesPerSecond() : 0));
    d.insert(key::itemReplayClipHeaderSize, qulonglong(reader ? reader->usedHeaderSize() : 0));
    d.insert(key::itemPlaybackRate, definedRate());
    return d;
}

QSet<QString> VantrelPlaylistItem::keysForValuesToObserveForUndo() const
{
    QSet<QString> keys = PlaylistItem::keysForValuesToObserveForUndo();
    // The ID is observed, not the pointer: undo hands the old ID to setValueForKey, which finds
    // the input again.
    keys.insert(kInputUniqueID);
    return keys;
}

QString VantrelPlaylistItem::presentablePropertyNameForKey(const QString& key) const
{
    if (key == kInputUniqueID)
        return QStringLiteral("Selected input");
    return PlaylistItem::presentablePropertyNameForKey(key);
}

QStringList VantrelPlaylistItem::keyPathsForValueAffectingThumbnailData() const
{
    // The picture depends on the linked input and the in point. The out point is left out since
    // moving it does not change the first frame, and the ID since it can change without a new
    // link.
    return {QStringLiteral("input"), kInPointTimeStamp};
}

QVariant VantrelPlaylistItem::valueForKey(const QString& key) const
{
    if (key == kInputUniqueID)
        return m_inputUniqueID;
    if (key == kInPointTimeStamp)
        return m_inPointTimeStamp;
    if (key == kOutPointTimeStamp)
        return m_outPointTimeStamp;
    // Can be read but not set here: setValueForKey has no case for it and passes it to the base
    // class.
    if (key == QLatin1String("isLinkedToClip"))
        return isLinkedToClip();
    return PlaylistItem::valueForKey(key);
}

bool VantrelPlaylistItem::setValueForKey(const QString& key, const QVariant& value)
{
    if (key == kInputUniqueID) {
        // Undo of an input change: the input of that ID in the item's session.
        const QString id = value.toString();
        QLNVantrelSession* s = session();
        ::QLNVantrelInputEngine* engine = s ? s->inputEngineWithDeviceUniqueID(id) : nullptr;
        // setInput updates pointer and ID together. When the session has no such input, or there
        // is no session, the ID alone is kept so that a later updateWithSession can look it up.
        if (engine)
            setInput(engine);
        else
            setInputUniqueID(id);
        return true;
    }
    if (key == kInPointTimeStamp) {
        setInPointTimeStamp(value.toDouble());
        return true;
    }
    if (key == kOutPointTimeStamp) {
        setOutPointTimeStamp(value.toDouble());
        return true;
    }
    return PlaylistItem::setValueForKey(key, value);
}

QUrl VantrelPlaylistItem::fileURL() const
{
    const QLNEngineFileReader* reader = m_input ? m_input->fileReader() : nullptr;
    return reader ? reader->fileURL() : QUrl();
}

double VantrelPlaylistItem::inPointInSeconds() const
{
    // Returns 0 without an input, so a result of 0 does not by itself mean the start of the file.
    return m_input ? m_input->fileOffsetInSecondsForTimeStamp(m_inPointTimeStamp) : 0;
}

double VantrelPlaylistItem::outpointInSeconds() const
{
    return m_input ? m_input->fileOffsetInSecondsForTimeStamp(m_outPointTimeStamp) : 0;
}

void VantrelPlaylistItem::updateWithClip(const ::ClipMarkerInfo& clip)
{
    setName(clip.name());
    setDuration(clip.duration());
    // The points are set before any setInput below, which compares their file positions to choose
    // the validation status. Linking first would judge the new input by the old points.
    setInPointTimeStamp(clip.inPoint());
    setOutPointTimeStamp(clip.outPoint());
    // Takes the picture size from the clip's session and may relink the input the item already
    // had; the setInput at the end then puts the clip's input in its place.
    updateWithSession(clip.session());
    setInPointSMPTETime(clip.inPointSMPTETime());
    setOutPointSMPTETime(clip.outPointSMPTETime());
    // The item's session; an item not yet in a playlist, without a current session, takes the
    // clip's.
    QLNVantrelSession* s = session() ? session() : clip.session();
    // Without a session no input can be looked up: name, duration, points and timecodes are taken
    // over and the link stays as it was.
    if (!s)
        return;
    ::QLNVantrelInputEngine* engine = s->inputEngineWithDeviceUniqueID(clip.defaultInputUniqueID());
    if (!engine || !engine->isEnabled())
        engine = s->defaultPlaylistItemInputEngine();
    setInput(engine);
}

void VantrelPlaylistItem::updateWithSession(QLNVantrelSession* session)
{
    if (!session)
        return;
    if (const QLNDisplayModeRef mode = session->videoMode())
        setDimensions({int32_t(mode->width()), int32_t(mode->height())});
    if (!m_inputUniqueID.isEmpty()) {
        // The item's own session is preferred for the lookup, although the picture size above
        // comes from the session passed in. If the lookup gives null the item is unlinked but
        // keeps its ID.
        QLNVantrelSession* own = this->session() ? this->session() : session;
        setInput(own->inputEngineWithDeviceUniqueID(m_inputUniqueID));
    }
}

void VantrelPlaylistItem::setInput(::QLNVantrelInputEngine* engine)
{
    if (engine == m_input.data())
        return;
    // Taken before the assignment, because both notifications below report the previous state:
    // going from no input to one announces an old isLinkedToClip of false.
    const QVariant old = QVariant::fromValue(static_cast<QObject*>(m_input.data()));
    m_input = engine;
    didChangeValueForKey(QStringLiteral("input"), old);
    didChangeValueForKey(QStringLiteral("isLinkedToClip"), QVariant(old.value<QObject*>() != nullptr));
    // An empty stretch is invalid (1), any other valid (2). Points that both map to 4.0 s in the
    // file give 1; 4.0 s and 9.5 s give 2. Exact comparison works because both values come from
    // the same conversion.
    setValidationStatus(outpointInSeconds() == inPointInSeconds() ? 1 : 2);
    // A null engine leaves the ID in place, so that the item can be linked again later.
    if (engine)
        setInputUniqueID(engine->inputUniqueID());
}

// Changes the text only and leaves the pointer alone; use setInput to change the link.
void VantrelPlaylistItem::setInputUniqueID(const QString& uniqueID)
{
    if (m_inputUniqueID == uniqueID)
        return;
    const QVariant old = m_inputUniqueID;
    m_inputUniqueID = uniqueID;
    didChangeValueForKey(kInputUniqueID, old);
}

void VantrelPlaylistItem::setInPointTimeStamp(double seconds)
{
    // An unchanged value is not announced, so observers see real changes only. The validation
    // status is not worked out here but in setInput.
    if (m_inPointTimeStamp == seconds)
        return;
    const QVariant old = m_inPointTimeStamp;
    m_inPointTimeStamp = seconds;
    didChangeValueForKey(kInPointTimeStamp, old);
}

void VantrelPlaylistItem::setOutPointTimeStamp(double seconds)
{
    if (m_outPointTimeStamp == seconds)
        return;
    const QVariant old = m_outPointTimeStamp;
    m_outPointTimeStamp = seconds;
    didChangeValueForKey(kOutPointTimeStamp, old);
}

void VantrelPlaylistItem::setInPointSMPTETime(std::optional<QLNTimeValue> timecode)
{
    ::PlaylistItem::setInPointSMPTETime(std::move(timecode));
    // Announced even when the timecode is the same, and with an empty old value: observers learn
    // that it was set, not what it was before.
    didChangeValueForKey(kInPointSMPTETime, QVariant());
}

void VantrelPlaylistItem::setOutPointSMPTETime(std::optional<QLNTimeValue> timecode)
{
    ::PlaylistItem::setOutPointSMPTETime(std::move(timecode));
    didChangeValueForKey(kOutPointSMPTETime, QVariant());
}

QSet<QString> VantrelPlaylistItem::editableJSONKeys()
{
    // The same three keys are checked in validateJSONDictionary and applied in
    // updateWithJSONDictionary; a new one has to be added in all three places.
    return {kBrowserItemUniqueID, kInputUniqueIDJSON, kPlaybackRate};
}

bool VantrelPlaylistItem::validateJSONDictionary(const QVariantMap& json, Error* error) const
{
    if (!PlaylistItem::validateJSONDictionary(json, error))
        return false;
    bool ok = true;
    // Records a failure without returning, so the remaining keys are still checked.
    const auto fail = [&](const char* text) {
        ok = false;
        setError(error, apiError(QString::fromUtf8(text)));
    };
    QLNVantrelSession* s = session();
    if (json.contains(kBrowserItemUniqueID)) {
        const QVariant v = json.value(kBrowserItemUniqueID);
        ::ClipMarkersDocument* document = s ? s->clipsAndMarkersDocument() : nullptr;
        if (v.typeId() != QMetaType::QString || !document || !document->entryWithUniqueID(v.toString()))
            fail("Invalid 'browser_item_unique_id' value");
    } else if (!isLinkedToClip()) {
        // An item already linked may leave the clip out, for example to change just its rate; an
        // unlinked one has to name a clip.
        fail("Missing 'browser_item_unique_id' value");
    }
    if (json.contains(kInputUniqueIDJSON)) {
        const QVariant v = json.value(kInputUniqueIDJSON);
        if (v.typeId() != QMetaType::QString || !s || !s->inputEngineWithDeviceUniqueID(v.toString()))
            fail("Invalid 'input_unique_id' value'");
    }
    if (json.contains(kPlaybackRate)) {
        // A percentage below 100. Zero or below would stop or reverse the clip and make its
        // playback duration a division by zero: refused.
        const QVariant v = json.value(kPlaybackRate);
        // Truncation lets 99.9 through as 99 and refuses 100. Writing !(x > 0) instead of x <= 0
        // also refuses NaN, for which both comparisons are false.
        if (!playlistvalues::isNumber(v) || !(v.toDouble() > 0) || std::trunc(v.toDouble()) > 99)
            fail("Invalid 'playback_rate' value");
    }
    return ok;
}

bool VantrelPlaylistItem::updateWithJSONDictionary(const QVariantMap& json, bool validate, Error* error)
{
    if (!runBaseUpdate(json, validate, error))
        return false;
    QLNVantrelSession* s = session();
    // The clip is applied before the input, because updateWithClip links the clip's own input. An
    // 'input_unique_id' in the same request must come later to win over it.
    if (json.contains(kBrowserItemUniqueID)) {
        ::ClipMarkersDocument* document = s ? s->clipsAndMarkersDocument() : nullptr;
        if (::ClipMarkerInfo* clip =
                document ? document->entryWithUniqueID(json.value(kBrowserItemUniqueID).toString()) : nullptr)
            updateWithClip(*clip);
    }
    if (json.contains(kInputUniqueIDJSON) && s)
        setInput(s->inputEngineWithDeviceUniqueID(json.value(kInputUniqueIDJSON).toString()));
    if (const QVariant v = json.value(kPlaybackRate); playlistvalues::isNumber(v))
        setDefinedRate(definedRateAsHundredthWithPercentage(v.toDouble()));
    return true;
}

QVariantMap VantrelPlaylistItem::JSONDictionary() const
{
    QVariantMap d = PlaylistItem::JSONDictionary();
    if (!m_inputUniqueID.isNull())
        d.insert(kInputUniqueIDJSON, m_inputUniqueID);
    // Session time stamps, not seconds into the file. They are reported here but are not among the
    // editable keys.
    d.insert(QStringLiteral("in_point"), m_inPointTimeStamp);
    d.insert(QStringLiteral("out_point"), m_outPointTimeStamp);
    d.insert(kPlaybackRate, definedRate());
    return d;
}

} // namespace engines
