#pragma once
// The decoder for samples that already hold pixels (uncompressed video and still images): each
// sample's pixel buffer is scaled and converted into a pooled buffer of the output size and
// format and handed back as a new sample with the same timing. RGB sources are first scaled in
// their own format into a kept intermediate buffer, then converted. A sample with a data block and
// no pixel buffer (a recorded clip's raw frame) is read as one packed picture of its format.
#include <QString>
#include <memory>

#include "media/decoders/QLNDecoderSettings.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/media/PixelTransfer.h"

class QLNPixelFormatDecoder : public QLNDecoderSettings
{
public:
    QLNPixelFormatDecoder(FormatDescriptionRef videoFormatDescription, const QString& sourceDescription);
    ~QLNPixelFormatDecoder() override;

    int64_t framesNeededForPlayback() override { return 1; }

    // Makes the output pool: NO without a transfer session or when the pool cannot be made.
    bool setup() override;
    // shouldOutput is not used: every sample is converted.
    void decodeSampleBuffer(const SampleBufferRef& sampleBuffer, bool shouldOutput,
                            const CompletionHandler& completionHandler) override;
    void flush() override {}
    void finish() override {}
    void invalidate() override {}

    // The kept intermediate buffer in the source's RGB format at the output size, made anew only
    // when the format asked for differs from the kept one's. When it cannot be made, the kept one
    // (perhaps none) is answered.
    PixelBufferRef resizedPixelBufferRGBAWithPixelFormat(OSType pixelFormat);

    const std::shared_ptr<PixelBufferPool>& pixelBufferPool() const { return m_pixelBufferPool; }
    const FormatDescriptionRef& videoFormatDescription() const { return m_videoFormatDescription; }
    const FormatDescriptionRef& outVideoFormatDescription() const { return m_outVideoFormatDescription; }
    const QString& sourceDescription() const { return m_sourceDescription; }

private:
    std::unique_ptr<PixelTransfer> m_pixelTransferSession;
    // The RGB scaling step has a session of its own: a session keeps one scaler, which two
    // alternating transfers would rebuild on every frame.
    std::unique_ptr<PixelTransfer> m_resizeTransferSession;
    std::shared_ptr<PixelBufferPool> m_pixelBufferPool;
    FormatDescriptionRef m_videoFormatDescription;
    FormatDescriptionRef m_outVideoFormatDescription;
    PixelBufferRef m_resizedPixelBufferRGBA;
    QString m_sourceDescription;
};
