/*
 * Keeps the picture last queued and draws it on request. A change of picture is made under m_lock
 * and reported through callHandler once m_lock is free again. renderBGRA copies the picture and
 * background under m_lock, then does the slow drawing under m_renderLock alone, so a producer
 * thread does not wait for a conversion. The sublayer part is a small key-value store with a
 * search by name through a tree.
 */
#include "platform/media/SampleBufferDisplayLayer.h"

#include <cstring>
#include <utility>

bool DisplaySublayer::setValue(const QString& key, const QVariant& value)
{
    // m_keys is const and can be read without the lock; only m_values needs it.
    if (!answers(key))
        return false;
    std::lock_guard lk(m_lock);
    m_values.insert(key, value);
    return true;
}

QVariant DisplaySublayer::value(const QString& key) const
{
    std::lock_guard lk(m_lock);
    return m_values.value(key);
}

// Checks the given list itself before going down, so a direct match wins over a deeper one in an
// earlier sibling: with A holding an X, followed by another X, the second one is returned. Null
// entries are skipped, and an empty list ends the recursion.
std::shared_ptr<DisplaySublayer>
DisplaySublayer::sublayerWithName(const std::vector<std::shared_ptr<DisplaySublayer>>& sublayers,
                                  const QString& name)
{
    for (const auto& layer : sublayers)
        if (layer && layer->name() == name)
            return layer;
    for (const auto& layer : sublayers)
        if (layer)
            if (auto found = sublayerWithName(layer->sublayers(), name))
                return found;
    return nullptr;
}

std::shared_ptr<SampleBufferDisplayLayer> SampleBufferDisplayLayer::create()
{
    return std::make_shared<SampleBufferDisplayLayer>();
}

void SampleBufferDisplayLayer::enqueueSampleBuffer(const SampleBufferRef& sampleBuffer)
{
    {
        std::lock_guard lk(m_lock);
        // Tested before m_current is touched, so a refused buffer leaves the picture in place and
        // does not reach the handler. renderBGRA relies on this when it dereferences imageBuffer()
        // without a test.
        if (!sampleBuffer || !sampleBuffer->imageBuffer()) {
            ++m_refused;
            return;
        }
        m_current = sampleBuffer;
        ++m_enqueued;
    }
    // Called after the block has released m_lock, because the handler may call back into the
    // layer, for instance currentSampleBuffer, and m_lock is not recursive.
    callHandler(sampleBuffer);
}

void SampleBufferDisplayLayer::flush()
{
    std::lock_guard lk(m_lock);
    // Just one buffer is held at a time, so there is no queue to empty and counting is all that is
    // left to do.
    ++m_flushes;
}

void SampleBufferDisplayLayer::flushAndRemoveImage()
{
    {
        std::lock_guard lk(m_lock);
        ++m_flushes;
        // With nothing shown the flush still counts, but the handler is not called since the
        // picture did not change.
        if (!m_current)
            return;
        m_current.reset();
    }
    callHandler(nullptr);
}

void SampleBufferDisplayLayer::callHandler(const SampleBufferRef& sampleBuffer)
{
    // Taken before m_lock, here and in setPictureChangedHandler; the opposite order in one of them
    // could deadlock the two. Being recursive, it lets a handler queue a buffer or replace itself
    // on its own thread.
    std::lock_guard call(m_handlerCallLock);
    std::shared_ptr<std::function<void(const SampleBufferRef&)>> handler;
    {
        std::lock_guard lk(m_lock);
        // The copied pointer keeps the function alive while it runs, even if it installs another
        // handler from within.
        handler = m_pictureChanged;
    }
    if (handler && *handler)
        (*handler)(sampleBuffer);
}

SampleBufferRef SampleBufferDisplayLayer::currentSampleBuffer() const
{
    std::lock_guard lk(m_lock);
    return m_current;
}

uint64_t SampleBufferDisplayLayer::enqueuedCount() const
{
    std::lock_guard lk(m_lock);
    return m_enqueued;
}

uint64_t SampleBufferDisplayLayer::refusedCount() const
{
    std::lock_guard lk(m_lock);
    return m_refused;
}

uint64_t SampleBufferDisplayLayer::flushCount() const
{
    std::lock_guard lk(m_lock);
    return m_flushes;
}

void SampleBufferDisplayLayer::setPictureChangedHandler(std::function<void(const SampleBufferRef&)> handler)
{
    // An empty function becomes a null pointer, which callHandler skips, so passing one clears the
    // handler.
    auto h =
        handler ? std::make_shared<std::function<void(const SampleBufferRef&)>>(std::move(handler)) : nullptr;
    std::lock_guard call(m_handlerCallLock); // waits for a call in flight
    std::lock_guard lk(m_lock);
    m_pictureChanged = std::move(h);
}

QPointF SampleBufferDisplayLayer::anchorPoint() const
{
    std::lock_guard lk(m_lock);
    return m_anchorPoint;
}

void SampleBufferDisplayLayer::setAnchorPoint(QPointF p)
{
    std::lock_guard lk(m_lock);
    m_anchorPoint = p;
}

QRectF SampleBufferDisplayLayer::frame() const
{
    std::lock_guard lk(m_lock);
    return m_frame;
}

void SampleBufferDisplayLayer::setFrame(const QRectF& frame)
{
    std::lock_guard lk(m_lock);
    m_frame = frame;
}

uint32_t SampleBufferDisplayLayer::autoresizingMask() const
{
    std::lock_guard lk(m_lock);
    return m_autoresizingMask;
}

void SampleBufferDisplayLayer::setAutoresizingMask(uint32_t mask)
{
    std::lock_guard lk(m_lock);
    m_autoresizingMask = mask;
}

uint32_t SampleBufferDisplayLayer::backgroundColor() const
{
    std::lock_guard lk(m_lock);
    return m_backgroundColor;
}

void SampleBufferDisplayLayer::setBackgroundColor(uint32_t argb)
{
    std::lock_guard lk(m_lock);
    m_backgroundColor = argb;
}

std::shared_ptr<PixelBuffer> SampleBufferDisplayLayer::renderBGRA(QSize size, Error* error)
{
    if (size.isEmpty())
        return nullptr;
    SampleBufferRef picture;
    uint32_t background;
    {
        std::lock_guard lk(m_lock);
        picture = m_current;
        background = m_backgroundColor;
    }
    std::lock_guard rk(m_renderLock);
    const bool sameSize =
        m_rendered && m_rendered->width() == size.width() && m_rendered->height() == size.height();
    // Pictures are compared by pointer; m_renderedSample holds a reference, so that address cannot
    // come back as a recycled buffer with another frame. The background matters only without a
    // picture: a new colour behind the same picture redraws nothing.
    if (sameSize && m_renderedSample == picture && (picture || m_renderedBackground == background))
        return m_rendered;

    // A buffer the painter no longer holds is drawn into again; one still shown is left alone.
    // The drawing before it is kept as a spare, so a painter that holds on to the newest drawing
    // until the next one is ready still gets two buffers taken in turn, not a new one each time.
    const auto reusable = [&](const std::shared_ptr<PixelBuffer>& b) {
        // A count of 1 means the member itself is the sole owner, so no painter can see the buffer
        // being overwritten.
        return b && b.use_count() == 1 && b->width() == size.width() && b->height() == size.height();
    };
    std::shared_ptr<PixelBuffer> target;
    if (reusable(m_rendered))
        target = m_rendered;
    else if (reusable(m_spare))
        target = std::move(m_spare);
    else
        target = PixelBuffer::create(size.width(), size.height(), kCVPixelFormatType_32BGRA, {}, error);
    if (!target)
        return nullptr;
    if (picture) {
        m_transfer.setScalingMode(kVTScalingMode_Letterbox);
        if (m_transfer.transferImage(*picture->imageBuffer(), *target, error) != kCVReturnSuccess)
            return nullptr;
    } else {
        target->lockBaseAddress();
        // Lowest byte first, which is B, G, R, A in memory: ARGB 0xff102030 is written as 30 20 10
        // ff.
        const uint8_t bgra[4] = {uint8_t(background), uint8_t(background >> 8), uint8_t(background >> 16),
                                 uint8_t(background >> 24)};
        for (int y = 0; y < size.height(); ++y) {
            // Rows are stepped by bytesPerRow, which may be larger than width * 4.
            uint8_t* row = target->baseAddress() + size_t(y) * target->bytesPerRow();
            for (int x = 0; x < size.width(); ++x)
                std::memcpy(row + size_t(x) * 4, bgra, 4);
        }
        target->unlockBaseAddress();
    }
    // With A rendered and still held by the painter, B is drawn and A becomes the spare; once the
    // painter moves on to B, A is drawn next and B becomes the spare. When m_rendered was drawn
    // into again the swap is skipped, as one buffer in both members would have a count of at least
    // 2 and never be reusable.
    if (target != m_rendered)
        m_spare = std::exchange(m_rendered, target);
    m_renderedSample = picture;
    m_renderedBackground = background;
    return m_rendered;
}
