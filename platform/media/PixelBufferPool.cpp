/*
 * Identical pixel buffers circulate here between an idle list of raw pointers and shared_ptrs held
 * by users. State holds that list, the counters and the mutex guarding both; the pool owns it,
 * while buffers handed out refer to it weakly and so may outlive the pool. In the pooled build a
 * request takes a writable idle buffer or allocates one, then wraps it with ReturnToPool as
 * deleter and ArenaAllocator for the control block. On release, the deleter returns the buffer
 * through recycle() and the allocator returns the control block to BlockArena, which has a mutex
 * of its own.
 */
#include "platform/media/PixelBufferPool.h"
#include "platform/media/FFmpeg.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

// Named, not anonymous: PixelBufferPool::State holds these, and a class with external linkage may
// not hold members of internal-linkage types when this file is compiled inside a unity batch.
namespace pixelpool
{

// Recycles the shared_ptr control blocks of handed-out buffers: they all have one size.
struct BlockArena {
    std::mutex mutex;
    std::vector<void*> free;
    // Zero until the first allocation fixes it. Blocks of this size alone are cached, so whatever
    // sits in the free list fits a later request of the same size.
    size_t blockSize = 0;
    BlockArena() { free.reserve(64); }
    ~BlockArena()
    {
        // Frees just the cached blocks. A block in use carries a copy of the allocator, and with
        // it a reference to the arena, so the arena cannot end before that block has come back.
        for (void* p : free)
            ::operator delete(p);
    }
};

template <class T> struct ArenaAllocator {
    using value_type = T;
    std::shared_ptr<BlockArena> arena;

    explicit ArenaAllocator(std::shared_ptr<BlockArena> a) : arena(std::move(a)) {}
    // shared_ptr rebinds the allocator to its own control block type through this conversion;
    // sharing the arena pointer makes the rebound copy use the same cache.
    template <class U> ArenaAllocator(const ArenaAllocator<U>& o) : arena(o.arena) {}

    T* allocate(size_t n)
    {
        const size_t bytes = n * sizeof(T);
        {
            std::lock_guard lock(arena->mutex);
            if (arena->blockSize == 0)
                arena->blockSize = bytes;
            // A request of another size, or one that finds the cache empty, falls through to
            // operator new, which runs after the lock is released.
            if (bytes == arena->blockSize && !arena->free.empty()) {
                void* p = arena->free.back();
                arena->free.pop_back();
                return static_cast<T*>(p);
            }
        }
        return static_cast<T*>(::operator new(bytes));
    }
    void deallocate(T* p, size_t n)
    {
        const size_t bytes = n * sizeof(T);
        std::lock_guard lock(arena->mutex);
        if (bytes == arena->blockSize) {
            arena->free.push_back(p);
            return;
        }
        ::operator delete(p);
    }
    // Equal allocators must be able to free each other's blocks, which holds exactly when they
    // share an arena.
    template <class U> bool operator==(const ArenaAllocator<U>& o) const { return arena == o.arena; }
};

} // namespace pixelpool

namespace
{

using pixelpool::ArenaAllocator;
using pixelpool::BlockArena;

// Reads a size that may be stored as any number type. The range is tested before the fraction is
// cut off, so 0.5 is refused while 1919.9 becomes 1919. On failure *out is left alone.
bool dimension(const QVariantMap& a, const QString& key, int* out)
{
    bool ok = false;
    const double v = a.value(key).toDouble(&ok);
    if (!ok || v < 1 || v > PixelBuffer::kMaximumDimension)
        return false;
    *out = int(v);
    return true;
}

} // namespace

// The attributes, size, format and minimum count are written in create() before the pool is
// visible to anyone and never change afterwards, so they are read without the lock. The idle list
// and the two counters change later and need the mutex.
struct PixelBufferPool::State : std::enable_shared_from_this<PixelBufferPool::State> {
    QVariantMap poolAttributes;
    QVariantMap bufferAttributes;
    int width = 0;
    int height = 0;
    OSType format = 0;
    int minimumCount = 0;

    mutable std::mutex mutex;
    std::vector<PixelBuffer*> idle;
    // Grows with each buffer made and is not lowered when one is deleted; outstanding goes up and
    // down with the buffers in use.
    int allocated = 0;
    int outstanding = 0;
    std::shared_ptr<BlockArena> arena = std::make_shared<BlockArena>();

    ~State()
    {
        for (PixelBuffer* b : idle)
            delete b;
    }

    // Takes no lock and touches no counter, so the slow allocation does not block other threads.
    // The caller must count the buffer, and owns it until it is put in the idle list or under a
    // shared_ptr.
    PixelBuffer* allocateOne(Error* error)
    {
        // Owned by raw pointer between uses; handed out under a shared_ptr that brings it back.
        auto* b = new (std::nothrow) PixelBuffer;
        if (!b) {
            setError(error,
                     cvError(kCVReturnAllocationFailed, QStringLiteral("Failed to allocate a pixel buffer")));
            return nullptr;
        }
        if (!b->allocate(width, height, format, bufferAttributes, nullptr, error)) {
            delete b;
            return nullptr;
        }
        return b;
    }

    void recycle(PixelBuffer* b)
    {
        // The last shared_ptr is gone, so this thread alone has the buffer and can reset it
        // without the lock. That must be finished before push_back: once in the list, another
        // thread may take it as soon as the mutex is free.
        b->removeAllAttachments();
        b->m_lockCount.store(0);
        std::lock_guard lock(mutex);
        --outstanding;
        idle.push_back(b);
    }
};

namespace
{
struct ReturnToPool {
    std::weak_ptr<PixelBufferPool::State> state;
    void operator()(PixelBuffer* b) const
    {
        // The locked pointer keeps State alive while recycle() runs. If the pool ends meanwhile,
        // State is destroyed when s goes out of scope, and its destructor deletes the buffer just
        // returned.
        if (auto s = state.lock())
            s->recycle(b);
        else
            delete b;
    }
};
} // namespace

std::shared_ptr<PixelBufferPool> PixelBufferPool::create(const QVariantMap& poolAttributes,
                                                         const QVariantMap& pixelBufferAttributes,
                                                         Error* error)
{
    auto state = std::make_shared<State>();
    state->poolAttributes = poolAttributes;
    state->bufferAttributes = pixelBufferAttributes;
    bool ok = false;
    state->format = OSType(pixelBufferAttributes.value(kCVPixelBufferPixelFormatTypeKey).toLongLong(&ok));
    if (!ok || !dimension(pixelBufferAttributes, kCVPixelBufferWidthKey, &state->width) ||
        !dimension(pixelBufferAttributes, kCVPixelBufferHeightKey, &state->height)) {
        setError(error,
                 cvError(kCVReturnInvalidPixelBufferAttributes,
                         QStringLiteral("Pixel buffer pool needs a pixel format, a width and a height")));
        return nullptr;
    }
    if (poolAttributes.contains(kCVPixelBufferPoolMinimumBufferCountKey)) {
        // Read as 64 bits so that the range check sees the full value before it is narrowed to
        // int. Zero is accepted.
        const qlonglong n = poolAttributes.value(kCVPixelBufferPoolMinimumBufferCountKey).toLongLong(&ok);
        if (!ok || n < 0 || n > kMaximumMinimumBufferCount) {
            setError(error,
                     cvError(kCVReturnInvalidPoolAttributes, QStringLiteral("Invalid minimum buffer count")));
            return nullptr;
        }
        state->minimumCount = int(n);
    }
    // A minimum of 0 still gives one buffer. The list gets room for twice the initial count but at
    // least 16: a minimum of 5 reserves 16, a minimum of 20 reserves 40.
    const int initial = std::max(state->minimumCount, 1);
    state->idle.reserve(size_t(std::max(initial * 2, 16)));
    for (int i = 0; i < initial; ++i) {
        PixelBuffer* b = state->allocateOne(error);
        // Buffers made so far are already in the idle list, so dropping state here frees them.
        if (!b)
            return nullptr;
        ++state->allocated;
        state->idle.push_back(b);
    }
    // The constructor is private, which rules out make_shared.
    std::shared_ptr<PixelBufferPool> pool(new PixelBufferPool);
    pool->m_state = std::move(state);
    return pool;
}

PixelBufferPool::~PixelBufferPool() = default;

std::shared_ptr<PixelBuffer> PixelBufferPool::createPixelBuffer(Error* error)
{
    return createPixelBufferWithAuxAttributes({}, error);
}

std::shared_ptr<PixelBuffer> PixelBufferPool::createPixelBufferWithAuxAttributes(const QVariantMap& aux,
                                                                                 Error* error)
{
    State& s = *m_state;
    // Negative means no limit. A threshold of 0 allows no new buffer at all.
    int threshold = -1;
    if (!aux.isEmpty() && aux.contains(kCVPixelBufferPoolAllocationThresholdKey))
        threshold = aux.value(kCVPixelBufferPoolAllocationThresholdKey).toInt();
#ifdef VANTREL_NO_POOLS
    {
        std::lock_guard lock(s.mutex);
        // Released buffers are deleted in this build, so the limit is held against those in use;
        // the lifetime count would never come down again.
        if (threshold >= 0 && s.outstanding >= threshold) {
            setError(
                error,
                cvError(kCVReturnWouldExceedAllocationThreshold,
                        QStringLiteral("Pixel buffer pool allocation threshold %1 reached").arg(threshold)));
            return nullptr;
        }
    }
    PixelBuffer* fresh = s.allocateOne(error);
    if (!fresh)
        return nullptr;
    {
        std::lock_guard lock(s.mutex);
        ++s.allocated;
        ++s.outstanding;
    }
    std::weak_ptr<State> weak = m_state;
    return std::shared_ptr<PixelBuffer>(fresh, [weak](PixelBuffer* b) {
        if (auto st = weak.lock()) {
            std::lock_guard lock(st->mutex);
            --st->outstanding;
        }
        delete b;
    });
#else
    // The search runs from the back, so the buffer returned last is tried first. Skipped ones stay
    // in the list and are tried again on the next request.
    PixelBuffer* b = nullptr;
    {
        std::lock_guard lock(s.mutex);
        // A buffer whose memory an FFmpeg frame still references (an encoder holding it) is
        // skipped: writing into it would change a picture already handed on.
        for (size_t i = s.idle.size(); i-- > 0;) {
            PixelBuffer* c = s.idle[i];
            if (av_buffer_is_writable(c->m_frame->buf[0])) {
                s.idle.erase(s.idle.begin() + std::ptrdiff_t(i));
                b = c;
                break;
            }
        }
        // The limit applies to new buffers only. With a threshold of 3 and 3 allocated, a writable
        // idle buffer is still handed out; the request fails when there is none.
        if (!b && threshold >= 0 && s.allocated >= threshold) {
            setError(
                error,
                cvError(kCVReturnWouldExceedAllocationThreshold,
                        QStringLiteral("Pixel buffer pool allocation threshold %1 reached").arg(threshold)));
            return nullptr;
        }
        // Counted under the same lock that took it off the list, so no other thread sees it as
        // neither idle nor outstanding.
        if (b)
            ++s.outstanding;
    }
    if (!b) {
        b = s.allocateOne(error);
        if (!b)
            return nullptr;
        std::lock_guard lock(s.mutex);
        ++s.allocated;
        ++s.outstanding;
        // Keeps room for every buffer allocated, so that push_back in recycle(), which runs inside
        // a deleter, need not grow the list. With a capacity of 16, the 17th buffer raises it to
        // at least 34.
        if (s.idle.capacity() < size_t(s.allocated))
            s.idle.reserve(size_t(s.allocated) * 2);
    }
    // If making the control block throws, shared_ptr calls the deleter on b. The buffer then
    // returns to the idle list, and outstanding, already raised above, is balanced again.
    return std::shared_ptr<PixelBuffer>(b, ReturnToPool{m_state}, ArenaAllocator<PixelBuffer>(s.arena));
#endif
}

QVariantMap PixelBufferPool::attributes() const
{
    return m_state->poolAttributes;
}

QVariantMap PixelBufferPool::pixelBufferAttributes() const
{
    return m_state->bufferAttributes;
}

int PixelBufferPool::width() const
{
    return m_state->width;
}

int PixelBufferPool::height() const
{
    return m_state->height;
}

OSType PixelBufferPool::pixelFormatType() const
{
    return m_state->format;
}

bool PixelBufferPool::reserve(int count, Error* error)
{
#ifdef VANTREL_NO_POOLS
    (void)count;
    (void)error;
    return true;
#else
    // Handing out until that many are out at once warms the idle list and the shared pointers'
    // blocks alike; the buffers handed out here come straight back.
    count = std::min(count, kMaximumMinimumBufferCount);
    // Holding the buffers is what forces distinct ones: released at once, the same buffer would be
    // handed out each time. With 3 out and a count of 8, five are taken here, and they and their
    // control blocks go back when held is destroyed.
    std::vector<std::shared_ptr<PixelBuffer>> held;
    held.reserve(size_t(std::max(count, 0)));
    while (outstandingCount() < count) {
        std::shared_ptr<PixelBuffer> b = createPixelBuffer(error);
        if (!b)
            return false;
        held.push_back(std::move(b));
    }
    return true;
#endif
}

void PixelBufferPool::flush()
{
    std::vector<PixelBuffer*> gone;
    {
        std::lock_guard lock(m_state->mutex);
        // The list is emptied under the lock but the buffers are deleted after it, so other
        // threads are not held up. The new list gets the old capacity, which recycle() relies on
        // for buffers still out.
        gone.swap(m_state->idle);
        m_state->idle.reserve(gone.capacity());
    }
    for (PixelBuffer* b : gone)
        delete b;
}

int PixelBufferPool::allocationCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->allocated;
}

// Includes buffers whose memory an FFmpeg frame still references, so a non-zero count does not
// mean that the next request avoids an allocation.
int PixelBufferPool::idleCount() const
{
    std::lock_guard lock(m_state->mutex);
    return int(m_state->idle.size());
}

int PixelBufferPool::outstandingCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->outstanding;
}
