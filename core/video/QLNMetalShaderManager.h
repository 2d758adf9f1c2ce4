#pragma once
// The one place that hands out shader functions and first-pass pipeline states: the default
// GPU device and the application's shader library, a selection of function names by operation
// and formats, and factories that make every function and pipeline anew (nothing is kept).
#include <QString>
#include <memory>

#include "platform/foundation/Error.h"
#include "platform/gpu/GpuDevice.h"
#include "platform/gpu/GpuFunction.h"
#include "platform/gpu/GpuLibrary.h"
#include "platform/gpu/GpuPixelFormat.h"
#include "platform/gpu/GpuRenderPipelineState.h"
#include "platform/media/PixelFormat.h"

// 10-bit Y'CbCr in a luma plane and one or two chroma planes (video and full range).
inline bool isPlanarYUV10PixelFormat(OSType f)
{
    return f == fourCC("x420") || f == fourCC("x422") || f == fourCC("x444") || f == fourCC("xf20") ||
           f == fourCC("xf22") || f == fourCC("xf44");
}

inline const QString passThroughVertexShader = QStringLiteral("passThroughVertexShader");
inline const QString passThroughColorFragmentShader = QStringLiteral("passThroughColorFragmentShader");
inline const QString passThrough2DTextureFragmentShader =
    QStringLiteral("passThrough2DTextureFragmentShader");
inline const QString deinterlaceTop2DTextureFragmentShader =
    QStringLiteral("deinterlaceTop2DTextureFragmentShader");
inline const QString deinterlaceBottom2DTextureFragmentShader =
    QStringLiteral("deinterlaceBottom2DTextureFragmentShader");
inline const QString deinterlaceBlend2DTextureFragmentShader =
    QStringLiteral("deinterlaceBlend2DTextureFragmentShader");
inline const QString deinterlace2DTextureFragmentShader =
    QStringLiteral("deinterlace2DTextureFragmentShader");
inline const QString deinterlaceFullSize2DTextureFragmentShader =
    QStringLiteral("deinterlaceFullSize2DTextureFragmentShader");
inline const QString interlace2DTextureFragmentShader = QStringLiteral("interlace2DTextureFragmentShader");
inline const QString yuv8bits2rgba2DTextureFragmentShader =
    QStringLiteral("yuv8bits2rgba2DTextureFragmentShader");
inline const QString yuv10bits2rgba2DTextureFragmentShader =
    QStringLiteral("yuv10bits2rgba2DTextureFragmentShader");
inline const QString yuv10BiPlanar2rgba2DTextureFragmentShader =
    QStringLiteral("yuv10BiPlanar2rgba2DTextureFragmentShader");
inline const QString rgba2yuv8bits2DTextureFragmentShader =
    QStringLiteral("rgba2yuv8bits2DTextureFragmentShader");
inline const QString rgba2yuv8bitsInterlace2DTextureFragmentShader =
    QStringLiteral("rgba2yuv8bitsInterlace2DTextureFragmentShader");
inline const QString rgbaToV2102DTextureFragmentShader = QStringLiteral("rgbaToV2102DTextureFragmentShader");
inline const QString rgbaToV210Interlace2DTextureFragmentShader =
    QStringLiteral("rgbaToV210Interlace2DTextureFragmentShader");

using QLNFragmentShaderOperation = uint32_t;
inline constexpr QLNFragmentShaderOperation QLNFragmentShaderOperationSolidColor = 0;
inline constexpr QLNFragmentShaderOperation QLNFragmentShaderOperationConvert = 1;
inline constexpr QLNFragmentShaderOperation QLNFragmentShaderOperationDeinterlaceTop = 2;
inline constexpr QLNFragmentShaderOperation QLNFragmentShaderOperationDeinterlaceBottom = 3;
inline constexpr QLNFragmentShaderOperation QLNFragmentShaderOperationDeinterlaceBlend = 4;
inline constexpr QLNFragmentShaderOperation QLNFragmentShaderOperationDeinterlace = 5;
inline constexpr QLNFragmentShaderOperation QLNFragmentShaderOperationDeinterlaceFullSize = 6;
inline constexpr QLNFragmentShaderOperation QLNFragmentShaderOperationInterlace = 7;

class QLNMetalShaderManager
{
public:
    // Made once, thread-safe; a reference the caller keeps survives resetShaderManager.
    static std::shared_ptr<QLNMetalShaderManager> sharedShaderManager();
    // The next sharedShaderManager makes a new manager with the then default device.
    static void resetShaderManager();

    // The default device and its default library; both null (and every request below failing)
    // when the machine has no usable GPU context or the library is missing: initError() says why,
    // and the technical log says it once per process (QLNGpuAvailability).
    QLNMetalShaderManager();

    const std::shared_ptr<GpuDevice>& metalDevice() const { return m_device; }
    const std::shared_ptr<GpuLibrary>& metalLib() const { return m_library; }
    const Error& initError() const { return m_initError; }

    // The names for an operation on a texture of `metalPixelFormat` between the given
    // pixel-buffer formats ('????' when there is none). The vertex name and the renderable
    // format are given even when the answer is false; the fragment name is then empty.
    bool getVertexFunctionName(QString* vertexFunctionName, QString* fragmentFunctionName,
                               MTLPixelFormat* renderablePixelFormat, QLNFragmentShaderOperation operation,
                               MTLPixelFormat metalPixelFormat, OSType sourceCVPixelFormat,
                               OSType destinationCVPixelFormat) const;
    // The selected functions, made from the library; false (logged to the console) unless the
    // selection succeeds and every requested function exists.
    bool vertexShader(std::shared_ptr<GpuFunction>* vertexFunction,
                      std::shared_ptr<GpuFunction>* fragmentFunction, QLNFragmentShaderOperation operation,
                      MTLPixelFormat metalPixelFormat, OSType sourceCVPixelFormat,
                      OSType destinationCVPixelFormat) const;
    std::shared_ptr<GpuFunction> functionWithName(const QString& name) const;
    // A new pipeline state: the label, sample count 1, the two functions made by name, and
    // `pixelFormat` on colour attachments 0 up to (not including) colorAttachmentCount.
    std::shared_ptr<GpuRenderPipelineState>
    firstPassPipelineStateWithLabel(const QString& label, const QString& vertexFunctionName,
                                    const QString& fragmentFuctionName, MTLPixelFormat pixelFormat,
                                    int colorAttachmentCount, Error* error = nullptr) const;

    static MTLPixelFormat renderablePixelFormat(MTLPixelFormat metalPixelFormat);

private:
    std::shared_ptr<GpuDevice> m_device;
    std::shared_ptr<GpuLibrary> m_library;
    Error m_initError;
};
