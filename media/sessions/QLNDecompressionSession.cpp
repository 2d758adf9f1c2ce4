// Creation, statuses and reports, the start of buffering, budgets, stop and discard.
#include "media/sessions/QLNDecompressionSession.h"

#include <QFileInfo>
#include <cmath>
#include <cstring>

#include "media/decoders/QLNDecoder.h"
#include "media/ffmpeg/QLNFFmpegMovieAssetReader.h"
#include "media/readers/QLNEngineValidation.h"
#include "media/readers/QLNLiveAssetReader.h"
#include "media/sessions/QLNSessionLoopStarter.h"
#include "playout/audio/QLNAudioEngineCrosspoint.h"

QLNDecompressionSession::QLNDecompressionSession(std::unique_ptr<QLNAssetReader> asset,
                                                 QLNDecompressionSessionDelegate* delegate,
                                                 dispatch::QueuePtr delegateQueue)
    : QLNSessionBase(delegate, std::move(delegateQueue)), m_asset(std::move(asset)),
      m_audioEngine(std::make_unique<QLNAudioEngine>()),
      m_readingQueue(
          dispatch::createSerial(QStringLiteral("com.quillonmedia.decompressionSession.readingQueue"))),
      m_videoDecompressionQueue(dispatch::createSerial(
          QStringLiteral("com.quillonmedia.decompressionSession.videoDecompressionQueue")))
{
    m_uncompressedVideoBuffersWithoutPTS.reserve(5);
    m_last5DecodedSampleBufferArray.reserve(5);
    // Links the reserved requests into a free list whose nodes live in the array itself, so they
    // must never be deleted one by one.
    for (DecodeRequest& request : m_reservedDecodeRequests) {
        request.nextFree = m_freeDecodeRequests;
        m_freeDecodeRequests = &request;
    }
    m_audioEngine->setEngineMode(QLNAudioEngine::kPullMode);
    m_audioEngine->setName(m_asset ? m_asset->sourceDescription() : QString());
    // A first budget only; setAllowedBufferPercentage replaces it once the reader's frame duration
    // is known.
    m_allowedReadAheadBufferDuration.set(MediaTime::make(int64_t(readAheadBufferInSeconds()), 1));
}

QLNDecompressionSession::~QLNDecompressionSession()
{
    // Comes first, because the starter was given a bare pointer to this session and must be done
    // with it before members go away.
    QLNSessionLoopStarter::shared().forget(this);
    // After discard the teardown task has taken on the invalidation, so it is not repeated here.
    if (m_decoder && !m_discarded.load())
        m_decoder->invalidate();
    // The decoder was given this session as its delegate and must not call back into it while it
    // is being destroyed.
    if (m_decoder)
        m_decoder->setDelegate(nullptr);
    m_decoder.reset();
    if (m_uncompressedBufferQueue) {
        const BufferQueue::TriggerToken token = m_scrubbingTriggerToken.exchange(0);
        if (token)
            m_uncompressedBufferQueue->removeTrigger(token);
    }
    // Destroyed by hand ahead of the other members: its callback writes to the ring buffer, which
    // must still exist until the engine is gone.
    m_audioEngine.reset();
}

// Built in two steps because load needs shared_from_this, which works only once a shared_ptr owns
// the session.
std::shared_ptr<QLNDecompressionSession>
QLNDecompressionSession::create(std::unique_ptr<QLNAssetReader> asset,
                                QLNDecompressionSessionDelegate* delegate, dispatch::QueuePtr delegateQueue)
{
    std::shared_ptr<QLNDecompressionSession> session(
        new QLNDecompressionSession(std::move(asset), delegate, std::move(delegateQueue)));
    session->load();
    return session;
}

std::shared_ptr<QLNDecompressionSession> QLNDecompressionSession::createWithMediaURL(
    const QUrl& url, const QString& sourceDescription, QLNDecompressionSessionDelegate* delegate,
    dispatch::QueuePtr delegateQueue, std::shared_ptr<QLNDemuxingOptions> demuxingOptions)
{
    return create(QLNAssetReader::assetReaderWithMediaURL(url, sourceDescription, std::move(demuxingOptions)),
                  delegate, std::move(delegateQueue));
}

std::shared_ptr<QLNDecompressionSession>
QLNDecompressionSession::createWithLiveEvent(QLNDecompressionSessionDelegate* delegate,
                                             dispatch::QueuePtr delegateQueue,
                                             const QString& sourceDescription)
{
    return create(std::make_unique<QLNLiveAssetReader>(QUrl(), sourceDescription), delegate,
                  std::move(delegateQueue));
}

void QLNDecompressionSession::load()
{
    // Without a reader the session still reaches Initialized, so the delegate hears of it and can
    // read the reason and the empty content.
    if (!m_asset) {
        setValidationErrorReasonString(QStringLiteral("Failed to create AssetReader"));
        setContent(kContentNone);
        setStatus(kStatusInitialized);
        return;
    }
    std::shared_ptr<QLNDecompressionSession> self =
        std::static_pointer_cast<QLNDecompressionSession>(shared_from_this());
    // The callback holds the session, which therefore outlives the loading even if its creator
    // lets go.
    m_asset->loadInfoWithMetadata(false, [self] {
        QLNAssetReader* reader = self->m_asset.get();
        if (!reader->isValid()) {
            self->setValidationErrorReasonString(
                QLNEngineValidation::stringFromValidationErrorReason(reader->validationError()));
            self->setContent(kContentNone);
        } else if (reader->assetType() != QLNAssetTypeUnknown) {
            self->setContent(reader->numberOfAudioTracks() == 0 ? kContentVideoWithoutAudio
                                                                : kContentVideoWithAudio);
        }
        // Set last: it posts the delegate's initialization call, and the content and the
        // validation error must be in place by then.
        self->setStatus(kStatusInitialized);
    });
}

QString QLNDecompressionSession::stringFromStatus(int32_t status)
{
    switch (status) {
    case kStatusInitializing:
        return QStringLiteral("Initializing");
    case kStatusInitialized:
        return QStringLiteral("Initialized");
    case kStatusBuffering:
        return QStringLiteral("Buffering");
    case kStatusReading:
        return QStringLiteral("Reading");
    case kStatusFinishedReading:
        return QStringLiteral("FinishedReading");
    case kStatusFinishedDecompressing:
        return QStringLiteral("FinishedDecompressing");
    case kStatusFinishedPlaying:
        return QStringLiteral("FinishedPlaying");
    case kStatusIdle:
        return QStringLiteral("Idle");
    case kStatusAborted:
        return QStringLiteral("Aborted");
    default:
        return QStringLiteral("Closed");
    }
}

// A reader of another class makes the cast give null, and the answer is then false.
bool QLNDecompressionSession::isLiveStreamingAsset(QLNAssetReader* reader)
{
    auto* movie = dynamic_cast<QLNFFmpegMovieAssetReader*>(reader);
    return movie && movie->isLiveStream();
}

bool QLNDecompressionSession::isLiveStreamingAssetAndSeekable(QLNAssetReader* reader)
{
    auto* movie = dynamic_cast<QLNFFmpegMovieAssetReader*>(reader);
    return movie && movie->isLiveStream() && movie->isSeekableLiveStream();
}

void QLNDecompressionSession::logPrefixed(const QString& text, int64_t level, bool show) const
{
    logMessage(QStringLiteral("\"%1\": %2").arg(descriptionForLogs(), text), level, show);
}

// --- statuses ---

void QLNDecompressionSession::setStatus(int32_t status)
{
    // Covers the comparison and the store together, so two threads cannot both announce the same
    // step.
    std::lock_guard lk(m_statusLock);
    const int32_t old = m_status.load();
    // Aborted is final: whatever a loop or a scrub still running sets afterwards is ignored.
    if (old == kStatusAborted)
        return;
    m_status.store(status);
    // Going back, as a scrub or a moved out point does, is silent; the delegate hears again when
    // the session climbs past those statuses once more.
    if (status <= old)
        return;
    std::shared_ptr<QLNDecompressionSession> self =
        std::static_pointer_cast<QLNDecompressionSession>(shared_from_this());
    postToDelegate([self, old, status](QLNDecompressionSessionDelegate* d) {
        // Skipped statuses are announced as well, in order: a step from Reading to
        // FinishedDecompressing reports first that all frames were read, then that all were
        // decompressed.
        for (int32_t s = old + 1; s <= status; ++s) {
            if (s == kStatusInitialized) {
                // The share may have been chosen earlier, when setAllowedBufferPercentage could
                // only store it; the budgets are worked out now.
                self->setAllowedBufferPercentage(self->m_allowedReadAheadPercentage.load());
                d->decompressionSessionDidInitialize(self.get());
            } else if (s == kStatusFinishedReading) {
                d->decompressionSessionDidReadAllFrames(self.get());
            } else if (s == kStatusFinishedDecompressing) {
                d->decompressionSessionDidDecompressAllFrames(self.get());
            }
        }
    });
}

void QLNDecompressionSession::abortBecauseOfError(const QString& text)
{
    logPrefixed(QStringLiteral("Aborted because of error: %1").arg(text), 0, true);
    setStatus(kStatusAborted);
    setContent(kContentNone);
    std::shared_ptr<QLNSessionBase> self = shared_from_this();
    postToDelegate(
        [self](QLNDecompressionSessionDelegate* d) { d->decompressionSessionDidBecomeInvalid(self.get()); });
}

// --- buffering ---

bool QLNDecompressionSession::startBuffering()
{
    // Only an initialized session with a valid reader may start; the status set below makes a
    // second call return false.
    if (m_status.load() != kStatusInitialized || !m_asset || !m_asset->isValid())
        return false;
    QLNAssetReader* reader = m_asset.get();
    const bool audioOnly = reader->assetType() == QLNAssetTypeSound;
    std::unique_ptr<QLNDecoderProtocol> decoder =
        m_decoderFactory ? m_decoderFactory(reader) : QLNDecoder::copyDecoderForAsset(reader);
    // A sound item does without a decoder, so other code has to test m_decoder before using it.
    if (!decoder && !audioOnly)
        return false;
    if (decoder) {
        decoder->setMetalAPIEnabled(metalAPIEnabled());
        decoder->setShouldProduceGlobalIOSurface(shouldProduceGlobalIOSurface());
        decoder->setExtractCCFromVideoFrames(reader->hasEmbeddedCaptions());
        QLNDecompressionSessionDelegate* d = delegate();
        // The fields are reversed only if the decoder reports a field order setting at all and the
        // delegate asks for it.
        if (decoder->reverseFieldOrder().has_value() && d && d->shouldInverseFieldOrder())
            decoder->setReverseFieldOrder(true);
        m_framesNeededForPlayback.store(decoder->framesNeededForPlayback());
    }
    // Stored before any task is queued, since setupDecoder uses it on the decoding queue without a
    // check.
    m_decoder = std::move(decoder);

    atomicSetShouldRead(false);
    atomicSetShouldDecode(false);
    m_playbackPTS.set(kCMTimeInvalid);
    m_numberOfFramesRead.store(0);
    m_audioSamplesBuffered.store(0);
    {
        std::lock_guard lk(m_deliveryLock);
        m_audioBytesToDiscard = 0;
        m_audioSamplesLateToLog = 0;
    }
    m_doNotDisplayDuration.set(kCMTimeZero);
    m_unorderedPTSArray.clear();
    m_unorderedCount.store(0);
    m_failedToDecodeFramesPTS.clear();

    // Compressed samples keep the order in which they were read, which the decoder needs. Decoded
    // frames can come out in another order and are therefore sorted by output time.
    m_compressedBufferQueue = std::make_unique<BufferQueue>(BufferQueue::Ordering::Unsorted);
    m_uncompressedBufferQueue =
        std::make_unique<BufferQueue>(BufferQueue::Ordering::SortedByOutputPresentationTimeStamp);
    m_closedCaptionQueue = std::make_unique<BufferQueue>(BufferQueue::Ordering::Unsorted);
    m_timecodeQueue = std::make_unique<BufferQueue>(BufferQueue::Ordering::Unsorted);

    std::shared_ptr<QLNDecompressionSession> self =
        std::static_pointer_cast<QLNDecompressionSession>(shared_from_this());
    // Queued ahead of the block that starts the reading; the queue is serial, so the engine and
    // the ring buffer are ready before the first audio sample arrives.
    if (reader->numberOfAudioTracks() > 0)
        m_readingQueue->async([self] { self->setupAudio(); });

    if (audioOnly) {
        m_readingQueue->async([self] {
            const MediaTime natural = self->naturalFrameDuration();
            OSStatus error = 0;
            // Stands in for the picture of a sound item. nextVideoSampleBuffer hands it out
            // without removing it, so one is enough for the whole item.
            SampleBufferRef empty = self->createEmptySampleBufferWithPTS(
                MediaTime::make(0, natural.isValid() ? natural.timescale : 1), &error);
            if (empty)
                self->m_uncompressedBufferQueue->enqueue(empty);
            else
                self->logPrefixed(QStringLiteral("Error: Failed to create sampleBuffer (err: %1)").arg(error),
                                  0, true);
        });
    } else {
        // The decoder is set up on the queue that will run the decoding loop, so the setup is over
        // before a loop posted later begins.
        m_videoDecompressionQueue->async([self] { self->setupDecoder(); });
    }

    // The budgets were worked out before the decoder said how many frames it needs before
    // playback; a decode-ahead shorter than that would stop decoding short of being ready. The
    // reading starts below, after the reader is set to its start.
    setAllowedBufferPercentage(m_allowedReadAheadPercentage.load());
    // Set only after the budgets: in the status before this one, startReadingThreadIfNeeded
    // refuses, so working them out cannot start the reading too soon.
    setStatus(kStatusBuffering);

    m_readingQueue->async([self] {
        QLNAssetReader* r = self->m_asset.get();
        r->initReading();
        r->seekToStartPoint();
        // Known only after the seek to the start. The audio and the ordering of frames count from
        // it, so it is handed over before the reading begins.
        const MediaTime sync = r->syncPTS();
        self->m_lastOrderedPTS = sync;
        if (self->m_audioEngine)
            self->m_audioEngine->setSyncTime(sync);
        self->startReadingThread();
    });
    return true;
}

void QLNDecompressionSession::setupAudio()
{
    QLNAssetReader* reader = m_asset.get();
    const AudioStreamBasicDescription format = outputAudioStreamBasicDescription();
    // Room for three times the read-ahead, in bytes: 2 s at 48000 packets a second of 8 bytes
    // gives 2 x 3 x 8 x 48000 = 2,304,000.
    const uint64_t capacity =
        uint64_t(readAheadBufferInSeconds() * 3.0 * double(format.mBytesPerPacket) * format.mSampleRate);
    m_audioEngine->setOutputFormat(format);
    // Inputs are added in track order because processAudioSampleBuffer addresses them by the
    // track's index.
    for (int32_t i = 0; i < int32_t(reader->numberOfAudioTracks()); ++i)
        if (FormatDescriptionRef d = reader->audioFormatDescriptionForTrackIndex(i))
            m_audioEngine->addInputWithFormatDescription(d, 1.0);
    {
        // The ring buffer and the scratch space are used by the delivery too, so they are put in
        // place under its lock, and before the callback that fills the ring is installed.
        std::lock_guard lk(m_deliveryLock);
        m_circularAudioBuffer = std::make_unique<QLNCircularBuffer>(
            QStringLiteral("Session output buffer '%1'").arg(displayName()), capacity);
        m_nextAudioSamples.assign(size_t(kScratchFrames) * format.mBytesPerPacket, 0);
    }
    if (m_audioEngine->start()) {
        m_audioEngine->setOutputCallback(
            [this](const uint8_t* bytes, size_t length) { audioOutput(bytes, length); });
        m_hasAudioCallback.store(true);
    } else {
        // From here on the engine pointer is null, which is why its users test it each time.
        m_audioEngine.reset(); // no new audio is delivered
    }
}

// Called by the audio engine with mixed output. It only adds to the ring buffer; the count of
// buffered samples it keeps is what the audio budget and readiness are measured by.
void QLNDecompressionSession::audioOutput(const uint8_t* bytes, size_t length)
{
    QLNCircularBuffer* ring = m_circularAudioBuffer.get();
    // discard raises the flag before it can remove the callback, so output arriving in between is
    // ignored.
    if (!ring || m_audioCallbackDropped.load())
        return;
    const uint32_t F = outputAudioStreamBasicDescription().mBytesPerPacket;
    const uint64_t room = ring->availableBytesForWriting();
    if (room < length) {
        logPrefixed(QStringLiteral("Error: Failed to copy audio samples"), 0, true);
        // Keeps whole packets only, or the channels would be shifted from then on: with 1003 bytes
        // free and 8 per packet, 1003 - 3 = 1000 are written and the rest is lost.
        length = size_t(room - room % F);
    }
    if (length == 0)
        return;
    std::memcpy(ring->getWritePointer(), bytes, length);
    ring->advanceWritePointer(length);
    // Counted after the write pointer has moved, so the count does not promise samples that are
    // not yet in the ring.
    m_audioSamplesBuffered.fetch_add(uint32_t(length / F));
    updateReadyForPlaybackStatus();
}

void QLNDecompressionSession::setupDecoder()
{
    QLNAssetReader* reader = m_asset.get();
    const QSizeF size = decompressSize();
    // A size chosen beforehand is passed to the decoder; otherwise the picture size of the file
    // becomes the session's size.
    if (size.width() > 0 && size.height() > 0)
        m_decoder->setOutputDimensions(int32_t(size.width()), int32_t(size.height()));
    else
        setDecompressSize(reader->decodedFrameSize());
    m_decoder->setInspectorOutput(m_inspectorOutput);
    m_decoder->setPixelFormat(bufferFormat());
    m_decoder->setDelegate(this);
    const MediaTime rate = frameRateAsCMTime();
    // Without a usable rate this is 0, and the pool below still gets its fixed 20 buffers.
    const double fps = rate.timescale ? double(rate.value) / double(rate.timescale) : 0.0;
    // The pool has to cover all the frames decoded ahead, or the decoder would run out of buffers
    // while they wait: 0.4 s at 25 fps gives 10 + 20 = 30.
    m_decoder->setPixelBufferPoolSize(uint64_t(std::ceil(decodeAheadBufferInSeconds() * fps)) + 20);
    m_decoder->setBitDepth(reader->bitsPerRawSample());
    // A failed setup is only logged; the status does not change here.
    if (!m_decoder->setup())
        logPrefixed(QStringLiteral("Error: decoder failed to setup"), 0, true);
}

// Turns a share of the read-ahead into the two budgets and wakes a loop that may now go on. The
// share is stored even when nothing else can be done yet, and setStatus applies it at
// initialization.
void QLNDecompressionSession::setAllowedBufferPercentage(double share)
{
    share = std::min(share, 1.0);
    m_allowedReadAheadPercentage.store(share);
    if (share <= 0 || m_status.load() <= kStatusInitializing || !m_asset)
        return;
    const double R = readAheadBufferInSeconds() * share;
    const MediaTime frame = m_asset->frameDuration();
    const int64_t N = m_framesNeededForPlayback.load();
    const MediaTime framesNeeded = multiply(frame, int32_t(N));
    // Never less than the decoder needs before playback. With 1/25 s frames and N = 8 the floor is
    // 0.32 s: a read-ahead of 4 s at a share of 0.5 gives 2 s, at 0.05 it gives 0.32 s instead of
    // 0.2 s.
    const MediaTime readAhead =
        R >= double(N) * frame.seconds() ? MediaTime::makeWithSeconds(R, 1000) : framesNeeded;
    m_allowedReadAheadBufferDuration.set(readAhead);
    // A fifth of the read-ahead with the same floor: 2 s gives 0.4 s, while 0.32 s gives 0.064 s
    // and is raised to 0.32 s.
    m_allowedDecodeAheadBufferDuration.set(maximum(framesNeeded, multiplyByRatio(readAhead, 1, 5)));
    // A reading loop wakes the decoding with each video frame it queues; if none was started, the
    // decoding is woken directly.
    if (!startReadingThreadIfNeeded())
        startDecodingIfNeeded();
}

// --- measures ---

MediaTime QLNDecompressionSession::currentReadAheadDuration() const
{
    if (m_status.load() <= kStatusInitializing || !m_asset)
        return kCMTimeZero;
    const uint64_t type = m_asset->assetType();
    // These types are not measured by queued samples; the time left to play takes the place of a
    // read-ahead.
    if (type == QLNAssetTypeImage || type == QLNAssetTypeLiveInput)
        return remainingTime();
    if (type == QLNAssetTypeSound)
        return MediaTime::make(m_audioSamplesBuffered.load(), 48000);
    // The queues exist only from startBuffering on, yet this may be asked as soon as the session
    // is initialized.
    if (!m_compressedBufferQueue || !m_uncompressedBufferQueue)
        return kCMTimeZero;
    // Samples inside the decoder do not count: a decoder with a delay (frame threads, reordering)
    // gives them out only as more samples come, so counting them would stop the reading short of
    // the frames needed for playback (or for the next picture, when the delay is longer than the
    // read-ahead). Every part is read without a lock: the render thread asks for this each frame
    // and must not wait for the loops.
    return (m_compressedBufferQueue->publishedDuration() - m_doNotDisplayDuration.get()) +
           m_uncompressedBufferQueue->publishedDuration();
}

// Without audio tracks the time left to play is returned, so the audio half of the budget test
// does not depend on samples that will never come.
MediaTime QLNDecompressionSession::audioReadAheadDuration() const
{
    if (m_asset && m_asset->numberOfAudioTracks() > 0)
        return MediaTime::make(m_audioSamplesBuffered.load(), 48000);
    return remainingTime();
}

// Counts frames as frameAvailable does: 8 published with 3 still unordered make 5.
int64_t QLNDecompressionSession::decodeAheadFrameCount() const
{
    return (m_uncompressedBufferQueue ? m_uncompressedBufferQueue->publishedBufferCount() : 0) -
           m_unorderedCount.load();
}

double QLNDecompressionSession::bufferCompletionPercentage()
{
    if (!m_asset)
        return 0;
    const uint64_t type = m_asset->assetType();
    const double readAhead = readAheadBufferInSeconds();
    // A live source cannot be read ahead of time, so it always counts as complete.
    if (type == QLNAssetTypeLiveInput || type == QLNAssetTypeLiveStream)
        return 1.0;
    if (type == QLNAssetTypeSound)
        return double(m_audioSamplesBuffered.load()) / (readAhead * 48000.0);
    if (type == QLNAssetTypeImage) {
        if (!m_uncompressedBufferQueue || m_uncompressedBufferQueue->isEmpty())
            return 0;
        // A still is ready as soon as its picture is queued; a remaining time beyond the
        // read-ahead is capped at 1.
        return std::min(1.0, remainingTime().seconds() / readAhead);
    }
    const int32_t status = m_status.load();
    if (status >= kStatusInitialized && status <= kStatusIdle)
        return currentReadAheadDuration().seconds() / readAhead;
    return 0;
}

// --- stop and discard ---

void QLNDecompressionSession::stopBuffering()
{
    setStatus(kStatusIdle);
    atomicSetShouldRead(false);
    atomicSetShouldDecode(false);
    m_delegate.store(nullptr);
    std::shared_ptr<QLNDecompressionSession> self =
        std::static_pointer_cast<QLNDecompressionSession>(shared_from_this());
    // The callback is taken away on the queue that feeds the engine, after a loop in progress has
    // ended. The cleared flag lets scrubBody install it again.
    m_readingQueue->async([self] {
        if (self->m_audioEngine)
            self->m_audioEngine->setOutputCallback(nullptr);
        self->m_hasAudioCallback.store(false);
    });
}

void QLNDecompressionSession::discard()
{
    // Set first: as Aborted is final, nothing still running can move the status on, and scrub
    // bodies still queued return early.
    setStatus(kStatusAborted);
    m_audioCallbackDropped.store(true);
    atomicSetShouldRead(false);
    atomicSetShouldDecode(false);
    m_delegate.store(nullptr);
    m_discarded.store(true);
    std::shared_ptr<QLNDecompressionSession> self =
        std::static_pointer_cast<QLNDecompressionSession>(shared_from_this());
    // Waits for a reading loop in progress, which ends soon because its flag was cleared above.
    // After this no reading runs alongside the teardown.
    m_readingQueue->sync([&] {
        if (m_audioEngine)
            m_audioEngine->setOutputCallback(nullptr);
        m_hasAudioCallback.store(false);
        // The teardown task holds the session: when the decoder hangs, the queue finishes it
        // whenever the decoder returns, after discard has given up waiting.
        auto returned = std::make_shared<dispatch::Semaphore>(0);
        m_videoDecompressionQueue->async([self, returned] {
            if (self->m_decoder)
                self->m_decoder->invalidate();
            // Signalled before the release, so the time limit measures the decoder alone and not
            // the emptying of the queues.
            returned->signal();
            self->releaseDecodingState();
        });
        if (!returned->wait(kDecoderInvalidateTimeout)) {
            logMessage(QStringLiteral("!!! Decoder invalidate timeout. %1")
                           .arg(m_asset ? m_asset->sourceDescription() : QString()),
                       0, true);
            return;
        }
        // The signal came before the release; this empty task returns only when the release is
        // over too.
        m_videoDecompressionQueue->sync([] {});
    });
}

// Runs on the decoding queue after the decoder was invalidated. It lets go of the pictures at
// once, even if others keep the session for longer. Its two locks are taken one after the other,
// never together.
void QLNDecompressionSession::releaseDecodingState()
{
    if (m_compressedBufferQueue)
        m_compressedBufferQueue->reset();
    if (m_uncompressedBufferQueue)
        m_uncompressedBufferQueue->reset();
    {
        // The invalidated decoder dropped its requests unanswered: their samples go now.
        std::lock_guard requests(m_decodeRequestLock);
        for (DecodeRequest& request : m_reservedDecodeRequests)
            request.sample.reset();
        // Requests come from the reserved array or, beyond it, from separately allocated ones;
        // both kinds can still hold a sample.
        for (const std::unique_ptr<DecodeRequest>& request : m_decodeRequests)
            request->sample.reset();
    }
    std::lock_guard lk(m_deliveryLock);
    // The held frame is not in a queue, so the resets above do not release it.
    m_sampleBufferToRepeat.reset();
}

// --- forwarded to the reader ---

void QLNDecompressionSession::setInPointInSeconds(double s)
{
    if (m_asset)
        m_asset->setInPointInSeconds(s);
}

void QLNDecompressionSession::setOutPointInSeconds(double s)
{
    if (m_asset)
        m_asset->setOutPointInSeconds(s);
}

void QLNDecompressionSession::setStartPositionInSeconds(double s)
{
    if (m_asset)
        m_asset->setStartPositionInSeconds(s);
}

// Like the getters after it, answers with an empty value when no reader could be created, so
// callers need not check validity first.
FormatDescriptionRef QLNDecompressionSession::closedCaptionFormatDescription()
{
    return m_asset ? m_asset->closedCaptionFormatDescription() : nullptr;
}

FormatDescriptionRef QLNDecompressionSession::quickTimeDataFormatDescription()
{
    return m_asset ? m_asset->quickTimeDataFormatDescription() : nullptr;
}

int64_t QLNDecompressionSession::numberOfAudioChannels() const
{
    return m_asset ? m_asset->numberOfAudioChannels() : 0;
}

bool QLNDecompressionSession::isDropFrame() const
{
    return m_asset && m_asset->isDropFrame();
}

int64_t QLNDecompressionSession::firstFrameNumber() const
{
    return m_asset ? m_asset->firstFrameNumber() : 0;
}

// The 0/1 given without a reader has a usable timescale, so dividing by it yields a rate of 0.
MediaTime QLNDecompressionSession::frameRateAsCMTime() const
{
    return m_asset ? m_asset->frameRateAsCMTime() : MediaTime::make(0, 1);
}

bool QLNDecompressionSession::isValid() const
{
    return m_asset && m_asset->isValid();
}

double QLNDecompressionSession::diskReadPerformanceCpt()
{
    return m_asset ? m_asset->diskReadPerformanceCpt() : 0;
}

double QLNDecompressionSession::diskReadPerformanceElapsedTime()
{
    return m_asset ? m_asset->diskReadPerformanceElapsedTime() : 0;
}

// Reading the counter also clears it, so each call reports the frames since the previous one and
// two regular callers would split the count between them.
int64_t QLNDecompressionSession::decompressionPerformanceCpt()
{
    std::lock_guard lk(m_performanceSync);
    const int64_t n = m_decompressionPerformanceCpt;
    m_decompressionPerformanceCpt = 0;
    return n;
}

// Cleared on reading like the counter, but under a lock of its own: a frame that finishes between
// the two calls is in one result and not yet in the other.
double QLNDecompressionSession::decompressionPerformanceElapsedTime()
{
    std::lock_guard lk(m_performanceSync);
    const double t = m_decompressionPerformanceElapsedTime;
    m_decompressionPerformanceElapsedTime = 0;
    return t;
}

void QLNDecompressionSession::setOutputVolume(double volume)
{
    if (m_audioEngine)
        m_audioEngine->setOutputVolume(volume);
}

// Accepts ready-made points as well as their map form; entries of another kind are passed over.
void QLNDecompressionSession::setAudioMixerCrossPoints(const QVariantList& crossPoints)
{
    QList<QLNAudioEngineCrosspointRef> points;
    for (const QVariant& v : crossPoints) {
        if (v.canConvert<QLNAudioEngineCrosspointRef>())
            points.append(v.value<QLNAudioEngineCrosspointRef>());
        else if (v.typeId() == QMetaType::QVariantMap)
            points.append(QLNAudioEngineCrosspoint::crosspointWithDictionaryRepresentation(v.toMap()));
    }
    std::shared_ptr<QLNDecompressionSession> self =
        std::static_pointer_cast<QLNDecompressionSession>(shared_from_this());
    // The engine is configured on the queue that feeds it.
    m_readingQueue->async([self, points] {
        // Tested on the queue rather than by the caller, since setupAudio may have dropped the
        // engine there in the meantime.
        if (self->m_audioEngine)
            self->m_audioEngine->setCrossPoints(points);
    });
}

void QLNDecompressionSession::setOutputFrameDuration(const MediaTime& duration)
{
    QLNSessionBase::setOutputFrameDuration(duration);
    const MediaTime natural = naturalFrameDuration();
    // When this is true nextVideoSampleBuffer skips the drop and repeat accounting altogether. An
    // invalid duration on either side gives false.
    m_fileAndOutputShareSameFrameRate.store(duration.isValid() && natural.isValid() && duration == natural);
}

// Prefers the description given with the source, so that log lines can be matched to the item.
QString QLNDecompressionSession::descriptionForLogs() const
{
    if (m_asset && !m_asset->sourceDescription().isEmpty())
        return m_asset->sourceDescription();
    return displayName();
}

QString QLNDecompressionSession::shortDescription() const
{
    if (!m_asset)
        return QString();
    const QUrl url = m_asset->fileURL();
    const QString name = url.fileName();
    // A URL that ends in a slash has no file name, so its path is shown.
    return name.isEmpty() ? url.path() : name;
}

// The values are read one by one without a common lock, so while the loops run they may belong to
// slightly different moments.
QString QLNDecompressionSession::debugDescription() const
{
    return QStringLiteral("\nFrames read: %1").arg(m_numberOfFramesRead.load()) +
           QStringLiteral("\nAllowed buffer: %1").arg(allowedReadAheadBufferDuration().seconds(), 0, 'f', 1) +
           QStringLiteral("\nThread status - Read: %1 - Decode: %2")
               .arg(m_shouldRead.load())
               .arg(m_shouldDecode.load()) +
           QStringLiteral("\nDecompression status: %1").arg(m_status.load());
}

void QLNDecompressionSession::processAudioSampleBuffer(const SampleBufferRef& sampleBuffer,
                                                       int32_t trackIndex)
{
    if (m_audioEngine)
        m_audioEngine->processBuffer(sampleBuffer, size_t(std::max(trackIndex, 0)), true);
}

// The caption queue is also filled by the reading loop, so captions found by the decoder go over
// to the reading queue. Posted without waiting, because the reading queue may itself be waiting
// for the decoding queue during a scrub.
void QLNDecompressionSession::didReceiveCCSampleBuffer(const SampleBufferRef& sampleBuffer)
{
    std::shared_ptr<QLNDecompressionSession> self =
        std::static_pointer_cast<QLNDecompressionSession>(shared_from_this());
    m_readingQueue->async([self, sampleBuffer] { self->enqueueClosedCaptionSampleBuffer(sampleBuffer); });
}

void QLNDecompressionSession::didFindAnEmbeddedCCPacket()
{
    std::shared_ptr<QLNDecompressionSession> self =
        std::static_pointer_cast<QLNDecompressionSession>(shared_from_this());
    // The reader belongs to the reading queue, so the format description is made there, between
    // two loops and not in the middle of a read.
    m_readingQueue->async([self] { self->m_asset->createCCSampleFormatDescription(); });
}
