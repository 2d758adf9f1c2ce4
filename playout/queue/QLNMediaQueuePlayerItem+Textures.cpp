// The texture road: plane textures per picture (wrapped through the texture cache when the buffer
// is surface-backed, copied into reused textures otherwise), the first-pass decision and the
// textures queued for the renderer, one or two per output frame.
#include <cmath>

#include "core/video/QLNFrameTextureWrapper.h"
#include "media/sessions/QLNSessionBase.h"
#include "platform/gpu/GpuDevice.h"
#include "platform/gpu/GpuTexture.h"
#include "platform/gpu/GpuTextureCache.h"
#include "platform/gpu/GpuTextureDescriptor.h"
#include "platform/media/PixelFormat.h"
#include "playout/queue/QLNMediaQueuePlayerItem.h"
#include "playout/queue/QLNQueuePlayerItemDelegate.h"

namespace
{
bool isPlanarYUV(uint32_t f)
{
    return f == fourCC("x420") || f == fourCC("x422") || f == fourCC("x444") || f == fourCC("xf20") ||
           f == fourCC("xf22") || f == fourCC("xf44") || f == fourCC("&xv0");
}

// The texture format and width in texels of one plane.
MTLPixelFormat planeFormat(uint32_t format, int plane, int planeCount, int planeWidth, int* textureWidth)
{
    *textureWidth = planeWidth;
    if (isPlanarYUV(format))
        return plane == 0 ? MTLPixelFormatR16Unorm
                          : (planeCount < 3 ? MTLPixelFormatRG16Unorm : MTLPixelFormatR16Unorm);
    if (format == fourCC("y416"))
        return MTLPixelFormatRGBA16Unorm;
    if (format == fourCC("BGRA") || format == fourCC("RGBA") || format == 32)
        return MTLPixelFormatBGRA8Unorm;
    if (format == fourCC("v210")) {
        *textureWidth = int(std::ceil(planeWidth / 1.5));
        return MTLPixelFormatRGB10A2Unorm;
    }
    if (format == fourCC("v216"))
        return MTLPixelFormatRG16Unorm;
    if (format == fourCC("2vuy"))
        return MTLPixelFormatBGRG422;
    return MTLPixelFormatInvalid;
}
} // namespace

void QLNMediaQueuePlayerItem::setMetalDevice(const std::shared_ptr<GpuDevice>& device)
{
    if (!metalAPIEnabled() || device == metalDevice())
        return;
    QLNQueuePlayerItem::setMetalDevice(device);
    std::lock_guard lock(m_textureLock);
    m_textureCache = device ? std::make_shared<GpuTextureCache>(device) : nullptr;
}

std::shared_ptr<GpuTexture> QLNMediaQueuePlayerItem::planeTexture(const PixelBufferRef& pixelBuffer,
                                                                  int plane, QString* error)
{
    const uint32_t format = pixelBuffer->pixelFormatType();
    const int planeCount = pixelBuffer->isPlanar() ? pixelBuffer->planeCount() : 1;
    const int width = pixelBuffer->isPlanar() ? pixelBuffer->widthOfPlane(plane) : pixelBuffer->width();
    const int height = pixelBuffer->isPlanar() ? pixelBuffer->heightOfPlane(plane) : pixelBuffer->height();
    int textureWidth = width;
    const MTLPixelFormat gpuFormat = planeFormat(format, plane, planeCount, width, &textureWidth);
    if (gpuFormat == MTLPixelFormatInvalid) {
        logMessage(QStringLiteral("Error: Buffer format not handled (It is not 8bit, 10bit, nor ARGB) (%1)")
                       .arg(fourCCString(format)),
                   1, false);
        return nullptr;
    }
    std::shared_ptr<GpuDevice> device = metalDevice();
    if (!device) {
        *error = QStringLiteral("Error: no Metal device for '%1'").arg(displayName());
        return nullptr;
    }
    if (pixelBuffer->isSurfaceBacked() && m_textureCache) {
        Error e;
        std::shared_ptr<GpuCVTexture> cv =
            m_textureCache->createTextureFromImage(pixelBuffer, gpuFormat, textureWidth, height, plane, &e);
        if (!cv) {
            *error = QStringLiteral("Error: Failed to create texture from pixel buffer %1 (%2)")
                         .arg(e.code())
                         .arg(displayName());
            return nullptr;
        }
        m_pendingCVTexture = cv;
        return cv->texture();
    }
    std::shared_ptr<GpuTexture> texture;
    for (auto it = m_reusableTextures.begin(); it != m_reusableTextures.end(); ++it) {
        if ((*it)->pixelFormat() == gpuFormat && (*it)->texelWidth() == textureWidth &&
            (*it)->height() == height) {
            texture = *it;
            m_reusableTextures.erase(it);
            break;
        }
    }
    if (!texture) {
        GpuTextureDescriptor descriptor;
        descriptor.pixelFormat = gpuFormat;
        // BGRG422 counts pixels, two to a texel.
        descriptor.width = gpuFormat == MTLPixelFormatBGRG422 ? textureWidth : textureWidth;
        descriptor.height = height;
        descriptor.usage = MTLTextureUsageShaderRead;
        descriptor.label = QStringLiteral("%1 PixelBuffer Texture").arg(displayName());
        Error e;
        texture = device->newTexture(descriptor, &e);
        if (!texture) {
            *error = QStringLiteral("Error: Failed to create texture from pixelBuffer for plane %1 %2 (%3)")
                         .arg(plane)
                         .arg(e.localizedDescription(), displayName());
            return nullptr;
        }
    }
    if (pixelBuffer->lockBaseAddress(kCVPixelBufferLock_ReadOnly) != 0) {
        *error = QStringLiteral("Error: Failed to create texture from pixelBuffer for plane %1 %2 (%3)")
                     .arg(plane)
                     .arg(QStringLiteral("lock failed"), displayName());
        m_reusableTextures.push_back(texture);
        return nullptr;
    }
    Error e;
    const bool copied = texture->replaceRegion(pixelBuffer->baseAddressOfPlane(plane),
                                               pixelBuffer->bytesPerRowOfPlane(plane), &e);
    pixelBuffer->unlockBaseAddress(kCVPixelBufferLock_ReadOnly);
    if (!copied) {
        *error = QStringLiteral("Error: Failed to create texture from pixelBuffer for plane %1 %2 (%3)")
                     .arg(plane)
                     .arg(e.localizedDescription(), displayName());
        m_reusableTextures.push_back(texture);
        return nullptr;
    }
    return texture;
}

void QLNMediaQueuePlayerItem::removeTextureWrappers(size_t count)
{
    count = std::min(count, m_texturePoolFrames.size());
    for (size_t i = 0; i < count; ++i) {
        const auto& wrapper = m_texturePoolFrames[i];
        if (!wrapper->containsCVMetalTexture())
            for (const auto& t : wrapper->metalTextures())
                m_reusableTextures.push_back(t);
    }
    m_texturePoolFrames.erase(m_texturePoolFrames.begin(), m_texturePoolFrames.begin() + ptrdiff_t(count));
}

void QLNMediaQueuePlayerItem::setPixelBufferForTextures(const PixelBufferRef& pixelBuffer)
{
    auto wrapper = std::make_shared<QLNFrameTextureWrapper>(pixelBuffer);
    const int planes = pixelBuffer->isPlanar() ? pixelBuffer->planeCount() : 1;
    bool failed = false;
    for (int plane = 0; plane < planes; ++plane) {
        QString error;
        m_pendingCVTexture.reset();
        std::shared_ptr<GpuTexture> texture = planeTexture(pixelBuffer, plane, &error);
        if (!texture) {
            if (!error.isEmpty())
                logMessage(error, 0, true);
            failed = true;
            break;
        }
        texture->setLabel(displayName());
        wrapper->addCVMetalTexture(std::move(m_pendingCVTexture), texture);
    }
    if (failed) {
        // Keep the previous picture; the textures made so far go back for reuse.
        if (!wrapper->containsCVMetalTexture())
            for (const auto& t : wrapper->metalTextures())
                m_reusableTextures.push_back(t);
        return;
    }
    QLNQueuePlayerItemDelegate* d = delegate();
    if (d && d->fieldToRender() == 2)
        removeTextureWrappers(m_texturePoolFrames.empty() ? 0 : m_texturePoolFrames.size() - 1);
    else
        removeTextureWrappers(m_texturePoolFrames.size());
    m_texturePoolFrames.push_back(wrapper);
    m_pixelBufferTexture = wrapper->textureForPlaneAtIndex(0);
    m_currentFrameTextureWrapper = wrapper;
    const QVariant multiplier = pixelBuffer->attachment(QStringLiteral("ColorMultiplier"));
    if (multiplier.isValid())
        m_firstPassColorMultiplier.store(multiplier.toInt());
    m_currentPixelBuffer = pixelBuffer;
}

bool QLNMediaQueuePlayerItem::requireFirstPass(int32_t* operation) const
{
    *operation = kFirstPassNone;
    const uint32_t format = decodedPixelFormat();
    const bool rescaled =
        renderingOccursBeforeASuperSourceItem() || contentRect().height() != videoFrameSize().height();
    bool conversion = false;
    if (format == fourCC("x420") || format == fourCC("x422") || format == fourCC("x444") ||
        format == fourCC("xf20") || format == fourCC("xf22") || format == fourCC("xf44"))
        conversion = true;
    else if (format == fourCC("2vuy") || format == fourCC("v210") || format == fourCC("v216"))
        conversion = rescaled;
    const QLNDisplayModeRef mode = outputDisplayMode();
    const bool interlacedOutput = mode && mode->interlaced();
    if (!allowDeinterlace() || !isInterlaced()) {
        if (conversion)
            *operation = 1;
    } else if (rescaled) {
        *operation = (interlacedOutput || shouldAlternateFields()) ? 6 : 4;
    } else if (!interlacedOutput) {
        *operation = 6;
    }
    return *operation != kFirstPassNone;
}

std::shared_ptr<GpuTexture> QLNMediaQueuePlayerItem::pixelBufferTexture() const
{
    std::lock_guard lock(m_textureLock);
    return m_pixelBufferTexture;
}

std::shared_ptr<GpuTexture> QLNMediaQueuePlayerItem::firstFieldTexture() const
{
    std::lock_guard lock(m_textureLock);
    return fieldOrder() == QLNMediaItemFieldDominanceBottomFirst ? m_bottomFieldTexture : m_topFieldTexture;
}

std::shared_ptr<GpuTexture> QLNMediaQueuePlayerItem::secondaryFieldTexture() const
{
    std::lock_guard lock(m_textureLock);
    return fieldOrder() == QLNMediaItemFieldDominanceTopFirst ? m_bottomFieldTexture : m_topFieldTexture;
}

void QLNMediaQueuePlayerItem::prepareNextTextureUsingCommandBuffer(
    const std::shared_ptr<GpuCommandBuffer>& commandBuffer, bool shouldDequeue, uint64_t playbackStatus)
{
    {
        std::lock_guard lock(m_textureLock);
        if (!m_textures.empty())
            return;
    }
    if (!isReadyForPlayback()) {
        logMessage(
            QStringLiteral("Error: Asking to prepare while not ready for item '%1'").arg(logDescription()), 1,
            false);
        return;
    }
    bool dequeue = shouldDequeue;
    const bool gotFrame = getNextSampleBufferAndUpdateTexture(&dequeue, playbackStatus);
    std::shared_ptr<QLNSessionBase> session = decompressionSession();
    if (gotFrame) {
        int32_t operation = kFirstPassNone;
        const bool firstPass = requireFirstPass(&operation);
        QLNQueuePlayerItemDelegate* d = delegate();
        const bool two = shouldUseTextureTwice() && dequeue && !(d && d->fieldToRender() == 2);
        std::lock_guard lock(m_textureLock);
        if (firstPass && setupFirstPass(operation)) {
            performFirstRenderingPass(commandBuffer, operation);
            std::shared_ptr<GpuTexture> first, second;
            if (operation == 5 || operation == 6) {
                first = explicitFieldInversion() ? secondaryFieldTexture() : firstFieldTexture();
                second = explicitFieldInversion() ? firstFieldTexture() : secondaryFieldTexture();
            } else if (operation == 2) {
                first = second = m_topFieldTexture;
            } else if (operation == 3) {
                first = second = m_bottomFieldTexture;
            } else {
                first = second = m_firstPassTexture;
            }
            setTexturePixelFormat(fourCC("RGBA"));
            setTextureWidthRatio(1.0f);
            m_textures.push_back(first);
            if (two)
                m_textures.push_back(second);
        } else {
            const uint32_t format = decodedPixelFormat();
            setTexturePixelFormat(format);
            setTextureWidthRatio(format == fourCC("v210") ? 1.5f : 1.0f);
            m_textures.push_back(m_pixelBufferTexture);
            if (two)
                m_textures.push_back(m_pixelBufferTexture);
        }
    }
    if (session) {
        setElapsedTime(session->elapsedTime());
        setRemainingTime(session->remainingTime());
    }
}

std::shared_ptr<GpuTexture> QLNMediaQueuePlayerItem::nextTexture()
{
    std::shared_ptr<GpuTexture> texture;
    bool empty = false;
    {
        std::lock_guard lock(m_textureLock);
        if (!m_textures.empty()) {
            texture = m_textures.front();
            m_textures.pop_front();
        }
        empty = m_textures.empty();
    }
    if (texture)
        setLastReturnedTexture(texture);
    if (empty)
        if (std::shared_ptr<QLNSessionBase> s = decompressionSession(); s && s->isFinishedPlaying())
            setIsFinished(true);
    return texture ? texture : lastReturnedTexture();
}

bool QLNMediaQueuePlayerItem::setupFirstPass(int32_t)
{
    // The first pass is not built on this road yet: the plane textures go out as they are.
    return false;
}

void QLNMediaQueuePlayerItem::performFirstRenderingPass(const std::shared_ptr<GpuCommandBuffer>&, int32_t) {}
