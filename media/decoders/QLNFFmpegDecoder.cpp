/*
 * Decodes compressed samples through libavcodec and answers each request through its handler,
 * inside the call. setup settles the output format, opens the codec and makes the buffer pool, so
 * it has to run before decoding. decodeSampleBuffer sends one packet, pulls the frames that are
 * ready and pairs them with requests by presentation time; requests without a frame yet wait in
 * m_pendingFrames. A frame becomes a pixel buffer by wrapping its planes, by packing its samples
 * into 16-bit words or through the scaler. finish and flush drain what still waits.
 */
#include "media/decoders/QLNFFmpegDecoder.h"

#include <QDebug>
#include <QElapsedTimer>
#include <climits>
#include <cstring>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "core/audio/QLNMutex.h"
#include "core/log/QLNLogController.h"
#include "platform/captions/QLNCCUtilities.h"
#include "platform/media/FFmpeg.h"

namespace
{

const QString kFFmpegEndOfFile = QStringLiteral("FFmpegDecoder error: End of file");

QVariantMap ffmpegDecoderSurfaceProperties(bool global)
{
    return QVariantMap{{kIOSurfaceIsGlobal, global}};
}

// Bilinear scaling as asked; a format change alone (the same size) interpolates chroma like
// ffmpeg's own conversions so that the same picture comes out.
bool isPlanarPackedFormat(uint32_t format)
{
    // Two-plane formats, luma in one and Cb/Cr pairs in the other, which packPlanes can fill
    // directly.
    return format == kCVPixelFormatType_422YpCbCr10BiPlanarVideoRange ||
           format == kCVPixelFormatType_444YpCbCr10BiPlanarFullRange ||
           format == kCVPixelFormatType_422YpCbCr10BiPlanarFullRange;
}

} // namespace

QLNFFmpegDecoder::QLNFFmpegDecoder(std::shared_ptr<AVCodecContext> codecContext,
                                   AVRational videoStreamTimeBase, bool reverseField,
                                   const QString& sourceDescription)
    : QLNDecoderSettings({}), m_codecContext(std::move(codecContext)), m_lastDecodedFrame(makeAVFrame()),
      m_videoStreamTimeBase(videoStreamTimeBase), m_sourceDescription(sourceDescription),
      m_packet(makeAVPacket())
{
    m_reverseField = reverseField;
    if (m_codecContext)
        m_outputDimensions = {m_codecContext->width, m_codecContext->height};
    // The reader's context comes with libavcodec's default of one thread: decode on one a core,
    // as ffmpeg does (the low-delay flag set up below leaves slice threads to most codecs).
    if (m_codecContext && !avcodec_is_open(m_codecContext.get()))
        m_codecContext->thread_count = 0;
    setPixelFormat(kCVPixelFormatType_422YpCbCr8);
    m_pendingFrames.reserve(kPendingCapacity);
    m_freeRecords.reserve(kPendingCapacity);
}

QLNFFmpegDecoder::~QLNFFmpegDecoder()
{
    // The last frame goes first, while the context and the buffers behind its planes still exist.
    m_lastDecodedFrame.reset();
    if (m_codecContext) {
        QLNMutex& lock = QLNMutex::sharedMutex();
        // Opening in setup and closing here take the same shared mutex. The result is kept so that
        // unlock runs only after a successful lock.
        const bool locked = lock.lock();
        if (avcodec_is_open(m_codecContext.get()))
            avcodec_close(m_codecContext.get());
        if (locked)
            lock.unlock();
        // The reader may keep the context: it must not point at this decoder's pool.
        if (m_codecContext->opaque == &m_pictures) {
            m_codecContext->get_buffer2 = avcodec_default_get_buffer2;
            m_codecContext->opaque = nullptr;
        }
    }
}

void QLNFFmpegDecoder::logMessage(const QString& text, int64_t level, bool show)
{
    QLNLogController::sharedLogController().logMessage(text, level, show);
}

// Drops the libavutil format that belonged to the previous choice. setup picks the new one, so a
// change of format has to come before it.
void QLNFFmpegDecoder::setPixelFormat(uint32_t pixelFormat)
{
    QLNDecoderSettings::setPixelFormat(pixelFormat);
    m_destinationFormat = AV_PIX_FMT_NONE;
}

QString QLNFFmpegDecoder::stringFromPictureType(int pictureType)
{
    static const char* const names[] = {"NONE", "I", "P", "B", "S", "SI", "SP", "BI"};
    if (pictureType < 0 || pictureType > 7)
        return {};
    return QString::fromLatin1(names[pictureType]);
}

// The output format is settled first, since the pool at the end is made from the possibly replaced
// m_pixelFormat. The codec flags and threads follow, ahead of the open at which libavcodec takes
// them up. An already open context is used as it is.
bool QLNFFmpegDecoder::setup()
{
    if (!m_codecContext)
        return false;
    const AVPixelFormat codecFormat = m_codecContext->pix_fmt;
    switch (m_pixelFormat) {
    case kCVPixelFormatType_32ARGB:
        m_destinationFormat = AV_PIX_FMT_ARGB;
        break;
    case kCVPixelFormatType_422YpCbCr8:
        m_destinationFormat = AV_PIX_FMT_UYVY422;
        break;
    case kCVPixelFormatType_32BGRA:
        m_destinationFormat = AV_PIX_FMT_BGRA;
        break;
    case kCVPixelFormatType_422YpCbCr10:
        if (!m_metalAPIEnabled && !m_inspectorOutput) {
            logMessage(
                QStringLiteral("\"%1\": FFmpegDecoder Error: Smart Resize required for Playing 10bits files.")
                    .arg(prefix()),
                0, true);
            return false;
        }
        // The packed 10-bit request is replaced here, and pixelFormat() reports the substitute
        // afterwards. With a bit depth of 10, a YUV444P10LE stream takes the 4:4:4 format, even
        // for the inspector; a YUV422P10LE stream takes the 4:2:2 one, or 8-bit UYVY for the
        // inspector. A depth left at 0 gives UYVY.
        if (m_bitDepth > 8 &&
            (codecFormat == AV_PIX_FMT_YUV444P12LE || codecFormat == AV_PIX_FMT_YUV444P10LE)) {
            m_pixelFormat = kCVPixelFormatType_444YpCbCr10BiPlanarFullRange;
            m_destinationFormat = codecFormat;
        } else if (m_bitDepth > 8 && !m_inspectorOutput) {
            m_pixelFormat = kCVPixelFormatType_422YpCbCr10BiPlanarVideoRange;
            m_destinationFormat = AV_PIX_FMT_YUV422P10LE;
        } else {
            m_pixelFormat = kCVPixelFormatType_422YpCbCr8;
            m_destinationFormat = AV_PIX_FMT_UYVY422;
        }
        break;
    default:
        // Logged but not refused. A two-plane format ends up here too and gets its scaler target
        // later, in createSampleBufferFromDecodedFrame.
        logMessage(QStringLiteral("\"%1\": FFmpegDecoder: Error: Missing AV_PIX_FMT for %2")
                       .arg(prefix())
                       .arg(m_pixelFormat),
                   1, false);
        break;
    }

    const AVCodec* codec = avcodec_find_decoder(m_codecContext->codec_id);
    if (m_codecContext->codec_id != AV_CODEC_ID_MPEG2VIDEO)
        m_codecContext->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (m_codecContext->codec_id == AV_CODEC_ID_DNXHD || m_codecContext->codec_id == AV_CODEC_ID_FFV1) {
        // Zero lets libavcodec choose the number of threads. Slice threads split up a single
        // frame, so they add no frames of delay as frame threads do.
        m_codecContext->thread_count = 0;
        m_codecContext->thread_type = FF_THREAD_SLICE;
    }
    if (!codec)
        return false;
    if (!avcodec_is_open(m_codecContext.get())) {
        m_pictures.install(m_codecContext.get());
        QLNMutex& lock = QLNMutex::sharedMutex();
        const bool locked = lock.lock();
        const int ret = avcodec_open2(m_codecContext.get(), codec, nullptr);
        if (locked)
            lock.unlock();
        if (ret < 0)
            return false;
    }
    // The conversion runs on as many threads as the decoding: on one it would set the pace.
    m_scaler.setThreadCount(m_codecContext->thread_count);
    if (m_fieldBasedAVPacket)
        logMessage(QStringLiteral("\"%1\": Warning: Interlaced file is using separated fields store method")
                       .arg(prefix()),
                   2, false);

    QVariantMap poolAttributes;
    if (m_pixelBufferPoolSize != 0)
        poolAttributes.insert(kCVPixelBufferPoolMinimumBufferCountKey, qulonglong(m_pixelBufferPoolSize));
    const QVariantMap attributes{{kCVPixelBufferPixelFormatTypeKey, qlonglong(m_pixelFormat)},
                                 {kCVPixelBufferWidthKey, m_outputDimensions.width},
                                 {kCVPixelBufferHeightKey, m_outputDimensions.height},
                                 {kCVPixelBufferIOSurfacePropertiesKey,
                                  ffmpegDecoderSurfaceProperties(m_shouldProduceGlobalIOSurface)}};
    // Needed even when frames can be wrapped without a copy: a frame that cannot be wrapped falls
    // back on it.
    m_pixelBufferPool = PixelBufferPool::create(poolAttributes, attributes);
    return m_pixelBufferPool != nullptr;
}

// True with an empty packet for a null sample, true with data and times for a filled one, false
// when the bytes cannot be had; the caller turns false into AVERROR_INVALIDDATA without calling
// the codec.
bool QLNFFmpegDecoder::packetFromSample(const SampleBufferRef& sample, AVPacket* packet)
{
    m_packetBuffers.release(packet);
    packet->pts = packet->dts = packet->duration = 0;
    if (!sample)
        return true; // empty: drains the codec
    const MediaTime pts = sample->presentationTimeStamp();
    // Kept for the decoded samples too, whose times count the same ticks: at a timescale of 30000,
    // a pts of 1001 stays 1001 on its way through the codec. A drain goes on with the last value.
    m_timescale = uint32_t(pts.timescale);
    if (m_timescale > 0)
        m_codecContext->pkt_timebase = AVRational{1, int(m_timescale)};
    const BlockBufferRef data = sample->dataBuffer();
    // A sample without bytes would read as the end of the stream. libavcodec reads up to the
    // padding past a packet's end: it gets memory of its own that has it.
    if (!data || !m_packetBuffers.fill(packet, *data, data->dataLength()))
        return false;
    packet->pts = pts.value;
    packet->dts = sample->decodeTimeStamp().value;
    packet->duration = int64_t(int32_t(uint32_t(sample->duration().value)));
    return true;
}

void QLNFFmpegDecoder::failAllPending(const QString& error)
{
    std::vector<std::unique_ptr<QLNFFmpegFrameToDecode>> pending;
    // The queue is emptied before the first handler runs, so a handler that calls back into the
    // decoder meets an empty list rather than the one being walked. The swap takes the reserved
    // storage along, hence the new reserve.
    pending.swap(m_pendingFrames);
    m_pendingFrames.reserve(kPendingCapacity);
    for (auto& entry : pending) {
        if (entry->completionBlock())
            entry->completionBlock()(false, error, nullptr);
        recycle(std::move(entry));
    }
}

void QLNFFmpegDecoder::recycle(std::unique_ptr<QLNFFmpegFrameToDecode> record)
{
    // Given a null packet and an empty handler before it is stored, so a spare record does not
    // keep what the last handler captured.
    record->reuse(nullptr, {});
    if (m_freeRecords.size() < kPendingCapacity)
        m_freeRecords.push_back(std::move(record));
}

// Drops the waiting requests without calling their handlers, unlike failAllPending. The codec
// stays open and keeps its state.
void QLNFFmpegDecoder::invalidate()
{
    while (!m_pendingFrames.empty()) {
        std::unique_ptr<QLNFFmpegFrameToDecode> record = std::move(m_pendingFrames.back());
        m_pendingFrames.pop_back();
        recycle(std::move(record));
    }
}

// A frame with this packet's pts answers this request at once; another is looked up among the
// waiting ones. Say packets come with pts 0, 2, 1 and the codec holds back frame 2: that request
// waits, and the call for 1 answers itself with frame 1 and then the waiting request with frame 2.
// shouldOutput has no effect.
void QLNFFmpegDecoder::decodeSampleBuffer(const SampleBufferRef& sampleBuffer, bool shouldOutput,
                                          const CompletionHandler& completionHandler)
{
    Q_UNUSED(shouldOutput);
    const CompletionHandler& h = completionHandler;
    auto answer = [&h](bool ok, const QString& error, const SampleBufferRef& sample) {
        if (h)
            h(ok, error, sample);
    };
    if (!m_codecContext || !m_packet || !m_lastDecodedFrame) {
        answer(false, QStringLiteral("FFmpegDecoder error: codec not opened or requires flush"), nullptr);
        return;
    }
    AVPacket* packet = m_packet.get();
    int ret = packetFromSample(sampleBuffer, packet) ? avcodec_send_packet(m_codecContext.get(), packet)
                                                     : AVERROR_INVALIDDATA;
    QString lastError;
    // The codec has been drained and takes no more packets until flush resets it, so nothing that
    // waits can still get its frame.
    if (ret == AVERROR_EOF) {
        answer(false, kFFmpegEndOfFile, nullptr);
        failAllPending(lastError);
        m_packetBuffers.release(packet);
        return;
    }
    if (ret == AVERROR(EINVAL)) {
        answer(false, QStringLiteral("FFmpegDecoder error: codec not opened or requires flush"), nullptr);
        m_packetBuffers.release(packet);
        return;
    }
    if (ret < 0) {
        ++m_sendFrameFailures;
        answer(false, QStringLiteral("Failed to send new frames %1").arg(ret), nullptr);
        // Counts failures in a row, as an accepted packet sets the counter back to 0. Failed
        // requests are not queued, so once the fifth has emptied the queue a sixth finds nothing
        // left to fail.
        if (m_sendFrameFailures == 5)
            failAllPending(lastError);
        m_packetBuffers.release(packet);
        return;
    }
    m_sendFrameFailures = 0;
    // True while this request is unanswered. Each branch of the loop that answers it clears the
    // flag, so it gets neither a second answer nor a place in the queue.
    bool keep = true;
    for (;;) {
        ret = avcodec_receive_frame(m_codecContext.get(), m_lastDecodedFrame.get());
        if (ret == AVERROR_EOF) {
            if (keep)
                answer(false, kFFmpegEndOfFile, nullptr);
            keep = false;
            failAllPending(lastError);
            break;
        }
        // Usually AVERROR(EAGAIN): the codec wants another packet first. Emptying it here also
        // leaves room for the next send.
        if (ret < 0)
            break;
        QString error;
        // Made before the pairing, so captions in the frame reach the delegate even if no request
        // matches.
        SampleBufferRef decoded = createSampleBufferFromDecodedFrame(&error);
        if (!error.isNull())
            lastError = error;
        const int64_t framePTS = m_lastDecodedFrame->pts;
        if (keep && sampleBuffer && framePTS == packet->pts) {
            answer(error.isNull(), error, decoded);
            keep = false;
        } else {
            for (size_t i = 0; i < m_pendingFrames.size(); ++i) {
                if (!m_pendingFrames[i]->packet() || m_pendingFrames[i]->packet()->pts != framePTS)
                    continue;
                std::unique_ptr<QLNFFmpegFrameToDecode> entry = std::move(m_pendingFrames[i]);
                m_pendingFrames.erase(m_pendingFrames.begin() + ptrdiff_t(i));
                // After the erase i names the entry that followed. With three waiting and a match
                // at 1, two are left and i is the former third; with a match at 2, i equals the
                // new size, so it was the last.
                const bool wasLast = i == m_pendingFrames.size();
                if (entry->completionBlock())
                    entry->completionBlock()(error.isNull(), error, decoded);
                recycle(std::move(entry));
                if (m_fieldBasedAVPacket) {
                    // The frame's second field came in the packet that followed.
                    if (!wasLast && i < m_pendingFrames.size()) {
                        // The handler above may have changed the queue, hence the second check of
                        // i against the size. This request succeeds with a null sample, as its
                        // picture went out with the first field.
                        std::unique_ptr<QLNFFmpegFrameToDecode> second = std::move(m_pendingFrames[i]);
                        m_pendingFrames.erase(m_pendingFrames.begin() + ptrdiff_t(i));
                        if (second->completionBlock())
                            second->completionBlock()(error.isNull(), error, nullptr);
                        recycle(std::move(second));
                    } else if (wasLast && keep && sampleBuffer) {
                        answer(error.isNull(), error, nullptr);
                        keep = false;
                    }
                }
                break;
            }
        }
        // Gives the codec's planes back; a sample that wraps them holds a reference of its own.
        av_frame_unref(m_lastDecodedFrame.get());
    }
    if (keep && sampleBuffer) {
        // Bounds the queue at 21 entries: with 21 waiting, the oldest is answered as a success
        // without a sample before the new one goes in.
        if (m_pendingFrames.size() > 20) {
            qDebug("need to fix this");
            std::unique_ptr<QLNFFmpegFrameToDecode> oldest = std::move(m_pendingFrames.front());
            m_pendingFrames.erase(m_pendingFrames.begin());
            if (oldest->completionBlock())
                oldest->completionBlock()(true, QString(), nullptr);
            recycle(std::move(oldest));
        }
        // A record used before is filled again; the pairing needs the packet's times alone.
        std::unique_ptr<QLNFFmpegFrameToDecode> record;
        if (!m_freeRecords.empty()) {
            record = std::move(m_freeRecords.back());
            m_freeRecords.pop_back();
        } else {
            record = std::make_unique<QLNFFmpegFrameToDecode>(nullptr);
        }
        record->reuse(packet, h);
        m_pendingFrames.push_back(std::move(record));
    }
    m_packetBuffers.release(packet);
}

// The null sample drains the codec: frames still inside go to the requests they match, and at the
// end of the stream the rest fail. The codec accepts packets again after flush.
void QLNFFmpegDecoder::finish()
{
    decodeSampleBuffer(nullptr, false, [](bool, const QString&, const SampleBufferRef&) {});
}

void QLNFFmpegDecoder::flush()
{
    // Draining comes first, so waiting handlers are answered; resetting the codec first would
    // throw away the frames they wait for.
    finish();
    if (m_codecContext && avcodec_is_open(m_codecContext.get()))
        avcodec_flush_buffers(m_codecContext.get());
}

// Moves each sample to the top of a 16-bit word. The caller has locked the buffer and checked that
// the frame has its size, its chroma width, full-height chroma and little-endian samples of 9 to
// 16 bits.
void QLNFFmpegDecoder::packPlanes(PixelBuffer& buffer, const AVFrame* frame)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    // The samples' own depth, so a 12-bit frame never overflows its 16-bit word.
    const int depth = desc ? desc->comp[0].depth : m_bitDepth;
    // With 10 bits k is 6, so a luma value of 940 is stored as 60160; with 12 bits k is 4.
    const int k = 16 - depth;
    QElapsedTimer timer;
    timer.start();
    const int lumaRows = buffer.heightOfPlane(0), lumaWidth = buffer.widthOfPlane(0);
    for (int r = 0; r < lumaRows; ++r) {
        const auto* src =
            reinterpret_cast<const uint16_t*>(frame->data[0] + ptrdiff_t(r) * frame->linesize[0]);
        auto* dst = reinterpret_cast<uint16_t*>(buffer.baseAddressOfPlane(0) +
                                                size_t(r) * buffer.bytesPerRowOfPlane(0));
        for (int x = 0; x < lumaWidth; ++x)
            dst[x] = uint16_t(src[x] << k);
    }
    const qint64 lumaNs = timer.nsecsElapsed();
    const int chromaRows = buffer.heightOfPlane(1), chromaWidth = buffer.widthOfPlane(1);
    for (int r = 0; r < chromaRows; ++r) {
        const auto* cb =
            reinterpret_cast<const uint16_t*>(frame->data[1] + ptrdiff_t(r) * frame->linesize[1]);
        const auto* cr =
            reinterpret_cast<const uint16_t*>(frame->data[2] + ptrdiff_t(r) * frame->linesize[2]);
        auto* dst = reinterpret_cast<uint32_t*>(buffer.baseAddressOfPlane(1) +
                                                size_t(r) * buffer.bytesPerRowOfPlane(1));
        // Cb lands in the low half of the 32-bit word and Cr in the high half, which in
        // little-endian memory puts Cb first. At 10 bits, 512 for both gives 0x80008000. The cast
        // comes before the shift because 1023 << 22 does not fit a signed int.
        for (int x = 0; x < chromaWidth; ++x)
            dst[x] = (uint32_t(cr[x]) << (32 - depth)) + (uint32_t(cb[x]) << k);
    }
    const qint64 totalNs = timer.nsecsElapsed();
    logMessage(QStringLiteral("\"%1\": FFmpegDecoder: Y %2 CbCR %3 total %4")
                   .arg(prefix())
                   .arg(double(lumaNs) / 1e9, 0, 'f', 6)
                   .arg(double(totalNs - lumaNs) / 1e9, 0, 'f', 6)
                   .arg(double(totalNs) / 1e9, 0, 'f', 6),
               3, false);
}

// Wraps the frame's three planes without a copy, or logs the reason and returns null. Samples keep
// their low-aligned values, and an attachment carries the factor that brings them to 16 bits: 1023
// * 64 = 65472 at 10 bits, 4095 * 16 = 65520 at 12.
PixelBufferRef QLNFFmpegDecoder::planarPixelBufferFromLastDecodedFrame()
{
    const AVFrame* frame = m_lastDecodedFrame.get();
    QString error;
    int planes = 0;
    while (planes < 8 && frame->data[planes])
        ++planes;
    int multiplier = 1, divisor = 1;
    switch (frame->format) {
    case AV_PIX_FMT_YUV444P12BE:
    case AV_PIX_FMT_YUV444P12LE:
        multiplier = 16;
        break;
    case AV_PIX_FMT_YUV444P10LE:
        multiplier = 64;
        break;
    case AV_PIX_FMT_YUV422P10LE:
        multiplier = 64;
        divisor = 2;
        break;
    default: {
        const char* name = av_get_pix_fmt_name(AVPixelFormat(frame->format));
        error = QStringLiteral("Format not handled. %1").arg(QString::fromUtf8(name ? name : "none"));
    }
    }
    PixelBufferRef buffer;
    if (error.isNull() && planes != 3)
        error = QStringLiteral("Plane count mismatch");
    if (error.isNull()) {
        std::vector<PixelBuffer::PlaneDescriptor> descriptors;
        // Chroma width rounds up, so a 4:2:2 frame 1919 wide has 960 chroma samples a row. The
        // rows are not halved, as the formats accepted above all have full-height chroma.
        const int widths[3] = {frame->width, (frame->width + divisor - 1) / divisor,
                               (frame->width + divisor - 1) / divisor};
        for (int p = 0; p < 3; ++p)
            descriptors.push_back({frame->data[p], widths[p], frame->height, size_t(frame->linesize[p])});
        // The buffer keeps a reference on the frame's planes until it is released.
        std::shared_ptr<AVFrame> reference = makeAVFrameRef(frame);
        Error failure;
        if (reference)
            buffer = PixelBuffer::createWithPlanarBytes(
                frame->width, frame->height, m_pixelFormat, descriptors,
                [reference]() mutable { reference.reset(); }, {}, &failure);
        if (!buffer) {
            error = QStringLiteral("Failed to create pixel buffer with err %1")
                        .arg(reference ? int(failure.code()) : int(kCVReturnAllocationFailed));
        } else {
            buffer->setAttachment(kColorMultiplierAttachmentKey, multiplier,
                                  AttachmentMode::ShouldNotPropagate);
        }
    }
    if (!error.isNull()) {
        logMessage(QStringLiteral("\"%1\": FFmpegDecoder: Error: %2").arg(prefix(), error), 0, true);
        return nullptr;
    }
    return buffer;
}

// Wraps the frame where its format matches the output, otherwise fills a pool buffer. *errorOut is
// written only on an error, so the caller can test it for a null string.
SampleBufferRef QLNFFmpegDecoder::createSampleBufferFromDecodedFrame(QString* errorOut)
{
    const AVFrame* frame = m_lastDecodedFrame.get();
    const AVPixelFormat frameFormat = AVPixelFormat(frame->format);
    QString error;
    PixelBufferRef pixelBuffer;
    if ((frameFormat == AV_PIX_FMT_YUV422P10LE &&
         m_pixelFormat == kCVPixelFormatType_422YpCbCr10BiPlanarVideoRange) ||
        ((frameFormat == AV_PIX_FMT_YUV444P10LE || frameFormat == AV_PIX_FMT_YUV444P12LE) &&
         m_pixelFormat == kCVPixelFormatType_444YpCbCr10BiPlanarFullRange))
        pixelBuffer = planarPixelBufferFromLastDecodedFrame();

    // Also taken when the wrap above was tried and failed.
    if (!pixelBuffer) {
        Error poolError;
        pixelBuffer = m_pixelBufferPool ? m_pixelBufferPool->createPixelBuffer(&poolError) : nullptr;
        if (!pixelBuffer) {
            error = QStringLiteral("Failed to create pixelBuffer from pixelBufferPool err: %1")
                        .arg(m_pixelBufferPool ? int(poolError.code()) : int(kCVReturnInvalidArgument));
        } else if (pixelBuffer->lockBaseAddress(0) != kCVReturnSuccess) {
            error = QStringLiteral("Failed to lock pixelBuffer");
        } else {
            const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(frameFormat);
            const int skip = m_reverseField ? 1 : 0;
            const int srcHeight = frame->height - skip;
            const int dstHeight = pixelBuffer->height() - skip;
            AVPixelFormat target = m_destinationFormat;
            bool packed = false;
            if (isPlanarPackedFormat(m_pixelFormat)) {
                // Packing copies sample for sample: only a frame of the buffer's own size with
                // full-height chroma fits; anything else goes through the scaler.
                const bool fits =
                    desc && frame->width == pixelBuffer->width() && frame->height == pixelBuffer->height() &&
                    desc->log2_chroma_h == 0 && desc->comp[0].depth > 8 && desc->comp[0].depth <= 16 &&
                    !(desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_BE)) && desc->nb_components >= 3 &&
                    desc->log2_chroma_w == (pixelBuffer->widthOfPlane(1) < pixelBuffer->width() ? 1 : 0);
                // A 1920x1080 YUV422P10LE frame fits a 4:2:2 buffer: its log2_chroma_w is 1 and
                // the buffer's chroma plane, at 960, is narrower than the picture. A 4:2:0 frame
                // has half-height chroma and goes to the scaler.
                if (fits) {
                    packPlanes(*pixelBuffer, frame);
                    packed = true;
                } else {
                    target = avPixelFormatForPixelFormat(m_pixelFormat);
                }
            }
            if (!packed && target != AV_PIX_FMT_NONE && srcHeight > 0 && dstHeight > 0 &&
                sws_isSupportedInput(frameFormat) && sws_isSupportedOutput(target)) {
                uint8_t* planes[4] = {};
                int strides[4] = {};
                for (int p = 0; p < pixelBuffer->planeCount() && p < 4; ++p) {
                    planes[p] = pixelBuffer->baseAddressOfPlane(p);
                    strides[p] = int(pixelBuffer->bytesPerRowOfPlane(p));
                }
                // Reversing the fields moves the picture down by one row: of 1080 rows, row 0 is
                // painted black, source rows 0 to 1078 land on 1 to 1079 and the last source row
                // is dropped. Planar buffers are not shifted and use their full height below.
                if (m_reverseField && !pixelBuffer->isPlanar()) {
                    uint8_t* row = planes[0];
                    if (m_pixelFormat == kCVPixelFormatType_422YpCbCr8) {
                        for (size_t x = 0; x + 4 <= size_t(strides[0]); x += 4) {
                            // One UYVY pair of pixels in the order Cb, Y, Cr, Y; zeroes would come
                            // out green here.
                            const uint8_t black[4] = {0x80, 0x10, 0x80, 0x10};
                            std::memcpy(row + x, black, 4);
                        }
                    } else {
                        std::memset(row, 0, size_t(strides[0]));
                    }
                    planes[0] += strides[0];
                }
                const int rows = pixelBuffer->isPlanar() ? pixelBuffer->height() : dstHeight;
                const int sourceRows = pixelBuffer->isPlanar() ? frame->height : srcHeight;
                // Each frame's own size and format: a stream may change either mid-way.
                m_scaler.scale(
                    {frame->width, sourceRows, frameFormat, pixelBuffer->width(), rows, target,
                     frame->width == pixelBuffer->width() && sourceRows == rows ? SWS_BICUBIC : SWS_BILINEAR},
                    frame->data, frame->linesize, planes, strides);
            }
            pixelBuffer->unlockBaseAddress(0);
        }
    }

    SampleBufferRef sample;
    if (pixelBuffer) {
        if (!m_outVideoFormatDescription)
            m_outVideoFormatDescription = FormatDescription::createVideoForImageBuffer(
                pixelBuffer->pixelFormatType(), pixelBuffer->width(), pixelBuffer->height(), {});
        const int32_t timescale = int32_t(m_timescale);
        int64_t duration = frame->pkt_duration;
        // With one field in each packet a frame lasts two packet durations: 1001 becomes 2002.
        if (m_fieldBasedAVPacket)
            duration *= 2;
        // The output time is libavcodec's best guess, or 0 where it has none; the pairing in
        // decodeSampleBuffer uses the frame's plain pts instead.
        const int64_t pts = frame->best_effort_timestamp == AV_NOPTS_VALUE ? 0 : frame->best_effort_timestamp;
        const SampleTimingInfo timing{MediaTime::make(duration, timescale), MediaTime::make(pts, timescale),
                                      MediaTime::invalid()};
        if (m_extractCCFromVideoFrames) {
            if (const AVFrameSideData* sd = av_frame_get_side_data(frame, AV_FRAME_DATA_A53_CC)) {
                // The bytes are copied, as the side data goes with the frame. The delegate gets
                // the captions before the request's handler gets the picture.
                const QByteArray a53(reinterpret_cast<const char*>(sd->data), int(sd->size));
                SampleBufferRef cc = QLNCCUtilities::createCEA708SampleBufferWithSampleTimingInfo(
                    timing, timing.duration, 0, a53);
                if (cc && m_delegate)
                    m_delegate->didReceiveCCSampleBuffer(cc);
            }
        }
        OSStatus status = 0;
        sample = SampleBuffer::createReadyWithImageBuffer(pixelBuffer, m_outVideoFormatDescription, timing,
                                                          &status);
        if (!sample && error.isNull())
            error = QStringLiteral("Failed to create sampleBuffer err: %1").arg(status);
    }
    if (!error.isNull() && errorOut)
        *errorOut = m_sourceDescription.isEmpty()
                        ? error
                        : m_sourceDescription + QStringLiteral(": FFmpegDecoder: Error: ") + error;
    return sample;
}
