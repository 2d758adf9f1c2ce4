/*
 * Picks a decoder from the codec code, the asset type and the kind of reader, then builds it on
 * the reader's format description or, for FFmpeg, on the reader's own codec context. The choice
 * depends on its arguments alone, so it can be asked without making anything. Apart from that,
 * pixel buffer pools are shared through a process-wide map keyed by the text of their attributes.
 */
#include "media/decoders/QLNDecoder.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <algorithm>

#include "media/decoders/QLNFFmpegDecoder.h"
#include "media/decoders/QLNPixelFormatDecoder.h"
#include "media/decoders/QLNVideoToolboxDecoder.h"
#include "media/ffmpeg/QLNFFmpegMovieAssetReader.h"
#include "platform/media/FFmpeg.h"

namespace
{

// Each string must hold four characters, trailing spaces included, as in "dvc ". They are packed
// first character highest, so "avc1" is 0x61766331; the uint8_t casts keep a negative char from
// spilling into the higher bytes.
bool codecIn(FourCharCode codec, std::initializer_list<const char*> codes)
{
    return std::any_of(codes.begin(), codes.end(), [codec](const char* c) {
        return codec == ((uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
                         (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3])));
    });
}

// QVariantMap keeps its keys sorted, so maps with equal content give the same text whatever the
// order of insertion.
QString describeAttributes(const QVariantMap& attributes)
{
    return QString::fromUtf8(
        QJsonDocument(QJsonObject::fromVariantMap(attributes)).toJson(QJsonDocument::Compact));
}

} // namespace

QLNDecoder::Kind QLNDecoder::decoderKind(FourCharCode codec, uint64_t assetType, bool ffmpegReader,
                                         uint64_t h26xFormat)
{
    if (codecIn(codec, {"ap4h", "ap4x", "apch", "apcn", "apco", "apcs", "SVQ1", "SVQ3", "dvcp", "dvc ",
                        "dv5n", "dv5p", "dvpp", "h263", "mp1v", "rle ", "cvid", "dmb1"}))
        return Kind::VideoToolbox;
    if (codec == fourCC("jpeg"))
        return assetType == QLNAssetTypeImage ? Kind::PixelFormat : Kind::VideoToolbox;
    // 32ARGB is the plain number 32, not four characters, so it is compared apart from the list.
    if (codec == kCVPixelFormatType_32ARGB ||
        codecIn(codec, {"2vuy", "v210", "bmp ", "gif ", "img ", "png ", "tiff"}))
        return Kind::PixelFormat;
    if (codecIn(codec, {"FFVH", "mp4v"}))
        return Kind::FFmpeg;
    // This answer does not look at ffmpegReader; for another reader copyDecoderForAsset then finds
    // no codec context and returns null.
    if (codec == fourCC("mp2v"))
        return assetType == QLNAssetTypeMPEG2Movie || assetType == QLNAssetTypeQuickTimeMovie
                   ? Kind::FFmpeg
                   : Kind::VideoToolbox;
    if (codecIn(codec, {"dvh2", "dvh3", "dvh5", "dvh6", "dvhp", "dvhq", "ai12", "ai13", "ai15", "ai16",
                        "ai1p", "ai1q", "ai22", "ai23", "ai25", "ai26", "ai2p", "ai2q", "ai52", "ai53",
                        "ai55", "ai56", "ai5p", "ai5q", "AVdn", "AVdh", "AVj2", "SHQ2", "vp09", "av01"}))
        return ffmpegReader ? Kind::FFmpeg : Kind::None;
    if (codecIn(codec, {"avc1", "hvc1"})) {
        // Outside a QuickTime movie these need the FFmpeg reader. Inside one, VideoToolbox takes
        // them unless the FFmpeg reader reports format 2.
        if (assetType != QLNAssetTypeQuickTimeMovie)
            return ffmpegReader ? Kind::FFmpeg : Kind::None;
        return ffmpegReader && h26xFormat == 2 ? Kind::FFmpeg : Kind::VideoToolbox;
    }
    return Kind::None;
}

std::shared_ptr<AVCodecContext> QLNDecoder::codecContextForReader(QLNFFmpegMovieAssetReader* reader)
{
    return reader ? reader->codecContext() : nullptr;
}

std::unique_ptr<QLNDecoderProtocol> QLNDecoder::copyDecoderForAsset(QLNAssetReader* reader)
{
    if (!reader || !reader->videoFormatDescription())
        return nullptr;
    const FormatDescriptionRef& description = reader->videoFormatDescription();
    auto* ffmpegReader = dynamic_cast<QLNFFmpegMovieAssetReader*>(reader);
    const Kind kind = decoderKind(description->mediaSubType(), reader->assetType(), ffmpegReader != nullptr,
                                  ffmpegReader ? ffmpegReader->h26xFormat().format : 0);
    switch (kind) {
    case Kind::VideoToolbox:
        return std::make_unique<QLNVideoToolboxDecoder>(description, reader->sourceDescription());
    case Kind::PixelFormat:
        return std::make_unique<QLNPixelFormatDecoder>(description, reader->sourceDescription());
    case Kind::FFmpeg: {
        // The context is null when the reader is not the FFmpeg one, so the return below also
        // guards the uses of ffmpegReader.
        std::shared_ptr<AVCodecContext> context = codecContextForReader(ffmpegReader);
        if (!context)
            return nullptr;
        auto decoder = std::make_unique<QLNFFmpegDecoder>(context, ffmpegReader->videoStreamTimeBase(), false,
                                                          reader->sourceDescription());
        decoder->setFieldBasedAVPacket(ffmpegReader->fieldBasedAVPacket());
        return decoder;
    }
    case Kind::None:
        break;
    }
    return nullptr;
}

std::shared_ptr<PixelBufferPool> QLNDecoder::pixelBufferPoolWithAttributes(const QVariantMap& attributes,
                                                                           QString* error)
{
    // Allocated once and never deleted, so the cached pools live until the process ends.
    static QMap<QString, std::shared_ptr<PixelBufferPool>>* cache =
        new QMap<QString, std::shared_ptr<PixelBufferPool>>;
    // Dictionaries compare by content: their description is the key.
    const QString key = describeAttributes(attributes);
    if (auto it = cache->find(key); it != cache->end())
        return it.value();
    Error failure;
    std::shared_ptr<PixelBufferPool> pool = PixelBufferPool::create({}, attributes, &failure);
    if (!pool) {
        const QString text =
            QStringLiteral("Failed to create PixelBufferPool (error: %1), using attributes: %2")
                .arg(int(failure.code()))
                .arg(key);
        if (error)
            *error = text;
        else
            qWarning().noquote() << text;
        return nullptr;
    }
    // Only a pool that was made is stored; after a failure the next call with the same attributes
    // tries again.
    cache->insert(key, pool);
    return pool;
}
