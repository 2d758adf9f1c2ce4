/*
 * Passes captured buffers straight on to the writer and works out, at setup, the byte size and the
 * format description that go with them. Both come from the input dimensions and pixel format, so
 * these must be set before setupWithError runs.
 */
#include "recorder/encoders/QLNPassthroughEncoder.h"

#include "platform/media/PixelFormat.h"

uint64_t QLNPassthroughEncoder::frameSize(int32_t width, int32_t height, OSType pixelFormat)
{
    if (width <= 0 || height <= 0)
        return 0;
    // Widened before multiplying, so the products below are computed in 64 bits and not in
    // int32_t.
    const uint64_t w = uint64_t(width);
    const uint64_t h = uint64_t(height);
    switch (pixelFormat) {
    case kCVPixelFormatType_422YpCbCr10:
        // A partial group counts as a whole one: a width of 1280 gives 1327 / 48 = 27 groups, so
        // 3456 bytes a row.
        return h * ((w + 47) / 48 * 128); // rows of whole 48-pixel groups of 128 bytes
    case kCVPixelFormatType_32BGRA:
        return w * h * 4;
    case kCVPixelFormatType_422YpCbCr8:
        return w * h * 2;
    default:
        return 0;
    }
}

QString QLNPassthroughEncoder::formatName() const
{
    switch (m_incomingPixelFormat) {
    case kCVPixelFormatType_422YpCbCr10:
        return QStringLiteral("Uncompressed 10-bit 4:2:2");
    case kCVPixelFormatType_422YpCbCr8:
        return QStringLiteral("Uncompressed 8-bit 4:2:2");
    case kCVPixelFormatType_32BGRA:
        return QStringLiteral("BGRA");
    default:
        return {};
    }
}

bool QLNPassthroughEncoder::setupWithError(QString* error)
{
    if (error)
        error->clear();
    m_maxFrameSize = frameSize(m_inputWidth, m_inputHeight, m_incomingPixelFormat);
    // A description needs a positive size; without one the writer gets none rather than a crash.
    m_videoFormatDescription = FormatDescription::createVideo(
        m_incomingPixelFormat, m_inputWidth, m_inputHeight, copyVideoFormatDescriptionExtensions());
    return true;
}

void QLNPassthroughEncoder::encodeSampleBuffer(const SampleBufferRef& sampleBuffer)
{
    if (sampleBuffer)
        sendEncodedSampleBuffer(sampleBuffer);
}
