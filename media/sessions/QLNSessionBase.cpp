/*
 * Supplies the common part of a playback session: audio by byte count, captions and timecode by
 * presentation time, subtitle records, and the playback position. nextAudioSamples() reads the
 * ring under m_deliveryLock and keeps a debt of inserted silence, which it later pays off by
 * dropping late audio. Captions are paired or split on entry to match the output frame rate and
 * handed out once due, unless a subtitle packetizer, guarded by m_subtitleLock, is set and takes
 * their place. m_playbackPTS is the shared position behind the elapsed time, the remaining time
 * and the current subtitle, and scrubToTime() moves it. Picture properties come from the asset.
 */
#include "media/sessions/QLNSessionBase.h"

#include <QFileInfo>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/log/QLNLogController.h"
#include "media/readers/QLNAssetReader.h"
#include "media/readers/QLNImageAssetReader.h"
#include "platform/captions/QLNCCUtilities.h"
#include "platform/captions/QLNSRTFileReader.h"
#include "platform/captions/QLNSTLFileReader.h"
#include "platform/captions/QLNSubtitlesPacketizer.h"

QLNSessionBase::QLNSessionBase(QLNDecompressionSessionDelegate* delegate, dispatch::QueuePtr delegateQueue)
    : m_delegate(delegate), m_delegateQueue(std::move(delegateQueue))
{
    // Without a queue from the creator, the main queue is used, so m_delegateQueue is set from
    // here on.
    if (!m_delegateQueue)
        m_delegateQueue = dispatch::main();
}

QLNSessionBase::~QLNSessionBase() = default;

void QLNSessionBase::logMessage(const QString& text, int64_t level, bool show) const
{
    QLNLogController::sharedLogController().logMessage(text, level, show);
}

void QLNSessionBase::consoleMessage(const QString& text) const
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

QString QLNSessionBase::descriptionSuffix() const
{
    return QStringLiteral(" \"%1\"").arg(descriptionForLogs());
}

// Null here makes nextClosedCaptionSampleBufferWithPTS() try the QuickTime data description
// instead; if that is null too, queued captions are not delivered.
FormatDescriptionRef QLNSessionBase::closedCaptionFormatDescription()
{
    consoleMessage(QStringLiteral(
        "Missing override for - (CMClosedCaptionFormatDescriptionRef) closedCaptionFormatDescription"));
    return nullptr;
}

FormatDescriptionRef QLNSessionBase::quickTimeDataFormatDescription()
{
    consoleMessage(
        QStringLiteral("Missing override for - (CMTextFormatDescriptionRef) quickTimeDataFormatDescription"));
    return nullptr;
}

void QLNSessionBase::setOutputAudioStreamBasicDescription(const AudioStreamBasicDescription& format)
{
    // Only linear PCM with a packet size can be delivered by byte counts.
    if (!format.isLinearPCM() || format.mBytesPerPacket == 0)
        return;
    // nextAudioSamples() divides by the packet size, so a rejected format leaves the previous one
    // in force.
    m_outputFormat.set(format);
}

// --- audio delivery ---

const uint8_t* QLNSessionBase::nextAudioSamples(uint32_t frames)
{
    if (m_content.load() == kContentVideoWithoutAudio)
        return nullptr;
    if (frames > kScratchFrames) {
        logMessage(QStringLiteral("Error: Audio request of %1 samples exceeds %2 samples")
                           .arg(frames)
                           .arg(kScratchFrames) +
                       descriptionSuffix(),
                   0, true);
        return nullptr;
    }
    // The returned pointer leads straight into the ring or to the scratch buffer. The bytes handed
    // out are therefore released only at the start of the next call, and the caller must be done
    // with them by then.
    std::lock_guard lk(m_deliveryLock);
    QLNCircularBuffer* ring = m_circularAudioBuffer.get();
    const uint64_t F = m_outputFormat.get().mBytesPerPacket;
    const uint64_t W = uint64_t(frames) * F;
    if (ring && m_lastAudioReadSize != 0)
        ring->advanceReadPointer(uint64_t(m_lastAudioReadSize));
    m_lastAudioReadSize = 0;
    uint64_t A = ring ? ring->availableBytesForReading() : 0;

    const auto lateLine = [&] {
        logMessage(QStringLiteral("Warning: Audio was late by %1 samples").arg(m_audioSamplesLateToLog) +
                       descriptionSuffix(),
                   1, false);
        m_audioSamplesLateToLog = 0;
    };

    // Silence inserted earlier has pushed the audio behind, so the same amount is dropped once
    // more than three requests are buffered, never going below three. With F = 4, W = 4096, A =
    // 20480 and a debt of 6000, up to 8192 bytes could go, so all 6000 do and A becomes 14480. Any
    // debt left waits for a later call.
    if (ring && m_audioBytesToDiscard != 0 && A > 3 * W) {
        uint64_t D = std::min(A - 3 * W, m_audioBytesToDiscard);
        D -= D % F; // whole frames
        if (D > 0) {
            if (m_audioSamplesLateToLog != 0)
                lateLine();
            logMessage(QStringLiteral("Warning: Dropped %1 audio samples to keep sync").arg(D / F) +
                           descriptionSuffix(),
                       1, false);
            ring->advanceReadPointer(D);
            m_audioBytesToDiscard -= D;
            m_audioSamplesBuffered.fetch_sub(uint32_t(D / F));
            A -= D;
        }
    }

    // Too little audio: what there is goes out first, followed by silence. With F = 4, W = 4096
    // and A = 1000, 250 frames are copied and M is 3096 bytes, or 774 late frames. An empty
    // scratch buffer makes the result null, but the debt is still counted.
    if (A < W) {
        const uint64_t M = W - A;
        uint8_t* scratch = m_nextAudioSamples.empty() ? nullptr : m_nextAudioSamples.data();
        if (A > 0) {
            if (scratch)
                std::memcpy(scratch, ring->getReadPointer(), A);
            m_lastAudioReadSize = int64_t(A);
            // The count drops now although the bytes stay in the ring until the next call, so it
            // can run slightly ahead of the read pointer.
            m_audioSamplesBuffered.fetch_sub(uint32_t(A / F));
        } else if (m_audioSamplesLateToLog > 48000) {
            lateLine();
        }
        if (scratch)
            std::memset(scratch + A, 0, M);
        m_audioBytesToDiscard += M;
        m_audioSamplesLateToLog += M / F;
        return scratch;
    }
    if (m_audioSamplesLateToLog != 0)
        lateLine();
    m_audioSamplesBuffered.fetch_sub(frames);
    m_lastAudioReadSize = int64_t(W);
    return ring->getReadPointer();
}

// --- video head ---

SampleBufferRef QLNSessionBase::videoBufferCopyHead()
{
    // The frame stays queued, but looking at it may move the playback position.
    SampleBufferRef head = m_uncompressedBufferQueue ? m_uncompressedBufferQueue->head() : nullptr;
    if (head)
        updatePlaybackPTSBasedOnSampleBufferIfNeeded(head);
    return head;
}

SampleBufferRef QLNSessionBase::videoBufferHead()
{
    return videoBufferCopyHead();
}

// --- captions ---

void QLNSessionBase::enqueueClosedCaptionSampleBuffer(const SampleBufferRef& sampleBuffer)
{
    if (!sampleBuffer || !m_closedCaptionQueue)
        return;
    const QLNDisplayModeRef mode = outputDisplayMode();
    const double source = frameRateAsCMTime().seconds();
    const double output = mode ? mode->frameRateAsCMTime().seconds() : 0.0;
    // R is the number of source frames per output frame: 60 to 30 gives 2 and 30 to 60 gives 0.5.
    // Without an output rate it becomes infinite or 0, which matches neither range, so captions
    // pass unchanged. The ranges are narrow: 60000/1001 against 30 gives about 1.998 and also
    // passes unchanged.
    const double R = output != 0 ? source / output : (source > 0 ? HUGE_VAL : 0.0);
    const MediaTime O = mode ? mode->frameDurationAsCMTime() : kCMTimeInvalid;
    std::lock_guard lk(m_captionLock);
    if (R > 1.999 && R < 2.001) {
        // Two source captions share one output frame, so the first waits here for its partner. If
        // joining fails, both are dropped.
        if (!m_pendingCaptionBuffer) {
            m_pendingCaptionBuffer = sampleBuffer;
            return;
        }
        SampleBufferRef joined = QLNCCUtilities::createConcatenatedSampleBufferWithSampleBuffer(
            m_pendingCaptionBuffer, sampleBuffer, O);
        if (joined)
            m_closedCaptionQueue->enqueue(joined);
        m_pendingCaptionBuffer.reset();
    } else if (R > 0.499 && R < 0.501) {
        // One caption covers two output frames, so it is split in two; if that fails, nothing is
        // queued.
        SampleBufferRef first, second;
        if (QLNCCUtilities::splitSampleBuffer(sampleBuffer, &first, &second, O)) {
            if (first)
                m_closedCaptionQueue->enqueue(first);
            if (second)
                m_closedCaptionQueue->enqueue(second);
        }
    } else {
        m_closedCaptionQueue->enqueue(sampleBuffer);
    }
}

SampleBufferRef QLNSessionBase::nextClosedCaptionSampleBufferWithPTS(const MediaTime& pts)
{
    // The copied pointer keeps the packetizer alive after the lock is released, even if
    // setSubtitleFilePath() replaces it meanwhile. While one is set, its answer is final and the
    // caption queue is not consulted.
    std::shared_ptr<QLNSubtitlesPacketizer> packetizer;
    {
        std::lock_guard lk(m_subtitleLock);
        packetizer = m_subtitlesPacketizer;
    }
    if (packetizer)
        return packetizer->copyNextSubtitleSampleBufferAtPTS(pts, outputFrameDuration());
    if (!m_closedCaptionQueue)
        return nullptr;
    // Hands out at most one due caption per call. With heads at 8 and 9 and pts 10, this call
    // returns 8 and the next one 9; a head at 11 stays queued.
    const auto headAtOrBefore = [&]() -> SampleBufferRef {
        SampleBufferRef head = m_closedCaptionQueue->head();
        if (head && head->presentationTimeStamp() <= pts)
            return m_closedCaptionQueue->dequeue();
        return nullptr;
    };
    if (const FormatDescriptionRef cc = closedCaptionFormatDescription()) {
        // An empty queue yields an empty packet for the two known caption formats. A queue whose
        // head is not yet due yields null instead.
        if (m_closedCaptionQueue->isEmpty()) {
            if (cc->mediaSubType() == kCMClosedCaptionFormatType_CEA708)
                return QLNCCUtilities::createEmptyCEA708SampleBufferWithPTS(pts, outputFrameDuration());
            if (cc->mediaSubType() == kCMClosedCaptionFormatType_CEA608)
                return QLNCCUtilities::createEmptyCEA608SampleBufferWithPTS(pts, outputFrameDuration());
            return nullptr;
        }
        return headAtOrBefore();
    }
    if (quickTimeDataFormatDescription())
        return headAtOrBefore();
    return nullptr;
}

// --- timecode ---

SampleBufferRef QLNSessionBase::nextTimecodeSampleBufferWithPTS(const MediaTime& pts)
{
    if (m_timecodeQueue) {
        SampleBufferRef head = m_timecodeQueue->head();
        if (head && head->presentationTimeStamp() <= pts) {
            SampleBufferRef s = m_timecodeQueue->dequeue();
            setLastReturnedTimecode(QLNTimeValue::timeValueWithTimecodeSampleBuffer(s));
            return s;
        }
    }
    // With no timecode due, the last one is continued. After frame 100, a second call for the same
    // pts gives 100 again and a call for a different pts gives 101, however far apart the two
    // times are.
    const std::optional<QLNTimeValue> last = lastReturnedTimecode();
    QLNTimeValue next;
    if (last && last->isValid()) {
        const int32_t step = last->PTS() == pts ? 0 : 1;
        next = QLNTimeValue(last->frameNumber() + step, last->framesPerSecond(), last->isDropFrame());
    } else {
        // With nothing to continue from, counting starts at 0 in non-drop format, at the rate
        // given by the output frame duration.
        const double frame = outputFrameDuration().seconds();
        next = QLNTimeValue(0, frame > 0 ? 1.0 / frame : 0.0, false);
    }
    // The time must be set before the value is stored, since the next call compares it to
    // recognise a repeated request.
    next.setPTS(pts);
    setLastReturnedTimecode(next);
    return next.createTimecodeSampleBufferWithPTS(pts, nullptr);
}

// --- subtitles ---

int QLNSessionBase::subtitleMode() const
{
    const QLNDisplayModeRef mode = outputDisplayMode();
    // With no display mode the answer is 1, the mode in which addSubtitleRecords() moves the times
    // forward.
    return mode && mode->isPAL() ? 2 : 1;
}

QLNSubtitleRecordRef QLNSessionBase::currentSubtitleRecord() const
{
    std::lock_guard lk(m_subtitleLock);
    const MediaTime pts = m_playbackPTS.get();
    if (!m_subtitlesPacketizer)
        return nullptr;
    // Before there is a numeric position, the record for time 0 is looked up.
    return m_subtitlesPacketizer->subtitleForTime(pts.isNumeric() ? pts.seconds() : 0.0);
}

void QLNSessionBase::addSubtitleRecords(QList<QLNSubtitleRecordRef> records)
{
    const QLNDisplayModeRef mode = outputDisplayMode();
    std::lock_guard lk(m_subtitleLock);
    if (!m_subtitlesPacketizer)
        m_subtitlesPacketizer =
            std::make_shared<QLNSubtitlesPacketizer>(subtitleMode(), mode && mode->height() > 576);
    if (subtitleMode() == 1) {
        const double frame = mode ? mode->frameDurationAsCMTime().seconds() : outputFrameDuration().seconds();
        for (const QLNSubtitleRecordRef& r : records) {
            if (!r)
                continue;
            // Each packet takes one output frame to send: start sending early enough.
            const double L = r->numberOfCEA608Packets() * (frame > 0 ? frame : 0.0);
            // With 15 packets at 1/30 s each, L is 0.5 s, so a record from 10.0 to 12.0 s becomes
            // 9.5 to 11.5 s; times smaller than L become 0. The list is a copy, but its entries
            // refer to the caller's records, which are changed in place, so a record should pass
            // through here once.
            const double start = r->startTimeInSeconds(), end = r->endTimeInSeconds();
            r->setStartTimeInSeconds(start >= L ? start - L : 0.0);
            r->setEndTimeInSeconds(end >= L ? end - L : 0.0);
        }
    }
    m_subtitlesPacketizer->addSubtitleRecords(records);
}

void QLNSessionBase::deleteSubtitleRecords()
{
    std::lock_guard lk(m_subtitleLock);
    if (m_subtitlesPacketizer)
        m_subtitlesPacketizer->deleteSubtitleRecords();
}

QList<QLNSubtitleRecordRef> QLNSessionBase::subtitleRecords() const
{
    std::lock_guard lk(m_subtitleLock);
    return m_subtitlesPacketizer ? m_subtitlesPacketizer->subtitleRecords() : QList<QLNSubtitleRecordRef>();
}

void QLNSessionBase::setSubtitleFilePath(const QString& path)
{
    const QLNDisplayModeRef mode = outputDisplayMode();
    std::shared_ptr<QLNSubtitlesPacketizer> packetizer =
        std::make_shared<QLNSubtitlesPacketizer>(subtitleMode(), mode && mode->height() > 576);
    {
        std::lock_guard lk(m_subtitleLock);
        // The new, empty packetizer takes over before anything is read, so earlier subtitles
        // vanish at once. This also happens for an extension that no reader handles, and queued
        // captions are then still bypassed.
        m_subtitlesPacketizer = packetizer;
    }
    const QString extension = QFileInfo(path).suffix().toLower();
    // The records go to whichever packetizer is current when the file has been read.
    std::weak_ptr<QLNSessionBase> weak = weak_from_this();
    // The weak pointer lets the session be destroyed while a file is being read. The callback
    // takes m_subtitleLock itself, so no reader may be started with that lock held.
    auto deliver = [weak](const QList<QLNSubtitleRecordRef>& records, const Error&) {
        if (std::shared_ptr<QLNSessionBase> self = weak.lock()) {
            std::lock_guard lk(self->m_subtitleLock);
            if (self->m_subtitlesPacketizer)
                self->m_subtitlesPacketizer->setSubtitleRecords(records);
        }
    };
    if (extension == QLatin1String("stl"))
        QLNSTLFileReader::subtitleRecordsFromSTLFileAtPath(path, deliver);
    else if (extension == QLatin1String("srt"))
        QLNSRTFileReader::subtitleRecordsFromSRTFileAtPath(
            path, subtitleMode(), mode ? mode->frameDurationAsCMTime().seconds() : 0.0, deliver);
}

// --- time ---

MediaTime QLNSessionBase::remainingTime() const
{
    // Asked first, so that a position short of the nominal duration leaves no remainder once
    // playback is over.
    if (isFinishedPlaying())
        return kCMTimeZero;
    const MediaTime pts = m_playbackPTS.get();
    if (!pts.isValid())
        return playbackDuration();
    return playbackDuration() - pts;
}

MediaTime QLNSessionBase::elapsedTime() const
{
    const MediaTime pts = m_playbackPTS.get();
    return pts.isValid() ? pts : kCMTimeZero;
}

void QLNSessionBase::incrementPlaybackPTSBy(const MediaTime& t)
{
    const MediaTime pts = m_playbackPTS.get();
    // With no valid position yet, counting starts from zero and t becomes the position.
    m_playbackPTS.set(pts.isValid() ? pts + t : t);
}

MediaTime QLNSessionBase::naturalFrameDuration() const
{
    const MediaTime rate = frameRateAsCMTime();
    // Both parts are needed: one is a divisor below, the other becomes the timescale of the
    // inverted value.
    if (rate.value == 0 || rate.timescale == 0)
        return kCMTimeInvalid;
    const MediaTime plain = MediaTime::make(rate.timescale, int32_t(rate.value));
    const double fps = double(rate.value) / double(rate.timescale);
    struct Standard {
        double rate;
        int64_t value;
        int32_t scale;
    };
    static constexpr Standard standards[] = {{23.98, 1001, 24000}, {24, 1000, 24000}, {25, 1000, 25000},
                                             {29.97, 1001, 30000}, {30, 1000, 30000}, {50, 1000, 50000},
                                             {60, 1000, 60000}};
    // Rates given in rounded form are mapped to the exact duration: 2997/100 gives 1001/30000
    // rather than 100/2997. A rate of 60000/1001 is about 0.06 away from 60, matches no entry and
    // is simply inverted to 1001/60000.
    for (const Standard& s : standards)
        if (std::fabs(fps - s.rate) <= 0.01)
            return MediaTime::make(s.value, s.scale);
    return plain;
}

void QLNSessionBase::setReadAheadBufferInSeconds(double seconds)
{
    // NaN passes the clamp and would size the audio buffer and the read-ahead from garbage.
    if (std::isnan(seconds))
        return;
    m_readAheadBufferInSeconds.store(std::clamp(seconds, 1.0, 10.0));
}

void QLNSessionBase::scrubToTime(double seconds, bool, bool, bool)
{
    const MediaTime frame = outputFrameDuration();
    if (!frame.isValid() || frame.value == 0)
        return;
    int64_t value = int64_t(seconds * frame.timescale);
    // Cuts the time down to the start of an output frame. At 1001/30000 per frame, 2.0 s gives
    // 60000, the remainder 941 is removed, and the position becomes 59059/30000, which is frame
    // 59. A zero frame value was ruled out above because it is the divisor here.
    value -= value % frame.value;
    m_playbackPTS.set(MediaTime::make(value, frame.timescale));
}

bool QLNSessionBase::isStillImage() const
{
    // The cast of a null asset gives null, so a session without an asset does not count as a still
    // image.
    return dynamic_cast<QLNImageAssetReader*>(asset()) != nullptr;
}

// Without an asset, this and the methods below answer with neutral values: size 0 by 0, field
// order 0 and duration zero.
QSizeF QLNSessionBase::decodedFrameSize() const
{
    return asset() ? asset()->decodedFrameSize() : QSizeF(0, 0);
}

QSizeF QLNSessionBase::displaySize() const
{
    return asset() ? asset()->displaySize() : QSizeF(0, 0);
}

int32_t QLNSessionBase::fieldOrder() const
{
    return asset() ? asset()->fieldOrder() : 0;
}

MediaTime QLNSessionBase::duration() const
{
    return asset() ? asset()->duration() : kCMTimeZero;
}
