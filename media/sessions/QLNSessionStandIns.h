#pragma once
// Private stand-ins for the session's sample-buffer array and its empty black frame, until the
// shared ones are in place; the session uses nothing of them beyond what those offer.
#include <QVariantMap>
#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"

namespace sessionstandin
{

// Sample buffers with their total duration, under one lock.
class BufferArray
{
public:
    void addSampleBuffer(const SampleBufferRef& buffer)
    {
        if (!buffer)
            return;
        std::lock_guard lk(m_lock);
        m_buffers.push_back(buffer);
        m_duration = m_duration + buffer->duration();
    }
    void removeSampleBuffer(const SampleBufferRef& buffer)
    {
        std::lock_guard lk(m_lock);
        auto it = std::find(m_buffers.begin(), m_buffers.end(), buffer);
        if (it == m_buffers.end())
            return;
        m_duration = m_duration - (*it)->duration();
        m_buffers.erase(it);
    }
    void removeAllSampleBuffers()
    {
        std::lock_guard lk(m_lock);
        m_buffers.clear();
        m_duration = kCMTimeZero;
    }
    MediaTime duration() const
    {
        std::lock_guard lk(m_lock);
        return m_buffers.empty() ? kCMTimeZero : m_duration;
    }
    size_t count() const
    {
        std::lock_guard lk(m_lock);
        return m_buffers.size();
    }

private:
    mutable std::mutex m_lock;
    std::vector<SampleBufferRef> m_buffers;
    MediaTime m_duration = kCMTimeZero;
};

// A black frame of the size and format (RGB zeroed, alpha left at 0), shareable when asked.
inline PixelBufferRef createEmptyPixelBufferWithSize(int width, int height, OSType format,
                                                     bool ioSurfaceBacked, Error* error)
{
    QVariantMap attributes;
    if (ioSurfaceBacked)
        attributes.insert(kCVPixelBufferIOSurfacePropertiesKey, QVariantMap{{kIOSurfaceIsGlobal, true}});
    PixelBufferRef buffer = PixelBuffer::create(width, height, format, attributes, error);
    if (buffer)
        buffer->fillBlack(false);
    return buffer;
}

} // namespace sessionstandin
