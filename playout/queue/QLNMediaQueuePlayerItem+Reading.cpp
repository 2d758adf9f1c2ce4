// Rates, the per-frame fetch with its audio, caption and timecode allowance, duplicated frames
// and scrubbing.
#include <cmath>

#include "media/sessions/QLNLiveInputSession.h"
#include "media/sessions/QLNSessionBase.h"
#include "playout/queue/QLNMediaQueuePlayerItem.h"
#include "playout/queue/QLNQueuePlayerItemDelegate.h"

namespace
{
// Standard rates in frames per second and the rational each snaps to.
struct StandardRate {
    // Nominal rate in decimal, used only for matching; the exact rate that gets stored is
    // value/timescale, so 29.97 stands for 30000/1001.
    double fps;
    int64_t value;
    int32_t timescale;
};
// The closest neighbours, 23.98 and 24, lie 0.02 apart, and a match needs a distance below 0.01,
// so a rate can match one entry at most and the order of the table does not matter.
constexpr StandardRate kStandardRates[] = {
    {23.98, 24000, 1001}, {24, 24000, 1000},      {25, 25000, 1000},    {29.97, 30000, 1001},
    {30, 30000, 1000},    {50, 50000, 1000},      {59.94, 60000, 1001}, {60, 60000, 1000},
    {100, 100000, 1000},  {119.88, 120000, 1001}, {120, 120000, 1000},
};

// A zero timescale gives 0 instead of a division by zero; 0 lies near no standard rate, so it is
// never snapped.
double fps(const MediaTime& rate)
{
    return rate.timescale ? double(rate.value) / double(rate.timescale) : 0.0;
}

// Playing (the queue player's status 2).
constexpr uint64_t kPlaybackStatusPlaying = 2;
} // namespace

MediaTime QLNMediaQueuePlayerItem::naturalPlaybackRate() const
{
    std::lock_guard lock(m_itemLock);
    return m_naturalPlaybackRate;
}

// Snaps to the exact rational of a standard rate within 0.01 fps. 2997/100 is 29.97 and becomes
// 30000/1001, and 24000/1001 (about 23.976) matches the 23.98 entry. A rate without a match is
// stored as given, with a warning in the log.
void QLNMediaQueuePlayerItem::setNaturalPlaybackRate(const MediaTime& rate)
{
    const double f = fps(rate);
    MediaTime stored = rate;
    bool snapped = false;
    for (const StandardRate& s : kStandardRates) {
        // The 1e-9 keeps a rate exactly 0.01 away (in decimal) outside despite binary rounding.
        if (std::fabs(f - s.fps) < 0.01 - 1e-9) {
            stored = MediaTime::make(s.value, s.timescale);
            snapped = true;
            break;
        }
    }
    if (!snapped)
        logMessage(QStringLiteral("Warning: File uses a weird frame rate: %1/%2 (%3)")
                       .arg(rate.value)
                       .arg(rate.timescale)
                       .arg(descriptionForLogs()),
                   1, false);
    // Taken only for the store, so the logging above runs without the item lock.
    std::lock_guard lock(m_itemLock);
    m_naturalPlaybackRate = stored;
}

MediaTime QLNMediaQueuePlayerItem::desiredFrameDuration() const
{
    std::lock_guard lock(m_itemLock);
    return m_desiredFrameDuration;
}

// Chooses the rate to aim for: the item's own when the output rate is ignored, otherwise the
// display mode's. A mode with time scale 30000 and frame duration 1001 gives 30000/1001. Without a
// mode, the second case leaves the earlier setting in place.
void QLNMediaQueuePlayerItem::updateDesiredPlaybackRate()
{
    const QLNDisplayModeRef mode = outputDisplayMode();
    if (ignoreOutputFrameRate()) {
        setDesiredPlaybackRate(naturalPlaybackRate(), mode && mode->interlaced());
        return;
    }
    if (!mode)
        return;
    setDesiredPlaybackRate(MediaTime::make(mode->timeScale(), int32_t(mode->frameDuration())),
                           mode->interlaced());
}

// Reconciles the source rate and scan type with the output's. The result is a frame duration for
// the session plus flags that tell the texture code whether to show a texture twice and the fetch
// how many audio requests to allow.
void QLNMediaQueuePlayerItem::setDesiredPlaybackRate(const MediaTime& desired, bool interlacedOutput)
{
    MediaTime rate = desired;
    // The flags steer the texture queue, so without Metal they are all cleared and the rate is
    // taken unchanged.
    if (!metalAPIEnabled()) {
        m_oneFrameForTwo.store(false);
        m_shouldAlternateFields.store(false);
        m_twoFramesForOne.store(false);
        m_shouldUseTextureTwice.store(false);
    } else {
        const double natural = fps(naturalPlaybackRate());
        const double wanted = fps(rate);
        const bool interlacedSource = isInterlaced();
        // Rates are not compared when both sides are interlaced; a frame is shown twice only if
        // its fields are to alternate.
        if (interlacedSource && interlacedOutput) {
            if (m_shouldAlternateFields.load())
                m_shouldUseTextureTwice.store(true);
        } else if (!interlacedSource && interlacedOutput) {
            m_shouldAlternateFields.store(false);
            // A 50p source on a 25 fps interlaced output doubles the rate to 50, so two source
            // frames feed one output frame. A 25p source has no extra frames to give, and its one
            // texture is used for both fields.
            if (natural > wanted) {
                rate = multiply(rate, 2);
                m_twoFramesForOne.store(true);
            } else {
                m_shouldUseTextureTwice.store(true);
            }
        } else if (interlacedSource && !interlacedOutput) {
            // A 25 fps interlaced source on a 50p output: doubling the timescale turns 50000/1000
            // into 50000/2000, which is 25 fps, so one source frame lasts for two output frames.
            if (natural < wanted) {
                rate.timescale *= 2;
                m_oneFrameForTwo.store(true);
            } else {
                m_shouldAlternateFields.store(false);
            }
            if (m_shouldAlternateFields.load())
                m_shouldUseTextureTwice.store(true);
        }
    }
    // The duration below is the inverse of the rate, so both parts must be positive. Otherwise the
    // previous duration stays and the session is not told.
    if (rate.value <= 0 || rate.timescale <= 0)
        return;
    // Rate turned upside down: 30000/1001 fps becomes a duration of 1001/30000 s.
    const MediaTime frameDuration = MediaTime::make(rate.timescale, int32_t(rate.value));
    {
        // The inner scope releases the item lock before the session is called.
        std::lock_guard lock(m_itemLock);
        m_desiredFrameDuration = frameDuration;
    }
    if (std::shared_ptr<QLNSessionBase> s = decompressionSession())
        s->setOutputFrameDuration(frameDuration);
}

MediaTime QLNMediaQueuePlayerItem::lastDequeuedFramePTS() const
{
    std::lock_guard lock(m_itemLock);
    return m_lastDequeuedFramePTS;
}

// --- the fetch ---

bool QLNMediaQueuePlayerItem::getNextSampleBufferAndUpdateTexture(bool* dequeue, uint64_t playbackStatus)
{
    // Held in a local for the whole fetch, so the PTS switch at the start and the one at the end
    // reach the same session even if the item changes its session meanwhile.
    std::shared_ptr<QLNSessionBase> session = decompressionSession();
    // For live input that is not playing, the session's playback PTS update is disabled during the
    // fetch and enabled again before returning.
    const bool holdPTS = isLiveInput() && playbackStatus != kPlaybackStatusPlaying && session;
    if (holdPTS)
        session->setDisablePlaybackPTSUpdate(true);
    bool gotFrame = false;

    if (isFinished() || !session) {
        setItemState(QLNQueuePlayerItemStateFinished);
        *dequeue = false;
    } else {
        SampleBufferRef buffer;
        // On entry *dequeue is the permission to consume a frame. nextVideoSampleBuffer takes one
        // from the session, and *dequeue then reports whether it got one. Without permission, or
        // while the first frame is held, the head is only looked at, and a buffer found that way
        // sets *dequeue to false.
        if (*dequeue && !holdFirstFrame()) {
            buffer = session->nextVideoSampleBuffer();
            *dequeue = buffer != nullptr;
        } else {
            buffer = session->videoBufferCopyHead();
            if (buffer)
                *dequeue = false;
        }
        // scrubToTime turns requests down while this flag is set, so the first buffer to arrive
        // opens the way for the next scrub.
        if (buffer)
            setShouldForceTextureUpdate(false);
        if (buffer && buffer->imageBuffer()) {
            const MediaTime pts = buffer->presentationTimeStamp();
            // An invalid time stamp leaves the last valid one standing, because captions and
            // timecode are looked up by it.
            if (pts.isValid()) {
                std::lock_guard lock(m_itemLock);
                m_lastDequeuedFramePTS = pts;
            }
            setCurrentSampleBuffer(buffer);
            setCurrentPixelBuffer(buffer->imageBuffer());
            // The log line prints the counter, so it has to come before the reset. After three
            // missed frames it reports 3.
            if (m_duplicatedFramesCount.load() > 0) {
                logDuplicatedFrames(false);
                m_duplicatedFramesCount.store(0);
            }
            gotFrame = true;
        } else {
            // Only the sample buffer is dropped. The pixel buffer is left alone, which is what
            // makes the previous picture repeat.
            if (!buffer)
                setCurrentSampleBuffer(nullptr);
            if (!isFinished()) {
                // Only the first miss of a run is logged; a gap of ten frames gives one start line
                // and, when a picture returns, one stop line.
                if (m_duplicatedFramesCount.load() == 0)
                    logDuplicatedFrames(true);
                m_duplicatedFramesCount.fetch_add(1);
            }
        }
    }

    // Audio requests granted for this fetch: none without a dequeue, normally one, and two when
    // one source frame spans two output frames and its texture is used twice.
    int32_t allowance = 0;
    if (*dequeue)
        allowance = (m_shouldUseTextureTwice.load() && m_oneFrameForTwo.load()) ? 2 : 1;
    // Stored rather than added, so requests left over from the previous frame do not pile up.
    m_acceptableAudioRequests.store(allowance);
    m_shouldSendCloseCaption.store(*dequeue);
    if (holdPTS)
        session->setDisablePlaybackPTSUpdate(false);
    return gotFrame;
}

void QLNMediaQueuePlayerItem::logDuplicatedFrames(bool start)
{
    const bool live = isLiveInput();
    const bool stream = type() == QLNMediaItemTypeLiveStream;
    if (start) {
        const QString why = live ? QStringLiteral("Error: Live Item - no frames available")
                            : stream
                                ? QStringLiteral("Error: Stream Item - no frames available (slow reading)")
                                : QStringLiteral("Error: Video frame not decompressed yet");
        logMessage(QStringLiteral("%1. Start duplicating frames '%2'").arg(why, descriptionForLogs()), 1,
                   false);
        return;
    }
    const QString why = live     ? QStringLiteral("Live Item - frames are now available")
                        : stream ? QStringLiteral("Stream Item - frames are now available")
                                 : QStringLiteral("Video frame now decompressed");
    logMessage(QStringLiteral("%1. Stop duplicating frames '%2' (%3)")
                   .arg(why, descriptionForLogs())
                   .arg(m_duplicatedFramesCount.load()),
               1, false);
}

// Swaps the buffer under the texture lock and reacts to the change after releasing it. Only live
// input reacts, and storing the same buffer again does nothing.
void QLNMediaQueuePlayerItem::setCurrentSampleBuffer(const SampleBufferRef& sampleBuffer)
{
    SampleBufferRef previous;
    {
        std::lock_guard lock(m_textureLock);
        if (sampleBuffer == m_currentSampleBuffer)
            return;
        previous = m_currentSampleBuffer;
        m_currentSampleBuffer = sampleBuffer;
    }
    if (!isLiveInput() || !sampleBuffer)
        return;
    // A new frame duration in the live signal means the rate flags and the session's output
    // duration have to be worked out again.
    if (previous && previous->duration() != sampleBuffer->duration())
        updateDesiredPlaybackRate();
    const FormatDescriptionRef before = previous ? previous->formatDescription() : nullptr;
    const FormatDescriptionRef after = sampleBuffer->formatDescription();
    // The picture size changed between two buffers, so the frame size and the content rectangle
    // follow it.
    if (before && after && before->dimensions() != after->dimensions()) {
        setVideoFrameSize(QSizeF(after->dimensions().width, after->dimensions().height));
        computeContentRect();
    } else if (!previous && !videoFrameSize().isEmpty()) {
        // Reached for the first buffer and also after a gap, since a fetch without a buffer stores
        // null. The size known so far is cleared.
        setVideoFrameSize(QSizeF(0, 0));
        computeContentRect();
    }
}

SampleBufferRef QLNMediaQueuePlayerItem::currentSampleBuffer() const
{
    std::lock_guard lock(m_textureLock);
    return m_currentSampleBuffer;
}

// The pixel buffer counterpart of prepareNextTextureUsingCommandBuffer. If the fetch brings
// nothing new, the last picture is returned again.
PixelBufferRef QLNMediaQueuePlayerItem::nextPixelBufferByAllowingItemToDequeue(bool allowDequeue,
                                                                               uint64_t playbackStatus)
{
    PixelBufferRef result;
    std::shared_ptr<QLNSessionBase> session = decompressionSession();
    if (!isReadyForPlayback()) {
        logMessage(
            QStringLiteral("Error: Asking to prepare while not ready for item '%1'").arg(logDescription()), 1,
            false);
    } else {
        bool dequeue = allowDequeue;
        getNextSampleBufferAndUpdateTexture(&dequeue, playbackStatus);
        result = copyCurrentPixelBuffer();
    }
    // Times and the finished state are refreshed even when the item was not ready. The finish is
    // set after the result was taken, so the last picture is still delivered.
    if (session) {
        setElapsedTime(session->elapsedTime());
        setRemainingTime(session->remainingTime());
        if (session->isFinishedPlaying())
            setIsFinished(true);
    }
    setCurrentPixelBufferIsMissing(result == nullptr);
    return result;
}

PixelBufferRef QLNMediaQueuePlayerItem::copyCurrentPixelBuffer()
{
    std::lock_guard lock(m_textureLock);
    return m_currentPixelBuffer;
}

// --- the data beside the picture ---

const uint8_t* QLNMediaQueuePlayerItem::nextAudioSamples(uint32_t frames, uint32_t* outSizeInBytes)
{
    // Each fetch sets how many calls may succeed. A refused call returns null and leaves
    // *outSizeInBytes untouched, so the caller must test the pointer first.
    if (m_acceptableAudioRequests.load() < 1)
        return nullptr;
    m_acceptableAudioRequests.fetch_sub(1);
    std::shared_ptr<QLNSessionBase> session = decompressionSession();
    // Size of the whole request: 1920 frames at 8 bytes per packet give 15360 bytes. Without a
    // session it is 0.
    if (outSizeInBytes)
        *outSizeInBytes = session ? frames * session->outputAudioStreamBasicDescription().mBytesPerPacket : 0;
    return session ? session->nextAudioSamples(frames) : nullptr;
}

SampleBufferRef QLNMediaQueuePlayerItem::nextClosedCaptionSampleBuffer()
{
    // Captions go out only if the last fetch consumed a frame, so a repeated picture does not
    // repeat its captions.
    if (!m_shouldSendCloseCaption.load())
        return nullptr;
    std::shared_ptr<QLNSessionBase> session = decompressionSession();
    return session ? session->nextClosedCaptionSampleBufferWithPTS(lastDequeuedFramePTS()) : nullptr;
}

// Unlike captions, timecode does not depend on a dequeue: a repeated picture asks again with the
// same PTS.
SampleBufferRef QLNMediaQueuePlayerItem::nextTimecodeSampleBuffer()
{
    std::shared_ptr<QLNSessionBase> session = decompressionSession();
    return session ? session->nextTimecodeSampleBufferWithPTS(lastDequeuedFramePTS()) : nullptr;
}

QList<QLNVANCPacketRef> QLNMediaQueuePlayerItem::VANCPackets()
{
    const SampleBufferRef current = currentSampleBuffer();
    if (!current || !current->hasSampleAttachments())
        return {};
    // A missing key or a value of another type yields an empty list.
    return current->sampleAttachments(0)
        .value(QStringLiteral("VANCPackets"))
        .value<QList<QLNVANCPacketRef>>();
}

void QLNMediaQueuePlayerItem::addSubtitleRecords(const QList<QLNSubtitleRecordRef>& records)
{
    if (std::shared_ptr<QLNSessionBase> s = decompressionSession())
        s->addSubtitleRecords(records);
}

void QLNMediaQueuePlayerItem::deleteSubtitleRecords()
{
    if (std::shared_ptr<QLNSessionBase> s = decompressionSession())
        s->deleteSubtitleRecords();
}

QList<QLNSubtitleRecordRef> QLNMediaQueuePlayerItem::subtitleRecords() const
{
    std::shared_ptr<QLNSessionBase> s = decompressionSession();
    return s ? s->subtitleRecords() : QList<QLNSubtitleRecordRef>();
}

std::shared_ptr<QLNSubtitleRecord> QLNMediaQueuePlayerItem::currentSubtitleRecord()
{
    std::shared_ptr<QLNSessionBase> s = decompressionSession();
    // The session hands out a const record; the cast gives the caller write access to that same
    // object, not to a copy.
    return s ? std::const_pointer_cast<QLNSubtitleRecord>(s->currentSubtitleRecord()) : nullptr;
}

// With a session, elapsed time is derived from its playback PTS, so the PTS is moved and the time
// read back. The base class does the counting only when there is no session.
void QLNMediaQueuePlayerItem::incrementElapsedBy(const MediaTime& time)
{
    std::shared_ptr<QLNSessionBase> s = decompressionSession();
    if (!s) {
        QLNQueuePlayerItem::incrementElapsedBy(time);
        return;
    }
    s->incrementPlaybackPTSBy(time);
    setElapsedTime(s->elapsedTime());
}

// --- scrubbing ---

void QLNMediaQueuePlayerItem::scrubToTime(double seconds, bool precisely)
{
    std::shared_ptr<QLNSessionBase> session = decompressionSession();
    if (!session)
        return;
    if (isLiveInput()) {
        session->scrubToTime(seconds, false, precisely);
        return;
    }
    const QString url = URL().toString();
    // One scrub at a time: a request that arrives while another is pending is logged and dropped,
    // not queued.
    if (m_scrubRequested.load() || shouldForceTextureUpdate()) {
        logMessage(QStringLiteral("Scrub requested while already scrubbing '%1' - URL: '%2'")
                       .arg(descriptionForLogs(), url),
                   3, false);
        return;
    }
    const double elapsed = session->elapsedTime().seconds();
    const double diff = seconds - elapsed;
    const double frame = session->naturalFrameDuration().seconds();
    // A target within about a frame of the current position is not worth a scrub. At 25 fps a
    // frame is 0.04 s, so a step must exceed 0.03 s. Targets past the duration are logged only.
    if (seconds <= playbackDuration() && std::fabs(diff) > frame - 0.01) {
        // The item is put back into its reading state before the session is asked, so whatever the
        // session triggers during the call already finds the scrub pending and the item not ready.
        storeIsFinished(false);
        m_scrubRequested.store(true);
        setShouldForceTextureUpdate(false);
        setIsReadyForPlaybackDirectly(false);
        setItemStateDirectly(QLNQueuePlayerItemStateReading);
        session->scrubToTime(seconds, false, precisely);
        logMessage(QStringLiteral("Scrub to time: %1 '%2' - URL: '%3'")
                       .arg(seconds, 0, 'f', 6)
                       .arg(descriptionForLogs(), url),
                   3, false);
        return;
    }
    logMessage(QStringLiteral("Scrub at %1 diff %2 '%3' - URL: '%4'")
                   .arg(seconds, 0, 'f', 6)
                   .arg(diff, 0, 'f', 6)
                   .arg(descriptionForLogs(), url),
               3, false);
}
