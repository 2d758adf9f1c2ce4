#pragma once
// An allocator for block buffers that reuses freed memory of the same size, so a reader that
// makes frame after frame of similar sizes stops allocating once warm. Memory handed out stays
// valid after the pool is released: blocks that outlive it free their memory themselves.
// Thread-safe. Built with VANTREL_NO_POOLS nothing is kept, so sanitizers see every block.
#include <cstddef>
#include <memory>

#include "platform/media/BlockBuffer.h"

class MemoryPool
{
public:
    // At most maxFreeBytes are kept for reuse; beyond that freed memory goes back to the system.
    explicit MemoryPool(size_t maxFreeBytes = size_t(256) << 20);
    ~MemoryPool();
    MemoryPool(const MemoryPool&) = delete;
    MemoryPool& operator=(const MemoryPool&) = delete;

    // length bytes (not cleared: pool memory is written whole by its user before being read).
    BlockBufferRef createBlockBuffer(size_t length, OSStatus* status = nullptr);
    // Frees the memory kept for reuse.
    void flush();
    size_t freeBytes() const;
    size_t allocationCount() const; // system allocations made so far

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
