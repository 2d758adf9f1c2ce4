/*
 * Turns each sample into one picture of the output size and format within the decodeSampleBuffer
 * call, and reports through the completion handler before returning. setup() has to run first,
 * because it makes the pool that outputs are drawn from. The source is the sample's image buffer
 * or, failing that, a picture laid over its data block; four 32-bit RGB layouts pass through an
 * intermediate buffer on the way. That buffer, the transfer sessions and the output description
 * carry over between calls without a lock, so calls must not overlap.
 */
#include "media/decoders/QLNPixelFormatDecoder.h"

#include <QtGlobal>

#include "media/decoders/PackedPicture.h"

namespace
{

// Chooses the sources that take the two-step path. Only these four layouts match; any other
// format, RGB or not, goes to the final transfer directly.
bool isRGBFormat(OSType format)
{
    return format == kCVPixelFormatType_32ARGB || format == kCVPixelFormatType_32ABGR ||
           format == kCVPixelFormatType_32BGRA || format == kCVPixelFormatType_32RGBA;
}

QString describePixelBuffer(const PixelBuffer* buffer)
{
    if (!buffer)
        return QStringLiteral("(null)");
    return QStringLiteral("<PixelBuffer %1x%2 '%3'>")
        .arg(buffer->width())
        .arg(buffer->height())
        .arg(pixelFormatString(buffer->pixelFormatType()));
}

QVariantMap surfaceProperties(bool global)
{
    return QVariantMap{{kIOSurfaceIsGlobal, global}};
}

// A recorded clip's sample holds one packed picture as a data block: the picture is wrapped over
// the block's own bytes, which it keeps alive.
PixelBufferRef pictureOverDataBlock(const SampleBuffer& sample, QString* error)
{
    const FormatDescriptionRef& description = sample.formatDescription();
    if (!description) {
        *error = QStringLiteral("no format description");
        return nullptr;
    }
    // The caller has already checked that the sample has a data block, which is dereferenced here
    // without another test.
    const BlockBufferRef& given = sample.dataBuffer();
    OSStatus status = 0;
    BlockBufferRef block = BlockBuffer::createContiguous(given, 0, given->dataLength(), &status);
    uint8_t* bytes = block ? block->contiguousData() : nullptr;
    if (!bytes) {
        *error = QStringLiteral("no contiguous data (%1)").arg(status);
        return nullptr;
    }
    // The release callback does nothing when run; its captured copy of block is what keeps the
    // bytes alive for as long as the picture holds the callback.
    return packedPictureOverMemory(
        description->dimensions(), description->mediaSubType(), bytes, block->dataLength(), [block]() {},
        error);
}

} // namespace

QLNPixelFormatDecoder::QLNPixelFormatDecoder(FormatDescriptionRef videoFormatDescription,
                                             const QString& sourceDescription)
    : QLNDecoderSettings({.extractCCFromVideoFrames = false, .answersFieldOrderAndBitDepth = false}),
      m_pixelTransferSession(std::make_unique<PixelTransfer>()),
      m_resizeTransferSession(std::make_unique<PixelTransfer>()),
      m_videoFormatDescription(std::move(videoFormatDescription)), m_sourceDescription(sourceDescription)
{
    // Without a description the output dimensions stay as the base class set them.
    if (m_videoFormatDescription)
        m_outputDimensions = m_videoFormatDescription->dimensions();
}

QLNPixelFormatDecoder::~QLNPixelFormatDecoder() = default;

bool QLNPixelFormatDecoder::setup()
{
    if (!m_pixelTransferSession)
        return false;
    QVariantMap poolAttributes;
    // A size of zero leaves the key out, so no minimum count is requested from the pool.
    if (m_pixelBufferPoolSize != 0)
        poolAttributes.insert(kCVPixelBufferPoolMinimumBufferCountKey, qulonglong(m_pixelBufferPoolSize));
    const QVariantMap pixelBufferAttributes{
        {kCVPixelBufferPixelFormatTypeKey, qlonglong(m_pixelFormat)},
        {kCVPixelBufferWidthKey, m_outputDimensions.width},
        {kCVPixelBufferHeightKey, m_outputDimensions.height},
        {kCVPixelBufferPlaneAlignmentKey, 16},
        {kCVPixelBufferIOSurfacePropertiesKey, surfaceProperties(m_shouldProduceGlobalIOSurface)},
    };
    Error error;
    // Format, dimensions and surface flag are read at this moment, so a later change to those
    // settings reaches the pool only through another setup().
    m_pixelBufferPool = PixelBufferPool::create(poolAttributes, pixelBufferAttributes, &error);
    return m_pixelBufferPool != nullptr;
}

PixelBufferRef QLNPixelFormatDecoder::resizedPixelBufferRGBAWithPixelFormat(OSType pixelFormat)
{
    if (m_resizedPixelBufferRGBA && m_resizedPixelBufferRGBA->pixelFormatType() == pixelFormat)
        return m_resizedPixelBufferRGBA;
    // The intermediate surface is always requested as global, whereas the pool's buffers follow
    // m_shouldProduceGlobalIOSurface.
    const QVariantMap attributes{
        {kCVPixelBufferPlaneAlignmentKey, 16},
        {kCVPixelBufferIOSurfacePropertiesKey, surfaceProperties(true)},
    };
    // The kept buffer is replaced only once the new one exists, so a failed creation leaves the
    // member untouched.
    if (PixelBufferRef made =
            PixelBuffer::create(m_outputDimensions.width, m_outputDimensions.height, pixelFormat, attributes))
        m_resizedPixelBufferRGBA = std::move(made);
    else
        qWarning("%s", qPrintable(QStringLiteral("Failed to create RGBA pixelFormat with dimension %1x%2")
                                      .arg(m_outputDimensions.width)
                                      .arg(m_outputDimensions.height)));
    return m_resizedPixelBufferRGBA;
}

void QLNPixelFormatDecoder::decodeSampleBuffer(const SampleBufferRef& sampleBuffer, bool /*shouldOutput*/,
                                               const CompletionHandler& completionHandler)
{
    // Returns void, so "return fail(...)" reports and leaves in one statement. Capturing by
    // reference is fine because the lambda is never kept beyond this call.
    auto fail = [&](const QString& text) {
        if (completionHandler)
            completionHandler(false, text, SampleBufferRef());
    };
    if (!sampleBuffer)
        return fail(QStringLiteral("Can't decode nil SampleBuffer"));
    PixelBufferRef wrapped = sampleBuffer->imageBuffer();
    // An image buffer takes precedence; the data block is read only when there is none.
    if (!wrapped && sampleBuffer->dataBuffer()) {
        QString error;
        wrapped = pictureOverDataBlock(*sampleBuffer, &error);
        // Both texts go in through a single arg() call, so a percent sequence inside the
        // description is not mistaken for a place marker.
        if (!wrapped)
            return fail(QStringLiteral("Can't use the data of sampleBuffer %1: %2")
                            .arg(sampleBuffer->description(), error));
    }
    // A plain pointer is enough: wrapped owns the picture until the function returns, and the RGB
    // step below may point source at another buffer.
    const PixelBuffer* source = wrapped.get();
    if (!source)
        return fail(
            QStringLiteral("Can't get imageBuffer from sampleBuffer %1").arg(sampleBuffer->description()));

    // For example, a 3840x2160 32BGRA source with output dimensions of 1920x1080 is scaled to
    // 1920x1080 32BGRA here, and the later transfer then converts it to the pool's format.
    if (isRGBFormat(source->pixelFormatType())) {
        const PixelBufferRef resized = resizedPixelBufferRGBAWithPixelFormat(source->pixelFormatType());
        if (!resized)
            return fail(QStringLiteral("Failed to create pixel buffer to resize in RGBA"));
        const CVReturn status = m_resizeTransferSession->transferImage(*source, *resized);
        if (status != kCVReturnSuccess)
            return fail(QStringLiteral("rgba resize failed with error %1").arg(status));
        source = resized.get(); // kept alive by m_resizedPixelBufferRGBA
    }

    PixelBufferRef output;
    CVReturn status = kCVReturnInvalidArgument; // a decoder that was never set up has no pool
    if (m_pixelBufferPool) {
        Error error;
        output = m_pixelBufferPool->createPixelBuffer(&error);
        // On failure the pool's error code becomes the status, so the message below tells a pool
        // failure from a missing pool.
        status = output ? kCVReturnSuccess : CVReturn(error.code());
    }
    if (!output)
        return fail(QStringLiteral("Could not create pixel buffer for PixelFormatDecoder (%1)").arg(status));
    status = m_pixelTransferSession->transferImage(*source, *output);
    if (status != kCVReturnSuccess)
        return fail(QStringLiteral("Could not resize and/or convert pixel buffer (%1)").arg(status));

    // Made from the first converted buffer and then reused for the samples that follow, so the
    // output's attachments are read for it just once.
    if (!m_outVideoFormatDescription) {
        m_outVideoFormatDescription = FormatDescription::createVideoForImageBuffer(
            output->pixelFormatType(), output->width(), output->height(),
            output->attachments(AttachmentMode::ShouldPropagate));
        if (!m_outVideoFormatDescription)
            return fail(QStringLiteral("Failed to create VideoFormatDescription from pixelBuffer %1")
                            .arg(describePixelBuffer(output.get())));
    }

    // All three times start invalid, so a sample without timing is still delivered. Only duration
    // and presentation time are copied below; the decode time stays invalid even when the source
    // has one.
    SampleTimingInfo timing{kCMTimeInvalid, kCMTimeInvalid, kCMTimeInvalid};
    SampleTimingInfo first;
    if (sampleBuffer->sampleTimingInfo(0, &first) == 0) {
        timing.duration = first.duration;
        timing.presentationTimeStamp = first.presentationTimeStamp;
    }
    const SampleBufferRef decoded =
        SampleBuffer::createReadyWithImageBuffer(output, m_outVideoFormatDescription, timing);
    if (!decoded)
        return fail(QStringLiteral("Failed to create sampleBuffer from imageBuffer (%1x%2) %3")
                        .arg(m_outputDimensions.width)
                        .arg(m_outputDimensions.height)
                        .arg(describePixelBuffer(output.get())));
    // Reached only when no failure path has returned, so a handler gets exactly one call per
    // sample. A null handler is allowed, and the conversion is done regardless.
    if (completionHandler)
        completionHandler(true, QString(), decoded);
}
