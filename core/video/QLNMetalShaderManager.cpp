/*
 * Owns the GPU device and default shader library, and maps a drawing operation plus pixel formats
 * to shader function names, functions and pipelines. One manager is created on first use and
 * shared until resetShaderManager() drops it; holders of the old one keep it alive. A manager
 * either has both device and library or has neither, so checking the device is enough.
 * getVertexFunctionName makes the choice by name alone, and vertexShader then loads the functions
 * it named.
 */
#include "core/video/QLNMetalShaderManager.h"

#include <QDebug>
#include <mutex>

#include "core/video/QLNGpuAvailability.h"
#include "platform/gpu/GpuError.h"
#include "platform/gpu/GpuRenderPipelineDescriptor.h"

namespace
{
std::mutex sharedMutex;
std::shared_ptr<QLNMetalShaderManager> sharedManager; // guarded by sharedMutex
} // namespace

std::shared_ptr<QLNMetalShaderManager> QLNMetalShaderManager::sharedShaderManager()
{
    // The constructor runs under this lock, so nothing it calls may come back to
    // sharedShaderManager(). A manager that found no GPU is kept too: the device is not tried
    // again until a reset.
    std::lock_guard lock(sharedMutex);
    if (!sharedManager)
        sharedManager = std::make_shared<QLNMetalShaderManager>();
    return sharedManager;
}

void QLNMetalShaderManager::resetShaderManager()
{
    std::shared_ptr<QLNMetalShaderManager> old;
    {
        std::lock_guard lock(sharedMutex);
        old.swap(sharedManager);
    }
    // Released outside the lock: the device's teardown takes its own lock.
}

QLNMetalShaderManager::QLNMetalShaderManager()
{
    m_device = GpuDevice::createSystemDefaultDevice(&m_initError);
    if (m_device) {
        m_library = m_device->newDefaultLibrary(&m_initError);
        // A device without its shader library is given up, so that a non-null device implies a
        // library. The error then holds the library's reason, which is reported below and returned
        // later by firstPassPipelineStateWithLabel.
        if (!m_library)
            m_device.reset();
    }
    if (!m_device)
        QLNGpuAvailability::reportUnavailable(m_initError);
}

// Swaps formats not used as a draw target for one that is: BGRG422 becomes BGRA8Unorm and
// RG16Unorm becomes RGBA16Unorm, while the rest pass through unchanged.
MTLPixelFormat QLNMetalShaderManager::renderablePixelFormat(MTLPixelFormat f)
{
    switch (f) {
    case MTLPixelFormatR8Uint:
    case MTLPixelFormatBGRG422:
        return MTLPixelFormatBGRA8Unorm;
    case MTLPixelFormatRG16Unorm:
        return MTLPixelFormatRGBA16Unorm;
    default:
        return f;
    }
}

// Each output pointer may be null. The vertex name and renderable format are filled in even when
// the answer is false, which means that no fragment function fits the combination.
bool QLNMetalShaderManager::getVertexFunctionName(QString* vertexFunctionName, QString* fragmentFunctionName,
                                                  MTLPixelFormat* renderable,
                                                  QLNFragmentShaderOperation operation,
                                                  MTLPixelFormat metalPixelFormat, OSType source,
                                                  OSType destination) const
{
    if (vertexFunctionName)
        *vertexFunctionName = passThroughVertexShader;
    if (renderable)
        *renderable = renderablePixelFormat(metalPixelFormat);

    const OSType v210 = kCVPixelFormatType_422YpCbCr10;
    const bool interlace = operation == QLNFragmentShaderOperationInterlace;
    QString fragment;
    // Solid colour and the deinterlace operations depend on the operation alone; only Convert and
    // Interlace look at the pixel formats.
    switch (operation) {
    case QLNFragmentShaderOperationSolidColor:
        fragment = passThroughColorFragmentShader;
        break;
    case QLNFragmentShaderOperationDeinterlaceTop:
        fragment = deinterlaceTop2DTextureFragmentShader;
        break;
    case QLNFragmentShaderOperationDeinterlaceBottom:
        fragment = deinterlaceBottom2DTextureFragmentShader;
        break;
    case QLNFragmentShaderOperationDeinterlaceBlend:
        fragment = deinterlaceBlend2DTextureFragmentShader;
        break;
    case QLNFragmentShaderOperationDeinterlace:
        fragment = deinterlace2DTextureFragmentShader;
        break;
    case QLNFragmentShaderOperationDeinterlaceFullSize:
        fragment = deinterlaceFullSize2DTextureFragmentShader;
        break;
    case QLNFragmentShaderOperationConvert:
    case QLNFragmentShaderOperationInterlace:
        // Tested before the general table, where R16Unorm would get a plain pass-through or an
        // RGBA to YUV function. The destination plays no part here, and the renderable format set
        // above is replaced, since a single-channel target could not hold the RGB result.
        if (metalPixelFormat == MTLPixelFormatR16Unorm && !interlace && isPlanarYUV10PixelFormat(source)) {
            // The luma plane stands for the picture; the chroma planes are bound beside it.
            fragment = yuv10BiPlanar2rgba2DTextureFragmentShader;
            if (renderable)
                *renderable = MTLPixelFormatRGB10A2Unorm;
            break;
        }
        switch (metalPixelFormat) {
        case MTLPixelFormatR16Unorm:
        case MTLPixelFormatRGBA8Unorm:
        case MTLPixelFormatBGRA8Unorm:
        case MTLPixelFormatRGBA16Unorm:
            if (destination == kCVPixelFormatType_422YpCbCr8)
                fragment = interlace ? rgba2yuv8bitsInterlace2DTextureFragmentShader
                                     : rgba2yuv8bits2DTextureFragmentShader;
            else
                fragment = interlace ? interlace2DTextureFragmentShader : passThrough2DTextureFragmentShader;
            break;
        case MTLPixelFormatRG16Unorm:
        case MTLPixelFormatRGB10A2Unorm:
            // The source is tested first: converting v210 to v210 therefore picks the function
            // that reads v210, not the one that writes it. An RGB10A2Unorm picture from another
            // source with destination v210 gets rgbaToV210.
            if (source == v210)
                fragment =
                    interlace ? interlace2DTextureFragmentShader : yuv10bits2rgba2DTextureFragmentShader;
            else if (destination == v210)
                fragment = interlace ? rgbaToV210Interlace2DTextureFragmentShader
                                     : rgbaToV2102DTextureFragmentShader;
            else
                fragment = interlace ? interlace2DTextureFragmentShader : passThrough2DTextureFragmentShader;
            break;
        case MTLPixelFormatBGRG422:
            fragment = interlace ? interlace2DTextureFragmentShader : yuv8bits2rgba2DTextureFragmentShader;
            break;
        // Other formats, R8Uint among them, leave the name empty and so make the answer false.
        default:
            break;
        }
        break;
    default:
        break;
    }
    if (fragmentFunctionName)
        *fragmentFunctionName = fragment;
    return !fragment.isEmpty();
}

bool QLNMetalShaderManager::vertexShader(std::shared_ptr<GpuFunction>* vertexFunction,
                                         std::shared_ptr<GpuFunction>* fragmentFunction,
                                         QLNFragmentShaderOperation operation,
                                         MTLPixelFormat metalPixelFormat, OSType source,
                                         OSType destination) const
{
    QString vertexName;
    QString fragmentName;
    bool ok = getVertexFunctionName(&vertexName, &fragmentName, nullptr, operation, metalPixelFormat, source,
                                    destination);
    // Only the functions asked for are loaded, and the first failure stops the rest. On false the
    // vertex function may already have been set, so callers should go by the result and not by the
    // pointers.
    if (ok && vertexFunction) {
        *vertexFunction = functionWithName(vertexName);
        ok = *vertexFunction != nullptr;
    }
    if (ok && fragmentFunction) {
        *fragmentFunction = functionWithName(fragmentName);
        ok = *fragmentFunction != nullptr;
    }
    if (!ok)
        qWarning().noquote() << "Failed to get Fragment/Vertex Function";
    return ok;
}

std::shared_ptr<GpuFunction> QLNMetalShaderManager::functionWithName(const QString& name) const
{
    if (!m_library)
        return nullptr;
    Error error;
    auto function = m_library->newFunctionWithName(name, &error);
    // Logged here because callers get only a null pointer, without the reason.
    if (!function && !error.isNull())
        qWarning().noquote() << error.localizedDescription();
    return function;
}

std::shared_ptr<GpuRenderPipelineState> QLNMetalShaderManager::firstPassPipelineStateWithLabel(
    const QString& label, const QString& vertexFunctionName, const QString& fragmentFuctionName,
    MTLPixelFormat pixelFormat, int colorAttachmentCount, Error* error) const
{
    // Answers with the reason kept from construction, so a caller learns why there is no GPU even
    // long after the single log line.
    if (!m_device) {
        setError(error, m_initError.isNull() ? gpuError(GpuErrorNoDevice, QStringLiteral("No GPU device"))
                                             : m_initError);
        return nullptr;
    }
    GpuRenderPipelineDescriptor descriptor;
    descriptor.label = label;
    descriptor.sampleCount = 1;
    descriptor.vertexFunction = functionWithName(vertexFunctionName);
    descriptor.fragmentFunction = functionWithName(fragmentFuctionName);
    // Each attachment gets the same format. The count is capped at the descriptor's array size;
    // zero or less leaves the formats at their defaults.
    for (int i = 0; i < colorAttachmentCount && i < kGpuMaxColorAttachments; ++i)
        descriptor.colorAttachmentPixelFormats[i] = pixelFormat;
    return m_device->newRenderPipelineState(descriptor, error);
}
