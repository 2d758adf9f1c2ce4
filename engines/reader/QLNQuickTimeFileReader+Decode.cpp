// Sample buffers from a block's slots and decoding pictures on the decode lanes.
#include <QtEndian>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>

#include "engines/frames/QLNEnginesLog.h"
#include "engines/reader/QLNFileReaderDelegate.h"
#include "engines/reader/QLNQuickTimeFileReader.h"
#include "platform/media/DecompressionSession.h"
#include "platform/media/MemoryPool.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/media/PixelFormat.h"
#include "platform/media/RecyclingAllocator.h"

namespace engines
{

namespace
{

// Status codes the platform's decoders report.
constexpr OSStatus kBadDataStatus = -8969;
constexpr OSStatus kAllocationFailedStatus = -6662;

// Bad data and failed allocation each come under two codes that share a text. Other codes appear
// as their number; decodeOutput also gets here with status 0 when no image came, which reads "Err
// 0".
QString decodeErrorText(OSStatus status)
{
    switch (status) {
    case kVTVideoDecoderBadDataErr:
    case kBadDataStatus:
        return QStringLiteral("Bad Data err. Frame is corrupted.");
    case kVTDecoderAllocationFailedErr:
    case kAllocationFailedStatus:
        return QStringLiteral("Allocation Failed");
    case kVTInvalidSessionErr:
        return QStringLiteral("Session invalidated");
    default:
        return QStringLiteral("Err %1").arg(status);
    }
}

// A steady clock does not jump when the system time is set. Its values are good for differences,
// not as a time of day.
double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

// Makes only the descriptions that do not exist yet, so a repeated call keeps the earlier ones. A
// failure is logged and leaves the member null, which the callers test.
void QLNQuickTimeFileReader::createAudioVideoFormatDescription()
{
    OSStatus status = 0;
    if (!m_videoFormat) {
        m_videoFormat = FormatDescription::createVideo(m_codec, int32_t(m_frameSize.width()),
                                                       int32_t(m_frameSize.height()), {}, &status);
        if (!m_videoFormat)
            logMessage(
                QStringLiteral("%1 Error: Failed to create video format description for "
                               "QLNQuickTimeFileReader. %2")
                    .arg(displayName(), Error(QStringLiteral("NSOSStatusErrorDomain"), status).description()),
                0, true);
    }
    // With a sample rate of 0 no sound format is made, and createAudioSampleBufferFromBlockBuffer
    // then returns none for each frame.
    if (!m_audioFormat && m_asbd.mSampleRate > 0) {
        m_audioFormat = FormatDescription::createAudio(m_asbd, nullptr, {}, {}, &status);
        if (!m_audioFormat)
            logMessage(
                QStringLiteral("%1 Error: Failed to create audio format description for "
                               "QLNQuickTimeFileReader. %2")
                    .arg(displayName(), Error(QStringLiteral("NSOSStatusErrorDomain"), status).description()),
                0, true);
    }
    // Drop-frame counting follows the file's first timecode and is off without one.
    // createTimecodeSampleBufferFromBlockBuffer makes the same choice, and the two have to agree.
    if (!m_timecodeFormat && m_framesPerSecond > 0)
        m_timecodeFormat = QLNTimeValue::createTimecodeFormatDescription(
            m_framesPerSecond, m_firstTimecode ? m_firstTimecode->isDropFrame() : false);
}

// Prepares the format and the shared picture pool, then queues the making of one session per lane
// and returns before the sessions exist. A session that could not be made stays null, and
// runDecode answers the requests that meet it with an error.
void QLNQuickTimeFileReader::createDecompressionSession()
{
    createAudioVideoFormatDescription();
    if (!m_videoFormat)
        return;
    const FormatDescriptionRef format = m_videoFormat;
    // On global surfaces: a replayed picture goes on by reference to the outputs and from there to
    // the direct link's receivers in other processes.
    const QVariantMap destination{
        {kCVPixelBufferPixelFormatTypeKey, qlonglong(kCVPixelFormatType_422YpCbCr8)},
        {kCVPixelBufferWidthKey, int(m_frameSize.width())},
        {kCVPixelBufferHeightKey, int(m_frameSize.height())},
        {kCVPixelBufferIOSurfacePropertiesKey, QVariantMap{{kIOSurfaceIsGlobal, true}}}};
    // A size no pool takes leaves each session to make its own, as it would without one.
    std::shared_ptr<PixelBufferPool> pictures = PixelBufferPool::create({}, destination);
    {
        // reservePictures and picturesAllocated read this pointer from other threads. The lock
        // covers only the exchange; the lanes receive the pool by capture.
        std::lock_guard g(m_picturePoolLock);
        m_picturePool = pictures;
    }
    // The new pool has nothing reserved. With the old count left in place, raiseReserved would
    // find the wanted number already reached and the new pool would not be filled.
    m_reservedPictures.store(0);
    // Each lane's slice threads a share of the cores: all lanes busy (decoding ahead) fill them,
    // and a picture decoded alone still takes a few milliseconds. One a core on every lane would
    // cost each picture more CPU (the threads wake and wait for each other) and gain nothing.
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    // Rounded up, so that no lane is left with zero threads: 10 cores over 4 lanes would give (10
    // + 3) / 4 = 3.
    const int threads = (cores + int(kDecodeLanes) - 1) / int(kDecodeLanes);
    for (size_t i = 0; i < kDecodeLanes; ++i) {
        DecodeLane& lane = m_decodeLanes[i];
        // The session is made on the same queue that later runs the lane's decodes. Only the first
        // lane reports, so that a failure or the hardware state is logged once and not once per
        // lane.
        lane.queue->async([this, &lane, format, destination, pictures, threads, first = i == 0] {
            const QVariantMap options{{kDecoderOption_EnableHardwareAcceleratedVideoDecoder, true},
                                      {kDecoderOption_RealTime, true},
                                      {kDecoderOption_ThreadCount, threads}};
            OSStatus status = 0;
            lane.session = DecompressionSession::create(format, options, destination, &status);
            // The lanes share one pool, so pictures reserved in it serve whichever lane a frame
            // lands on.
            if (lane.session && pictures)
                lane.session->setPixelBufferPool(pictures);
            if (!lane.session) {
                if (first)
                    logMessage(
                        QStringLiteral("%1 Error: failed to create the decompression session (Err: %2)")
                            .arg(displayName())
                            .arg(status),
                        0, true);
                return;
            }
            if (!first)
                return;
            QVariant hardware;
            const OSStatus info = lane.session->copyProperty(
                kVTDecompressionPropertyKey_UsingHardwareAcceleratedVideoDecoder, &hardware);
            // A decoder that does not know this property is not an error; it is reported below as
            // working without hardware.
            if (info != 0 && info != kVTPropertyNotSupportedErr)
                logMessage(QStringLiteral("Error: failed to get info for key %1")
                               .arg(kVTDecompressionPropertyKey_UsingHardwareAcceleratedVideoDecoder),
                           2, true);
            logMessage(
                QStringLiteral("Decoder init %1 hardware acceleration")
                    .arg(info == 0 && hardware.toBool() ? QStringLiteral("with") : QStringLiteral("without")),
                2, false);
        });
    }
}

namespace
{
// Raises `reserved` to `count`; the count it had, or none when it was already as large.
std::optional<size_t> raiseReserved(std::atomic<size_t>& reserved, size_t count)
{
    // Relaxed order is enough, because the counter guards no other data.
    size_t had = reserved.load(std::memory_order_relaxed);
    do {
        // When another thread gets in between, the exchange puts the new value into had and the
        // test is made again. From 0, with callers asking for 8 and 12: if 12 goes first, the
        // other gets none; if 8 goes first, the other gets 8 and has 4 left to make.
        if (count <= had)
            return std::nullopt;
    } while (!reserved.compare_exchange_weak(had, count, std::memory_order_relaxed));
    return had;
}

// What the play head holds of each frame it keeps, in the small objects of its pool: the media
// slots of a decoded record (its frame is the recorder's) and of its rendered copy (a frame of the
// play head's own), the picture, the sound with a block of its own, and a compressed picture
// referring to its read block on its way through a decode lane.
struct HeldFrame {
    QLNTimeStampedFrameRef record, rendered;
    SampleBufferRef picture, sound, compressed;
};

// The objects carry no real media; they only need to be of the same kinds that playing will use.
HeldFrame makeHeldFrame()
{
    // Static, because the block buffers refer to this byte without owning it and it must outlive
    // them.
    static uint8_t byte = 0;
    const auto samples = [] {
        return SampleBuffer::createReadyWithOneSample(BlockBuffer::createWithMemory(&byte, 1, {}), nullptr,
                                                      SampleTimingInfo{}, 1);
    };
    HeldFrame held{QLNTimeStampedFrame::createForRendering(), QLNTimeStampedFrame::createForRendering(),
                   SampleBuffer::createReadyWithOneSample(nullptr, nullptr, SampleTimingInfo{}, 0), samples(),
                   samples()};
    // Both frames are given the picture so that their media slots come into being as well, not
    // just the bare frames.
    held.record->setVideoSampleBuffer(held.picture);
    held.rendered->setVideoSampleBuffer(held.picture);
    return held;
}
} // namespace

// Keeps two separate counts, one for the frames' small objects and one for the decoded pictures.
// Asking again for the same or a smaller number does nothing, so the call can be repeated cheaply.
void QLNQuickTimeFileReader::reservePictures(size_t count)
{
    // The read blocks and the frames' small objects are made on the read queue, ahead of the reads
    // the owner's first passes ask for: the play head is ready once those are read, so it starts
    // warm. The reader outlives its read queue's blocks.
    if (const std::optional<size_t> had = raiseReserved(m_reservedFrames, count))
        m_readQueue->async([this, more = count - *had] {
            // A read block is m_bytesPerSecond long; while that is 0 there is no size to reserve.
            if (m_bytesPerSecond > 0 && !m_pool.reserve(size_t(m_bytesPerSecond), kBlockLimit, m_R))
                logMessage(QStringLiteral("%1 Error: could not make room for %2 read blocks")
                               .arg(displayName())
                               .arg(kBlockLimit),
                           1, false);
            // Only the increase is made here: going from 8 to 12 makes 4 more. The picture pool
            // further down is given the full count instead.
            mediapool::reserve(mediapool::Pool::Playback, more, makeHeldFrame);
            reserveRequests(kReservedRequests);
        });
    if (!raiseReserved(m_reservedPictures, count))
        return;
    std::shared_ptr<PixelBufferPool> pool;
    {
        std::lock_guard g(m_picturePoolLock);
        // Takes a reference under the lock and works with it afterwards, so the lock is not held
        // while buffers are made.
        pool = m_picturePool;
    }
    // Without a pool the count stays raised until createDecompressionSession sets it back to 0;
    // from then on the same number can be asked for again.
    if (!pool)
        return;
    // Off the caller's thread (a render pass): making the buffers takes a few milliseconds. The
    // block holds the pool, not the reader.
    dispatch::global(dispatch::Priority::Default)->async([pool, count, name = displayName()] {
        Error error;
        if (!pool->reserve(int(count), &error))
            logMessage(QStringLiteral("%1 Error: could not make room for %2 decoded pictures (%3)")
                           .arg(name)
                           .arg(count)
                           .arg(error.description()),
                       1, false);
    });
}

// Gives 0 as long as there is no pool, which includes the case where its creation failed.
int QLNQuickTimeFileReader::picturesAllocated() const
{
    std::lock_guard g(m_picturePoolLock);
    return m_picturePool ? m_picturePool->allocationCount() : 0;
}

// Wraps slot k of the block without copying. Slots are m_maxFrameSize apart and begin with a
// big-endian 32-bit size followed by the tag "icpf". A buffer can be returned while isValid is
// false: a bad tag or size is only flagged, and null means that no buffer could be made at all.
SampleBufferRef
QLNQuickTimeFileReader::createCompressedVideoSampleBufferFromBlockBuffer(const QLNBlockBufferRef& block,
                                                                         uint64_t k, bool* isValid)
{
    if (isValid)
        *isValid = false;
    // The block must hold all m_R picture slots, and a slot at least the 8 bytes of size and tag
    // that are read below.
    if (!block || k >= m_R || uint64_t(block->blockBufferSize()) < m_R * m_maxFrameSize || m_maxFrameSize < 8)
        return nullptr;
    uint8_t* memory = block->buffer();
    if (!memory)
        return nullptr;
    // The block's first frame number within the recording, so s + k is the recording frame in slot
    // k.
    const uint64_t s = block->range().location;
    uint8_t* slot = memory + k * m_maxFrameSize;
    uint64_t size = qFromBigEndian<uint32_t>(slot);
    bool valid = std::memcmp(slot + 4, "icpf", 4) == 0;
    if (!valid)
        consoleLine(QStringLiteral("Missing icpf atom for frame %1").arg(s + k));
    // The size comes from the file. Cutting it to the slot keeps the buffer from running into the
    // next frame's slot.
    if (size > m_maxFrameSize) {
        consoleLine(QStringLiteral("'%1' frame size is > maxFrameSize").arg(displayName()));
        size = m_maxFrameSize;
    }
    if (size < 8) {
        valid = false;
        size = 8; // the slot's own header: a picture no decoder takes
    }
    // The picture refers to the block's memory; the block is not recycled while it does.
    block->incrementRefCount();
    OSStatus status = 0;
    // The callback needs only a plain pointer, since the count just taken keeps the block from
    // being recycled until it is given back there.
    QLNBlockBuffer* holder = block.get();
    BlockBufferRef data = BlockBuffer::createWithMemory(
        slot, size_t(size), [holder](void*, size_t) { holder->decrementRefCount(); }, &status);
    if (!data) {
        // No buffer exists whose release would give the count back, so it is done by hand.
        block->decrementRefCount();
        consoleLine(QStringLiteral("failed to create VideoSampleBuffer %1").arg(status));
        return nullptr;
    }
    const MediaTime fd = m_frameDuration;
    // The time stamp counts from the start of the recording: with a frame duration of 1000/25000,
    // s = 50 and k = 3 it is 53000/25000, or 2.12 s.
    const SampleTimingInfo timing{fd, MediaTime::make(fd.value * int64_t(s + k), fd.timescale),
                                  MediaTime::invalid()};
    SampleBufferRef buffer =
        SampleBuffer::createReadyWithOneSample(data, m_videoFormat, timing, size_t(size), &status);
    // Nothing to give back by hand here: letting go of data runs its callback, which lowers the
    // block's count.
    if (!buffer) {
        consoleLine(QStringLiteral("failed to create VideoSampleBuffer %1").arg(status));
        return nullptr;
    }
    if (isValid)
        *isValid = valid;
    return buffer;
}

// Unlike the picture, the sound is copied into memory of its own, so the result does not hold on
// to the read block.
SampleBufferRef QLNQuickTimeFileReader::createAudioSampleBufferFromBlockBuffer(const QLNBlockBufferRef& block,
                                                                               uint64_t k)
{
    const uint32_t bytesPerFrame = m_asbd.mBytesPerFrame;
    if (!block || !m_audioFormat || bytesPerFrame == 0 || k >= m_R || m_framesPerSecond <= 0)
        return nullptr;
    uint8_t* memory = block->buffer();
    if (!memory)
        return nullptr;
    const double rate = m_asbd.mSampleRate;
    // Both ends are rounded down from the same formula, so neighbouring frames meet without gap or
    // overlap when the rates do not divide evenly. At 48000 Hz and 29.97 fps frame 0 takes samples
    // 0 to 1600, which is 1601 of them, and frame 1 the next 1602.
    const uint64_t first = uint64_t(std::floor(rate * double(k) / m_framesPerSecond));
    const uint64_t end = uint64_t(std::floor(rate * double(k + 1) / m_framesPerSecond));
    const uint64_t bytes = (end - first) * bytesPerFrame;
    // The sound lies behind all m_R picture slots.
    const uint64_t at = m_R * m_maxFrameSize + first * bytesPerFrame;
    // No sound is returned when the frame's share is empty or would reach past the sound area or
    // the end of a shorter block.
    if (bytes == 0 || at + bytes > m_R * m_maxFrameSize + m_audioBytesPerSecond ||
        at + bytes > block->blockBufferSize())
        return nullptr;
    OSStatus status = 0;
    BlockBufferRef data = m_audioMemory->createBlockBuffer(size_t(bytes), &status);
    if (!data || data->replaceDataBytes(memory + at, 0, size_t(bytes)) != 0) {
        consoleLine(QStringLiteral("'%1' failed to create blockBuffer").arg(displayName()));
        return nullptr;
    }
    const uint64_t s = block->range().location;
    // Counted in samples from the start of the recording, with the sample rate as timescale: frame
    // 53 at 25 fps and 48000 Hz starts at sample 101760.
    const MediaTime pts = MediaTime::make(int64_t(std::floor(rate * double(s + k) / m_framesPerSecond)),
                                          int32_t(std::lround(rate)));
    SampleBufferRef buffer = SampleBuffer::createAudioReadyWithPacketDescriptions(
        data, m_audioFormat, int64_t(end - first), pts, nullptr, 0, &status);
    if (!buffer)
        consoleLine(QStringLiteral("'%1' failed to create sampleBuffer").arg(displayName()));
    return buffer;
}

SampleBufferRef
QLNQuickTimeFileReader::createTimecodeSampleBufferFromBlockBuffer(const QLNBlockBufferRef& block, uint64_t k)
{
    if (!block || k >= m_R)
        return nullptr;
    // The timecodes follow the pictures and the sound, four bytes for each frame, so frame 3 lies
    // 12 bytes into that area.
    const uint64_t at = m_R * m_maxFrameSize + m_audioBytesPerSecond + 4 * k;
    uint8_t* memory = block->buffer();
    // The four bytes must lie within both the memory the block really has and the layout of one
    // full block.
    if (!memory || at + 4 > block->blockBufferSize() || at + 4 > m_bytesPerSecond)
        return nullptr;
    const int32_t frameNumber = qFromBigEndian<int32_t>(memory + at);
    const QLNTimeValue value(frameNumber, m_framesPerSecond,
                             m_firstTimecode ? m_firstTimecode->isDropFrame() : false);
    const uint64_t s = block->range().location;
    const MediaTime fd = m_frameDuration;
    return value.createTimecodeSampleBufferWithPTS(MediaTime::make(fd.value * int64_t(s + k), fd.timescale),
                                                   m_timecodeFormat);
}

// Checks the request, queues it and returns; the work is done on a lane. A refused request has its
// handler called at once on the caller's thread, an accepted one from finishDecode, possibly on
// the decoder's thread. An empty handler is allowed.
void QLNQuickTimeFileReader::decodeFrame(const QLNTimeStampedFrameRef& frame, const QLNBlockBufferRef& block,
                                         CompletionHandler handler, bool urgent)
{
    if (!frame) {
        consoleLine(QStringLiteral("asking to decode nil frame"));
        if (handler)
            handler(false, QString());
        return;
    }
    const bool decoding = frame->isDecoding();
    const bool hasPicture = frame->videoSampleBuffer() != nullptr;
    const bool blockHolds = block && block->containsFrameIndex(frame->fileRecordingFrameNumber());
    if (decoding || hasPicture || !blockHolds) {
        // Success here means that the frame has a picture. One that is already decoded, with a
        // matching block, therefore answers true with no message.
        if (handler)
            handler(hasPicture, decoding      ? QStringLiteral("already decoding that frame")
                                : !blockHolds ? QStringLiteral("block buffer doesn't contains frame")
                                              : QString());
        return;
    }
    // Set before the request is queued, so that a later call for this frame is turned away;
    // finishDecode clears it.
    frame->setIsDecoding(true);
    // Keeps the block from being recycled while the request waits. runDecode gives this count
    // back.
    block->incrementRefCount();
    m_pendingDecodes.fetch_add(1);
    Request* request = takeRequest();
    request->frame = frame;
    request->block = block;
    request->handler = std::move(handler);
    request->urgent = urgent;
    {
        std::lock_guard lock(m_decodesLock);
        // After the urgent ones already queued, before every decode ahead.
        auto at = m_queuedDecodes.end();
        // With urgent U1, U2 and then A1, A2 waiting, a new urgent U3 goes in before A1. Urgent
        // requests keep their order among themselves.
        if (urgent)
            at = std::find_if(m_queuedDecodes.begin(), m_queuedDecodes.end(),
                              [](const Request* r) { return !r->urgent; });
        m_queuedDecodes.insert(at, request);
    }
    // Lanes are taken in turn, but the request is not tied to the lane chosen here. One block is
    // queued for each request, so there are enough runs to empty the list.
    DecodeLane& lane = m_decodeLanes[m_nextLane.fetch_add(1, std::memory_order_relaxed) % kDecodeLanes];
    lane.queue->async([this, &lane] { runNextDecode(lane); });
}

// Takes whatever is at the front when the lane gets to it, not necessarily the request that queued
// this block. That is how an urgent request overtakes ones queued earlier. The lock is let go
// before the decoding starts.
void QLNQuickTimeFileReader::runNextDecode(DecodeLane& lane)
{
    Request* request = nullptr;
    {
        std::lock_guard lock(m_decodesLock);
        if (m_queuedDecodes.empty())
            return;
        request = m_queuedDecodes.front();
        m_queuedDecodes.erase(m_queuedDecodes.begin());
    }
    runDecode(lane, request);
}

void QLNQuickTimeFileReader::runDecode(DecodeLane& lane, Request* request)
{
    // What a decode makes is let go of within the caches' bounds: it goes round in a pool of its
    // own, which the recorders' frames never take.
    const mediapool::ScopedPool pool(mediapool::Pool::Playback);
    const auto t0 = std::chrono::steady_clock::now();
    const QLNTimeStampedFrameRef& frame = request->frame;
    frame->setDecodingRequestTime(monotonicSeconds());
    // decodeFrame accepted the request only because the block contains this frame, so the
    // subtraction cannot go below zero.
    const uint64_t k = frame->fileRecordingFrameNumber() - request->block->range().location;
    // The sound is attached before the picture is decoded, so it is already in place when the
    // delegate hears about the frame.
    frame->setAudioSampleBuffer(createAudioSampleBufferFromBlockBuffer(request->block, k));
    SampleBufferRef picture = createCompressedVideoSampleBufferFromBlockBuffer(request->block, k);
    // Only after the compressed buffer was made, because that buffer took a count of its own.
    // Given back earlier, the block could be recycled before its memory had been read.
    request->block->decrementRefCount();
    if (!picture) {
        finishDecode(request, false, QStringLiteral("Failed to create CMSampleBuffer"));
        return;
    }
    if (!lane.session) {
        finishDecode(request, false, QStringLiteral("Failed to decode. (Err: %1)").arg(kVTInvalidSessionErr));
        return;
    }
    // decodeOutput reads the lane from the request, and it may run before decodeFrame returns.
    request->lane = &lane;
    // Once decodeOutput has run, the request has been given back for reuse. With status 0 nothing
    // below may touch it, nor frame, which is a reference into it.
    const OSStatus status = lane.session->decodeFrame(
        picture, 0,
        [this, request](OSStatus s, VTDecodeInfoFlags, const PixelBufferRef& image, const MediaTime&,
                        const MediaTime&) { decodeOutput(request, s, image); });
    // Drops this thread's hold on the compressed buffer, so the read block is free as soon as the
    // decoder lets go too.
    picture.reset();
    if (status != 0) {
        finishDecode(request, false, QStringLiteral("Failed to decode. (Err: %1)").arg(status));
        return;
    }
    // The session answers each picture before the next is given; drain any it still holds.
    if (lane.session->pendingCount() > 0)
        lane.session->waitForAsynchronousFrames();
    didDecode(1, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
}

void QLNQuickTimeFileReader::decodeOutput(Request* request, OSStatus status, const PixelBufferRef& image)
{
    // Possibly on the decoder's own thread.
    const mediapool::ScopedPool pool(mediapool::Pool::Playback);
    // A reference of its own, since finishDecode moves the one in the request away.
    const QLNTimeStampedFrameRef frame = request->frame;
    if (status == 0 && image) {
        // Each lane keeps the description of its last image and makes a new one only when width,
        // height or pixel format changes.
        FormatDescriptionRef& imageFormat = request->lane->imageFormat;
        if (!imageFormat || imageFormat->dimensions().width != image->width() ||
            imageFormat->dimensions().height != image->height() ||
            imageFormat->mediaSubType() != image->pixelFormatType())
            imageFormat = FormatDescription::createVideoForImageBuffer(
                image->pixelFormatType(), image->width(), image->height(),
                image->attachments(AttachmentMode::ShouldPropagate));
        const SampleTimingInfo timing{MediaTime::make(1000, 25000), MediaTime::make(0, 25000),
                                      MediaTime::invalid()};
        SampleBufferRef decoded = SampleBuffer::createReadyWithImageBuffer(image, imageFormat, timing);
        if (decoded) {
            // The order counts: the picture is on the frame before the delegate is told, and the
            // handler is called last, from finishDecode.
            frame->setVideoSampleBuffer(decoded);
            if (m_delegate)
                m_delegate->fileReaderDidDecodeFrame(this, frame);
            finishDecode(request, true, QString());
            return;
        }
    }
    // Reached on an error status, on an answer without an image, and when no sample buffer could
    // be made around the image.
    const QString text = decodeErrorText(status);
    logMessage(QStringLiteral("Error: Unable to decode frame (%1)").arg(text), 2, false);
    finishDecode(request, false, text);
}

// Each accepted request ends here. Frame and handler are moved out first, because the request may
// be taken for another decode as soon as it is given back.
void QLNQuickTimeFileReader::finishDecode(Request* request, bool success, const QString& message)
{
    const QLNTimeStampedFrameRef frame = std::move(request->frame);
    CompletionHandler handler = std::move(request->handler);
    giveBackRequest(request);
    m_pendingDecodes.fetch_sub(1);
    // Cleared before the handler runs, so a handler that asks for the same frame again is not
    // refused as already decoding.
    frame->setIsDecoding(false);
    if (handler)
        handler(success, message);
}

} // namespace engines
