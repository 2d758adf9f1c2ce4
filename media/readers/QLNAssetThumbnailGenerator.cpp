/*
 * Makes one still picture of a media URL on request and hands it to a completion handler as JPEG
 * bytes or as the frame's raw ARGB or BGRA memory. A request runs on a serial queue: it waits for
 * the reader's information, then branches by asset type to embedded artwork, a drawn still image
 * or a decoded movie frame. On the movie path, decoder completions leave the first usable frame in
 * a lock-guarded slot, and the last step empties that slot and converts what it held. Reader state
 * needs no lock because requests run one after another; the lock covers the slot, the statistics
 * and the two hooks.
 */
#include "media/readers/QLNAssetThumbnailGenerator.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <turbojpeg.h>
#include <vector>

#include "core/log/QLNLogController.h"
#include "media/decoders/QLNDecoder.h"
#include "media/readers/CodecTypeDescription.h"
#include "media/readers/QLNAudioAssetReader.h"
#include "platform/media/MediaTypes.h"
#include "platform/media/PixelFormat.h"

namespace
{

// Bytes kept alive by the block buffer that hands them out. The block's memory is writable, so
// it holds bytes of its own: bytes shared with another array (a reader's artwork) are copied.
BlockBufferRef thumbnailBlockOverBytes(QByteArray bytes)
{
    if (bytes.isEmpty())
        return nullptr;
    // Pointer and size are read before the array moves into the release callback. The move hands
    // over the heap buffer without relocating it, so the pointer stays good as long as the
    // callback exists.
    char* data = bytes.data(); // detaches
    const size_t size = size_t(bytes.size());
    return BlockBuffer::createWithMemory(data, size, [kept = std::move(bytes)](void*, size_t) {});
}

// Expects four bytes per pixel with alpha first. Stops at the first pixel that is not fully
// opaque, and steps rows by bytesPerRow because they may end in padding.
bool thumbnailBitmapIsOpaque(const uint8_t* base, int width, int height, size_t bytesPerRow)
{
    for (int y = 0; y < height; ++y) {
        const uint8_t* pixel = base + size_t(y) * bytesPerRow;
        for (int x = 0; x < width; ++x, pixel += 4)
            if (pixel[0] != 0xFF)
                return false;
    }
    return true;
}

} // namespace

// Requests call shared_from_this, which needs an owning shared pointer, so a generator has to be
// made here and not on the stack.
std::shared_ptr<QLNAssetThumbnailGenerator> QLNAssetThumbnailGenerator::create(const QUrl& mediaURL)
{
    return std::shared_ptr<QLNAssetThumbnailGenerator>(new QLNAssetThumbnailGenerator(mediaURL));
}

// The reader is chosen on the caller's thread. It is null when no reader class opens the URL, and
// requests then answer null at once.
QLNAssetThumbnailGenerator::QLNAssetThumbnailGenerator(const QUrl& mediaURL)
    : m_asset(QLNAssetReader::assetReaderWithMediaURL(mediaURL, sourceDescriptionForURL(mediaURL))),
      m_thumbnailGenerationQueue(
          dispatch::createSerial(QStringLiteral("com.quillonmedia.thumbnailGenerationQueue")))
{
}

// Queued requests hold a shared pointer to the generator, so destruction cannot happen while one
// is waiting or running.
QLNAssetThumbnailGenerator::~QLNAssetThumbnailGenerator() = default;

// Only the last suffix is dropped: "/clips/news.v2.mov" gives "Thumbnail Generator - Clip
// 'news.v2'".
QString QLNAssetThumbnailGenerator::sourceDescriptionForURL(const QUrl& mediaURL)
{
    return QStringLiteral("Thumbnail Generator - Clip '%1'")
        .arg(QFileInfo(mediaURL.path()).completeBaseName());
}

void QLNAssetThumbnailGenerator::logMessage(const QString& text, int64_t level, bool show) const
{
    QLNLogController::sharedLogController().logMessage(text, level, show);
}

PixelBufferRef QLNAssetThumbnailGenerator::thumbnailPixelBuffer() const
{
    std::lock_guard guard(m_lock);
    return m_thumbnailPixelBuffer;
}

// A frame put here before a movie request keeps its decode loop from starting and becomes that
// request's result, provided its pixel format fits.
void QLNAssetThumbnailGenerator::setThumbnailPixelBuffer(PixelBufferRef pixelBuffer)
{
    std::lock_guard guard(m_lock);
    m_thumbnailPixelBuffer = std::move(pixelBuffer);
}

// Read once at the start of a movie request, so a change affects later requests only. An empty
// factory selects QLNDecoder's own choice.
void QLNAssetThumbnailGenerator::setDecoderFactory(DecoderFactory factory)
{
    std::lock_guard guard(m_lock);
    m_decoderFactory = std::move(factory);
}

// The observer is called on the generation queue without the lock held, and before the format
// check, so it also sees frames that are then refused.
void QLNAssetThumbnailGenerator::setKeptFrameObserver(std::function<void(const PixelBufferRef&)> observer)
{
    std::lock_guard guard(m_lock);
    m_keptFrameObserver = std::move(observer);
}

// Counts belong to the latest request that got past loading. Read inside the completion handler,
// they are that request's own; sound and image requests leave them at their defaults.
QLNAssetThumbnailGenerator::Statistics QLNAssetThumbnailGenerator::lastStatistics() const
{
    std::lock_guard guard(m_lock);
    return m_statistics;
}

// The handler runs on the caller's thread when there is no reader, otherwise on the generation
// queue. It gets a null block and 0 on failure, and a JPEG also comes with 0 bytes per row.
void QLNAssetThumbnailGenerator::thumbnailWithDimensions(int32_t width, int32_t height, double time,
                                                         bool /*precisely*/, int32_t format,
                                                         CompletionHandler completionHandler)
{
    if (!m_asset) {
        if (completionHandler)
            completionHandler(nullptr, 0);
        return;
    }
    // A time that is no position (negative, not a number) is the start.
    const Request request{width, height, std::isfinite(time) && time > 0 ? time : 0.0, format};
    // The whole request, information load included, runs on the generation queue, so one
    // generator makes one thumbnail at a time and its reader is driven by one thread.
    m_thumbnailGenerationQueue->async(
        [self = shared_from_this(), request, handler = std::move(completionHandler)] {
            const QString& description = self->m_asset->sourceDescription();
            self->logMessage(QStringLiteral("%1 - Start loading media info").arg(description), 2, false);
            // The load may finish on another queue. Waiting here keeps the reader from being used
            // for generation before it is loaded, and keeps alive the locals that the load's
            // handler captures by reference.
            dispatch::Semaphore loaded;
            self->m_asset->loadInfoWithMetadata(false, [&self, &loaded, &description, &request] {
                self->logMessage(
                    QStringLiteral("%1 - Finished loading media info. Start thumbnail generation (at %2s)")
                        .arg(description)
                        .arg(request.time, 0, 'f', 3),
                    2, false);
                loaded.signal();
            });
            loaded.wait();
            Result result;
            {
                // Cleared before generating, so a request that leaves early does not show the
                // counts of the one before.
                std::lock_guard guard(self->m_lock);
                self->m_statistics = {};
            }
            result = self->generate(request);
            self->logMessage(QStringLiteral("%1 - Finished thumbnail generation").arg(description), 2, false);
            if (handler)
                handler(result.data, result.bytesPerRow);
        });
}

QLNAssetThumbnailGenerator::Result QLNAssetThumbnailGenerator::generate(const Request& request)
{
    if (!m_asset->isValid())
        return {};
    switch (m_asset->assetType()) {
    case QLNAssetTypeSound:
        return soundThumbnail(request);
    case QLNAssetTypeImage:
        return imageThumbnail(request);
    default:
        return movieThumbnail(request);
    }
}

QLNAssetThumbnailGenerator::Result QLNAssetThumbnailGenerator::soundThumbnail(const Request& request)
{
    if (request.format != FormatJPEG)
        return {};
    // The artwork goes out byte for byte, without scaling or encoding, so the requested size and
    // time play no part. Missing artwork, or a reader of another class, gives a null block.
    const auto* sound = dynamic_cast<const QLNAudioAssetReader*>(m_asset.get());
    return {sound ? thumbnailBlockOverBytes(sound->artwork()) : nullptr, 0};
}

QLNAssetThumbnailGenerator::Result QLNAssetThumbnailGenerator::imageThumbnail(const Request& request)
{
    if (request.format != FormatJPEG)
        return {};
    m_asset->setDesiredDimensions(std::max(request.width, 0), std::max(request.height, 0));
    const SampleBufferRef sample = m_asset->nextSampleBufferForTrackIndex(nullptr);
    const PixelBufferRef image = sample ? sample->imageBuffer() : nullptr;
    if (!image || image->pixelFormatType() != kCVPixelFormatType_32ARGB)
        return {};
    if (image->lockBaseAddress(kCVPixelBufferLock_ReadOnly) != kCVReturnSuccess)
        return {};
    // An odd width is drawn one column wider; the JPEG keeps the size asked for.
    const int width = request.width > 0 ? std::min(request.width, image->width()) : image->width();
    // The request can crop but never enlarge: asking for 400 rows of a 300-row image gives 300,
    // and 0 or less takes the image's full height.
    const int height = request.height > 0 ? std::min(request.height, image->height()) : image->height();
    // The still-image reader draws premultiplied colour.
    const QByteArray jpeg =
        jpegDataFromARGBBitmap(image->baseAddress(), width, height, image->bytesPerRow(), true);
    image->unlockBaseAddress(kCVPixelBufferLock_ReadOnly);
    return {thumbnailBlockOverBytes(jpeg), 0};
}

QLNAssetThumbnailGenerator::Result QLNAssetThumbnailGenerator::movieThumbnail(const Request& request)
{
    // Copied under the lock and called after it is released, so a factory may call back into the
    // generator's setters.
    DecoderFactory factory;
    {
        std::lock_guard guard(m_lock);
        factory = m_decoderFactory;
    }
    QLNAssetReader* reader = m_asset.get();
    const FormatDescriptionRef& description = reader->videoFormatDescription();
    int32_t width = request.width;
    int32_t height = request.height;
    // One missing side replaces both: 640 by 0 on a 1920 by 1080 movie gives 1920 by 1080, not 640
    // by 360.
    if ((width <= 0 || height <= 0) && description) {
        width = description->dimensions().width;
        height = description->dimensions().height;
    }
    const OSType pixelFormat =
        request.format == FormatBGRA ? kCVPixelFormatType_32BGRA : kCVPixelFormatType_32ARGB;

    // Declared before the decoder: a completion the decoder still holds when it goes may only
    // touch what outlives it.
    bool decodeFailed = false;
    int decoded = 0;
    int seeks = 0;
    bool primed = false;
    std::unique_ptr<QLNDecoderProtocol> decoder =
        factory ? factory(reader) : QLNDecoder::copyDecoderForAsset(reader);
    const auto record = [&] {
        std::lock_guard guard(m_lock);
        m_statistics = Statistics{seeks, decoded, primed};
    };
    if (!decoder)
        return {};
    decoder->setShouldProduceGlobalIOSurface(false);
    decoder->setExtractCCFromVideoFrames(false); // no delegate: captions are no part of a picture
    decoder->setOutputDimensions(width, height);
    decoder->setPixelFormat(pixelFormat);
    // Both early returns come before the reader is read or sought, so m_hasRead still tells the
    // next request the truth.
    if (!decoder->setup())
        return {};

    const QLNDecoderProtocol::CompletionHandler ignore = [](bool, const QString&, const SampleBufferRef&) {};
    // Drops samples of other media types until a video one comes; null means the reader has no
    // more to give.
    const auto nextVideoSample = [reader]() -> SampleBufferRef {
        while (SampleBufferRef sample = reader->nextSampleBufferForTrackIndex(nullptr))
            if (sample->mediaType() == kCMMediaType_Video)
                return sample;
        return nullptr;
    };

    // The reader samples its first packets (start offset, B-frames) before it is read or sought.
    if (!m_hasRead)
        reader->initReading();
    // A reader that has already handed out samples (an earlier request) starts again from 0.
    if (m_hasRead) {
        // With m_hasRead set, a second request at 5 s seeks twice, to 0 and then to 5, and counts
        // 2 seeks; a first request at 0 counts none.
        reader->seekToTime(0, false, false);
        ++seeks;
    }
    m_hasRead = true;
    const FourCharCode subtype = description ? description->mediaSubType() : 0;
    if (request.time != 0 && (subtype == fourCC("mp1v") || subtype == fourCC("mp2v"))) {
        // The decoder sees the stream's first picture (its sequence header) before the jump.
        if (const SampleBufferRef first = nextVideoSample()) {
            // This picture's output is discarded, and it does not count towards the decoded
            // samples.
            decoder->decodeSampleBuffer(first, false, ignore);
            primed = true;
        }
    }
    if (request.time != 0) {
        reader->seekToTime(request.time, false, false);
        ++seeks;
    }

    // The first frame wins and later ones are dropped. A success without an image is passed over,
    // so decoding goes on. A failure ends the loop, but a frame already kept is still used.
    const auto keep = [this, &decodeFailed](bool success, const QString&, const SampleBufferRef& sample) {
        if (!success) {
            decodeFailed = true;
            return;
        }
        if (!sample || !sample->imageBuffer())
            return;
        std::lock_guard guard(m_lock);
        if (!m_thumbnailPixelBuffer)
            m_thumbnailPixelBuffer = sample->imageBuffer();
    };
    // The limit bounds the work on a stream that never yields a picture. Samples marked not to be
    // shown count towards it too.
    while (decoded < kMaximumDecodedSamples && !decodeFailed && !thumbnailPixelBuffer()) {
        const SampleBufferRef sample = nextVideoSample();
        if (!sample)
            break;
        ++decoded;
        // Samples the reader marks not to be shown (the leading pictures of an open GOP after the
        // jump, whose references lie before it) are decoded without output, and whatever a
        // decoder still answers for them is not kept: it would be a picture made from the wrong
        // references.
        if (sample->sampleAttachments(0).value(kCMSampleAttachmentKey_DoNotDisplay).toBool())
            decoder->decodeSampleBuffer(sample, false, ignore);
        else
            decoder->decodeSampleBuffer(sample, true, keep);
    }
    // The kept frame is collected only after finish, so one delivered by a completion during that
    // call still counts.
    decoder->finish();
    record();
    return resultFromKeptFrame(request);
}

QLNAssetThumbnailGenerator::Result QLNAssetThumbnailGenerator::resultFromKeptFrame(const Request& request)
{
    PixelBufferRef frame;
    std::function<void(const PixelBufferRef&)> observer;
    {
        std::lock_guard guard(m_lock);
        // The slot must be left empty, or the next movie request would skip decoding and return
        // this frame again.
        frame = std::move(m_thumbnailPixelBuffer);
        m_thumbnailPixelBuffer.reset();
        observer = m_keptFrameObserver;
    }
    if (!frame)
        return {};
    if (observer)
        observer(frame);
    // Must agree with the pixel format movieThumbnail asks of the decoder. The code below reads or
    // hands out four-byte pixels in this order, so any other layout is refused.
    const OSType expected =
        request.format == FormatBGRA ? kCVPixelFormatType_32BGRA : kCVPixelFormatType_32ARGB;
    if (frame->isPlanar() || frame->pixelFormatType() != expected) {
        logMessage(QStringLiteral("%1 - Error: the decoder gave frames of format %2, not %3")
                       .arg(m_asset->sourceDescription(),
                            CodecTypeDescription::codecTypeDescriptionWith(frame->pixelFormatType()),
                            CodecTypeDescription::codecTypeDescriptionWith(expected)),
                   1, false);
        return {};
    }
    if (frame->lockBaseAddress(kCVPixelBufferLock_ReadOnly) != kCVReturnSuccess)
        return {};
    switch (request.format) {
    case FormatARGB:
    case FormatBGRA: {
        // The frame's own memory: the block's release callback holds the frame and its lock.
        const size_t bytesPerRow = frame->bytesPerRow();
        BlockBufferRef data = BlockBuffer::createWithMemory(
            frame->baseAddress(), bytesPerRow * size_t(frame->height()),
            [frame](void*, size_t) { frame->unlockBaseAddress(kCVPixelBufferLock_ReadOnly); });
        if (!data) {
            frame->unlockBaseAddress(kCVPixelBufferLock_ReadOnly);
            return {};
        }
        // Rows may be padded, so the caller needs the real pitch, which can exceed four times the
        // width.
        return {std::move(data), int64_t(bytesPerRow)};
    }
    case FormatJPEG: {
        const QByteArray jpeg = jpegDataFromARGBBitmap(frame->baseAddress(), frame->width(), frame->height(),
                                                       frame->bytesPerRow(), false);
        frame->unlockBaseAddress(kCVPixelBufferLock_ReadOnly);
        return {thumbnailBlockOverBytes(jpeg), 0};
    }
    default:
        frame->unlockBaseAddress(kCVPixelBufferLock_ReadOnly);
        return {};
    }
}

QByteArray QLNAssetThumbnailGenerator::jpegDataFromARGBBitmap(const uint8_t* base, int width, int height,
                                                              size_t bytesPerRow, bool premultiplied)
{
    // A row must hold at least four bytes per pixel, so a width of 100 needs 400. The empty array
    // returned here turns into a null block at the callers.
    if (!base || width <= 0 || height <= 0 || bytesPerRow < size_t(width) * 4)
        return {};
    const uint8_t* pixels = base;
    size_t pitch = bytesPerRow;
    std::vector<uint8_t> flattened;
    // Premultiplied colour already equals the picture over black, so its alpha can be ignored. An
    // opaque bitmap is compressed straight from the caller's memory without a copy.
    if (!premultiplied && !thumbnailBitmapIsOpaque(base, width, height, bytesPerRow)) {
        // Over black: each colour times its alpha.
        pitch = size_t(width) * 4;
        flattened.resize(pitch * size_t(height));
        for (int y = 0; y < height; ++y) {
            const uint8_t* in = base + size_t(y) * bytesPerRow;
            uint8_t* out = flattened.data() + size_t(y) * pitch;
            for (int x = 0; x < width; ++x, in += 4, out += 4) {
                const unsigned a = in[0];
                out[0] = 0xFF;
                // Adding 127 rounds to nearest: colour 200 at alpha 128 gives 25727 / 255, which
                // is 100. The largest case, 255 at 255, gives 255, so the result always fits a
                // byte.
                for (int c = 1; c < 4; ++c)
                    out[c] = uint8_t((in[c] * a + 127) / 255);
            }
        }
        pixels = flattened.data();
    }
    tjhandle handle = tjInitCompress();
    if (!handle)
        return {};
    // Starting from null makes TurboJPEG allocate the output itself. The bytes are therefore
    // copied into the array first and the buffer is then released with tjFree, also after a failed
    // compression, which leaves the result empty.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    QByteArray out;
    if (tjCompress2(handle, pixels, width, int(pitch), height, TJPF_ARGB, &jpeg, &size, TJSAMP_420,
                    kJPEGQuality, TJFLAG_FASTDCT) == 0)
        out = QByteArray(reinterpret_cast<const char*>(jpeg), qsizetype(size));
    tjFree(jpeg);
    tjDestroy(handle);
    return out;
}
