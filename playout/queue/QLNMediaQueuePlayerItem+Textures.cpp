// The texture road: plane textures per picture (wrapped through the texture cache when the buffer
// is surface-backed, copied into reused textures otherwise), the first-pass decision and the
// textures queued for the renderer, one or two per output frame.
#include <cmath>

#include <cstring>

#include "core/video/QLNFrameTextureWrapper.h"
#include "core/video/QLNMetalShaderManager.h"
#include "media/sessions/QLNSessionBase.h"
#include "platform/gpu/GpuCommandBuffer.h"
#include "platform/gpu/GpuDevice.h"
#include "platform/gpu/GpuRenderCommandEncoder.h"
#include "platform/gpu/GpuRenderPassDescriptor.h"
#include "platform/gpu/GpuRenderPipelineState.h"
#include "platform/gpu/GpuTexture.h"
#include "platform/gpu/GpuTextureCache.h"
#include "platform/gpu/GpuTextureDescriptor.h"
#include "platform/media/PixelFormat.h"
#include "playout/queue/QLNMediaQueuePlayerItem.h"
#include "playout/queue/QLNQueuePlayerItemDelegate.h"

namespace
{
// The extra format counts as planar only for choosing textures; requireFirstPass asks
// isPlanarYUV10PixelFormat directly.
bool isPlanarYUV(uint32_t f)
{
    return isPlanarYUV10PixelFormat(f) || f == fourCC("&xv0");
}

// The texture format and width in texels of one plane.
MTLPixelFormat planeFormat(uint32_t format, int plane, int planeCount, int planeWidth, int* textureWidth)
{
    *textureWidth = planeWidth;
    // Plane 0 carries luma, one 16-bit channel. With two planes the second holds both chroma
    // components interleaved and needs two channels; with three planes each chroma component has a
    // plane of its own.
    if (isPlanarYUV(format))
        return plane == 0 ? MTLPixelFormatR16Unorm
                          : (planeCount < 3 ? MTLPixelFormatRG16Unorm : MTLPixelFormatR16Unorm);
    // Four 16-bit components per pixel, so one texel is one pixel.
    if (format == fourCC("y416"))
        return MTLPixelFormatRGBA16Unorm;
    if (format == fourCC("BGRA") || format == fourCC("RGBA") || format == 32)
        return MTLPixelFormatBGRA8Unorm;
    // v210 packs six pixels into four 32-bit words, and a texel here is one word of three 10-bit
    // components. A width of 1920 becomes 1280 texels; a partial word is rounded up, so 1000
    // becomes 667.
    if (format == fourCC("v210")) {
        *textureWidth = int(std::ceil(planeWidth / 1.5));
        return MTLPixelFormatRGB10A2Unorm;
    }
    // 4:2:2 with 16-bit components: each pixel has its luma and one of the two shared chroma
    // values, hence two channels.
    if (format == fourCC("v216"))
        return MTLPixelFormatRG16Unorm;
    if (format == fourCC("2vuy"))
        return MTLPixelFormatBGRG422;
    return MTLPixelFormatInvalid;
}
} // namespace

// The texture cache belongs to one device and is replaced together with it. A null device drops
// the cache, and planeTexture then stops at its device check.
void QLNMediaQueuePlayerItem::setMetalDevice(const std::shared_ptr<GpuDevice>& device)
{
    if (!metalAPIEnabled() || device == metalDevice())
        return;
    QLNQueuePlayerItem::setMetalDevice(device);
    std::lock_guard lock(m_textureLock);
    m_textureCache = device ? std::make_shared<GpuTextureCache>(device) : nullptr;
}

// Returns the texture for one plane, or null. For a wrapped plane it also leaves the owning handle
// in m_pendingCVTexture, which setPixelBufferForTextures picks up right after the call.
std::shared_ptr<GpuTexture> QLNMediaQueuePlayerItem::planeTexture(const PixelBufferRef& pixelBuffer,
                                                                  int plane, QString* error)
{
    const uint32_t format = pixelBuffer->pixelFormatType();
    // A packed buffer is treated as one plane with the size of the whole picture.
    const int planeCount = pixelBuffer->isPlanar() ? pixelBuffer->planeCount() : 1;
    const int width = pixelBuffer->isPlanar() ? pixelBuffer->widthOfPlane(plane) : pixelBuffer->width();
    const int height = pixelBuffer->isPlanar() ? pixelBuffer->heightOfPlane(plane) : pixelBuffer->height();
    int textureWidth = width;
    const MTLPixelFormat gpuFormat = planeFormat(format, plane, planeCount, width, &textureWidth);
    // Logged here with *error left empty, which is how the caller knows not to log a second
    // message.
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
    // A surface-backed buffer is wrapped, so its pixels are not copied. Other buffers, or a
    // missing cache, take the copying path below.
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
        // A texture obtained from a Core Video texture is valid only while that object lives, so
        // the handle must travel with it into the wrapper.
        m_pendingCVTexture = cv;
        return cv->texture();
    }
    std::shared_ptr<GpuTexture> texture;
    // Format, width and height must all match, since a texture cannot be resized. The match is
    // taken out of the list so that two planes of the same size in one picture do not end up in
    // the same texture.
    for (auto it = m_reusableTextures.begin(); it != m_reusableTextures.end(); ++it) {
        if ((*it)->pixelFormat() == gpuFormat && (*it)->width() == textureWidth &&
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
        descriptor.width = textureWidth;
        descriptor.height = height;
        // The CPU fills these textures and shaders only read them, so no render target usage is
        // requested.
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
    // The base address may be read by the CPU only between lock and unlock, and the unlock must
    // pass the same flag. From here on, each failure puts the texture back on the reuse list.
    if (pixelBuffer->lockBaseAddress(kCVPixelBufferLock_ReadOnly) != 0) {
        *error = QStringLiteral("Error: Failed to create texture from pixelBuffer for plane %1 %2 (%3)")
                     .arg(plane)
                     .arg(QStringLiteral("lock failed"), displayName());
        m_reusableTextures.push_back(texture);
        return nullptr;
    }
    Error e;
    // The buffer's own row stride is passed, because rows may be padded beyond the visible width.
    const bool copied = texture->replaceRegion(pixelBuffer->baseAddressOfPlane(plane),
                                               pixelBuffer->bytesPerRowOfPlane(plane), &e);
    // Unlocked before the result is examined, so a failed copy does not leave the buffer locked.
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

// Retires the oldest pictures, at most as many as there are. Textures filled by copying go back
// for reuse; wrapped ones are just released, since their storage belongs to a pixel buffer.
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

// Builds the textures for all planes first and replaces the current picture only if each one
// succeeded. It takes no lock itself, though the accessors guard the fields written here with
// m_textureLock.
void QLNMediaQueuePlayerItem::setPixelBufferForTextures(const PixelBufferRef& pixelBuffer)
{
    auto wrapper = std::make_shared<QLNFrameTextureWrapper>(pixelBuffer);
    const int planes = pixelBuffer->isPlanar() ? pixelBuffer->planeCount() : 1;
    bool failed = false;
    for (int plane = 0; plane < planes; ++plane) {
        QString error;
        // Cleared for each plane, so a copied plane passes a null handle to the wrapper and not
        // one left from an earlier plane.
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
    // While the second field is being rendered, the newest earlier picture is kept: with three in
    // the pool, two are retired and the pool holds two after the new one is added. In other cases
    // only the new picture remains.
    QLNQueuePlayerItemDelegate* d = delegate();
    if (d && d->fieldToRender() == 2)
        removeTextureWrappers(m_texturePoolFrames.empty() ? 0 : m_texturePoolFrames.size() - 1);
    else
        removeTextureWrappers(m_texturePoolFrames.size());
    m_texturePoolFrames.push_back(wrapper);
    m_pixelBufferTexture = wrapper->textureForPlaneAtIndex(0);
    m_currentFrameTextureWrapper = wrapper;
    // The multiplier is sticky: a buffer without the attachment keeps the value of an earlier one.
    const QVariant multiplier = pixelBuffer->attachment(QStringLiteral("ColorMultiplier"));
    if (multiplier.isValid())
        m_firstPassColorMultiplier.store(multiplier.toInt());
    // Set only after success, so the pixel buffer and the textures always describe the same
    // picture.
    m_currentPixelBuffer = pixelBuffer;
}

// Decides whether the picture must be rendered once before the final pass, and with which
// operation. The numbers it can pick are 1 and 4, which render into one texture, and 6, which
// renders a texture for each field at full height.
bool QLNMediaQueuePlayerItem::requireFirstPass(int32_t* operation) const
{
    *operation = kFirstPassNone;
    const uint32_t format = decodedPixelFormat();
    // Only the height is compared. Scaling vertically mixes lines of both fields, while a change
    // of width alone does not.
    const bool rescaled =
        renderingOccursBeforeASuperSourceItem() || contentRect().height() != videoFrameSize().height();
    bool conversion = false;
    // Planar 10-bit pictures are always converted; the packed 4:2:2 formats only when they are
    // also rescaled.
    if (isPlanarYUV10PixelFormat(format))
        conversion = true;
    else if (format == fourCC("2vuy") || format == fourCC("v210") || format == fourCC("v216"))
        conversion = rescaled;
    const QLNDisplayModeRef mode = outputDisplayMode();
    const bool interlacedOutput = mode && mode->interlaced();
    // From here deinterlacing decides. A rescaled 1080i picture gets 6 on an interlaced output or
    // with alternating fields, otherwise 4. At its original height it gets 6 on a progressive
    // output and no pass on an interlaced one, where the fields can go out as they are.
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

// The field shown first. prepareNextTextureUsingCommandBuffer calls this while it already holds
// m_textureLock, so that mutex has to allow a second lock by the same thread.
std::shared_ptr<GpuTexture> QLNMediaQueuePlayerItem::firstFieldTexture() const
{
    std::lock_guard lock(m_textureLock);
    return fieldOrder() == QLNMediaItemFieldDominanceBottomFirst ? m_bottomFieldTexture : m_topFieldTexture;
}

// The field shown second, with the same locking. For an order that is neither top nor bottom
// first, both methods return the top field.
std::shared_ptr<GpuTexture> QLNMediaQueuePlayerItem::secondaryFieldTexture() const
{
    std::lock_guard lock(m_textureLock);
    return fieldOrder() == QLNMediaItemFieldDominanceTopFirst ? m_bottomFieldTexture : m_topFieldTexture;
}

// Refills the texture queue for nextTexture with one fetch. Without a new picture nothing is
// queued, and nextTexture repeats its last texture.
void QLNMediaQueuePlayerItem::prepareNextTextureUsingCommandBuffer(
    const std::shared_ptr<GpuCommandBuffer>& commandBuffer, bool shouldDequeue, uint64_t playbackStatus)
{
    {
        std::lock_guard lock(m_textureLock);
        // A second texture still waiting belongs to the current frame. Fetching now would move the
        // session ahead of the output, so with two textures per frame only every second call
        // fetches.
        if (!m_textures.empty())
            return;
    }
    if (!isReadyForPlayback()) {
        logMessage(
            QStringLiteral("Error: Asking to prepare while not ready for item '%1'").arg(logDescription()), 1,
            false);
        return;
    }
    // A local copy, because the fetch overwrites it with whether a frame was really consumed.
    bool dequeue = shouldDequeue;
    const bool gotFrame = getNextSampleBufferAndUpdateTexture(&dequeue, playbackStatus);
    std::shared_ptr<QLNSessionBase> session = decompressionSession();
    if (gotFrame) {
        int32_t operation = kFirstPassNone;
        const bool firstPass = requireFirstPass(&operation);
        QLNQueuePlayerItemDelegate* d = delegate();
        // A second texture is queued only for a newly consumed frame; a picture that was merely
        // looked at, or a renderer working on field 2, gets one.
        const bool two = shouldUseTextureTwice() && dequeue && !(d && d->fieldToRender() == 2);
        std::lock_guard lock(m_textureLock);
        // If the setup fails, the else branch queues the unconverted plane texture, so the output
        // still gets a picture.
        if (firstPass && setupFirstPass(operation)) {
            performFirstRenderingPass(commandBuffer, operation);
            std::shared_ptr<GpuTexture> first, second;
            // These operations leave one texture per field. Field order decides which goes first,
            // and explicitFieldInversion swaps the two.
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
            // The first pass has already converted the colours and unpacked the words, so the
            // renderer must treat the result as plain RGBA at its true width.
            setTexturePixelFormat(fourCC("RGBA"));
            setTextureWidthRatio(1.0f);
            m_textures.push_back(first);
            if (two)
                m_textures.push_back(second);
        } else {
            const uint32_t format = decodedPixelFormat();
            setTexturePixelFormat(format);
            // Tells the renderer how many pixels a texel spans: 1280 texels of v210 times 1.5 are
            // 1920 pixels.
            setTextureWidthRatio(format == fourCC("v210") ? 1.5f : 1.0f);
            m_textures.push_back(m_pixelBufferTexture);
            if (two)
                m_textures.push_back(m_pixelBufferTexture);
        }
    }
    // Times follow the session even when no new picture came. The finish is left to nextTexture,
    // which knows when the queue is drained.
    if (session) {
        setElapsedTime(session->elapsedTime());
        setRemainingTime(session->remainingTime());
    }
}

// Hands out the queued textures in order and repeats the last one when the queue is empty. The
// result is null if no texture was ever returned.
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
        // Read after the pop: the item may finish together with its last texture, but not while a
        // second field still waits.
        empty = m_textures.empty();
    }
    if (texture)
        setLastReturnedTexture(texture);
    if (empty)
        if (std::shared_ptr<QLNSessionBase> s = decompressionSession(); s && s->isFinishedPlaying())
            setIsFinished(true);
    return texture ? texture : lastReturnedTexture();
}

// Prepares the pipeline and the target textures for one operation. It must succeed before
// performFirstRenderingPass, which draws with what is stored here.
bool QLNMediaQueuePlayerItem::setupFirstPass(int32_t operation)
{
    if (!m_pixelBufferTexture || !m_currentPixelBuffer)
        return false;
    const QSizeF planeSize(m_pixelBufferTexture->width(), m_pixelBufferTexture->height());
    // With the same operation and plane size, the pipeline and the attachment list of the previous
    // picture are used again, which saves a rebuild on each frame.
    if (m_firstPassPipelineState && operation == m_lastFirstPassFragmentShaderOperation &&
        planeSize == m_lastFirstPassPixelBufferTextureSize)
        return true;
    std::shared_ptr<QLNMetalShaderManager> manager = QLNMetalShaderManager::sharedShaderManager();
    QString vertex, fragment;
    MTLPixelFormat renderable = MTLPixelFormatInvalid;
    if (!manager->getVertexFunctionName(
            &vertex, &fragment, &renderable, QLNFragmentShaderOperation(operation),
            m_pixelBufferTexture->pixelFormat(), m_currentPixelBuffer->pixelFormatType(), fourCC("????"))) {
        logMessage(QStringLiteral("Failed to get Vertex/Fragment Function Names"), 0, true);
        return false;
    }
    // Planar sources have more than 8 bits per component, so a 10-bit target replaces the one
    // proposed by the shader manager.
    if (m_currentPixelBuffer->isPlanar())
        renderable = MTLPixelFormatRGB10A2Unorm;
    std::shared_ptr<GpuDevice> device = metalDevice();
    if (!device)
        return false;
    // The width comes from the pixel buffer, not from the texture: a v210 plane of 1280 texels
    // needs a target of 1920 pixels.
    const int width = m_currentPixelBuffer->width();
    const int height = m_pixelBufferTexture->height();
    // Keeps the texture in the slot if size and format still fit, otherwise replaces it. The slot
    // is a reference to the member, so the new texture is there for later pictures too.
    auto attachment = [&](std::shared_ptr<GpuTexture>& slot, const QString& name, int h) {
        if (slot && slot->width() == width && slot->height() == h && slot->pixelFormat() == renderable)
            return slot;
        GpuTextureDescriptor d;
        d.pixelFormat = renderable;
        d.width = width;
        d.height = h;
        d.usage = MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget;
        d.label = QStringLiteral("%1 %2 Texture").arg(displayName(), name);
        slot = device->newTexture(d);
        return slot;
    };
    m_firstPassColorAttachmentTextures.clear();
    switch (operation) {
    case 2:
        m_firstPassColorAttachmentTextures.push_back(
            attachment(m_topFieldTexture, QStringLiteral("TopField"), height / 2));
        break;
    case 3:
        m_firstPassColorAttachmentTextures.push_back(
            attachment(m_bottomFieldTexture, QStringLiteral("BottomField"), height / 2));
        break;
    case 5:
    case 6: {
        // Operation 5 renders each field at half height, 540 lines of 1080; operation 6 gives each
        // field the full 1080.
        const int h = operation == 5 ? height / 2 : height;
        // The order counts: performFirstRenderingPass binds by position, so the top field is
        // colour attachment 0 and the bottom field attachment 1.
        m_firstPassColorAttachmentTextures.push_back(
            attachment(m_topFieldTexture, QStringLiteral("TopField"), h));
        m_firstPassColorAttachmentTextures.push_back(
            attachment(m_bottomFieldTexture, QStringLiteral("BottomField"), h));
        break;
    }
    default:
        m_firstPassColorAttachmentTextures.push_back(
            attachment(m_firstPassTexture, QStringLiteral("FirstPass"), height));
        break;
    }
    for (const auto& t : m_firstPassColorAttachmentTextures)
        if (!t)
            return false;
    Error error;
    // The pipeline must agree with the pass in target format and number of attachments, so it is
    // built after the list is complete.
    m_firstPassPipelineState =
        manager->firstPassPipelineStateWithLabel(QStringLiteral("First Pass"), vertex, fragment, renderable,
                                                 int(m_firstPassColorAttachmentTextures.size()), &error);
    if (!m_firstPassPipelineState) {
        logMessage(error.localizedDescription(), 0, true);
        return false;
    }
    // Remembered only once the pipeline exists. A failed build leaves it null, and the next
    // picture tries again.
    m_lastFirstPassFragmentShaderOperation = operation;
    m_lastFirstPassPixelBufferTextureSize = planeSize;
    return true;
}

// Records the drawing into the caller's command buffer without committing it. The operation is not
// used: the attachments and the pipeline already reflect it.
void QLNMediaQueuePlayerItem::performFirstRenderingPass(
    const std::shared_ptr<GpuCommandBuffer>& commandBuffer, int32_t)
{
    if (!commandBuffer || !m_currentFrameTextureWrapper)
        return;
    GpuRenderPassDescriptor pass;
    for (size_t i = 0; i < m_firstPassColorAttachmentTextures.size() && i < size_t(kGpuMaxColorAttachments);
         ++i) {
        pass.colorAttachments[i].texture = m_firstPassColorAttachmentTextures[i];
        // The old content need not be loaded because the quad covers the whole clip space; the
        // result must be stored because the final pass samples it.
        pass.colorAttachments[i].loadAction = MTLLoadActionDontCare;
        pass.colorAttachments[i].storeAction = MTLStoreActionStore;
    }
    std::shared_ptr<GpuRenderCommandEncoder> encoder = commandBuffer->renderCommandEncoder(pass);
    if (!encoder)
        return;
    encoder->setLabel(QStringLiteral("PlayerItem First Render pass"));
    const int width = m_currentPixelBuffer->width();
    encoder->setViewport(GpuViewport{0, 0, double(width), double(m_pixelBufferTexture->height()), 0, 1});
    // The plane index is also the fragment texture index, so the wrapper's order has to match what
    // the shader expects.
    for (size_t i = 0; i < m_currentFrameTextureWrapper->textureCount(); ++i)
        encoder->setFragmentTexture(m_currentFrameTextureWrapper->textureForPlaneAtIndex(i), int(i));
    // Four vertices: position, colour and texture coordinates, four floats each.
    static constexpr float kVertices[4][12] = {
        {-1, -1, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0},
        {-1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0},
        {1, -1, 1, 0, 0, 0, 0, 1, 1, 1, 0, 0},
        {1, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0},
    };
    static constexpr uint8_t kZeroBlock[80] = {};
    encoder->setVertexBytes(kVertices, sizeof kVertices, 0);
    encoder->setVertexBytes(kZeroBlock, sizeof kZeroBlock, 1);
    encoder->setRenderPipelineState(m_firstPassPipelineState);
    // The 28-byte parameter block, little-endian.
    uint8_t block[28] = {};
    const float one = 1.0f;
    // Values are copied in by byte offset: a float at 0, a byte at 4, the width ratio at 8, the
    // format at 12, the plane count at 20 and the multiplier at 24. Bytes not written stay zero.
    std::memcpy(block, &one, 4);
    block[4] = 1;
    float widthRatio = 1.0f;
    const uint32_t format = decodedPixelFormat();
    if (format == fourCC("v210")) {
        // Either texture will do, since setupFirstPass gives all targets the same width.
        const std::shared_ptr<GpuTexture>& target =
            m_firstPassTexture ? m_firstPassTexture : m_topFieldTexture;
        // The same rounding as in planeFormat. For 1920 pixels it gives 1280 words and a ratio of
        // 1.5; an unknown target or zero words leave 1.
        const int words = int(std::ceil(width / 1.5));
        widthRatio = (target && words > 0) ? float(target->width()) / float(words) : 1.0f;
    }
    std::memcpy(block + 8, &widthRatio, 4);
    std::memcpy(block + 12, &format, 4);
    const uint32_t planes = uint32_t(m_currentFrameTextureWrapper->textureCount());
    std::memcpy(block + 20, &planes, 4);
    const int32_t multiplier = m_firstPassColorMultiplier.load();
    std::memcpy(block + 24, &multiplier, 4);
    encoder->setFragmentBytes(block, sizeof block, 0);
    // The planar conversion's own block: planes, multiplier, full range.
    const int32_t fullRange =
        format == fourCC("xf20") || format == fourCC("xf22") || format == fourCC("xf44");
    const int32_t planar[3] = {int32_t(planes), multiplier, fullRange};
    encoder->setFragmentBytes(planar, sizeof planar, 1);
    // As a strip, the four vertices form two triangles that fill the target.
    encoder->drawPrimitives(MTLPrimitiveTypeTriangleStrip, 0, 4);
    // Metal allows one open encoder per command buffer, so this one must end before the caller can
    // encode the next pass.
    encoder->endEncoding();
}
