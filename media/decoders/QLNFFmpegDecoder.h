#pragma once
// Decodes the packets of the FFmpeg movie reader through libavcodec into pooled pixel buffers of
// the format the session asks for. Frames are paired with the requests that caused them by
// presentation time, so codecs that reorder or delay frames still answer every request once.
// 10/12-bit 4:2:2 and 4:4:4 frames for the GPU path are wrapped without a copy.
#include <QString>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

#include "media/decoders/QLNDecoderSettings.h"
#include "media/decoders/QLNFFmpegFrameToDecode.h"
#include "platform/media/DecodedPicturePool.h"
#include "platform/media/FFmpegFwd.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/FrameScaler.h"
#include "platform/media/PaddedPacketBuffers.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelBufferPool.h"

class QLNFFmpegDecoder : public QLNDecoderSettings
{
public:
    // The codec context is shared with the reader that made it: whichever goes last frees it.
    QLNFFmpegDecoder(std::shared_ptr<AVCodecContext> codecContext, AVRational videoStreamTimeBase,
                     bool reverseField, const QString& sourceDescription);
    ~QLNFFmpegDecoder() override;

    int64_t framesNeededForPlayback() override { return 5; }
    void setPixelFormat(uint32_t pixelFormat) override;
    AVPixelFormat destinationFormat() const { return m_destinationFormat; }
    bool fieldBasedAVPacket() const { return m_fieldBasedAVPacket; }
    void setFieldBasedAVPacket(bool fieldBased) { m_fieldBasedAVPacket = fieldBased; }
    QString sourceDescription() const { return m_sourceDescription; }
    void setSourceDescription(const QString& description) { m_sourceDescription = description; }
    AVRational videoStreamTimeBase() const { return m_videoStreamTimeBase; }
    const std::shared_ptr<AVCodecContext>& codecContext() const { return m_codecContext; }

    bool setup() override;
    void decodeSampleBuffer(const SampleBufferRef& sampleBuffer, bool shouldOutput,
                            const CompletionHandler& completionHandler) override;
    void finish() override;
    void flush() override;
    void invalidate() override;
    size_t pendingCount() const { return m_pendingFrames.size(); }

    SampleBufferRef createSampleBufferFromDecodedFrame(QString* error);
    PixelBufferRef planarPixelBufferFromLastDecodedFrame();
    static QString stringFromPictureType(int pictureType);

protected:
    // Every line the decoder writes; the technical log unless a test catches them.
    virtual void logMessage(const QString& text, int64_t level, bool show);

private:
    QString prefix() const { return m_sourceDescription; }
    void failAllPending(const QString& error);
    void packPlanes(PixelBuffer& buffer, const AVFrame* frame);
    bool packetFromSample(const SampleBufferRef& sample, AVPacket* packet);
    void recycle(std::unique_ptr<QLNFFmpegFrameToDecode> record);

    std::shared_ptr<PixelBufferPool> m_pixelBufferPool;
    FormatDescriptionRef m_outVideoFormatDescription;
    // The pictures of the codec while this decoder has it open: one buffer each, so every
    // reference libavcodec takes on a picture costs one allocation, not one a plane.
    DecodedPicturePool m_pictures;
    std::shared_ptr<AVCodecContext> m_codecContext;
    FrameScaler m_scaler; // matched to each frame's own geometry
    AVFramePtr m_lastDecodedFrame;
    uint32_t m_timescale = 0;
    AVRational m_videoStreamTimeBase{0, 1};
    // The 21 the cap keeps, and one being added; records are reused, so a warm decoder allocates
    // nothing for a request.
    static constexpr size_t kPendingCapacity = 22;
    std::vector<std::unique_ptr<QLNFFmpegFrameToDecode>> m_pendingFrames;
    std::vector<std::unique_ptr<QLNFFmpegFrameToDecode>> m_freeRecords;
    int32_t m_sendFrameFailures = 0;
    AVPixelFormat m_destinationFormat = AV_PIX_FMT_NONE;
    QString m_sourceDescription;
    bool m_fieldBasedAVPacket = false;
    AVPacketPtr m_packet;
    PaddedPacketBuffers m_packetBuffers;
};
