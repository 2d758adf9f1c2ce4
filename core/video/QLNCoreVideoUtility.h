#pragma once
// Stateless helpers around pixel buffers: pools, names of status codes, bytes per pixel, writing
// a frame to a TIFF file, and the colour description of a sample buffer as four-character codes.
// Any thread.
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <memory>

#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/media/SampleBuffer.h"

// Colour-description answers.
inline constexpr uint32_t QLNColorCodeUnknown = fourCC("unkn");
inline constexpr uint32_t QLNYCbCrMatrix709 = fourCC("r709");
inline constexpr uint32_t QLNYCbCrMatrix2020 = fourCC("2020");
inline constexpr uint32_t QLNYCbCrMatrix601 = fourCC("r601");
inline constexpr uint32_t QLNTransferFunctionPQ = fourCC("pq  ");
inline constexpr uint32_t QLNTransferFunctionHLG = fourCC("hlg ");
inline constexpr uint32_t QLNTransferFunctionUseGamma = fourCC("ga24");
inline constexpr uint32_t QLNTransferFunctionSDR = fourCC("sdr ");
inline constexpr uint32_t QLNComponentRangeFull = fourCC("full");
inline constexpr uint32_t QLNComponentRangeVideo = fourCC("vide");

class QLNCoreVideoUtility
{
public:
    // Surface-backed buffers of the format and size; the creation status goes to *outResult.
    static std::shared_ptr<PixelBufferPool> createPixelBufferPoolWithFormat(OSType pixelFormat, QSizeF size,
                                                                            bool IOSurfaceGlobal,
                                                                            int minBufferCount,
                                                                            CVReturn* outResult);
    static QString stringFromCVReturn(CVReturn status);
    // 3, 4 or 2 for the RGB and '2vuy' formats; any other format is logged and answers 1.
    static int pixelSizeForCVPixelFormat(OSType pixelFormat);
    // A TIFF of the picture (converted to 32-bit ARGB first when needed) at the file URL. NO with
    // the reason in *errorString when nothing could be written.
    static bool writePixelBuffer(const PixelBufferRef& pixelBuffer, const QUrl& url, QString* errorString);

    static uint32_t CMSampleBufferGetYcbCrMatrixType(const SampleBufferRef& sampleBuffer);
    static uint32_t CMSampleBufferGetTransferFunctionType(const SampleBufferRef& sampleBuffer);
    // From the image buffer's creation attributes ("PixelFormatDescription" first).
    static uint32_t CMSampleBufferGetComponentRangeType(const SampleBufferRef& sampleBuffer);
};
