/*
 * Scales frames to a size fixed in the constructor, drawing each output buffer from the base
 * class's pool. processSampleBuffer is the path the base's drain calls: it converts the whole
 * picture with m_transferSession, which setupWithError must have created, and wraps the result in
 * a sample. processSampleBuffer1 is a second path that enlarges one field of an interlaced picture
 * with swscale; its cached scaler and format description are shared state under m_fieldLock. Both
 * paths collect errors in a local message, and an empty message at the end means success.
 */
#include "recorder/nodes/QLNResizeNode.h"
#include "platform/foundation/VariantNumbers.h"

#include <cmath>
#include <limits>

#include "platform/devices/QLNCVPixelBufferUtility.h"
#include "platform/media/FFmpeg.h"
#include "recorder/nodes/QLNImageProcessingSettingsKeys.h"

namespace
{

using Keys = QLNImageProcessingSettingsKeys;

// A number is cut to its integer part, so 1280.9 gives 1280; a value not accepted as a number, or
// a missing one, falls back to the incoming side. Zero and negative numbers are passed on as they
// are.
int32_t dimension(const QVariant& v, double incoming)
{
    const double d = isNumberVariant(v, VariantBooleans::AreNumbers, VariantCharacters::AreNotNumbers)
                         ? std::trunc(v.toDouble())
                         : std::trunc(incoming);
    // Must come before the clamp: std::clamp returns NaN unchanged, and converting NaN to int32_t
    // is undefined.
    if (!std::isfinite(d))
        return 0;
    // Converting an out-of-range double is undefined as well, so 5e9 is first limited to
    // 2147483647.
    return int32_t(std::clamp(d, double(std::numeric_limits<int32_t>::min()),
                              double(std::numeric_limits<int32_t>::max())));
}

// 4-byte groups of a packed frame, as swscale's four-channel pixels.
bool isFourByteGroups(OSType f)
{
    return f == kCVPixelFormatType_422YpCbCr8 || f == kCVPixelFormatType_422YpCbCr8_yuvs ||
           f == kCVPixelFormatType_32ARGB || f == kCVPixelFormatType_32BGRA ||
           f == kCVPixelFormatType_32RGBA || f == kCVPixelFormatType_32ABGR;
}

// Counts 4-byte units, which hold two pixels in the 4:2:2 formats and one in the others: a width
// of 1920 is 960 groups or 1920 groups. An odd 4:2:2 width loses its last pixel, as 1921 / 2 is
// 960.
int groupsPerRow(OSType f, int width)
{
    return (f == kCVPixelFormatType_422YpCbCr8 || f == kCVPixelFormatType_422YpCbCr8_yuvs) ? width / 2
                                                                                           : width;
}

} // namespace

QLNResizeNode::QLNResizeNode(const QVariantMap& settingsDictionary, const QSizeF& incomingFrameSize)
    : QLNImageProcessingNode(settingsDictionary, incomingFrameSize)
{
    takeSettings(settingsDictionary);
    m_resizeDimensions =
        QSize(dimension(settingsDictionary.value(Keys::resizeWidth), incomingFrameSize.width()),
              dimension(settingsDictionary.value(Keys::resizeHeight), incomingFrameSize.height()));
    const QVariant mode = settingsDictionary.value(Keys::resizeMode);
    // Unknown text becomes the normal mode. A missing or non-string value leaves
    // m_scalingModeString as it was initialised, and while that is empty setupWithError sets no
    // mode on the session.
    if (mode.typeId() == QMetaType::QString) {
        const QString m = mode.toString();
        m_scalingModeString = (m == kVTScalingMode_Normal || m == kVTScalingMode_CropSourceToCleanAperture ||
                               m == kVTScalingMode_Letterbox || m == kVTScalingMode_Trim)
                                  ? m
                                  : kVTScalingMode_Normal;
    }
    m_imageProcessingType = 2;
}

QStringList QLNResizeNode::settingsKeys() const
{
    return {Keys::resizeWidth, Keys::resizeHeight, Keys::resizeMode};
}

bool QLNResizeNode::isNoOp() const
{
    // Compared with the present incoming size, which can have changed since the constructor filled
    // in missing dimensions from the size it was given.
    return QSizeF(m_resizeDimensions) == incomingFrameSize();
}

bool QLNResizeNode::setupWithError(QString* error)
{
    // The base creates the buffer queue; without it enqueueSampleBuffer would drop each frame
    // before it reached the session.
    if (!QLNImageProcessingNode::setupWithError(error))
        return false;
    m_transferSession = std::make_unique<PixelTransfer>();
    if (!m_scalingModeString.isEmpty())
        m_transferSession->setScalingMode(m_scalingModeString);
    return true;
}

bool QLNResizeNode::processSampleBuffer(const SampleBufferRef& input, SampleBufferRef* output,
                                        const QLNTimeValue*, QString* error)
{
    QString message;
    // The message alone decides the result, so a failure that left it empty would count as
    // success; each failing step has to fill it.
    auto finish = [&]() {
        if (!message.isEmpty() && error)
            *error = message;
        return message.isEmpty();
    };
    const PixelBufferRef source = input ? input->imageBuffer() : nullptr;
    if (!source) {
        message = QStringLiteral("Failed to create getPixelBuffer from for ImageProcessingUnit %1")
                      .arg(displayName());
        return finish();
    }
    if (!m_transferSession) {
        message = QStringLiteral("Failed to create pixel transfer session (err:%1)").arg(kVTParameterErr);
        return finish();
    }
    // The pool call writes its error text straight into message, which is why the branch below
    // only returns.
    PixelBufferRef destination = createPixelBufferUsingPixelBufferPool(&message);
    if (!destination)
        return finish();
    Error transferError;
    source->lockBaseAddress(kCVPixelBufferLock_ReadOnly);
    destination->lockBaseAddress();
    const CVReturn status = m_transferSession->transferImage(*source, *destination, &transferError);
    // Both buffers are unlocked before status is examined, so the error return leaves no lock
    // behind.
    destination->unlockBaseAddress();
    source->unlockBaseAddress(kCVPixelBufferLock_ReadOnly);
    if (status != kCVReturnSuccess) {
        message = QStringLiteral("Failed to convert sampleBuffer for ImageProcessingUnit %1, (error: %2)")
                      .arg(displayName())
                      .arg(status);
        return finish();
    }
    // Without an output pointer the picture is still converted, then dropped, and the call
    // succeeds.
    if (output) {
        QString sampleError;
        if (!QLNCVPixelBufferUtility::createSampleBufferWithPixelBuffer(
                destination, input, sourceColorSettings(), output, &sampleError))
            message = sampleError;
    }
    return finish();
}

bool QLNResizeNode::processSampleBuffer1(const SampleBufferRef& input, SampleBufferRef* output,
                                         QString* error)
{
    QString message;
    auto finish = [&]() {
        if (!message.isEmpty() && error)
            *error = QStringLiteral("Error: failed to resize/deinterlace (%1)").arg(message);
        return message.isEmpty();
    };
    const PixelBufferRef source = input ? input->imageBuffer() : nullptr;
    if (!source) {
        message = QStringLiteral("No input pixel buffer");
        return finish();
    }
    PixelBufferRef destination = createPixelBufferUsingPixelBufferPool(&message);
    if (!destination)
        return finish();

    const int srcGroups = groupsPerRow(source->pixelFormatType(), source->width());
    // Only every other line is read, so 1080 lines give a field of 540. An odd last line is left
    // out: 1081 also gives 540.
    const int srcLines = source->height() / 2;
    const int dstGroups = groupsPerRow(destination->pixelFormatType(), destination->width());
    // The destination keeps its full height, so the single field is stretched over all its lines;
    // from 1080 to 1080 that means 540 lines scaled to twice their number.
    const int dstLines = destination->height();
    constexpr int kvImageInvalidParameter = -21773;
    // Checked before the locks are taken and the scaler is asked for. A picture one line high also
    // fails here, since 1 / 2 leaves no field lines.
    if (!isFourByteGroups(source->pixelFormatType()) || !isFourByteGroups(destination->pixelFormatType()) ||
        srcGroups <= 0 || srcLines <= 0 || dstGroups <= 0 || dstLines <= 0) {
        message = QStringLiteral("Could not resize image (%1)").arg(kvImageInvalidParameter);
        return finish();
    }
    // Held from here until the format has been copied, because a second call could otherwise
    // replace the scaler while sws_scale is using it. The error return after scaling releases it
    // through the destructor.
    std::unique_lock fieldGuard(m_fieldLock);
    source->lockBaseAddress(kCVPixelBufferLock_ReadOnly);
    destination->lockBaseAddress();
    // Four 8-bit channels scaled alike, whatever they hold; the first field is every other line.
    // The cached context comes back as is while the sizes stay the same.
    m_fieldScaler.reset(sws_getCachedContext(m_fieldScaler.release(), srcGroups, srcLines, AV_PIX_FMT_RGBA,
                                             dstGroups, dstLines, AV_PIX_FMT_RGBA,
                                             SWS_LANCZOS | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
    // Stays at -1 if no scaler could be made, so that case and a failed scale end in the same
    // error branch below.
    int scaled = -1;
    if (m_fieldScaler) {
        const uint8_t* srcData[4] = {source->baseAddress(), nullptr, nullptr, nullptr};
        const int srcStride[4] = {int(source->bytesPerRow() * 2), 0, 0, 0};
        uint8_t* dstData[4] = {destination->baseAddress(), nullptr, nullptr, nullptr};
        const int dstStride[4] = {int(destination->bytesPerRow()), 0, 0, 0};
        scaled = sws_scale(m_fieldScaler.get(), srcData, srcStride, 0, srcLines, dstData, dstStride);
        ffCheck(scaled, "sws_scale");
    }
    destination->unlockBaseAddress();
    source->unlockBaseAddress(kCVPixelBufferLock_ReadOnly);
    // sws_scale returns the number of lines written, so 0 is a failure as well as a negative code.
    if (scaled <= 0) {
        message = QStringLiteral("Could not resize image (%1)").arg(kvImageInvalidParameter);
        return finish();
    }
    OSStatus status = 0;
    // The description is kept from frame to frame and rebuilt only when the pixel format or a
    // dimension of the destination differs. A failed creation leaves it null, so the next call
    // tries again.
    if (!m_fieldFormat || m_fieldFormat->mediaSubType() != destination->pixelFormatType() ||
        m_fieldFormat->dimensions().width != destination->width() ||
        m_fieldFormat->dimensions().height != destination->height())
        m_fieldFormat = FormatDescription::createVideoForImageBuffer(
            destination->pixelFormatType(), destination->width(), destination->height(), {}, &status);
    // The local reference keeps this description valid after the unlock, even if another call
    // replaces m_fieldFormat.
    const FormatDescriptionRef format = m_fieldFormat;
    fieldGuard.unlock();
    if (!format) {
        message = QStringLiteral("Could not create video format (%1)").arg(status);
        return finish();
    }
    // Unlike in processSampleBuffer, a missing output pointer is an error here.
    if (!output) {
        message = QStringLiteral("No output sample buffer pointer provided");
        return finish();
    }
    // The output takes over the timing of the input's first sample, so the scaled picture keeps
    // its place in the stream.
    SampleTimingInfo timing;
    status = input->sampleTimingInfo(0, &timing);
    if (status != 0) {
        message = QStringLiteral("Could not get sample timing (%1)").arg(status);
        return finish();
    }
    SampleBufferRef result = SampleBuffer::createReadyWithImageBuffer(destination, format, timing, &status);
    if (!result) {
        message = QStringLiteral("Could not create sample buffer (%1)").arg(status);
        return finish();
    }
    // The colour settings are attached to the pixel buffer itself and marked to propagate, so that
    // buffers derived from it can inherit them.
    destination->setAttachments(sourceColorSettings(), AttachmentMode::ShouldPropagate);
    *output = std::move(result);
    return finish();
}
