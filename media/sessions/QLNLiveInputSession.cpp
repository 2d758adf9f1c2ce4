/*
 * Buffers the frames of a live source on the capture thread and hands them out, paced to the
 * output frame rate, on the render thread. Intake fills three bounded queues, and the number of
 * video frames decides when the delegate hears that playback can start. A pull compares the
 * running time of the input frames taken with that of the output frames delivered, and so takes,
 * drops or repeats. Audio leaves its queue together with a video frame and ends, converted where
 * needed, in a ring buffer. Frames are ignored until startBuffering() and again after discard().
 */
#include "media/sessions/QLNLiveInputSession.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/audio/QLNAudioUtility.h"
#include "platform/captions/QLNCCUtilities.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/BlockBuffer.h"
#include "platform/media/PixelBuffer.h"
#include "playout/audio/AudioSampleRateConverter.h"

namespace
{
constexpr double kMaximumNoSignalTimeout = 24 * 3600.0;
} // namespace

void QLNLiveInputSession::initialize()
{
    static std::once_flag once;
    // Run once per process, however many sessions are constructed.
    std::call_once(once, [] {
        UserDefaults::standardUserDefaults().registerDefaults({{LiveInputNoSignalTimeOut, -5.0}});
    });
}

std::shared_ptr<QLNLiveInputSession> QLNLiveInputSession::create(const QLNLiveSourceRef& liveSource,
                                                                 QLNDecompressionSessionDelegate* delegate,
                                                                 dispatch::QueuePtr delegateQueue)
{
    if (!liveSource)
        return nullptr;
    std::shared_ptr<QLNLiveInputSession> session(
        new QLNLiveInputSession(liveSource, delegate, std::move(delegateQueue)));
    // Has to follow construction: the report needs shared_from_this(), which works only once a
    // shared pointer owns the session.
    session->postInitialReport();
    return session;
}

QLNLiveInputSession::QLNLiveInputSession(const QLNLiveSourceRef& liveSource,
                                         QLNDecompressionSessionDelegate* delegate,
                                         dispatch::QueuePtr delegateQueue)
    : QLNSessionBase(delegate, std::move(delegateQueue)), m_liveSource(liveSource),
      m_liveSourceName(liveSource->displayName())
{
    initialize();
    QLNLiveSource::initialize();
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const qint64 size = defaults.integerForKey(liveInputBufferSize);
    // Sizes below 3, an unset default of 0 included, become 2, and large ones stop at 1000: 0
    // gives 2, 3 gives 3, 5000 gives 1000.
    m_liveBufferSize = size < 3 ? 2 : int32_t(std::min<qint64>(size, 1000));
    // The wait is turned into clock ticks for a timer: a value that is no number stays off, and
    // one beyond a day (as good as never) is a day, so that the conversion cannot overflow.
    const double noSignalTimeout = defaults.doubleForKey(LiveInputNoSignalTimeOut);
    // NaN or infinity leaves the member at its initial -5.0, which is off; 100000 seconds becomes
    // 86400.
    if (std::isfinite(noSignalTimeout))
        m_noIncomingSignalTimeoutDuration = std::min(noSignalTimeout, kMaximumNoSignalTimeout);
    if (const QLNVideoInputRef input = liveSource->input())
        setBufferFormat(input->bufferFormat());
    // Made now rather than in startBuffering, so that the capture thread never sees them change;
    // frames are only kept once buffering has started.
    m_uncompressedBufferQueue = std::make_unique<BufferQueue>(BufferQueue::Ordering::Unsorted);
    m_closedCaptionQueue = std::make_unique<BufferQueue>(BufferQueue::Ordering::Unsorted);
    m_audioBufferQueue = std::make_unique<BufferQueue>(BufferQueue::Ordering::Unsorted);
}

QLNLiveInputSession::~QLNLiveInputSession() = default;

// Tells the delegate that the session is initialized even when the source is disabled or not
// running; such a session differs by isValid() being false and its content being kContentNone.
void QLNLiveInputSession::postInitialReport()
{
    const QLNVideoInputRef input = m_liveSource->input();
    if (m_liveSource->isEnabled() && input && m_liveSource->inputIsRunning()) {
        setContent(input->numberOfChannels() > 0 ? kContentVideoWithAudio : kContentVideoWithoutAudio);
    } else {
        m_isValid.store(false);
        setContent(kContentNone);
    }
    std::weak_ptr<QLNLiveInputSession> weak =
        std::static_pointer_cast<QLNLiveInputSession>(shared_from_this());
    // The status is set inside the block, before the delegate is called, so a startBuffering()
    // made from within that call is not overwritten by the older status. The weak pointer means
    // that a session released in the meantime reports nothing.
    delegateQueue()->async([weak] {
        if (const std::shared_ptr<QLNLiveInputSession> self = weak.lock()) {
            self->setStatus(kStatusInitialized);
            if (QLNDecompressionSessionDelegate* d = self->delegate())
                d->decompressionSessionDidInitialize(self.get());
        }
    });
}

// --- start and stop ---

bool QLNLiveInputSession::startBuffering()
{
    // Stored before anything can check for a missing signal, because the silence is measured from
    // this moment at the earliest.
    m_bufferingStartTime.store(dispatch::hostTimeSeconds());
    m_liveSource->addLiveSession(std::static_pointer_cast<QLNLiveInputSession>(shared_from_this()));
    setStatus(kStatusReading);
    // Opened last: a frame that arrives between the registration above and this line is ignored.
    m_accepting.store(true);
    if (dispatch::hostTimeSeconds() - m_liveSource->lastReceivedFrameTime() > 0.5)
        logMessage(QStringLiteral("%1: Start buffering Live clip while no signal is coming in")
                       .arg(sourceDescription()),
                   1, false);
    const QLNVideoInputRef input = m_liveSource->input();
    if (input && input->isRunning()) {
        // This one-shot check works without video pulls, so a silent source is noticed even if the
        // item never asks for a frame. The extra 0.1 s makes the elapsed time exceed the time-out
        // when it fires: with 5 s it runs at about 5.1 s. If a frame came at 3 s, only about 2.1 s
        // have passed and nothing is reported.
        if (m_noIncomingSignalTimeoutDuration > 0) {
            std::weak_ptr<QLNSessionBase> weak = weak_from_this();
            dispatch::main()->after(
                std::chrono::duration_cast<dispatch::Duration>(
                    std::chrono::duration<double>(m_noIncomingSignalTimeoutDuration + 0.1)),
                [weak] {
                    if (const std::shared_ptr<QLNSessionBase> self = weak.lock())
                        static_cast<QLNLiveInputSession*>(self.get())
                            ->checkAndNotifyDelegateForMissingIncomingSignal();
                });
        }
        return true;
    }
    // False means only that no input is running now. The session stays registered and accepting,
    // so frames that arrive later are still taken until discard().
    setValidationErrorReasonString(
        QStringLiteral("Live source \"%1\" is not running").arg(m_liveSource->displayName()));
    return false;
}

void QLNLiveInputSession::discard()
{
    // Cleared before the removal, so that a frame arriving while the source still lists the
    // session is turned away. Frames already queued stay and can still be pulled.
    m_accepting.store(false);
    m_liveSource->removeLiveSession(this);
}

// --- intake (capture thread) ---

void QLNLiveInputSession::inputDidProduceVideoBuffer(const SampleBufferRef& video,
                                                     const SampleBufferRef& audio,
                                                     const SampleBufferRef& captions, const QLNTimeValue*)
{
    if (!m_accepting.load() || !video)
        return;
    // While the before-start actions are pending, frames are counted and thrown away, so playback
    // starts with current pictures and not with those from the wait. The first frame at or after
    // the deadline ends the wait and is itself kept.
    if (m_waitingForActionCompletionCallback.load()) {
        if (dispatch::hostTimeSeconds() < m_actionCompletionCallBackWaitingTimeOut.load()) {
            m_skippedWhileWaiting.fetch_add(1);
            return;
        }
        logMessage(
            QStringLiteral("\"%1\": BeforeStart Actions: Callback not received for some 'Before Start' "
                           "actions, but timeout Reached. Starting Playback")
                .arg(sourceDescription()),
            1, true);
        setWaitForActionCompletionCallback(false);
    }
    // Audio goes in before its video: the render thread takes a video frame and at once looks for
    // audio, and must not find the frame there without it.
    if (!m_muteAudio.load() && audio)
        m_audioBufferQueue->enqueue(audio);
    if (const std::shared_ptr<PixelBuffer>& pixels = video->imageBuffer()) {
        const QSizeF size(pixels->width(), pixels->height());
        if (size != decompressSize())
            setDecompressSize(size);
    }
    m_uncompressedBufferQueue->enqueue(video);
    m_acceptedFrames.fetch_add(1, std::memory_order_relaxed);
    enqueueClosedCaptionSample(captions, video->presentationTimeStamp(), video->duration());
    // With a size of 5, the fifth frame reports readiness and the sixth pushes out the first. One
    // removal is enough, since each call adds a single frame.
    if (m_uncompressedBufferQueue->bufferCount() >= m_liveBufferSize)
        markReadyForPlayback();
    // The oldest go first: the picture stays within liveBufferSize frames of the input.
    if (m_uncompressedBufferQueue->bufferCount() > m_liveBufferSize) {
        m_uncompressedBufferQueue->dequeue();
        m_droppedFrames.fetch_add(1, std::memory_order_relaxed);
    }
    // Held to the same bound as the video, so sound and captions cannot pile up while no one
    // pulls.
    for (BufferQueue* queue : {m_audioBufferQueue.get(), m_closedCaptionQueue.get()})
        if (queue->bufferCount() > m_liveBufferSize)
            queue->dequeue();
}

// Queues the captions of one frame, or an empty sample with the frame's own time and duration when
// it has none, so that the caption queue keeps step with the video queue.
void QLNLiveInputSession::enqueueClosedCaptionSample(const SampleBufferRef& captions, const MediaTime& pts,
                                                     const MediaTime& duration)
{
    if (captions) {
        // The format of the first real captions is kept for the life of the session; the empty
        // samples made below never set it.
        if (!m_closedCaptionFormatDescription.get())
            m_closedCaptionFormatDescription.set(captions->formatDescription());
        m_closedCaptionQueue->enqueue(captions);
        return;
    }
    const QLNVideoInputRef input = m_liveSource->input();
    const QLNDisplayModeRef mode = input ? input->selectedDisplayMode() : nullptr;
    // Advances only for frames without captions, and wraps from 65535 to 0.
    const uint16_t counter = m_ccSequenceCounter++;
    const SampleBufferRef empty =
        mode && mode->width() == 720 && mode->height() == 486
            ? QLNCCUtilities::createEmptyCEA608SampleBufferWithPTS(pts, duration, counter)
            : QLNCCUtilities::createEmptyCEA708SampleBufferWithPTS(pts, duration, counter);
    if (empty)
        m_closedCaptionQueue->enqueue(empty);
}

void QLNLiveInputSession::markReadyForPlayback()
{
    // The exchange lets just the first full buffer through; a refill after a gap does not report
    // again.
    if (m_isReadyForPlayback.exchange(true))
        return;
    postToDelegate([this](QLNDecompressionSessionDelegate* d) {
        // Both reports go out together, readiness first: a live source has no end of file to wait
        // for, so reading counts as done as soon as the buffer is full.
        d->decompressionSessionIsReadyForPlayback(this);
        d->decompressionSessionDidReadAllFrames(this);
    });
}

FormatDescriptionRef QLNLiveInputSession::closedCaptionFormatDescription()
{
    return m_closedCaptionFormatDescription.get();
}

int64_t QLNLiveInputSession::bufferedFrameCount() const
{
    return m_uncompressedBufferQueue->bufferCount();
}

// --- delivery (render thread) ---

SampleBufferRef QLNLiveInputSession::nextVideoSampleBuffer()
{
    // The playback time moves on even without a picture, so a clip on a dead input still reaches
    // its end. m_outTimeStamp stays where it is, as does the input time, so the frames that follow
    // a gap are not dropped to catch up.
    const auto deliverNothing = [this]() -> SampleBufferRef {
        m_emptyPulls.fetch_add(1, std::memory_order_relaxed);
        checkAndNotifyDelegateForMissingIncomingSignal();
        if (m_incrementPTSEvenWhenNoFrameAreDequeued)
            incrementTimeStampsAndUpdateFinishedStatus();
        return nullptr;
    };
    // Set at the start and after the queue has run dry. Delivery resumes one frame short of full,
    // at 4 of 5 or at 1 of 2, so that playback does not stutter on single frames.
    if (m_waitLiveBufferFullAgainBeforeSendingFrames) {
        if (m_uncompressedBufferQueue->bufferCount() < m_liveBufferSize - 1)
            return deliverNothing();
        m_waitLiveBufferFullAgainBeforeSendingFrames = false;
    }
    const MediaTime frame = outputFrameDuration();
    SampleBufferRef r;
    while (m_dequeueEndTimeStamp < m_outTimeStamp + frame) {
        SampleBufferRef next = takeVideoSampleWithAudio();
        if (next) {
            if (!r)
                r = std::move(next);
            else // a later one of the same output frame
                m_droppedFrames.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        // A frame in hand is delivered although the interval is not filled; only a pull that finds
        // nothing at all starts the refill wait.
        if (r)
            break;
        m_waitLiveBufferFullAgainBeforeSendingFrames = true;
        return deliverNothing();
    }
    if (!r) {
        r = m_lastReturnedVideoSample; // no new frame is due: repeat
        if (!r)
            return deliverNothing();
        m_repeatedFrames.fetch_add(1, std::memory_order_relaxed);
    }
    incrementTimeStampsAndUpdateFinishedStatus();
    // Kept for the next pull that has no new frame due.
    m_lastReturnedVideoSample = r;
    if (frame.isValid())
        m_outTimeStamp += frame;
    else
        consoleMessage(QStringLiteral("invalid outputFrameDuration"));
    checkAndNotifyDelegateForMissingIncomingSignal();
    return r;
}

// Dropped frames pass through here as well, and repeated ones do not, so each queued audio sample
// is converted at most once and the sound does not follow the picture's drops and repeats. Audio
// and video are paired by their place in the queues, not by time stamp.
SampleBufferRef QLNLiveInputSession::takeVideoSampleWithAudio()
{
    SampleBufferRef video = m_uncompressedBufferQueue->dequeue();
    if (!video)
        return nullptr;
    if (SampleBufferRef audio = m_audioBufferQueue->dequeue()) {
        convertAudioSample(audio);
    } else if (const QLNVideoInputRef input = m_liveSource->input(); input && input->numberOfChannels() > 0) {
        logMessage(QStringLiteral("videoSampleDequeued but no audioSample is available"), 3, false);
    }
    m_lastDequeuedVideoSample = video;
    // Moves the input time that nextVideoSampleBuffer() compares with the output time.
    if (const MediaTime d = video->duration(); d.isValid())
        m_dequeueEndTimeStamp += d;
    return video;
}

void QLNLiveInputSession::incrementTimeStampsAndUpdateFinishedStatus()
{
    const MediaTime frame = outputFrameDuration();
    if (!disablePlaybackPTSUpdate()) {
        if (frame.isValid())
            incrementPlaybackPTSBy(frame);
        else
            consoleMessage(QStringLiteral("invalid output frame duration"));
    }
    const MediaTime buffered = m_uncompressedBufferQueue->duration();
    const MediaTime pts = videoPresentationTimestamp();
    // The end counts as reached once the buffered frames cover the rest. With a duration of 10 s
    // and five frames of 0.04 s queued, that is at 9.8 s. The status test keeps it to one report,
    // until updatePlaybackDuration() puts the status back to reading.
    if (pts.isValid() && pts + buffered >= m_duration.get() && status() != kStatusFinishedDecompressing) {
        setStatus(kStatusFinishedDecompressing);
        std::weak_ptr<QLNSessionBase> weak = weak_from_this();
        // Takes the report off the render thread; the weak pointer drops it if the session is gone
        // by then.
        dispatch::global(dispatch::Priority::High)->async([weak] {
            if (const std::shared_ptr<QLNSessionBase> self = weak.lock())
                static_cast<QLNLiveInputSession*>(self.get())
                    ->postToDelegate([s = self.get()](QLNDecompressionSessionDelegate* d) {
                        d->decompressionSessionDidDecompressAllFrames(s);
                    });
        });
    }
}

// Reports a silence once, then not again until a check finds the signal back within the time-out.
// It can run on the render thread and on the main queue at the same time.
void QLNLiveInputSession::checkAndNotifyDelegateForMissingIncomingSignal()
{
    const double timeout = m_noIncomingSignalTimeoutDuration;
    // Counted from the start of buffering at the earliest: a source that has not delivered yet
    // has not been silent for longer than the session has waited for it.
    const double since = std::max(m_liveSource->lastReceivedFrameTime(), m_bufferingStartTime.load());
    const double elapsed = dispatch::hostTimeSeconds() - since;
    if (timeout > 0 && elapsed > timeout) {
        // Taken and cleared at once: the render thread and the main queue's timer both check.
        if (delegate() && m_shouldTellDelegateWeDidnotReceivedAnyFramesForAWhile.exchange(false)) {
            std::weak_ptr<QLNSessionBase> weak = weak_from_this();
            dispatch::global(dispatch::Priority::High)->async([weak, elapsed] {
                if (const std::shared_ptr<QLNSessionBase> self = weak.lock())
                    static_cast<QLNLiveInputSession*>(self.get())
                        ->postToDelegate([s = self.get(), elapsed](QLNDecompressionSessionDelegate* d) {
                            d->liveSessionDidNotReceiveAnyFramesSince(s, elapsed);
                        });
            });
        }
    } else {
        // Arms the next report. A time-out of zero or less ends up here too and so never reports.
        m_shouldTellDelegateWeDidnotReceivedAnyFramesForAWhile.store(true);
    }
}

// --- audio ---

const uint8_t* QLNLiveInputSession::nextAudioSamples(uint32_t frames)
{
    if (m_muteAudio.load())
        return nullptr;
    return QLNSessionBase::nextAudioSamples(frames);
}

void QLNLiveInputSession::setOutputVolume(double volume)
{
    QLNSessionBase::setOutputVolume(volume);
    // Only a volume of exactly zero mutes. Intake then stops queueing audio and conversion is
    // skipped, while video goes on as before.
    m_muteAudio.store(volume == 0);
}

void QLNLiveInputSession::setOutputAudioStreamBasicDescription(const AudioStreamBasicDescription& format)
{
    // The base has to store the new output format first, since setupAudio() reads it to size the
    // ring and make the converter.
    QLNSessionBase::setOutputAudioStreamBasicDescription(format);
    setupAudio();
}

// Builds a fresh ring for the current output format. Without an input, or an input without a
// stream description, the existing ring stays.
void QLNLiveInputSession::setupAudio()
{
    if (m_muteAudio.load())
        return;
    const QLNVideoInputRef input = m_liveSource->input();
    const FormatDescriptionRef format = input ? input->audioFormatDescription() : nullptr;
    const AudioStreamBasicDescription* asbd = format ? format->streamBasicDescription() : nullptr;
    if (!asbd)
        return;
    std::lock_guard audio(m_audioLock);
    setInputAsbd(*asbd);
    const AudioStreamBasicDescription out = outputAudioStreamBasicDescription();
    const QString name = m_liveSource->displayName();
    auto ring =
        std::make_unique<QLNCircularBuffer>(name.isEmpty() ? QStringLiteral("Live Source") : name,
                                            uint64_t(out.mBytesPerPacket) * uint64_t(out.mSampleRate) * 10);
    // Taken after m_audioLock, an order to keep wherever both are held, and only once the ring is
    // allocated, so that delivery is held up just for the swap. The buffered count and last read
    // size belong to the old ring and are reset with it.
    std::lock_guard delivery(m_deliveryLock);
    m_circularAudioBuffer = std::move(ring);
    m_nextAudioSamples.assign(size_t(kScratchFrames) * out.mBytesPerPacket, 0);
    m_audioSamplesBuffered.store(0);
    m_lastAudioReadSize = 0;
}

void QLNLiveInputSession::setInputAsbd(const AudioStreamBasicDescription& format)
{
    // An unchanged input format leaves the converter alone, which lets convertAudioSample() call
    // this for each sample without losing the converter's state.
    if (QLNAudioUtility::isAudioFormat(format, m_inputAsbd))
        return;
    m_inputAsbd = format;
    m_audioConverter.reset();
    if (m_muteAudio.load())
        return;
    const AudioStreamBasicDescription out = outputAudioStreamBasicDescription();
    // With equal formats the converter stays null, and convertAudioSample() copies the bytes as
    // they are.
    if (QLNAudioUtility::isAudioFormat(format, out))
        return;
    QString error;
    m_audioConverter = AudioSampleRateConverter::create(format, out, {}, &error);
    if (!m_audioConverter)
        consoleMessage(QStringLiteral("Failed to create audio converter"));
}

// Writes one captured sample to the ring, through the converter if there is one. A sample without
// a format, data block or contiguous bytes is skipped, as is any that comes before setupAudio()
// has made a ring.
void QLNLiveInputSession::convertAudioSample(const SampleBufferRef& audio)
{
    if (m_muteAudio.load() || !audio)
        return;
    const FormatDescriptionRef format = audio->formatDescription();
    const AudioStreamBasicDescription* asbd = format ? format->streamBasicDescription() : nullptr;
    const BlockBufferRef block = audio->dataBuffer();
    if (!asbd || !block)
        return;
    std::lock_guard lk(m_audioLock);
    // The input can change its format while running, so each sample's own format is compared
    // before its data is used.
    setInputAsbd(*asbd);
    QLNCircularBuffer* ring = m_circularAudioBuffer.get();
    if (!ring)
        return;
    const uint8_t* data = block->contiguousData();
    if (!data)
        return;
    const uint32_t outBytes = outputAudioStreamBasicDescription().mBytesPerPacket;
    const uint32_t frames = uint32_t(audio->numSamples());
    if (m_audioConverter) {
        if (AudioSampleRateConverter::planeCount(*asbd) != 1 ||
            AudioSampleRateConverter::planeCount(m_audioConverter->outputFormat()) != 1)
            return; // sessions deliver interleaved audio only
        // The sample's data is handed over once; the output is what the rate ratio makes of it,
        // so nothing is repeated when the rates differ.
        const uint8_t* planes[] = {data};
        if (!m_audioConverter->push(planes, frames)) {
            logMessage(QStringLiteral("AudioConverter error: %1").arg(-1), 1, false);
            return;
        }
        // Rounded down to whole packets, so that no partial one is written: 1000 free bytes at 8
        // bytes per packet leave room for 125.
        const uint64_t room =
            std::min<uint64_t>(ring->availableBytesForWriting(), ring->byteCapacity()) / outBytes;
        const uint32_t wanted =
            uint32_t(std::min<int64_t>(m_audioConverter->availableFrames(), int64_t(room)));
        if (wanted == 0)
            return;
        uint8_t* out[] = {ring->getWritePointer()};
        const int produced = m_audioConverter->pull(out, wanted, false);
        if (produced < 0) {
            logMessage(QStringLiteral("AudioConverter error: %1").arg(produced), 1, false);
            return;
        }
        ring->advanceWritePointer(uint64_t(produced) * outBytes);
        m_audioSamplesBuffered.fetch_add(uint32_t(produced));
        return;
    }
    // Takes the smaller of what the block holds and what its frame count implies, so the copy does
    // not read past the block: 1920 frames of 8 bytes are 15360 bytes.
    const uint64_t bytes = std::min<uint64_t>(block->dataLength(), uint64_t(frames) * asbd->mBytesPerFrame);
    if (bytes > ring->byteCapacity())
        return;
    std::memcpy(ring->getWritePointer(), data, bytes);
    m_audioSamplesBuffered.fetch_add(uint32_t(bytes / outBytes));
    ring->advanceWritePointer(bytes);
}

// --- before-start wait, duration, answers ---

void QLNLiveInputSession::setWaitForActionCompletionCallback(bool wait)
{
    const bool was = m_waitingForActionCompletionCallback.exchange(wait);
    if (wait) {
        const double timeout = UserDefaults::standardUserDefaults().doubleForKey(actionWaitTimeout);
        // Kept as a point on the host clock, which intake compares with each arriving frame.
        // Asking to wait again moves the deadline on.
        m_actionCompletionCallBackWaitingTimeOut.store(dispatch::hostTimeSeconds() + timeout);
    } else if (was) {
        logMessage(
            QStringLiteral("%1: Not waiting for actionCompletionCallBack anymore").arg(sourceDescription()),
            1, false);
    }
}

void QLNLiveInputSession::updatePlaybackDuration(double seconds)
{
    // Keeps the time scale of the present duration, or uses 600 if there is none: 2.5 s then
    // becomes 1500/600.
    const MediaTime current = m_duration.get();
    const MediaTime next =
        MediaTime::makeWithSeconds(seconds, current.timescale > 0 ? current.timescale : 600);
    m_duration.set(next);
    // A clip made longer after it had finished goes back to reading, so that reaching the new end
    // is reported again. A shorter duration leaves the status to the next pull.
    if (next > current && status() > kStatusReading)
        setStatus(kStatusReading);
}

bool QLNLiveInputSession::isFinishedPlaying() const
{
    if (m_playForever.load())
        return false;
    // Looks at the playback time alone, without the buffered frames, so it turns true later than
    // the finished status does.
    return videoPresentationTimestamp() >= m_duration.get();
}

QSizeF QLNLiveInputSession::displaySize() const
{
    const QLNVideoInputRef input = m_liveSource->input();
    const QLNDisplayModeRef mode = input ? input->selectedDisplayMode() : nullptr;
    return mode ? QSizeF(mode->width(), mode->height()) : QSizeF(0, 0);
}

QSizeF QLNLiveInputSession::decodedFrameSize() const
{
    return displaySize();
}

MediaTime QLNLiveInputSession::frameRateAsCMTime() const
{
    const QLNVideoInputRef input = m_liveSource->input();
    const QLNDisplayModeRef mode = input ? input->selectedDisplayMode() : nullptr;
    // The rate is held as a fraction of frames per second: a time scale of 30000 and a frame
    // duration of 1001 give 30000/1001, about 29.97. Without a mode it is 1/1, whereas framerate()
    // answers 0.
    return mode ? MediaTime::make(mode->timeScale(), int32_t(mode->frameDuration())) : MediaTime::make(1, 1);
}

double QLNLiveInputSession::framerate() const
{
    const QLNVideoInputRef input = m_liveSource->input();
    const QLNDisplayModeRef mode = input ? input->selectedDisplayMode() : nullptr;
    return mode ? double(mode->timeScale()) / double(mode->frameDuration()) : 0.0;
}

int32_t QLNLiveInputSession::fieldOrder() const
{
    const QLNVideoInputRef input = m_liveSource->input();
    const QLNDisplayModeRef mode = input ? input->selectedDisplayMode() : nullptr;
    // Dominance 0, 1 and 2 become 0, 3 and 2. Any other value, and the -1 used when there is no
    // mode, gives 1.
    switch (mode ? mode->fieldDominance() : -1) {
    case 0:
        return 0;
    case 1:
        return 3;
    case 2:
        return 2;
    default:
        return 1;
    }
}

int64_t QLNLiveInputSession::numberOfAudioChannels() const
{
    const QLNVideoInputRef input = m_liveSource->input();
    return input ? input->numberOfChannels() : 0;
}

QString QLNLiveInputSession::shortDescription() const
{
    return QStringLiteral("Live Session (%1)")
        .arg(m_liveSourceName.isNull() ? QLatin1String("") : m_liveSourceName);
}

void QLNLiveInputSession::loadInfoWithMetadata(bool, bool, const std::function<void()>& completionHandler)
{
    // There is nothing to load, so the handler runs before this returns, on the caller's thread.
    if (completionHandler)
        completionHandler();
}
