#pragma once
// One thumbnail of a media file at a given time: JPEG data, or the raw pixels of one decoded
// frame. The file is opened with the reader factory; the frame is found by a non-precise seek
// and decoded by the decoder the decoder factory picks, on the generator's own serial queue.
//
// Held by shared pointer: a request keeps its generator alive until its handler has run, so a
// caller may let go of the generator as soon as it has asked. Requests to one generator run one
// after the other; several generators run in parallel.
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "media/decoders/QLNDecoderProtocol.h"
#include "media/readers/QLNAssetReader.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/BlockBuffer.h"
#include "platform/media/PixelBuffer.h"

class QLNAssetThumbnailGenerator : public std::enable_shared_from_this<QLNAssetThumbnailGenerator>
{
public:
    // The format argument of a request.
    enum Format : int32_t {
        FormatJPEG = 0, // JPEG data; bytes per row 0
        FormatARGB = 1, // the frame's 32-bit ARGB pixels, bytes per row × height
        FormatBGRA = 2, // the same in BGRA
    };
    // Video samples decoded for one thumbnail at most.
    static constexpr int kMaximumDecodedSamples = 25;
    // JPEG quality (libturbojpeg's 1..100).
    static constexpr int kJPEGQuality = 90;

    // The result (null when there is none) and its bytes per row. A raw result is the decoded
    // frame's own memory: the frame stays retained and locked for reading until the last
    // reference to the block buffer goes.
    using CompletionHandler = std::function<void(const BlockBufferRef& thumbnail, int64_t bytesPerRow)>;
    using DecoderFactory = std::function<std::unique_ptr<QLNDecoderProtocol>(QLNAssetReader*)>;

    // What the last request did, for tests and benchmarks; read in its handler or after it.
    struct Statistics {
        int seeks = 0;              // seekToTime calls
        int decodedSamples = 0;     // video samples decoded after the jump (at most 25)
        bool primedDecoder = false; // an MPEG-1/2 first picture decoded before the jump
    };

    // The generator exists even when no reader accepts the URL (requests then answer at once).
    static std::shared_ptr<QLNAssetThumbnailGenerator> create(const QUrl& mediaURL);
    virtual ~QLNAssetThumbnailGenerator();
    QLNAssetThumbnailGenerator(const QLNAssetThumbnailGenerator&) = delete;
    QLNAssetThumbnailGenerator& operator=(const QLNAssetThumbnailGenerator&) = delete;

    // "Thumbnail Generator - Clip '<file name without its extension>'".
    static QString sourceDescriptionForURL(const QUrl& mediaURL);

    // Returns at once; the handler is called exactly once: on the calling thread without a
    // reader, else on the generation queue. A dimension of 0 or less takes the video's own.
    // precisely is not used: the position is always found by a non-precise seek.
    void thumbnailWithDimensions(int32_t width, int32_t height, double time, bool precisely, int32_t format,
                                 CompletionHandler completionHandler);

    // Not owned by the caller; null when no reader accepts the URL.
    QLNAssetReader* asset() const { return m_asset.get(); }
    const dispatch::QueuePtr& thumbnailGenerationQueue() const { return m_thumbnailGenerationQueue; }

    // The frame kept while the result is made (null outside a request).
    PixelBufferRef thumbnailPixelBuffer() const;
    void setThumbnailPixelBuffer(PixelBufferRef pixelBuffer);

    // Seams for tests: the decoder maker (QLNDecoder::copyDecoderForAsset unless set), and an
    // observer told of the kept frame before the result is made from it.
    void setDecoderFactory(DecoderFactory factory);
    void setKeptFrameObserver(std::function<void(const PixelBufferRef&)> observer);
    Statistics lastStatistics() const;

    // JPEG data of a 32-bit ARGB bitmap (bytes A, R, G, B), transparency over black: straight
    // alpha is applied to the colour; premultiplied colour already holds it. Empty on failure.
    static QByteArray jpegDataFromARGBBitmap(const uint8_t* base, int width, int height, size_t bytesPerRow,
                                             bool premultiplied);

protected:
    explicit QLNAssetThumbnailGenerator(const QUrl& mediaURL);
    // Every line the generator writes; the technical log unless a test catches them.
    virtual void logMessage(const QString& text, int64_t level, bool show) const;

private:
    struct Request {
        int32_t width = 0;
        int32_t height = 0;
        double time = 0;
        int32_t format = 0;
    };
    struct Result {
        BlockBufferRef data;
        int64_t bytesPerRow = 0;
    };
    // Steps after the information load, on the generation queue.
    Result generate(const Request& request);
    Result soundThumbnail(const Request& request);
    Result imageThumbnail(const Request& request);
    Result movieThumbnail(const Request& request);
    // The kept frame as the result of the format, then let go.
    Result resultFromKeptFrame(const Request& request);

    std::unique_ptr<QLNAssetReader> m_asset;
    dispatch::QueuePtr m_thumbnailGenerationQueue;
    // Set on the generation queue once the reader has loaded; later requests reuse it.
    bool m_infoLoaded = false;
    // The reader has handed out samples, so a request at 0 must go back to the start.
    bool m_hasRead = false;

    mutable std::mutex m_lock; // the kept frame, the seams and the statistics
    PixelBufferRef m_thumbnailPixelBuffer;
    DecoderFactory m_decoderFactory;
    std::function<void(const PixelBufferRef&)> m_keptFrameObserver;
    Statistics m_statistics;
};
