#pragma once
// An allocator for the small blocks made with every media buffer (the control blocks of shared
// pointers, with or without the object in them): a released block goes onto a free list of its
// size and is handed out again, so a steady stream of buffers allocates nothing once warm. A tag
// gives a kind of block a list of its own, so that blocks others keep for good never drain it.
// Built with VANTREL_NO_POOLS every block is allocated afresh, so sanitizers see each one.
//
// The lists come in pools. A thread takes its new blocks from the pool it has chosen (the shared
// one unless a ScopedPool says otherwise), and a block goes back to the pool it came from,
// whichever thread lets go of it. So a user whose own demand is bounded (the play head, its
// readers and decoders) keeps its blocks going round among its own, however much another holds
// at once: recorders whose writers fall behind under load keep more and more frames, which
// would otherwise take every block the play head gives back.
#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

namespace mediapool
{

enum class Pool : unsigned char {
    Shared,
    Playback,
};
inline constexpr size_t kPoolCount = 2;

inline thread_local Pool t_threadPool = Pool::Shared;

// The pool this thread's new blocks and buffers come from.
inline Pool threadPool() noexcept
{
    return t_threadPool;
}

inline thread_local bool t_makingReserve = false;

// True while this thread makes blocks for a reserve (see reserve).
inline bool makingReserve() noexcept
{
    return t_makingReserve;
}

// Chooses the thread's pool for the scope's lifetime.
class ScopedPool
{
public:
    explicit ScopedPool(Pool pool) noexcept : m_previous(t_threadPool) { t_threadPool = pool; }
    ~ScopedPool() { t_threadPool = m_previous; }
    ScopedPool(const ScopedPool&) = delete;
    ScopedPool& operator=(const ScopedPool&) = delete;

private:
    Pool m_previous;
};

// While alive, this thread's new blocks and buffers are made afresh, never taken from the free
// lists, so that what is made under it and then let go of adds to its pool's lists.
class ScopedReserve
{
public:
    ScopedReserve() noexcept : m_previous(t_makingReserve) { t_makingReserve = true; }
    ~ScopedReserve() { t_makingReserve = m_previous; }
    ScopedReserve(const ScopedReserve&) = delete;
    ScopedReserve& operator=(const ScopedReserve&) = delete;

private:
    bool m_previous;
};

// Room in `pool` for `count` more of what `make` makes (a holder of buffers, frames, ...) held at
// once: made afresh, all held together, then let go of, their blocks join the pool's free lists. A
// user whose demand is bounded reserves it before its work starts, not while it grows into it.
template <class Make> void reserve(Pool pool, size_t count, Make&& make)
{
    const ScopedPool scoped(pool);
    const ScopedReserve fresh;
    std::vector<decltype(make())> held;
    held.reserve(count);
    for (size_t i = 0; i < count; ++i)
        held.push_back(make());
}

// Released blocks of one size. Never destroyed: buffers can still be released by threads that
// outlive static destruction.
template <size_t Size, class Tag = void> struct FreeBlocks {
    static constexpr size_t kMaximum = 1024;
    std::mutex lock;
    std::vector<void*> blocks;

    FreeBlocks() { blocks.reserve(kMaximum); }
    static FreeBlocks& shared(Pool pool)
    {
        static FreeBlocks* pools[kPoolCount] = {new FreeBlocks, new FreeBlocks};
        return *pools[static_cast<size_t>(pool)];
    }
};

// Stateful: the pool its blocks go back to is the one current where it was made, and the copies
// shared pointers keep in their control blocks carry it along.
template <class T, class Tag = void> struct RecyclingAllocator {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    using value_type = T;
    using Blocks = FreeBlocks<sizeof(T), Tag>;
    RecyclingAllocator() noexcept : pool(threadPool()) {}
    explicit RecyclingAllocator(Pool p) noexcept : pool(p) {}
    template <class U> RecyclingAllocator(const RecyclingAllocator<U, Tag>& other) noexcept : pool(other.pool)
    {
    }

    T* allocate(size_t n)
    {
#ifndef VANTREL_NO_POOLS
        if (n == 1 && !t_makingReserve) {
            Blocks& f = Blocks::shared(pool);
            std::lock_guard guard(f.lock);
            if (!f.blocks.empty()) {
                void* p = f.blocks.back();
                f.blocks.pop_back();
                return static_cast<T*>(p);
            }
        }
#endif
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }

    void deallocate(T* p, [[maybe_unused]] size_t n) noexcept
    {
#ifndef VANTREL_NO_POOLS
        if (n == 1) {
            Blocks& f = Blocks::shared(pool);
            std::lock_guard guard(f.lock);
            if (f.blocks.size() < Blocks::kMaximum) {
                f.blocks.push_back(p);
                return;
            }
        }
#endif
        ::operator delete(p);
    }

    // Any block may go back through any of them (only the list it joins differs).
    template <class U> bool operator==(const RecyclingAllocator<U, Tag>&) const noexcept
    {
        return true;
    }

    Pool pool;
};

} // namespace mediapool
