#pragma once
// A reusable run of memory holding consecutive frames read from a recording (one second at normal
// rates), with the frame numbers it was loaded for and those whose bytes are present. Readers
// that use its memory (sample buffers over it, decodes in flight) hold its reference count, and
// a block is recycled only at 0; while in use it also keeps itself alive, so a sample buffer may
// outlive the reader that made it.
//
// Thread contract: range, frame indexes and the reference count may be used from any thread; the
// bytes are written only while the block is held by the one reader loading it.
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/media/BlockBuffer.h"

class MemoryPool;

namespace engines
{

class QLNBlockBufferPool;

struct QLNFrameRange {
    uint64_t location = 0;
    uint64_t length = 0;
    bool contains(uint64_t n) const { return n >= location && n - location < length; }
    bool operator==(const QLNFrameRange&) const = default;
};

class QLNBlockBuffer : public std::enable_shared_from_this<QLNBlockBuffer>
{
    struct PrivateTag {
    };

public:
    // Where the data of a block starts.
    static constexpr size_t kAlignment = 4096;
    // None when the memory cannot be had.
    static std::shared_ptr<QLNBlockBuffer> initWithBlockBufferSize(size_t size, MemoryPool& memoryAllocator);

    explicit QLNBlockBuffer(PrivateTag) {}
    QLNBlockBuffer(const QLNBlockBuffer&) = delete;
    QLNBlockBuffer& operator=(const QLNBlockBuffer&) = delete;

    const BlockBufferRef& blockBufferRef() const { return m_block; }
    void setBlockBuffer(BlockBufferRef block);
    size_t blockBufferSize() const { return m_block ? m_block->dataLength() : 0; }
    // The start of the data; none (with a console line) when the memory is not one piece.
    uint8_t* buffer() const;

    QLNFrameRange range() const;
    // Also clears the frame indexes, which belong to the range.
    void setRange(QLNFrameRange range);

    // Frame numbers outside the range are not kept.
    void addFrameIndex(uint64_t n);
    void addFrameIndexesInRange(QLNFrameRange r);
    void clearFrameIndexes();
    bool containsFrameIndex(uint64_t n) const;
    size_t frameIndexCount() const;
    // As many frames present as the range is long.
    bool isFull() const;
    std::optional<uint64_t> firstFrameIndex() const;
    std::optional<uint64_t> lastFrameIndex() const;
    std::vector<uint64_t> framesIndexSet() const;
    void setFramesIndexSet(const std::vector<uint64_t>& indexes);

    void incrementRefCount();
    void decrementRefCount();
    int32_t refCount() const { return m_refCount.load(std::memory_order_acquire); }
    bool recyclable() const { return refCount() == 0; }
    // Back to its pool (nothing without one).
    void recycle();

    QLNBlockBufferPool* pool() const { return m_pool; }
    void setPool(QLNBlockBufferPool* pool) { m_pool = pool; }

private:
    bool testBit(uint64_t n) const;

    BlockBufferRef m_block;
    QLNBlockBufferPool* m_pool = nullptr;
    mutable std::mutex m_lock;
    QLNFrameRange m_range;
    // One bit per frame of the range; its storage is kept when the range changes.
    std::vector<uint64_t> m_bits;
    size_t m_present = 0;
    std::atomic<int32_t> m_refCount{0};
    std::shared_ptr<QLNBlockBuffer> m_selfWhileInUse;
};

using QLNBlockBufferRef = std::shared_ptr<QLNBlockBuffer>;

// Blocks by exact size, reused: steady reading of one recording allocates nothing.
class QLNBlockBufferPool
{
public:
    QLNBlockBufferPool();
    ~QLNBlockBufferPool();
    QLNBlockBufferPool(const QLNBlockBufferPool&) = delete;
    QLNBlockBufferPool& operator=(const QLNBlockBufferPool&) = delete;

    // An unused block of that size with range {0, 0} and no frame indexes, else a new one.
    QLNBlockBufferRef createOrReuseBlockBufferOfSize(size_t size);
    // Makes blocks of that size until the pool has made `count` (each with room for the frame
    // indexes of `frames` frames), unused, so that a user that will hold that many never makes
    // one while it works. False when the memory cannot be had.
    bool reserve(size_t size, size_t count, uint64_t frames);
    void recycleBlock(const QLNBlockBufferRef& block);

    size_t createdBlockCount() const;
    size_t unusedBlockCount() const;
    MemoryPool& memoryAllocator() { return *m_memory; }

private:
    // A new block of this pool, counted as made; none when the memory cannot be had.
    QLNBlockBufferRef makeBlock(size_t size);

    mutable std::mutex m_lock;
    std::vector<QLNBlockBufferRef> m_unused;
    size_t m_created = 0;
    std::unique_ptr<MemoryPool> m_memory;
};

} // namespace engines
