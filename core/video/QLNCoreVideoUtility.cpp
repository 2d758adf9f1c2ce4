/*
 * Helpers around pixel buffers that keep no state between calls: making a pool, naming return
 * codes, sizing pixels, exporting a picture as TIFF and reading colour tags. The export is the
 * longest path: convert to 32ARGB when needed, reorder the samples, encode, then write to a local
 * file. The colour readers turn string tags into numeric codes. Matrix and transfer function come
 * from the format description through extension(), while the component range comes from the image
 * buffer's creation attributes.
 */
#include "core/video/QLNCoreVideoUtility.h"

#include <QtGlobal>
#include <vector>

#include "core/video/QLNTIFFWriter.h"
#include "platform/media/MediaTypes.h"
#include "platform/media/PixelTransfer.h"

std::shared_ptr<PixelBufferPool>
QLNCoreVideoUtility::createPixelBufferPoolWithFormat(OSType pixelFormat, QSizeF size, bool IOSurfaceGlobal,
                                                     int minBufferCount, CVReturn* outResult)
{
    // Surface-backed with default properties whatever the flag says.
    Q_UNUSED(IOSurfaceGlobal);
    const QVariantMap poolAttributes{{kCVPixelBufferPoolMinimumBufferCountKey, minBufferCount}};
    // Width and height are passed on as the doubles held by QSizeF; no rounding happens here.
    const QVariantMap bufferAttributes{{kCVPixelBufferPixelFormatTypeKey, uint(pixelFormat)},
                                       {kCVPixelBufferWidthKey, size.width()},
                                       {kCVPixelBufferHeightKey, size.height()},
                                       {kCVPixelBufferIOSurfacePropertiesKey, QVariantMap()}};
    Error error;
    auto pool = PixelBufferPool::create(poolAttributes, bufferAttributes, &error);
    // The result is optional. A failure whose error carries code 0 is reported as kCVReturnError,
    // so a null pool never comes with a zero status.
    if (outResult)
        *outResult = pool ? kCVReturnSuccess : CVReturn(error.code() ? error.code() : kCVReturnError);
    return pool;
}

QString QLNCoreVideoUtility::stringFromCVReturn(CVReturn status)
{
    switch (status) {
    case 0:
        return QStringLiteral("Success");
    // Two constants share the value -6660, the general error and the start of the range, so the
    // text names both.
    case -6660:
        return QStringLiteral("Error || First");
    case -6661:
        return QStringLiteral("InvalidArgument");
    case -6662:
        return QStringLiteral("AllocationFailed");
    case -6670:
        return QStringLiteral("InvalidDisplay");
    case -6671:
        return QStringLiteral("DisplayLinkAlreadyRunning");
    case -6672:
        return QStringLiteral("DisplayLinkNotRunning");
    case -6673:
        return QStringLiteral("DisplayLinkCallbacksNotSet");
    case -6680:
        return QStringLiteral("InvalidPixelFormat");
    case -6681:
        return QStringLiteral("InvalidSize");
    case -6682:
        return QStringLiteral("InvalidPixelBufferAttributes");
    case -6683:
        return QStringLiteral("PixelBufferNotOpenGLCompatible");
    case -6689:
        return QStringLiteral("WouldExceedAllocationThreshold");
    case -6690:
        return QStringLiteral("PoolAllocationFailed");
    case -6691:
        return QStringLiteral("InvalidPoolAttributes");
    case -6699:
        return QStringLiteral("Last");
    // Codes without a name keep their number: -6665 gives "Missing return code (-6665)".
    default:
        return QStringLiteral("Missing return code (%1)").arg(status);
    }
}

// Bytes per pixel for packed formats. 8-bit 4:2:2 stores two pixels in four bytes, hence 2. Other
// formats, including 10-bit 4:2:2, log a warning and yield 1, so a caller cannot tell them apart
// by the result alone.
int QLNCoreVideoUtility::pixelSizeForCVPixelFormat(OSType pixelFormat)
{
    switch (pixelFormat) {
    case kCVPixelFormatType_24RGB:
    case kCVPixelFormatType_24BGR:
        return 3;
    case kCVPixelFormatType_32ARGB:
    case kCVPixelFormatType_32ABGR:
    case kCVPixelFormatType_32BGRA:
    case kCVPixelFormatType_32RGBA:
        return 4;
    case kCVPixelFormatType_422YpCbCr8:
        return 2;
    default:
        qWarning("format %i not handled in pixelSizeForCVPixelFormat", int(pixelFormat));
        return 1;
    }
}

bool QLNCoreVideoUtility::writePixelBuffer(const PixelBufferRef& pixelBuffer, const QUrl& url,
                                           QString* errorString)
{
    QString error;
    // Every exit goes through here, so the caller's string is overwritten on each call and becomes
    // empty on success. A non-empty error turns the answer to false whatever ok says.
    auto finish = [&](bool ok) {
        if (errorString)
            *errorString = error;
        return ok && error.isEmpty();
    };
    if (!pixelBuffer) {
        error = QStringLiteral("No pixel buffer");
        return finish(false);
    }
    // A buffer that is already 32ARGB is used directly, without a copy; otherwise this reference
    // is replaced by the converted one.
    PixelBufferRef argb = pixelBuffer;
    if (pixelBuffer->pixelFormatType() != kCVPixelFormatType_32ARGB) {
        argb = PixelBuffer::create(pixelBuffer->width(), pixelBuffer->height(), kCVPixelFormatType_32ARGB,
                                   {{kCVPixelBufferIOSurfacePropertiesKey, QVariantMap()},
                                    {kCVPixelBufferCGBitmapContextCompatibilityKey, true}});
        if (!argb) {
            error = QStringLiteral("Failed to create destination pixel buffer");
            return finish(false);
        }
        PixelTransfer transfer;
        pixelBuffer->lockBaseAddress(kCVPixelBufferLock_ReadOnly);
        argb->lockBaseAddress();
        const CVReturn status = transfer.transferImage(*pixelBuffer, *argb);
        // Both locks are released before the status is looked at, so the failure exit leaves
        // neither buffer locked.
        argb->unlockBaseAddress();
        pixelBuffer->unlockBaseAddress(kCVPixelBufferLock_ReadOnly);
        if (status != kCVReturnSuccess) {
            error = QStringLiteral("Failed to convert to destination format");
            return finish(false);
        }
    }
    argb->lockBaseAddress(kCVPixelBufferLock_ReadOnly);
    // ARGB in memory to the RGBA sample order of the file.
    const int w = argb->width(), h = argb->height();
    // Tightly packed, w * 4 bytes per row. Source rows may carry padding, so the loop steps the
    // source by bytesPerRow() and the target by its own width: 100 pixels take 400 bytes here even
    // if the source row is longer.
    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = argb->baseAddress() + size_t(y) * argb->bytesPerRow();
        uint8_t* d = rgba.data() + size_t(y) * size_t(w) * 4;
        for (int x = 0; x < w; ++x, s += 4, d += 4) {
            // Alpha moves from first to last: bytes 255, 10, 20, 30 become 10, 20, 30, 255.
            d[0] = s[1];
            d[1] = s[2];
            d[2] = s[3];
            d[3] = s[0];
        }
    }
    argb->unlockBaseAddress(kCVPixelBufferLock_ReadOnly);
    const QByteArray tiff = QLNTIFFWriter::tiffData(rgba.data(), w, h, size_t(w) * 4, false);
    if (!url.isLocalFile())
        error = QStringLiteral("The URL \u201C%1\u201D is not a file URL").arg(url.toString());
    else
        QLNTIFFWriter::writeFile(tiff, url.toLocalFile(), &error);
    // The writer reports through error, so passing true still answers false when it has left a
    // message there.
    return finish(true);
}

namespace
{

// Gives an invalid QVariant when the sample buffer or its format description is missing, so
// callers need a single isValid() check for that and for an absent tag.
QVariant extension(const SampleBufferRef& sampleBuffer, const QString& key)
{
    if (!sampleBuffer || !sampleBuffer->formatDescription())
        return {};
    return sampleBuffer->formatDescription()->extension(key);
}

} // namespace

uint32_t QLNCoreVideoUtility::CMSampleBufferGetYcbCrMatrixType(const SampleBufferRef& sampleBuffer)
{
    const QVariant v = extension(sampleBuffer, kCMFormatDescriptionExtension_YCbCrMatrix);
    const QString m = v.toString();
    if (!v.isValid())
        return QLNColorCodeUnknown;
    if (m == kCMFormatDescriptionYCbCrMatrix_ITU_R_709_2)
        return QLNYCbCrMatrix709;
    if (m == kCMFormatDescriptionYCbCrMatrix_ITU_R_2020)
        return QLNYCbCrMatrix2020;
    if (m == kCMFormatDescriptionYCbCrMatrix_ITU_R_601_4)
        return QLNYCbCrMatrix601;
    // A matrix tag that matches none of the three is treated like a missing one.
    return QLNColorCodeUnknown;
}

uint32_t QLNCoreVideoUtility::CMSampleBufferGetTransferFunctionType(const SampleBufferRef& sampleBuffer)
{
    const QVariant v = extension(sampleBuffer, kCMFormatDescriptionExtension_TransferFunction);
    if (!v.isValid())
        return QLNColorCodeUnknown;
    const QString t = v.toString();
    if (t == kCMFormatDescriptionTransferFunction_SMPTE_ST_2084_PQ)
        return QLNTransferFunctionPQ;
    if (t == kCMFormatDescriptionTransferFunction_ITU_R_2100_HLG)
        return QLNTransferFunctionHLG;
    if (t == kCMFormatDescriptionTransferFunction_UseGamma)
        return QLNTransferFunctionUseGamma;
    // Unlike the matrix, a tag that is present but not matched above counts as SDR; only a missing
    // tag is unknown.
    return QLNTransferFunctionSDR;
}

uint32_t QLNCoreVideoUtility::CMSampleBufferGetComponentRangeType(const SampleBufferRef& sampleBuffer)
{
    if (!sampleBuffer || !sampleBuffer->imageBuffer())
        return QLNColorCodeUnknown;
    const QVariantMap attributes = sampleBuffer->imageBuffer()->creationAttributes();
    // The range is looked up in the nested pixel format description first, and directly among the
    // attributes only if that has none. A missing description converts to an empty map, so the
    // lookup simply comes back invalid.
    QVariant range =
        attributes.value(kCVPixelBufferPixelFormatDescriptionKey).toMap().value(kCVPixelFormatComponentRange);
    if (!range.isValid())
        range = attributes.value(kCVPixelFormatComponentRange);
    const QString r = range.toString();
    if (r == kCVPixelFormatComponentRange_FullRange)
        return QLNComponentRangeFull;
    if (r == kCVPixelFormatComponentRange_VideoRange)
        return QLNComponentRangeVideo;
    return QLNColorCodeUnknown;
}
