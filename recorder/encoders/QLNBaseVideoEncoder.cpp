/*
 * Adds overload handling, the end-of-recording drain and format description data to the base
 * encoding loop. Incoming frames are refused past a frame or byte bound. Below it, triggers on the
 * queue count send a warning at one depth and, at a greater one, hold the loop while queued frames
 * are replaced by copies of the last encoded one. The loop state is shared by all of this: holding
 * it makes the loop leave the serial queue, so that a task or a waiting caller behind it gets its
 * turn. The format methods derive their values from input size, the 16:9 flag and field dominance.
 */
#include "recorder/encoders/QLNBaseVideoEncoder.h"

#include "platform/media/PixelBuffer.h"

#include <algorithm>
#include <thread>

QLNBaseVideoEncoder::QLNBaseVideoEncoder()
{
    // Each trigger fires once whenever its condition becomes true, on the thread that changed the
    // count; dropFrames only changes the state and hops to the encoding queue.
    m_uncompressedBufferQueue.installTriggerWithIntegerThreshold(
        [this](BufferQueue::TriggerToken) { dropFrames(); },
        BufferQueue::kCMBufferQueueTrigger_WhenBufferCountBecomesGreaterThan, kDropThreshold,
        &m_triggerTokens[0]);
    // This threshold and the next leave a gap against flicker: the warning comes when the count
    // reaches 64 and clears when it falls to 61, so moving between 62 and 63 reports nothing.
    m_uncompressedBufferQueue.installTriggerWithIntegerThreshold(
        [this](BufferQueue::TriggerToken) { bufferIncreased(); },
        BufferQueue::kCMBufferQueueTrigger_WhenBufferCountBecomesGreaterThan, kIncreaseThreshold,
        &m_triggerTokens[1]);
    m_uncompressedBufferQueue.installTriggerWithIntegerThreshold(
        [this](BufferQueue::TriggerToken) { bufferDecreased(); },
        BufferQueue::kCMBufferQueueTrigger_WhenBufferCountBecomesLessThan, kDecreaseThreshold,
        &m_triggerTokens[2]);
}

QLNBaseVideoEncoder::~QLNBaseVideoEncoder()
{
    // Comes before the triggers are removed, because a loop still dequeuing changes the count and
    // could fire them.
    quiesce();
    // The triggers call virtual members, which must not run once the encoder is being destroyed.
    for (BufferQueue::TriggerToken token : m_triggerTokens)
        m_uncompressedBufferQueue.removeTrigger(token);
}

void QLNBaseVideoEncoder::quiesce()
{
    // Held rather than idle, unlike stop: the swap in enqueueSampleBuffer expects idle, so it
    // fails while this state stands. The empty task then returns once the work queued ahead of it
    // has ended.
    m_encodingThreadIsRunning.exchange(QLNEncodingStateHeld);
    m_encodingQueue->sync([] {});
}

QLNEngineNodeRef QLNBaseVideoEncoder::previousNode() const
{
    // The reference is copied under the lock, so the caller's node stays alive even if
    // setPreviousNode replaces it right after.
    std::lock_guard lk(m_propertyLock);
    return m_previousNode;
}

void QLNBaseVideoEncoder::setPreviousNode(QLNEngineNodeRef node)
{
    QLNEngineNodeRef old;
    {
        std::lock_guard lk(m_propertyLock);
        old = std::exchange(m_previousNode, std::move(node));
    }
    // old is released outside the lock: it may be the last reference of a node chain.
}

QString QLNBaseVideoEncoder::sourceName() const
{
    std::lock_guard lk(m_propertyLock);
    return m_sourceName;
}

void QLNBaseVideoEncoder::setSourceName(const QString& name)
{
    std::lock_guard lk(m_propertyLock);
    m_sourceName = name;
}

bool QLNBaseVideoEncoder::setupWithError(QString* error)
{
    // Clears text left by an earlier call, since this version accepts any configuration. The
    // pointer may be null.
    if (error)
        error->clear();
    return true;
}

double QLNBaseVideoEncoder::framesPerSecond() const
{
    // An unset or invalid rate gives 0, which makes performance() read 0 as well. A rate of
    // 30000/1001 gives about 29.97.
    if (!m_frameRate.isNumeric() || m_frameRate.timescale <= 0)
        return 0.0;
    return m_frameRate.seconds();
}

double QLNBaseVideoEncoder::buffer() const
{
    // 45 queued frames read as 0.5. The queue can grow past 90, hence the cap at 1.
    return std::min(1.0, double(m_uncompressedBufferQueue.bufferCount()) / double(kDropThreshold));
}

double QLNBaseVideoEncoder::performance()
{
    // Seconds per frame times frames per second: 0.02 s at 25 fps is 0.5 of the frame time. Each
    // reading resets the counters, so two callers would split the measurements between them. An
    // encoder that does not measure its time reads 0.
    return std::min(1.0, takeAverageEncodingTime() * framesPerSecond());
}

void QLNBaseVideoEncoder::setLastEncodedFrame(const SampleBufferRef& sampleBuffer)
{
    // Declared outside the locked block so that the previous frame is released after the lock is
    // given up.
    SampleBufferRef old;
    {
        std::lock_guard lk(m_lastEncodedLock);
        old = std::exchange(m_lastEncodedSampleBuffer, sampleBuffer);
    }
}

SampleBufferRef QLNBaseVideoEncoder::lastEncodedFrame() const
{
    std::lock_guard lk(m_lastEncodedLock);
    return m_lastEncodedSampleBuffer;
}

void QLNBaseVideoEncoder::enqueueSampleBuffer(const SampleBufferRef& sampleBuffer)
{
    if (!sampleBuffer)
        return;
    // The flag is never cleared, so after the first refusal every later frame is refused too, even
    // if the queue empties.
    if (!m_boundReached.load(std::memory_order_acquire)) {
        const int64_t held = m_uncompressedBufferQueue.bufferCount();
        // Uses the picture's size when there is one, otherwise the size of the sample data.
        const PixelBuffer* picture = sampleBuffer->imageBuffer().get();
        const uint64_t frameBytes =
            picture ? uint64_t(picture->dataSize()) : uint64_t(sampleBuffer->totalSampleSize());
        const bool overFrames = held >= m_maxQueuedFrames.load(std::memory_order_relaxed);
        // Estimates the queue's memory by taking every held frame to be as large as this one. It
        // applies from 90 + 2 * 10 = 110 frames on: 10 MiB frames are refused at 110 (1100 MiB),
        // while 8 MiB frames go on to 128, where they reach 1024 MiB.
        const bool overBytes =
            held >= kDropThreshold + 2 * kDuplicatedFrames && uint64_t(held) * frameBytes >= kMaxQueuedBytes;
        if (!overFrames && !overBytes) {
            QLNBaseEncoder::enqueueSampleBuffer(sampleBuffer);
            return;
        }
        // Told from a queue of its own: the capture thread hands frames over under the engine's
        // lock, which the log lines and the failure handling take.
        if (!m_boundReached.exchange(true))
            if (std::shared_ptr<QLNBaseEncoder> self = strongSelf()) {
                // The exchange lets one caller report, once per encoder. The report needs a shared
                // owner, because its task may run after this call has returned. The numbers are
                // captured here so that they describe the moment of refusal.
                const double megabytes = double(uint64_t(held) * frameBytes) / 1048576.0;
                dispatch::global()->async([this, self, held, megabytes] {
                    sendMessage(
                        QStringLiteral("Warning: Encoder buffer is full (%1 frames, %2 MB): frames are "
                                       "dropped and the destination will stop.")
                            .arg(held)
                            .arg(megabytes, 0, 'f', 0),
                        1, true);
                    sendMessage(QStringLiteral(
                                    "Error: Encoding is too slow... As a result, the destination will stop."),
                                0, true);
                    if (QLNEncoderDelegate* d = delegate())
                        d->encoderFailed(this);
                });
            }
    }
    // Reached by the frame that hit the bound and by each one after it.
    m_refusedFrames.fetch_add(1, std::memory_order_relaxed);
}

void QLNBaseVideoEncoder::bufferIncreased()
{
    // The swap lets one warning through per rise; bufferDecreased must clear the flag before
    // another can be sent.
    bool expected = false;
    if (m_loggedBufferIncrease.compare_exchange_strong(expected, true))
        sendMessage(QStringLiteral("Warning: Encoder buffer is filling up (70%). Check CPU usage."), 1, true);
}

void QLNBaseVideoEncoder::bufferDecreased()
{
    // Passes only after a warning was given, so a queue that never filled up does not report a
    // recovery.
    bool expected = true;
    if (m_loggedBufferIncrease.compare_exchange_strong(expected, false))
        sendMessage(QStringLiteral("Encoder buffer returned under 70%"), 2, false);
}

void QLNBaseVideoEncoder::dropFrames()
{
    // A running loop returns after its current buffer, which lets the task below run, as both
    // share one serial queue. If the loop was not running the swap changes nothing and the task is
    // still posted.
    int32_t running = QLNEncodingStateRunning;
    m_encodingThreadIsRunning.compare_exchange_strong(running, QLNEncodingStateHeld);
    m_encodingQueue->async([this, self = strongSelf()] {
        // Batches until the queue is back at the bound: the trigger fires only when the count
        // crosses it, so a queue left above it would never trigger again and grow without end.
        while (m_uncompressedBufferQueue.bufferCount() > kDropThreshold && duplicateLastEncodedFrames()) {
        }
        // Ends the hold. Without this, the swap in enqueueSampleBuffer would keep failing and no
        // loop would start again.
        m_encodingThreadIsRunning.exchange(QLNEncodingStateIdle);
        // Go on with what is queued now rather than at the next enqueue (which, at the end of a
        // recording, may never come).
        int32_t idle = QLNEncodingStateIdle;
        // An enqueue may have seen idle first and started a loop; the swap then fails and this
        // task leaves the work to that one. The loop is called directly because this already runs
        // on the encoding queue.
        if (!m_uncompressedBufferQueue.isEmpty() &&
            m_encodingThreadIsRunning.compare_exchange_strong(idle, QLNEncodingStateRunning))
            encodingLoop();
    });
}

// Takes up to 10 waiting frames out unencoded and sends a copy of the last encoded frame for each.
// With 101 queued, dropFrames needs two batches, 101 to 91 to 81. Returning false ends its loop,
// which would otherwise spin when nothing can be taken out.
bool QLNBaseVideoEncoder::duplicateLastEncodedFrames()
{
    prepareToDropFrames();
    sendMessage(QStringLiteral("Warning: Encoding is too slow... duplicating 10 frames"), 0, true);
    for (int i = 0; i < kDuplicatedFrames; ++i) {
        const SampleBufferRef last = lastEncodedFrame();
        if (!last)
            return false; // nothing to repeat yet: no frame is taken out
        const SampleBufferRef dropped = m_uncompressedBufferQueue.dequeue();
        if (!dropped)
            return false;
        m_droppedFrames.fetch_add(1, std::memory_order_relaxed);
        // The copy takes over the dropped frame's slot: a frame at 2.00 s lasting 0.04 s becomes
        // the last encoded picture at 2.00 s for 0.04 s, so the timeline keeps its length.
        SampleTimingInfo timing;
        timing.duration = dropped->duration();
        timing.presentationTimeStamp = dropped->presentationTimeStamp();
        timing.decodeTimeStamp = timing.presentationTimeStamp;
        if (const SampleBufferRef copy = last->copyWithNewTiming({timing}))
            sendEncodedSampleBuffer(copy);
    }
    return true;
}

int64_t QLNBaseVideoEncoder::drainUncompressedQueue(std::chrono::milliseconds limit)
{
    using namespace std::chrono;
    // One deadline covers all rounds of the loop, on a clock that changes of the system time do
    // not move.
    const auto deadline = steady_clock::now() + limit;
    for (;;) {
        // Starts a loop only if none is active; a running or held state makes the swap fail and is
        // left alone.
        int32_t idle = QLNEncodingStateIdle;
        if (!m_uncompressedBufferQueue.isEmpty() &&
            m_encodingThreadIsRunning.compare_exchange_strong(idle, QLNEncodingStateRunning))
            startEncodingThread();
        // A mark behind the loop: it runs once the loop has emptied the queue or was held.
        auto done = std::make_shared<dispatch::Semaphore>(0);
        // The semaphore is shared with the task, since the mark may run after the wait below has
        // given up and this round is over.
        m_encodingQueue->async([done] { done->signal(); });
        const auto left = duration_cast<nanoseconds>(deadline - steady_clock::now());
        // The remaining time is clamped to zero once the deadline has passed, so the wait becomes
        // a single check.
        if (done->wait(std::max(nanoseconds(0), left))) {
            if (m_uncompressedBufferQueue.isEmpty())
                return 0;
            if (steady_clock::now() < deadline) {
                // Held by a duplication task (which releases it) or a loop-exit race: look again.
                if (m_encodingThreadIsRunning.load() == QLNEncodingStateHeld)
                    std::this_thread::sleep_for(milliseconds(2));
                continue;
            }
        }
        // Out of time: stop the loop after its current buffer and let the rest go.
        m_encodingThreadIsRunning.exchange(QLNEncodingStateHeld);
        // Waits for the buffer in progress, so the limit bounds the queued frames and not a single
        // slow encode. Counting and reset come after it, when the loop no longer dequeues.
        m_encodingQueue->sync([] {});
        const int64_t discarded = m_uncompressedBufferQueue.bufferCount();
        m_uncompressedBufferQueue.reset();
        // Back to idle so that a later enqueue can start a loop.
        m_encodingThreadIsRunning.exchange(QLNEncodingStateIdle);
        return discarded;
    }
}

void QLNBaseVideoEncoder::finishFrames()
{
    // Read before the drain empties the queue, for the message: 40 pending with 12 left at the
    // deadline gives "Discarded 12 of 40".
    const int64_t pending = m_uncompressedBufferQueue.bufferCount();
    const int64_t discarded = drainUncompressedQueue(m_finishTimeLimit);
    if (discarded > 0)
        sendMessage(QStringLiteral("Discarded %1 of %2 frames pending to encode to close file")
                        .arg(discarded)
                        .arg(pending),
                    1, false);
    _finishFrames();
}

QLNPixelRatio QLNBaseVideoEncoder::pixelRatio() const
{
    // The 16:9 ratios are the 4:3 ones times 4/3: 59/54 becomes 118/81, and 10/11 becomes 40/33.
    if (m_inputHeight == 576)
        return m_is169 ? QLNPixelRatio{118, 81} : QLNPixelRatio{59, 54};
    if (m_inputHeight == 486)
        return m_is169 ? QLNPixelRatio{40, 33} : QLNPixelRatio{10, 11};
    // Any other height gets the struct's defaults, 1:1, whatever the 16:9 flag says.
    return {};
}

static QVariantMap pixelAspectRatioDictionary(const QLNPixelRatio& ratio)
{
    return {{kCMFormatDescriptionKey_PixelAspectRatioHorizontalSpacing, ratio.horizontal},
            {kCMFormatDescriptionKey_PixelAspectRatioVerticalSpacing, ratio.vertical}};
}

QVariantMap QLNBaseVideoEncoder::copyVideoFormatDescriptionExtensions() const
{
    QVariantMap extensions;
    extensions.insert(kCMFormatDescriptionExtension_PixelAspectRatio,
                      pixelAspectRatioDictionary(pixelRatio()));
    // Only a width of exactly 720 takes the standard-definition colours; every other width gets
    // the 709 set.
    if (m_inputWidth == 720) {
        extensions.insert(kCMFormatDescriptionExtension_ColorPrimaries,
                          m_inputHeight == 486 ? kCMFormatDescriptionColorPrimaries_SMPTE_C
                                               : kCMFormatDescriptionColorPrimaries_EBU_3213);
        extensions.insert(kCMFormatDescriptionExtension_YCbCrMatrix,
                          kCMFormatDescriptionYCbCrMatrix_ITU_R_601_4);
    } else {
        extensions.insert(kCMFormatDescriptionExtension_ColorPrimaries,
                          kCMFormatDescriptionColorPrimaries_ITU_R_709_2);
        extensions.insert(kCMFormatDescriptionExtension_YCbCrMatrix,
                          kCMFormatDescriptionYCbCrMatrix_ITU_R_709_2);
    }
    // The same transfer function goes with both colour sets.
    extensions.insert(kCMFormatDescriptionExtension_TransferFunction,
                      kCMFormatDescriptionTransferFunction_ITU_R_709_2);
    // With lower field first, the top line belongs to the later field, hence "late"; upper first
    // is the reverse. An unknown dominance writes no field keys at all, leaving the field count
    // unstated.
    switch (m_fieldDominance) {
    case QLNEncoderFieldDominanceLowerFirst:
        extensions.insert(kCMFormatDescriptionExtension_FieldCount, 2);
        extensions.insert(kCMFormatDescriptionExtension_FieldDetail,
                          kCMFormatDescriptionFieldDetail_SpatialFirstLineLate);
        break;
    case QLNEncoderFieldDominanceUpperFirst:
        extensions.insert(kCMFormatDescriptionExtension_FieldCount, 2);
        extensions.insert(kCMFormatDescriptionExtension_FieldDetail,
                          kCMFormatDescriptionFieldDetail_SpatialFirstLineEarly);
        break;
    case QLNEncoderFieldDominanceProgressive:
        extensions.insert(kCMFormatDescriptionExtension_FieldCount, 1);
        break;
    default:
        break;
    }
    // The key is left out when the subclass gives no name, rather than written as empty text.
    const QString name = formatName();
    if (!name.isEmpty())
        extensions.insert(kCMFormatDescriptionExtension_FormatName, name);
    return extensions;
}

QVariantMap QLNBaseVideoEncoder::videoFormatDescriptionExtensions() const
{
    QVariantMap extensions;
    extensions.insert(kCMFormatDescriptionExtension_PixelAspectRatio,
                      pixelAspectRatioDictionary(pixelRatio()));
    // Splits by range where copyVideoFormatDescriptionExtensions tests for equality: a width of
    // 704 gets the 601 matrix here and the 709 one there.
    if (m_inputWidth > 720) {
        extensions.insert(kCMFormatDescriptionExtension_ColorPrimaries,
                          kCMFormatDescriptionColorPrimaries_ITU_R_709_2);
        extensions.insert(kCMFormatDescriptionExtension_YCbCrMatrix,
                          kCMFormatDescriptionYCbCrMatrix_ITU_R_709_2);
    } else {
        extensions.insert(kCMFormatDescriptionExtension_ColorPrimaries,
                          m_inputHeight > 486 ? kCMFormatDescriptionColorPrimaries_EBU_3213
                                              : kCMFormatDescriptionColorPrimaries_SMPTE_C);
        extensions.insert(kCMFormatDescriptionExtension_YCbCrMatrix,
                          kCMFormatDescriptionYCbCrMatrix_ITU_R_601_4);
    }
    extensions.insert(kCMFormatDescriptionExtension_TransferFunction,
                      kCMFormatDescriptionTransferFunction_ITU_R_709_2);
    // Everything but the two interlaced codes counts as one field per frame, unknown dominance
    // included, whereas the other method then writes no count.
    if (m_fieldDominance == QLNEncoderFieldDominanceLowerFirst ||
        m_fieldDominance == QLNEncoderFieldDominanceUpperFirst) {
        extensions.insert(kCMFormatDescriptionExtension_FieldCount, 2);
        extensions.insert(kCMFormatDescriptionExtension_FieldDetail,
                          m_fieldDominance == QLNEncoderFieldDominanceLowerFirst
                              ? kCMFormatDescriptionFieldDetail_SpatialFirstLineLate
                              : kCMFormatDescriptionFieldDetail_SpatialFirstLineEarly);
    } else {
        extensions.insert(kCMFormatDescriptionExtension_FieldCount, 1);
    }
    const QString name = formatName();
    if (!name.isEmpty())
        extensions.insert(kCMFormatDescriptionExtension_FormatName, name);
    return extensions;
}
