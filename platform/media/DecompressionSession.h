#pragma once
// A video decompression session (the platform's, in the sense the hardware-decoder class expects)
// over libavcodec: the codec comes from the description's four-character code, "avcC"/"hvcC"
// sample-description atoms become the codec's extradata, and each decoded picture is converted
// and scaled into a pooled buffer of the requested format and size. Decoding is synchronous: a
// request's output handler runs on the submitting thread, from decodeFrame or from
// waitForAsynchronousFrames, exactly once unless the session is invalidated first. A request is
// answered with the picture of its own presentation time or fails, never with another's. There is
// no hardware decoder here.
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "platform/media/DecodedPicturePool.h"
#include "platform/media/FFmpegFwd.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/FrameScaler.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PaddedPacketBuffers.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/media/PixelTransfer.h"
#include "platform/media/SampleBuffer.h"

inline constexpr OSStatus kVTPropertyNotSupportedErr = -12900;
inline constexpr OSStatus kVTInvalidSessionErr = -12903;
// The platform's allocation-failed status (kVTAllocationFailedErr), as a decoder reports it.
inline constexpr OSStatus kVTDecoderAllocationFailedErr = -12904;
inline constexpr OSStatus kVTCouldNotFindVideoDecoderErr = -12906;
inline constexpr OSStatus kVTVideoDecoderBadDataErr = -12909;
inline constexpr OSStatus kVTVideoDecoderUnsupportedDataFormatErr = -12910;
inline constexpr OSStatus kVTVideoDecoderMalfunctionErr = -12911;

using VTDecodeFrameFlags = uint32_t;
inline constexpr VTDecodeFrameFlags kVTDecodeFrame_EnableAsynchronousDecompression = 1 << 0;
inline constexpr VTDecodeFrameFlags kVTDecodeFrame_DoNotOutputFrame = 1 << 1;
using VTDecodeInfoFlags = uint32_t;
inline constexpr VTDecodeInfoFlags kVTDecodeInfo_FrameDropped = 1 << 1;

// Decoder options.
inline const QString kDecoderOption_EnableHardwareAcceleratedVideoDecoder =
    QStringLiteral("EnableHardwareAcceleratedVideoDecoder");
// Each picture comes out before the next frame is given (slice threads only, no frame-threading
// delay): for readers that decode one frame at a time and wait for it.
inline const QString kDecoderOption_RealTime = QStringLiteral("RealTime");
// The codec's threads (and the conversion's), a positive count; one a core when absent. Readers
// that decode on several sessions side by side give each a share of the cores: slice threads
// beyond that only cost each picture more CPU in waking and waiting for each other.
inline const QString kDecoderOption_ThreadCount = QStringLiteral("ThreadCount");
// Session properties.
inline const QString kVTDecompressionPropertyKey_UsingHardwareAcceleratedVideoDecoder =
    QStringLiteral("UsingHardwareAcceleratedVideoDecoder");
inline const QString kVTDecompressionPropertyKey_SupportedPixelFormatsOrderedByQuality =
    QStringLiteral("SupportedPixelFormatsOrderedByQuality");
inline const QString kVTDecompressionPropertyKey_PixelFormatsWithReducedResolutionSupport =
    QStringLiteral("PixelFormatsWithReducedResolutionSupport");
inline const QString kVTDecompressionPropertyKey_ReducedResolutionDecode =
    QStringLiteral("ReducedResolutionDecode");
inline const QString kVTDecompressionPropertyKey_PixelTransferProperties =
    QStringLiteral("PixelTransferProperties");
inline const QString kVTDecompressionPropertyKey_MinimumOutputBufferCount =
    QStringLiteral("MinimumOutputBufferCount");
inline const QString kVTDecompressionResolutionKey_Width = QStringLiteral("Width");
inline const QString kVTDecompressionResolutionKey_Height = QStringLiteral("Height");
// Pixel-transfer properties.
inline const QString kVTPixelTransferPropertyKey_ScalingMode = QStringLiteral("ScalingMode");
inline const QString kVTPixelTransferPropertyKey_DestinationCleanAperture =
    QStringLiteral("DestinationCleanAperture");

// HDR10 metadata as the decoders attach it to their pictures: the mastering display colour volume
// (24 bytes: green, blue, red and white x, y as big-endian 16-bit values in 0.00002 units, then
// big-endian 32-bit maximum and minimum luminance in 0.0001 cd/m2) and the content light levels
// (4 bytes: big-endian 16-bit MaxCLL and MaxFALL).
inline const QString kCVImageBufferContentLightLevelInfoKey = QStringLiteral("ContentLightLevelInfo");
inline const QString kCVImageBufferMasteringDisplayColorVolumeKey =
    QStringLiteral("MasteringDisplayColorVolume");

class DecompressionSession
{
public:
    using OutputHandler =
        std::function<void(OSStatus status, VTDecodeInfoFlags infoFlags, const PixelBufferRef& imageBuffer,
                           const MediaTime& pts, const MediaTime& duration)>;

    // destinationAttributes: the pixel format (one of "2vuy", "v210", "v216", "y416", "BGRA",
    // ARGB), optionally Width/Height (otherwise the decoded size), surface keys. Null with
    // *status set when the codec is unknown, cannot open, or the format is not produced.
    static std::unique_ptr<DecompressionSession> create(const FormatDescriptionRef& formatDescription,
                                                        const QVariantMap& decoderOptions,
                                                        const QVariantMap& destinationAttributes,
                                                        OSStatus* status = nullptr);
    ~DecompressionSession();
    DecompressionSession(const DecompressionSession&) = delete;
    DecompressionSession& operator=(const DecompressionSession&) = delete;

    // The formats a session can produce, best first.
    static QList<OSType> supportedPixelFormats();
    // The libavcodec decoder for a description code; AV_CODEC_ID_NONE when there is none.
    static AVCodecID codecIDForCodecType(FourCharCode codecType);
    // The colour attachments a decoded picture carries (propagated): its primaries, transfer
    // function and matrix where the stream names ones the platform has names for, and its HDR10
    // mastering display colour volume and content light levels from the frame's side data.
    static QVariantMap colourAttachmentsForFrame(const AVFrame* frame);

    // 0 when the handler was or will be called. Non-zero when the request is refused outright (an
    // invalidated session, no sample): the handler is then never called.
    OSStatus decodeFrame(const SampleBufferRef& sampleBuffer, VTDecodeFrameFlags flags,
                         OutputHandler outputHandler);
    // Drains the codec: every waiting request is answered, those no picture matched with
    // kVTVideoDecoderBadDataErr. The session takes new frames afterwards.
    OSStatus waitForAsynchronousFrames();
    // Drops the codec and the waiting requests without answering them.
    void invalidate();
    bool isValid() const { return m_codec != nullptr; }
    // The threads the codec decodes on, as libavcodec settled them when it opened; 0 when invalid.
    int threadCount() const;

    // Decodes into this pool's buffers while they have the session's format and size (otherwise
    // into a pool of its own, as without one): sessions decoding one stream side by side share
    // one, sized for what they hold together, instead of each growing its own to its own peak.
    void setPixelBufferPool(std::shared_ptr<PixelBufferPool> pool);

    OSStatus setProperty(const QString& key, const QVariant& value);
    OSStatus copyProperty(const QString& key, QVariant* value) const;

    // Requests waiting for their picture.
    size_t pendingCount() const { return m_pending.size(); }
    // Pools of ended sessions kept for the next session of the same pictures (a few, for seconds).
    static size_t parkedPoolCount();
    // Requests a newer one pushes out, answered without a picture, once this many wait.
    static constexpr size_t kMaximumPendingRequests = 21;

private:
    DecompressionSession() = default;
    struct Request {
        int64_t pts = AV_NOPTS_VALUE;
        VTDecodeFrameFlags flags = 0;
        MediaTime duration;
        OutputHandler handler;
        uint64_t sequence = 0; // order of submission
    };
    bool open(OSStatus* status);
    void receiveFrames();
    std::vector<Request>::iterator requestForPicture(const AVFrame* frame);
    void failSkippedRequests(uint64_t before, int64_t pts);
    void deliver(Request& request, const PixelBufferRef& image, OSStatus status);
    PixelBufferRef convert(const AVFrame* frame, OSStatus* status);
    void attachColour(const AVFrame* frame, PixelBuffer& image);

    FormatDescriptionRef m_formatDescription;
    DecodedPicturePool m_pictures; // outlives m_codec, which takes its pictures from it
    AVCodecContextPtr m_codec;
    const AVCodec* m_decoder = nullptr;
    QByteArray m_extradata;
    // An indexed picture's colour table, as libavcodec takes it (256 native 0xAARRGGBB words);
    // handed over with the first packet after opening, the codec keeps it from then on.
    QByteArray m_palette;
    bool m_paletteSent = false;
    AVPacketPtr m_packet;
    AVFramePtr m_frame;
    PaddedPacketBuffers m_packetBuffers;
    // Oldest first; room for the cap and the newcomer is reserved once, so no request allocates.
    std::vector<Request> m_pending;
    uint64_t m_lastSequence = 0;
    int32_t m_timescale = 0;
    OSType m_pixelFormat = 0;
    int m_width = 0, m_height = 0; // 0: the decoded size
    QVariantMap m_destinationAttributes;
    std::shared_ptr<PixelBufferPool> m_pool;
    int m_minimumBufferCount = 0;
    int m_lowres = 0;
    bool m_realTime = false;
    int m_threadCount = 0; // 0: one a core
    QVariantMap m_transferProperties;
    PixelTransfer m_transfer;
    FrameScaler m_scaler; // rebuilt whenever a frame differs
    // The last picture's colour attachments and what they were made from: a stream's pictures
    // share one map, so tagging them allocates nothing.
    QByteArray m_colourSource;
    QVariantMap m_colourAttachments;
    std::shared_ptr<PixelBufferPool> m_stagingPool;
};
