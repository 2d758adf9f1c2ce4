// Settings, the session by kind, the session's reports, states and descriptions.
#include "playout/queue/QLNMediaQueuePlayerItem.h"

#include <QFileInfo>
#include <cmath>
#include <limits>

#include "core/log/QLNLogController.h"
#include "media/ffmpeg/QLNFFmpegMovieAssetReader.h"
#include "media/live/QLNLiveSourceController.h"
#include "media/readers/QLNAudioAssetReader.h"
#include "media/readers/QLNImageAssetReader.h"
#include "media/readers/QLNLiveAssetReader.h"
#include "media/readers/QLNReplayClipAssetReader.h"
#include "media/sessions/QLNDecompressionSession.h"
#include "media/sessions/QLNLiveInputSession.h"
#include "media/sessions/QLNReplayClipSession.h"
#include "platform/foundation/Dispatch.h"
#include "playout/engine/QLNEngineBase.h"
#include "playout/queue/QLNPlayoutItemDictionary.h"
#include "playout/queue/QLNPlayoutItemKeys.h"
#include "playout/queue/QLNQueuePlayer.h"
#include "playout/queue/QLNQueuePlayerItemDelegate.h"

namespace key = QLNPlayoutItemKey;
namespace dict = QLNPlayoutItemDictionary;

namespace
{
// One display layer is shared by all items of the process, so it has its own lock rather than an
// item's m_itemLock.
std::mutex g_displayLayerLock;
std::shared_ptr<SampleBufferDisplayLayer> g_displayLayer;
} // namespace

QLNMediaQueuePlayerItem::QLNMediaQueuePlayerItem() = default;

QLNMediaQueuePlayerItem::~QLNMediaQueuePlayerItem()
{
    // The session is moved out under the lock and handled after it is released, so m_session is
    // already empty while the teardown goes on.
    std::shared_ptr<QLNSessionBase> session;
    {
        std::lock_guard lock(m_itemLock);
        session = std::move(m_session);
    }
    if (!session)
        return;
    // createSession hands the session a plain pointer to this item as its delegate. That pointer
    // has to be cleared before the destructor returns, because the session lives on until the
    // background block has run. The block's copy of the shared pointer keeps it alive that long.
    session->setDelegate(nullptr);
    // Decoders and readers take time to close: off the player's queue.
    dispatch::global(dispatch::Priority::Background)->async([session] { session->discard(); });
}

void QLNMediaQueuePlayerItem::setAVSampleBufferDisplayLayer(std::shared_ptr<SampleBufferDisplayLayer> layer)
{
    std::lock_guard lock(g_displayLayerLock);
    g_displayLayer = std::move(layer);
}

std::shared_ptr<SampleBufferDisplayLayer> QLNMediaQueuePlayerItem::AVSampleBufferDisplayLayer()
{
    // The caller gets its own reference, so the layer it holds stays alive even if another one is
    // set right after. The result is null until a layer has been set.
    std::lock_guard lock(g_displayLayerLock);
    return g_displayLayer;
}

// Numbers outside 0 to 5 give a fallback text, so a log line can be built from whatever value
// comes in.
QString QLNMediaQueuePlayerItem::stringFromQueuePlayerItemState(int64_t state)
{
    switch (state) {
    case 0:
        return QStringLiteral("Not Initialized");
    case 1:
        return QStringLiteral("Initialized");
    case 2:
        return QStringLiteral("Reading");
    case 3:
        return QStringLiteral("Finished reading");
    case 4:
        return QStringLiteral("Finished decoding");
    case 5:
        return QStringLiteral("Finished");
    default:
        return QStringLiteral("Missing state string");
    }
}

// Maps FFmpeg's AVFieldOrder number to the item's own dominance value, and optionally to a
// readable text.
int64_t QLNMediaQueuePlayerItem::fieldDominanceFromAVFieldOrder(int64_t fieldOrder, QString* outString)
{
    struct Row {
        const char* text;
        int64_t dominance;
    };
    // The position of a row is the field order number itself, so rows can't be sorted or inserted
    // freely: 1 picks "Progressive", 3 picks the row that gives BottomFirst.
    static constexpr Row rows[] = {
        {"/!\\ Unknown field order", QLNMediaItemFieldDominanceUnknown},
        {"Progressive", QLNMediaItemFieldDominanceProgressive},
        {"Top coded_first, top displayed first", QLNMediaItemFieldDominanceTopFirst},
        {"Bottom coded first, bottom displayed first", QLNMediaItemFieldDominanceBottomFirst},
        {"Top coded first, bottom displayed first", QLNMediaItemFieldDominanceTopFirst},
        {"Bottom coded first, top displayed first", QLNMediaItemFieldDominanceBottomFirst},
    };
    // Keeps the index inside the table of six rows. An out-of-range number gives the same
    // dominance as 0, but an empty text, which lets a caller tell the two apart.
    if (fieldOrder < 0 || fieldOrder > 5) {
        if (outString)
            *outString = QString();
        return QLNMediaItemFieldDominanceUnknown;
    }
    if (outString)
        *outString = QString::fromLatin1(rows[fieldOrder].text);
    return rows[fieldOrder].dominance;
}

void QLNMediaQueuePlayerItem::logMessage(const QString& text, int64_t level, bool show) const
{
    QLNLogController::sharedLogController().logMessage(text, level, show);
}

// --- settings ---

void QLNMediaQueuePlayerItem::applySettingsFromDictionary(const QVariantMap& dictionary)
{
    // The checks run in order and the first failure is the one logged. On failure nothing of the
    // dictionary is applied, so the item keeps the settings it had. The metal device is required
    // only when the Metal path is on.
    QString error;
    if (!delegate())
        error = QStringLiteral("delegate can't be nil");
    else if (metalAPIEnabled() && !metalDevice())
        error = QStringLiteral("metal device can't be nil");
    else if (!outputDisplayMode())
        error = QStringLiteral("invalid output displayMode");
    if (!error.isEmpty()) {
        logMessage(QStringLiteral("Apply setting ignored. Error: %1").arg(error), 0, false);
        return;
    }
    applyItemSettings(dictionary);
}

// The order matters here: URL and type choose the session, the session must be stored before the
// helpers below fetch it, and the start transition comes last because it copies values set along
// the way. A key missing from the dictionary mostly leaves the present value alone.
void QLNMediaQueuePlayerItem::applyItemSettings(const QVariantMap& dictionary)
{
    QLNQueuePlayerItem::applySettingsFromDictionary(dictionary);

    if (auto v = dict::boolValue(dictionary, key::itemAllowSmartResize))
        setAllowDeinterlace(*v);
    if (auto v = dict::boolValue(dictionary, key::itemIgnoreOutputFrameRate))
        m_ignoreOutputFrameRate.store(*v);
    if (auto v = dict::boolValue(dictionary, key::itemDequeueOneFrameRequestedKey))
        m_dequeueOneFrameRequested.store(*v);
    if (auto v = dict::boolValue(dictionary, key::itemReverseFieldOrder))
        setExplicitFieldInversion(*v);

    // Must come before createSession, which reads URL() and puts the display name into the
    // session's description. setURL also supplies that name when there is none yet.
    if (auto url = dict::urlValue(dictionary, key::itemURL))
        setURL(*url);
    // These flags can only switch a live type on; false or a missing key leaves the type as it
    // was. If both are true, live input wins because it is set last.
    if (dict::boolValue(dictionary, key::itemIsLiveEvent).value_or(false))
        setType(QLNMediaItemTypeLiveEvent);
    if (dict::boolValue(dictionary, key::itemIsLiveInput).value_or(false))
        setType(QLNMediaItemTypeLiveInput);

    std::shared_ptr<QLNSessionBase> session = createSession(dictionary);
    // Stored even when null, so a failed creation also drops the session of earlier settings. The
    // item then isn't marked valid here and the remaining settings are skipped.
    setDecompressionSession(session);
    if (!session)
        return;
    setIsValid(true);

    session->setMetalAPIEnabled(metalAPIEnabled());
    // The two output paths exclude each other: the session is asked for global IOSurfaces exactly
    // when Metal is off.
    session->setShouldProduceGlobalIOSurface(!metalAPIEnabled());
    session->setOutputDisplayMode(outputDisplayMode());
    // Without the key the session gets an empty list, which is passed on rather than skipped.
    session->setAudioMixerCrossPoints(
        dict::arrayValue(dictionary, key::itemAudioMixerCrosspoints).value_or(QVariantList()));
    // toLocalFile gives an empty path for a URL that isn't a local file.
    if (auto subtitles = dict::urlValue(dictionary, key::itemSidecarSubtitleFileURL))
        session->setSubtitleFilePath(subtitles->toLocalFile());
    if (auto volume = dict::doubleValue(dictionary, key::itemOutputVolume))
        session->setOutputVolume(*volume);
    const AudioStreamBasicDescription asbd = outputAudioStreamBasicDescription();
    // Zero channels means that no output format has been set on the item, and the session then
    // keeps its own.
    if (asbd.mChannelsPerFrame != 0)
        session->setOutputAudioStreamBasicDescription(asbd);
    session->setDisplayName(displayName());
    if (auto readAhead = dict::doubleValue(dictionary, key::itemReadAheadBuffer)) {
        // Whole seconds only: 2.7 becomes 2. The item keeps a copy next to the session's, which
        // readAheadBufferInSeconds() falls back to when there is no session.
        const double whole = std::trunc(*readAhead);
        session->setReadAheadBufferInSeconds(whole);
        setReadAheadBufferInSeconds(whole);
    }

    // The output's frame duration; the mixer always gives both keys.
    MediaTime frameDuration = MediaTime{0, 1, kCMTimeFlags_Valid, 0};
    // With 30000 and 1001 a frame lasts 1001/30000 s. The value is read only if the time scale is
    // there, and the reader is told only when both are. Otherwise the value stays 0, which
    // applyDuration takes as an unknown frame length.
    if (auto scale = dict::integerValue<int32_t>(dictionary, key::itemTimeScale)) {
        frameDuration.timescale = *scale;
        if (auto value = dict::integerValue<int64_t>(dictionary, key::itemFrameDuration)) {
            frameDuration.value = *value;
            if (QLNAssetReader* reader = session->asset())
                reader->setFrameDuration(frameDuration);
        }
    }
    applyDuration(dictionary, frameDuration);

    if (auto mode = dict::integerValue<int32_t>(dictionary, key::itemResizeMode))
        setResizeMode(*mode);
    if (auto option = dict::integerValue<int32_t>(dictionary, key::itemResizeModeOption))
        setResizeModeOption(*option);
    if (auto logo = dict::urlValue(dictionary, key::itemStaticOverlayLogoURL))
        setStaticOverlayLogoURL(*logo);

    // Last, because the transition is built with the session's audio format and the resize mode
    // set above.
    createStartTransition(dictionary);
}

// Turns the wanted length in seconds into a whole number of output frames. A negative length means
// endless. The session is used without a check, so it must exist; applyItemSettings returns
// earlier when it doesn't.
void QLNMediaQueuePlayerItem::applyDuration(const QVariantMap& dictionary, const MediaTime& frameDuration)
{
    std::shared_ptr<QLNSessionBase> session = decompressionSession();
    std::optional<double> seconds = dict::doubleValue(dictionary, key::itemDuration);
    // A still image has no length of its own, so its out point is taken as the length, and the
    // default if that is missing too. Other media without a duration key keep the length the
    // session finds.
    if (!seconds && (session->isStillImage() || type() == QLNMediaItemTypeStillImage))
        seconds = dict::doubleValue(dictionary, key::itemOutPoint).value_or(kDefaultStillDurationSeconds);
    if (!seconds || !std::isfinite(*seconds))
        return;
    // The time scale is raised to at least 1, so that the endless time is well formed even if the
    // dictionary gave 0 or a negative scale.
    const MediaTime endless = MediaTime::make(kEndlessDurationFrames, std::max(frameDuration.timescale, 1));
    // Tested before the frame duration, so an endless item works even when the frame duration keys
    // are missing.
    if (*seconds < 0) {
        session->setDuration(endless);
        return;
    }
    // Without a usable frame length the seconds can't be counted in frames, and a value of 0 would
    // be divided by below. The session's duration is left alone.
    if (frameDuration.value <= 0 || frameDuration.timescale <= 0)
        return;
    // A partial last frame is dropped. For 10 s at 1001/30000: 10 * 30000 / 1001 = 299.7, so 299
    // frames, which is 299299/30000 or about 9.977 s.
    const double frames =
        std::floor(*seconds * double(frameDuration.timescale) / double(frameDuration.value));
    // A count beyond 32 bits would wrap to a short or negative duration: play it as endless.
    if (frames > double(std::numeric_limits<int32_t>::max())) {
        session->setDuration(endless);
        return;
    }
    session->setDuration(multiply(frameDuration, int32_t(frames)));
}

void QLNMediaQueuePlayerItem::createStartTransition(const QVariantMap& dictionary)
{
    // A dictionary without a transition leaves the present start transition in place.
    auto transitionDictionary = dict::dictionaryValue(dictionary, key::itemStartTransition);
    if (!transitionDictionary)
        return;
    // The session's audio format is preferred over the item's, so the transition works with the
    // format the session really has.
    std::shared_ptr<QLNSessionBase> session = decompressionSession();
    QLNQueuePlayerItemRef transition = QLNQueuePlayer::transitionFromDictionary(
        *transitionDictionary, metalDevice(), outputDisplayMode(), outputBufferFormat(),
        session ? session->outputAudioStreamBasicDescription() : outputAudioStreamBasicDescription(),
        resizeMode(), delegate());
    // Set before the null check: a transition that couldn't be built clears the earlier one
    // instead of leaving it behind.
    setStartTransition(transition);
    if (!transition)
        return;
    // shared_from_this needs the item to be owned by a shared_ptr already, so settings holding a
    // transition can't be applied to an item on the stack or inside its constructor.
    transition->setPlayerItemAfterTransition(shared_from_this());
    transition->setItemBDictionary(itemDictionary());
    // The transition comes before the item, so the hold is handed over to it. The item's own flag
    // is cleared so that the hold isn't made a second time when the item follows.
    if (holdFirstFrame()) {
        transition->setHoldFirstFrame(true);
        setHoldFirstFrame(false);
    }
}

// Picks the session by kind: live input first, then live event, then replay clip, and a plain
// media URL for the rest. The session gets this item as a plain pointer, so whoever lets go of a
// session must clear its delegate. The caller has to accept null.
std::shared_ptr<QLNSessionBase> QLNMediaQueuePlayerItem::createSession(const QVariantMap& dictionary)
{
    QLNQueuePlayerItemDelegate* d = delegate();
    dispatch::QueuePtr queue = d ? d->playerItemDelegateDispatchQueue() : nullptr;
    const QString name = displayName();

    if (type() == QLNMediaItemTypeLiveInput) {
        QLNLiveSourceRef source;
        // The same key may hold the source object itself or its name. The object is tried first,
        // and the name is looked up in the shared controller. With neither, the source stays empty
        // and is passed to create() like that.
        if (auto object = dict::objectValue<QLNLiveSourceRef>(dictionary, key::itemLiveSource))
            source = *object;
        else if (auto sourceName = dict::stringValue(dictionary, key::itemLiveSource))
            source = QLNLiveSourceController::sharedLiveSourceController().sourceWithName(*sourceName);
        std::shared_ptr<QLNLiveInputSession> live = QLNLiveInputSession::create(source, this, queue);
        if (!live) {
            logMessage(QStringLiteral("Error: no live source for item %1").arg(descriptionForLogs()), 0,
                       false);
            return nullptr;
        }
        live->setSourceDescription(QStringLiteral("Output - Live '%1'").arg(name));
        live->setWaitForActionCompletionCallback(
            dict::boolValue(dictionary, key::itemWaitForActionCompletionCallBack).value_or(false));
        // Copies the end behaviour as it stands now; setEndBehaviour passes on later changes.
        live->setPlayForever(endBehaviour() == QLNClipEndBehaviourHold);
        return live;
    }
    if (type() == QLNMediaItemTypeLiveEvent)
        return QLNDecompressionSession::createWithLiveEvent(this, queue,
                                                            QStringLiteral("Output - Live '%1'").arg(name));

    const dict::ReplayClipSettings clip = dict::replayClipSettings(dictionary);
    if (clip.isReplayClip) {
        // The dictionary's URL goes first, with the item's stored one as the fallback.
        const QUrl url = dict::urlValue(dictionary, key::itemURL).value_or(URL());
        // Missing in and out points are passed as -1, which a real position of 0 can't be mistaken
        // for. The frame size is clamped at 0 before the cast to unsigned, since -1 would turn
        // into 18446744073709551615.
        return QLNReplayClipSession::create(
            url, QStringLiteral("Output - Replay Clip '%1'").arg(name), clip.playbackRate,
            dict::doubleValue(dictionary, key::itemInPoint).value_or(-1.0),
            dict::doubleValue(dictionary, key::itemOutPoint).value_or(-1.0), clip.headerSize,
            clip.bytesPerSecond, uint64_t(std::max<int64_t>(clip.maxFrameSize, 0)), this, queue);
    }
    // The item's type may still be unset or wrong here. decompressionSessionDidInitialize corrects
    // it once the reader is known.
    return QLNDecompressionSession::createWithMediaURL(URL(), QStringLiteral("Output - Clip '%1'").arg(name),
                                                       this, queue);
}

bool QLNMediaQueuePlayerItem::updateWithAttributes(const QVariantMap& attributes, QString* errorString)
{
    // The attributes handled here are removed from a copy, and what is left goes to the base
    // class. They are removed even if the value can't be read or there is no session, so the base
    // class doesn't see them in either case.
    QVariantMap rest = attributes;
    std::shared_ptr<QLNSessionBase> session = decompressionSession();
    if (rest.contains(key::itemStaticOverlayLogoURL)) {
        const QVariant v = rest.take(key::itemStaticOverlayLogoURL);
        // A null value removes the logo, while a value that isn't a usable URL leaves the present
        // logo. The value was taken out of the map, so it is wrapped in a small one for the usual
        // conversion.
        if (v.isNull())
            setStaticOverlayLogoURL(QUrl());
        else if (auto url =
                     dict::urlValue({{key::itemStaticOverlayLogoURL, v}}, key::itemStaticOverlayLogoURL))
            setStaticOverlayLogoURL(*url);
    }
    if (rest.contains(key::itemOutPoint)) {
        auto out = dict::doubleValue(rest, key::itemOutPoint);
        rest.remove(key::itemOutPoint);
        if (out && session) {
            session->updateOutPoint(*out);
            // The duration is read back from the session rather than worked out from the out
            // point, so the item shows what the session made of the request.
            setPlaybackDuration(session->playbackDuration().seconds());
        }
    }
    // Handled after the out point, so when both are given the duration is applied to the session
    // last.
    if (rest.contains(key::itemDuration)) {
        auto duration = dict::doubleValue(rest, key::itemDuration);
        rest.remove(key::itemDuration);
        if (duration && session) {
            session->updatePlaybackDuration(*duration);
            setPlaybackDuration(session->playbackDuration().seconds());
        }
    }
    if (rest.contains(key::itemWaitForActionCompletionCallBack)) {
        auto wait = dict::doubleValue(rest, key::itemWaitForActionCompletionCallBack);
        rest.remove(key::itemWaitForActionCompletionCallBack);
        if (auto* live = dynamic_cast<QLNLiveInputSession*>(session.get()); live && wait)
            live->setWaitForActionCompletionCallback(false);
    }
    // Emptied first, so a text left from an earlier call isn't taken for an error of this one.
    if (errorString)
        *errorString = QString();
    return QLNQueuePlayerItem::updateWithAttributes(rest, errorString);
}

void QLNMediaQueuePlayerItem::setEndBehaviour(int32_t behaviour)
{
    QLNQueuePlayerItem::setEndBehaviour(behaviour);
    if (type() != QLNMediaItemTypeLiveInput)
        return;
    // Keeps a running live session in step. If there is no session yet, createSession reads the
    // stored behaviour later.
    if (auto* live = dynamic_cast<QLNLiveInputSession*>(decompressionSession().get()))
        live->setPlayForever(behaviour == QLNClipEndBehaviourHold);
}

// The requested state only climbs: after a request for 2, a request for 1 is ignored. The
// comparison is unsigned, so a negative number ranks above the non-negative ones.
void QLNMediaQueuePlayerItem::setRequestedItemState(int32_t state)
{
    if (uint32_t(state) > uint32_t(requestedItemState()))
        QLNQueuePlayerItem::setRequestedItemState(state);
}

// --- identity ---

QString QLNMediaQueuePlayerItem::queuePlayerTypeString() const
{
    return QStringLiteral("Player Item");
}

QString QLNMediaQueuePlayerItem::descriptionForLogs() const
{
    const QString name = displayName();
    QString text;
    if (type() == QLNMediaItemTypeLiveInput) {
        auto* live = dynamic_cast<QLNLiveInputSession*>(decompressionSession().get());
        text = QStringLiteral("'%1' (Live Input '%2' - UID: '%3')")
                   .arg(name, live ? live->liveSourceName() : QString(), playlistItemUniqueID());
    } else {
        // Both values go into one arg() call, which fills the places in a single pass. A name that
        // itself contains "%2" therefore stays as it is. The parts below are appended for the same
        // reason.
        text = QStringLiteral("'%1' (UID: '%2')").arg(name, playlistItemUniqueID());
    }
    if (auto id = itemDictionaryString(key::itemVirtualSourceUniqueID))
        text += QStringLiteral(" - VS Source ID: \"%1\"").arg(*id);
    if (auto vsName = itemDictionaryString(key::itemVirtualSourceDisplayName))
        text += QStringLiteral(" - VS Description: \"%1\"").arg(*vsName);
    return text;
}

QString QLNMediaQueuePlayerItem::logDescription() const
{
    return QStringLiteral("Name: %1 UID:%2").arg(displayName(), playlistItemUniqueID());
}

// Unknown order counts as not interlaced, just like progressive.
bool QLNMediaQueuePlayerItem::isInterlaced() const
{
    const int64_t f = fieldOrder();
    return f == QLNMediaItemFieldDominanceBottomFirst || f == QLNMediaItemFieldDominanceTopFirst;
}

bool QLNMediaQueuePlayerItem::playForever() const
{
    if (type() != QLNMediaItemTypeLiveInput)
        return false;
    auto* live = dynamic_cast<QLNLiveInputSession*>(decompressionSession().get());
    return live && live->playForever();
}

// Without a session the answer is false, so it can change once the session is there.
bool QLNMediaQueuePlayerItem::hasVideo() const
{
    std::shared_ptr<QLNSessionBase> s = decompressionSession();
    return s && (s->content() == QLNSessionBase::kContentVideoWithAudio ||
                 s->content() == QLNSessionBase::kContentVideoWithoutAudio);
}

bool QLNMediaQueuePlayerItem::isValid() const
{
    return QLNQueuePlayerItem::isValid();
}

QUrl QLNMediaQueuePlayerItem::URL() const
{
    std::lock_guard lock(m_itemLock);
    return m_URL;
}

void QLNMediaQueuePlayerItem::setURL(const QUrl& url)
{
    {
        std::lock_guard lock(m_itemLock);
        m_URL = url;
    }
    // Done after the lock is released. For /clips/intro.mov the name becomes "intro.mov". A name
    // already present is kept, even one that came from an earlier URL.
    if (displayName().isEmpty())
        setDisplayName(QFileInfo(url.path()).fileName());
}

// Returns a shared reference, so the session can't be destroyed under a caller while another
// thread replaces it. Methods that use it several times should fetch it once and keep it, as two
// calls may give different sessions.
std::shared_ptr<QLNSessionBase> QLNMediaQueuePlayerItem::decompressionSession() const
{
    std::lock_guard lock(m_itemLock);
    return m_session;
}

void QLNMediaQueuePlayerItem::setDecompressionSession(std::shared_ptr<QLNSessionBase> session)
{
    {
        std::lock_guard lock(m_itemLock);
        // After the swap the parameter holds the old session, which is then dealt with outside the
        // lock. Setting the same session again must not cut off its reports, hence the comparison
        // below.
        std::swap(m_session, session);
    }
    // The session replaced may outlive the item on its own queues: it must report to it no more.
    if (session && session != decompressionSession())
        session->setDelegate(nullptr);
}

double QLNMediaQueuePlayerItem::readAheadBufferInSeconds() const
{
    if (std::shared_ptr<QLNSessionBase> s = decompressionSession())
        return s->readAheadBufferInSeconds();
    // Relaxed order is enough for a single number that no other data depends on.
    return m_readAheadBufferInSeconds.load(std::memory_order_relaxed);
}

double QLNMediaQueuePlayerItem::currentReadAheadDurationInSeconds()
{
    std::shared_ptr<QLNSessionBase> s = decompressionSession();
    return s ? s->currentReadAheadInSeconds() : 0.0;
}

void QLNMediaQueuePlayerItem::setAllowedReadAheadDurationInSeconds(double seconds)
{
    QLNQueuePlayerItem::setAllowedReadAheadDurationInSeconds(seconds);
    std::shared_ptr<QLNSessionBase> s = decompressionSession();
    if (!s)
        return;
    // The session wants a share of its buffer, not seconds: 2 s allowed out of 8 s gives 0.25. An
    // empty buffer is skipped, as it would mean dividing by zero. The result isn't limited to 1
    // here.
    const double total = s->readAheadBufferInSeconds();
    if (total > 0)
        s->setAllowedBufferPercentage(seconds / total);
}

QLNQueuePlayerItemRef QLNMediaQueuePlayerItem::startTransition() const
{
    std::lock_guard lock(m_itemLock);
    return m_startTransition;
}

void QLNMediaQueuePlayerItem::setStartTransition(QLNQueuePlayerItemRef transition)
{
    std::lock_guard lock(m_itemLock);
    // The swap leaves the old transition in the parameter, which outlives the lock guard. If this
    // was its last reference, its destructor runs with the lock already released.
    std::swap(m_startTransition, transition);
}

QUrl QLNMediaQueuePlayerItem::staticOverlayLogoURL() const
{
    std::lock_guard lock(m_itemLock);
    return m_staticOverlayLogoURL;
}

void QLNMediaQueuePlayerItem::setStaticOverlayLogoURL(const QUrl& url)
{
    std::lock_guard lock(m_itemLock);
    m_staticOverlayLogoURL = url;
}

// --- session reports ---

void QLNMediaQueuePlayerItem::decompressionSessionDidInitialize(QLNSessionBase* raw)
{
    // A session that has been replaced may still have a report under way; comparing it with the
    // current one drops that report. The other reports below do the same.
    std::shared_ptr<QLNSessionBase> session = decompressionSession();
    if (!session || session.get() != raw)
        return;
    // An unusable session ends the item at once. The item state isn't raised to Initialized and no
    // reading is started from here.
    if (!session->isValid() || session->content() == QLNSessionBase::kContentNone) {
        setIsValid(false);
        setInvalidReason(session->validationErrorReasonString());
        setIsFinished(true);
        return;
    }

    // The type guessed from the settings is replaced by what was really opened. The live session
    // is tested first, whatever its reader is. An unfamiliar reader counts as live input, and no
    // reader at all leaves the type unchanged.
    QLNAssetReader* reader = session->asset();
    if (dynamic_cast<QLNLiveInputSession*>(session.get()))
        setType(QLNMediaItemTypeLiveInput);
    else if (auto* movie = dynamic_cast<QLNFFmpegMovieAssetReader*>(reader))
        setType(movie->isLiveStream() ? QLNMediaItemTypeLiveStream : QLNMediaItemTypeMovie);
    else if (dynamic_cast<QLNReplayClipAssetReader*>(reader))
        setType(QLNMediaItemTypeMovie);
    else if (dynamic_cast<QLNImageAssetReader*>(reader))
        setType(QLNMediaItemTypeStillImage);
    else if (dynamic_cast<QLNLiveAssetReader*>(reader))
        setType(QLNMediaItemTypeLiveEvent);
    else if (dynamic_cast<QLNAudioAssetReader*>(reader))
        setType(QLNMediaItemTypeAudioOnly);
    else if (reader)
        setType(QLNMediaItemTypeLiveInput);

    const QLNDisplayModeRef mode = outputDisplayMode();
    const QSizeF outputSize = mode ? QSizeF(mode->width(), mode->height()) : QSizeF();
    // Sound alone has no picture size, so the output's size stands in for it.
    if (type() == QLNMediaItemTypeAudioOnly) {
        setVideoFrameSize(outputSize);
        session->setDecompressSize(outputSize);
    } else if (metalAPIEnabled()) {
        setVideoFrameSize(session->decodedFrameSize());
    } else {
        setVideoFrameSize(session->decodedFrameSize());
        session->setDecompressSize(overridenDecompressionSize());
        session->setOutputFrameDimensions(outputSize);
    }

    // Must be set before the inversion test below, because isInterlaced() reads it back.
    setFieldOrder(session->fieldOrder());
    const MediaTime natural = session->naturalFrameDuration();
    // The rate is the frame duration turned upside down: 1001/30000 s per frame gives 30000/1001,
    // about 29.97 frames per second. A zero or non-numeric duration is left out.
    if (natural.isNumeric() && natural.value > 0)
        setNaturalPlaybackRate(MediaTime::make(natural.timescale, int32_t(natural.value)));
    // Inversion needs interlaced fields on both sides and a different order: a top-first clip on a
    // bottom-first output gives true, a progressive clip or output gives false. A missing mode
    // also gives false.
    m_shouldInvertFieldsOrder.store(isInterlaced() && mode && mode->interlaced() &&
                                    int64_t(mode->fieldDominance()) != fieldOrder());
    setPlaybackDuration(session->playbackDuration().seconds());

    uint32_t bufferFormat = outputBufferFormat();
    if (metalAPIEnabled() && reader) {
        const FormatDescriptionRef video = reader->videoFormatDescription();
        // The code ap4h is ProRes 4444, which can carry alpha, and BGRA has a channel to keep it.
        if (reader->assetType() == 8 || (video && video->mediaSubType() == fourCC("ap4h")))
            bufferFormat = fourCC("BGRA");
    }
    if (bufferFormat)
        session->setBufferFormat(bufferFormat);

    // The points come from the stored dictionary and are set only now that the session is
    // initialized. A missing key leaves the session's own point.
    const QVariantMap d = itemDictionary();
    if (auto in = dict::doubleValue(d, key::itemInPoint))
        session->setInPointInSeconds(*in);
    if (auto out = dict::doubleValue(d, key::itemOutPoint))
        session->setOutPointInSeconds(*out);
    if (auto start = dict::doubleValue(d, key::itemStartPosition))
        session->setStartPositionInSeconds(*start);
    // Read again, since the in and out points may have shortened what is played.
    setPlaybackDuration(session->playbackDuration().seconds());
    setElapsedTime(session->elapsedTime());
    setRemainingTime(session->remainingTime());

    updateDesiredPlaybackRate();

    if (auto p = dict::doubleValue(d, key::itemPreviousItemMixPoint)) {
        setPreviousItemMixPointFromInPoint(*p);
        setHasPreviousItemMixPoint(true);
    }
    if (auto n = dict::doubleValue(d, key::itemNextItemMixPoint)) {
        setNextItemMixPointFromInPoint(*n);
        setHasNextItemMixPoint(true);
    }

    // The state must be raised before startReading is called, which gives up while the item isn't
    // initialized. The test below picks up a request to read that came in too early.
    setItemState(QLNQueuePlayerItemStateInitialized);
    computeContentRect();
    if (requestedItemState() >= QLNQueuePlayerItemStateReading)
        startReading();
}

void QLNMediaQueuePlayerItem::decompressionSessionIsReadyForPlayback(QLNSessionBase* raw)
{
    std::shared_ptr<QLNSessionBase> session = decompressionSession();
    if (!session || session.get() != raw)
        return;
    markAsReadyForPlayback();
    // A session can be ready and already at its end, and the item must then finish too.
    if (session->isFinishedPlaying())
        setIsFinished(true);
    // A scrub or a single requested frame needs its picture shown even if playback isn't running.
    // The scrub request is used up here; the single-frame flag is left set.
    if (m_scrubRequested.load() || dequeueOneFrameRequested()) {
        m_scrubRequested.store(false);
        setShouldForceTextureUpdate(true);
    }
}

void QLNMediaQueuePlayerItem::decompressionSessionDidReadAllFrames(QLNSessionBase* raw)
{
    if (decompressionSession().get() == raw)
        setItemState(QLNQueuePlayerItemStateFinishedReading);
}

void QLNMediaQueuePlayerItem::decompressionSessionDidDecompressAllFrames(QLNSessionBase* raw)
{
    if (decompressionSession().get() == raw)
        setItemState(QLNQueuePlayerItemStateFinishedDecoding);
}

void QLNMediaQueuePlayerItem::decompressionSessionDidBecomeInvalid(QLNSessionBase* raw)
{
    // The item only passes the news on and leaves its own state and validity untouched. What
    // follows is up to the delegate.
    if (decompressionSession().get() != raw)
        return;
    if (QLNQueuePlayerItemDelegate* d = delegate())
        d->queuePlayerItemBecameInvalid(this);
}

void QLNMediaQueuePlayerItem::liveSessionDidNotReceiveAnyFramesSince(QLNSessionBase* raw, double seconds)
{
    if (decompressionSession().get() != raw)
        return;
    if (QLNQueuePlayerItemDelegate* d = delegate())
        d->liveSessionDidNotReceiveAnyFramesSince(dynamic_cast<QLNLiveInputSession*>(raw), seconds, this);
}

// --- reading ---

void QLNMediaQueuePlayerItem::startReading()
{
    // Calling again once reading has begun, or after it has finished, does nothing.
    if (itemState() >= QLNQueuePlayerItemStateReading)
        return;
    // Recorded before the next test on purpose: if the session isn't initialized yet,
    // decompressionSessionDidInitialize finds the request and calls this method again.
    setRequestedItemState(QLNQueuePlayerItemStateReading);
    if (itemState() == QLNQueuePlayerItemStateNotInitialized)
        return;
    std::shared_ptr<QLNSessionBase> session = decompressionSession();
    if (!isValid() || !session) {
        logMessage(
            QStringLiteral("Error: Trying to start reading invalid clip '%1'").arg(descriptionForLogs()), 1,
            false);
        setIsFinished(true);
        return;
    }
    // The state moves to Reading only after buffering has started; a failure makes the item
    // invalid and finished, with the session's reason kept.
    if (session->startBuffering()) {
        setItemState(QLNQueuePlayerItemStateReading);
        return;
    }
    logMessage(QStringLiteral("Error: Failed to start Buffering item '%1' - URL: '%2'")
                   .arg(descriptionForLogs(), URL().toString()),
               0, false);
    setIsValid(false);
    setInvalidReason(session->validationErrorReasonString());
    setIsFinished(true);
}

void QLNMediaQueuePlayerItem::stopReadingAndDecodingFrames()
{
    logMessage(QStringLiteral("Canceling reading and decoding for item '%1' - URL: '%2'")
                   .arg(descriptionForLogs(), URL().toString()),
               2, false);
    // Marked as canceled before the session is stopped, so code that reacts to the stop already
    // finds the flag set.
    setIsCanceled(true);
    if (std::shared_ptr<QLNSessionBase> s = decompressionSession())
        s->stopBuffering();
}

void QLNMediaQueuePlayerItem::discard()
{
    // Only cuts off the session's reports. The session stays in m_session, and the destructor
    // closes it later.
    if (std::shared_ptr<QLNSessionBase> s = decompressionSession())
        s->setDelegate(nullptr);
}
