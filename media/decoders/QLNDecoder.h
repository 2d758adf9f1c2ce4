#pragma once
// Chooses and makes the decoder for an asset reader, and keeps the process-wide cache of pixel
// buffer pools by attributes.
#include <QString>
#include <QVariantMap>
#include <memory>

#include "media/decoders/QLNDecoderProtocol.h"
#include "platform/media/FFmpegFwd.h"
#include "platform/media/PixelBufferPool.h"

class QLNAssetReader;
class QLNFFmpegMovieAssetReader;

class QLNDecoder
{
public:
    enum class Kind { None, VideoToolbox, PixelFormat, FFmpeg };

    // The choice for a codec code, the reader's asset type, whether the reader is the FFmpeg
    // movie reader, and (for it) how its H.264/HEVC samples frame their NAL units.
    static Kind decoderKind(FourCharCode codec, uint64_t assetType, bool ffmpegReader, uint64_t h26xFormat);

    // A new decoder for the reader's video, or none.
    static std::unique_ptr<QLNDecoderProtocol> copyDecoderForAsset(QLNAssetReader* reader);

    // A cached pool for the attributes, made on first use. No lock: one caller at a time.
    static std::shared_ptr<PixelBufferPool> pixelBufferPoolWithAttributes(const QVariantMap& attributes,
                                                                          QString* error = nullptr);

    // A codec context for the reader's video stream, shared with the decoder made from it.
    static std::shared_ptr<AVCodecContext> codecContextForReader(QLNFFmpegMovieAssetReader* reader);
};
