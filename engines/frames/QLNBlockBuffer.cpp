/*
 * Tracks which frames of a page-aligned memory block have been loaded, and reuses such blocks
 * through a pool. A block leaves createOrReuseBlockBufferOfSize with an empty range; setRange then
 * sizes its bitmap, addFrameIndex marks frames as present, and recycle puts it on the pool's
 * unused list. Each block's lock guards its range, bitmap and m_present, which must equal the
 * number of set bits. The pool has a lock of its own and takes a block's lock while holding it, so
 * a block must not call its pool with its own lock held.
 */
#include "engines/frames/QLNBlockBuffer.h"

#include <bit>

#include "engines/frames/QLNEnginesLog.h"
#include "platform/media/MemoryPool.h"

namespace engines
{

std::shared_ptr<QLNBlockBuffer> QLNBlockBuffer::initWithBlockBufferSize(size_t size,
                                                                        MemoryPool& memoryAllocator)
{
    // The data starts on a page boundary, so that whole seconds can be read without the page
    // cache (direct reads need aligned memory).
    BlockBufferRef memory = memoryAllocator.createBlockBuffer(size + kAlignment);
    uint8_t* base = memory ? memory->contiguousData() : nullptr;
    if (!base)
        return nullptr;
    // The outer modulo turns a whole page of padding into none when the base is already aligned. A
    // base 4000 bytes into a page gets 96 bytes; the most is 4095, so the extra kAlignment bytes
    // leave room for size.
    const size_t pad = (kAlignment - reinterpret_cast<uintptr_t>(base) % kAlignment) % kAlignment;
    BlockBufferRef aligned = BlockBuffer::createReferencing(memory, pad, size);
    if (!aligned || !aligned->contiguousData())
        return nullptr;
    auto block = std::make_shared<QLNBlockBuffer>(PrivateTag{});
    block->m_block = std::move(aligned);
    return block;
}

void QLNBlockBuffer::setBlockBuffer(BlockBufferRef block)
{
    m_block = std::move(block);
}

uint8_t* QLNBlockBuffer::buffer() const
{
    uint8_t* data = m_block ? m_block->contiguousData() : nullptr;
    if (!data)
        consoleLine(QStringLiteral("Failed to get blockBufferData"));
    return data;
}

QLNFrameRange QLNBlockBuffer::range() const
{
    std::lock_guard lock(m_lock);
    return m_range;
}

void QLNBlockBuffer::setRange(QLNFrameRange range)
{
    std::lock_guard lock(m_lock);
    m_range = range;
    // Rounds up to whole words: 64 frames take one word, 65 take two, 0 take none.
    m_bits.assign((range.length + 63) / 64, 0);
    m_present = 0;
}

// The caller must hold m_lock, which is not recursive. The range check also keeps k / 64 within
// m_bits.
bool QLNBlockBuffer::testBit(uint64_t n) const
{
    if (!m_range.contains(n))
        return false;
    const uint64_t k = n - m_range.location;
    return (m_bits[k / 64] >> (k % 64)) & 1;
}

void QLNBlockBuffer::addFrameIndex(uint64_t n)
{
    std::lock_guard lock(m_lock);
    // Marking a frame twice must not raise m_present again, or isFull could answer true with
    // frames still absent.
    if (!m_range.contains(n) || testBit(n))
        return;
    const uint64_t k = n - m_range.location;
    m_bits[k / 64] |= uint64_t(1) << (k % 64);
    ++m_present;
}

void QLNBlockBuffer::addFrameIndexesInRange(QLNFrameRange r)
{
    for (uint64_t n = r.location; n < r.location + r.length; ++n)
        addFrameIndex(n);
}

void QLNBlockBuffer::clearFrameIndexes()
{
    std::lock_guard lock(m_lock);
    std::fill(m_bits.begin(), m_bits.end(), 0);
    m_present = 0;
}

bool QLNBlockBuffer::containsFrameIndex(uint64_t n) const
{
    std::lock_guard lock(m_lock);
    return testBit(n);
}

size_t QLNBlockBuffer::frameIndexCount() const
{
    std::lock_guard lock(m_lock);
    return m_present;
}

bool QLNBlockBuffer::isFull() const
{
    std::lock_guard lock(m_lock);
    // An empty range counts as full, because 0 equals 0.
    return m_present == m_range.length;
}

std::optional<uint64_t> QLNBlockBuffer::firstFrameIndex() const
{
    std::lock_guard lock(m_lock);
    // With location 100 and only bit 70 set, word 1 has 6 trailing zeros, which gives 100 + 64 + 6
    // = 170.
    for (size_t w = 0; w < m_bits.size(); ++w)
        if (m_bits[w])
            return m_range.location + w * 64 + uint64_t(std::countr_zero(m_bits[w]));
    return std::nullopt;
}

std::optional<uint64_t> QLNBlockBuffer::lastFrameIndex() const
{
    std::lock_guard lock(m_lock);
    // The index is tested before it is lowered, so the unsigned w stops after word 0. For bit 70
    // at location 100, word 1 has 57 leading zeros: 100 + 64 + 63 - 57 = 170.
    for (size_t w = m_bits.size(); w-- > 0;)
        if (m_bits[w])
            return m_range.location + w * 64 + 63 - uint64_t(std::countl_zero(m_bits[w]));
    return std::nullopt;
}

std::vector<uint64_t> QLNBlockBuffer::framesIndexSet() const
{
    std::vector<uint64_t> out;
    std::lock_guard lock(m_lock);
    for (uint64_t n = m_range.location; n < m_range.location + m_range.length; ++n)
        if (testBit(n))
            out.push_back(n);
    return out;
}

void QLNBlockBuffer::setFramesIndexSet(const std::vector<uint64_t>& indexes)
{
    // addFrameIndex drops numbers outside the current range, so setRange must come first; called
    // afterwards, it would wipe them.
    clearFrameIndexes();
    for (uint64_t n : indexes)
        addFrameIndex(n);
}

void QLNBlockBuffer::incrementRefCount()
{
    std::lock_guard lock(m_lock);
    // fetch_add returns the old value, so the self reference is taken just on the step from 0 to
    // 1.
    if (m_refCount.fetch_add(1, std::memory_order_acq_rel) == 0)
        m_selfWhileInUse = weak_from_this().lock();
}

void QLNBlockBuffer::decrementRefCount()
{
    // Declared outside the inner scope so that it is destroyed after the lock guard; freeing the
    // block earlier would destroy a locked mutex.
    std::shared_ptr<QLNBlockBuffer> self;
    {
        std::lock_guard lock(m_lock);
        if (m_refCount.load(std::memory_order_acquire) <= 0)
            return;
        if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            self = std::move(m_selfWhileInUse);
    }
    // The last holder may be this reference: let it go outside the lock.
}

void QLNBlockBuffer::recycle()
{
    if (m_pool)
        m_pool->recycleBlock(shared_from_this());
}

QLNBlockBufferPool::QLNBlockBufferPool() : m_memory(std::make_unique<MemoryPool>())
{
    m_unused.reserve(16);
}

QLNBlockBufferPool::~QLNBlockBufferPool()
{
    std::lock_guard lock(m_lock);
    for (const QLNBlockBufferRef& b : m_unused)
        b->setPool(nullptr);
    // m_memory is declared after m_unused and so would be destroyed before it; clearing here
    // releases these blocks while the allocator still exists.
    m_unused.clear();
}

QLNBlockBufferRef QLNBlockBufferPool::createOrReuseBlockBufferOfSize(size_t size)
{
    {
        std::lock_guard lock(m_lock);
        for (auto it = m_unused.begin(); it != m_unused.end(); ++it) {
            if ((*it)->blockBufferSize() == size) {
                QLNBlockBufferRef block = std::move(*it);
                m_unused.erase(it);
                block->setRange({0, 0});
                return block;
            }
        }
    }
    // Called after the lock is released, because makeBlock takes m_lock itself.
    return makeBlock(size);
}

QLNBlockBufferRef QLNBlockBufferPool::makeBlock(size_t size)
{
    QLNBlockBufferRef block = QLNBlockBuffer::initWithBlockBufferSize(size, *m_memory);
    if (!block)
        return nullptr;
    block->setPool(this);
    std::lock_guard lock(m_lock);
    ++m_created;
    return block;
}

bool QLNBlockBufferPool::reserve(size_t size, size_t count, uint64_t frames)
{
    for (;;) {
        {
            std::lock_guard lock(m_lock);
            // Counts blocks of any size, lent out or not: with 3 made and a count of 5, two more
            // are made.
            if (m_created >= count)
                return true;
        }
        QLNBlockBufferRef block = makeBlock(size);
        if (!block)
            return false;
        // The frame indexes' storage is kept through the range's changes.
        block->setRange({0, frames});
        block->setRange({0, 0});
        std::lock_guard lock(m_lock);
        m_unused.push_back(std::move(block));
    }
}

void QLNBlockBufferPool::recycleBlock(const QLNBlockBufferRef& block)
{
    if (!block)
        return;
    std::lock_guard lock(m_lock);
    // A block listed twice could be lent to two users at once, so a repeated recycle is ignored.
    for (const QLNBlockBufferRef& b : m_unused)
        if (b == block)
            return;
    m_unused.push_back(block);
}

size_t QLNBlockBufferPool::createdBlockCount() const
{
    std::lock_guard lock(m_lock);
    return m_created;
}

size_t QLNBlockBufferPool::unusedBlockCount() const
{
    std::lock_guard lock(m_lock);
    return m_unused.size();
}

} // namespace engines
