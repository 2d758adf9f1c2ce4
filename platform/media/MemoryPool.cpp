/*
 * Keeps returned blocks in per-length lists under one mutex and hands them out again before
 * turning to malloc. The lists live in a separately counted object held by the pool and by each
 * block, so a block's free callback still finds them after the pool is gone. Destroying the pool
 * closes that object, and blocks returned later go straight to std::free.
 */
#include "platform/media/MemoryPool.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

struct MemoryPool::Shared {
    mutable std::mutex lock;
    std::map<size_t, std::vector<void*>> free; // by exact length
    size_t freeBytes = 0;
    size_t maxFreeBytes = 0;
    size_t allocations = 0;
    bool open = true; // cleared when the pool is released
    // The pool and every block handed out hold one each. Counted here rather than by a
    // shared_ptr in each block's free callback, which would not fit the callback's own storage
    // and would allocate once per block.
    std::atomic<long> holders{1};

    void retain() { holders.fetch_add(1, std::memory_order_relaxed); }
    void drop()
    {
        // The acquire and release ordering makes the other holders' writes visible to the one that
        // deletes.
        if (holders.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    void release(void* memory, size_t length)
    {
        {
            std::lock_guard guard(lock);
#ifndef VANTREL_NO_POOLS
            // With a limit of 100 and 80 bytes kept, a 20-byte block is kept and a 30-byte one is
            // freed.
            if (open && freeBytes + length <= maxFreeBytes) {
                free[length].push_back(memory);
                freeBytes += length;
                return;
            }
#else
            (void)length;
#endif
        }
        std::free(memory);
    }

    void flushLocked()
    {
        for (auto& [length, blocks] : free)
            for (void* m : blocks)
                std::free(m);
        free.clear();
        freeBytes = 0;
    }
};

MemoryPool::MemoryPool(size_t maxFreeBytes) : m_shared(new Shared, [](Shared* s) { s->drop(); })
{
    m_shared->maxFreeBytes = maxFreeBytes;
}

MemoryPool::~MemoryPool()
{
    std::lock_guard guard(m_shared->lock);
    // Closing and emptying under one lock means no block can slip back into the lists afterwards.
    m_shared->open = false;
    m_shared->flushLocked();
}

BlockBufferRef MemoryPool::createBlockBuffer(size_t length, OSStatus* status)
{
    void* memory = nullptr;
    {
        std::lock_guard guard(m_shared->lock);
        auto it = m_shared->free.find(length);
        if (it != m_shared->free.end() && !it->second.empty()) {
            memory = it->second.back();
            it->second.pop_back();
            m_shared->freeBytes -= length;
        }
    }
    // A length of 0 keeps memory null without an error and is not counted as an allocation.
    if (!memory && length > 0) {
        memory = std::malloc(length);
        if (!memory) {
            if (status)
                *status = kCMBlockBufferBlockAllocationFailedErr;
            return nullptr;
        }
        std::lock_guard guard(m_shared->lock);
        ++m_shared->allocations;
    }
    Shared* shared = m_shared.get();
    shared->retain();
    BlockBufferRef block = BlockBuffer::createWithMemory(
        memory, length,
        [shared](void* m, size_t n) {
            if (m)
                shared->release(m, n);
            // Dropped last, since this may delete the object that release has just used.
            shared->drop();
        },
        status);
    return block;
}

void MemoryPool::flush()
{
    std::lock_guard guard(m_shared->lock);
    m_shared->flushLocked();
}

size_t MemoryPool::freeBytes() const
{
    std::lock_guard guard(m_shared->lock);
    return m_shared->freeBytes;
}

size_t MemoryPool::allocationCount() const
{
    std::lock_guard guard(m_shared->lock);
    return m_shared->allocations;
}
