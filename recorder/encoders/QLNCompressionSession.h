#pragma once
// One libavcodec video encoder in the role of the platform's compression session: it converts the
// incoming pixel buffers into the encoder's input format (into pooled frames, so nothing large is
// allocated per frame), keeps each frame's timing, forces key frames on request, and hands every
// packet to the output callback together with its timing and the converted source frame.
//
// Not thread-safe: one caller at a time (the encoding queue). The callback runs on the thread
// that called encodeFrame or completeFrames.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

#include "platform/media/FFmpegFwd.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"

// The platform's statuses that the encoders distinguish.
inline constexpr int32_t kVTAllocationFailedErr = -12904;
inline constexpr int32_t kVTPixelTransferNotSupportedErrStatus = -12905;
inline constexpr int32_t kVTVideoEncoderNotAvailableNowErr = -12915;
inline constexpr int32_t kVTVideoEncoderAuthorizationErr = -12211;
inline constexpr int32_t kVTPixelTransferNotPermittedErr = -12218;
inline constexpr int32_t kVTCouldNotFindVideoEncoderErr = -12908;
inline constexpr int32_t kVTParameterErrStatus = -12902;

class QLNCompressionSession
{
public:
    // FFmpeg's FF_PROFILE_UNKNOWN, without libavcodec's header here.
    static constexpr int kUnknownProfile = -99;

    struct Settings {
        QByteArray encoderName; // "prores", "prores_ks", "libx264"
        int width = 0;
        int height = 0;
        AVPixelFormat pixelFormat = AV_PIX_FMT_NONE; // the encoder's input
        int profile = kUnknownProfile;
        MediaTime frameRate; // frames per second as value/timescale, e.g. 30000/1001
        int threadCount = 1;
        int threadType = 0; // FF_THREAD_FRAME / FF_THREAD_SLICE
        int64_t bitRate = 0;
        int64_t fieldDominance = 0; // 1 lower first, 2 upper first, else progressive
        // Code interlaced pictures as fields (else as progressive frames with fields kept apart
        // in the conversion only).
        bool codeFields = true;
        AVRational sampleAspectRatio{1, 1};
        AVColorPrimaries colorPrimaries = AVCOL_PRI_UNSPECIFIED;
        AVColorTransferCharacteristic colorTransfer = AVCOL_TRC_UNSPECIFIED;
        AVColorSpace colorSpace = AVCOL_SPC_UNSPECIFIED;
        bool globalHeader = false;
        QList<QPair<QByteArray, QByteArray>> options; // private options of the encoder
    };

    struct Output {
        const AVPacket* packet = nullptr;
        SampleTimingInfo timing;
        const AVFrame* sourceFrame = nullptr; // the converted frame that gave the packet
    };
    using OutputCallback = std::function<void(const Output&)>;

    QLNCompressionSession();
    ~QLNCompressionSession();
    QLNCompressionSession(const QLNCompressionSession&) = delete;
    QLNCompressionSession& operator=(const QLNCompressionSession&) = delete;

    // Opens the encoder; false with the reason in *error (and a platform status in *status).
    bool open(const Settings& settings, OutputCallback callback, QString* error, int32_t* status = nullptr);
    bool isOpen() const { return bool(m_context); }
    const Settings& settings() const { return m_settings; }
    // The encoder's global header (H.264 parameter sets in Annex B), empty without.
    QByteArray extradata() const;

    // Converts and submits one frame; 0 or a platform status.
    int32_t encodeFrame(const PixelBuffer& image, const SampleTimingInfo& timing, bool forceKeyFrame,
                        QString* error = nullptr);
    // Submits a frame already in the encoder's input format.
    int32_t encodeConvertedFrame(const AVFrame* frame, const SampleTimingInfo& timing, bool forceKeyFrame,
                                 QString* error = nullptr);
    // Delivers every pending frame; the encoder starts a fresh stream with the next frame.
    int32_t completeFrames(QString* error = nullptr);
    // Forgets the pending frames (they are never delivered).
    void abandonFrames();
    void invalidate();
    // Frames submitted but not yet delivered.
    size_t pendingFrameCount() const { return m_pending.size(); }

private:
    struct Pending {
        int64_t index = 0;
        SampleTimingInfo timing;
        AVFramePtr frame;
    };
    bool openContext(QString* error, int32_t* status);
    AVFrame* acquireInputFrame(QString* error);
    bool convert(const PixelBuffer& image, AVFrame* destination, QString* error);
    int32_t receivePackets(QString* error);

    Settings m_settings;
    OutputCallback m_callback;
    AVCodecContextPtr m_context;
    AVBufferPoolPtr m_pool;
    int m_poolSize = 0;
    AVFramePtr m_input;   // reused for each submission
    AVPacketPtr m_packet; // reused for each output
    SwsContextPtr m_sws;
    OSType m_swsSourceFormat = 0;
    int m_swsSourceWidth = 0;
    int m_swsSourceHeight = 0;
    bool m_swsFieldWise = false;
    std::vector<Pending> m_pending; // submission order; small (the encoder's delay)
    std::vector<AVFramePtr> m_spareFrames;
    int64_t m_nextIndex = 0;
    bool m_flushed = false;
};
