#include "media/readers/QLNMemoryBuffer.h"

#include <cstdlib>

namespace
{
// Page alignment lets the block be read without the page cache (O_DIRECT) where a caller wants it.
constexpr size_t kMemoryBufferAlignment = 4096;
} // namespace

void QLNMemoryBuffer::Free::operator()(uint8_t* p) const
{
    std::free(p);
}

QLNMemoryBuffer::QLNMemoryBuffer(uint64_t bufferSize) : m_bufferSize(bufferSize)
{
    if (bufferSize == 0 || bufferSize > SIZE_MAX - kMemoryBufferAlignment)
        return;
    const size_t rounded =
        size_t((bufferSize + kMemoryBufferAlignment - 1) / kMemoryBufferAlignment * kMemoryBufferAlignment);
    m_buffer.reset(static_cast<uint8_t*>(std::aligned_alloc(kMemoryBufferAlignment, rounded)));
}

QLNMemoryBuffer::~QLNMemoryBuffer() = default;
