#pragma once
// An allocator for the small blocks made with every media buffer (the control blocks of shared
// pointers, with or without the object in them): a released block goes onto a free list of its
// size and is handed out again, so a steady stream of buffers allocates nothing once warm. A tag
// gives a kind of block a list of its own, so that blocks others keep for good never drain it.
// Built with VANTREL_NO_POOLS every block is allocated afresh, so sanitizers see each one.
#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

namespace mediapool
{

// Released blocks of one size. Never destroyed: buffers can still be released by threads that
// outlive static destruction.
template <size_t Size, class Tag = void> struct FreeBlocks {
    static constexpr size_t kMaximum = 1024;
    std::mutex lock;
    std::vector<void*> blocks;

    FreeBlocks() { blocks.reserve(kMaximum); }
    static FreeBlocks& shared()
    {
        static FreeBlocks* blocks = new FreeBlocks;
        return *blocks;
    }
};

template <class T, class Tag = void> struct RecyclingAllocator {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    using value_type = T;
    using Blocks = FreeBlocks<sizeof(T), Tag>;
    RecyclingAllocator() = default;
    template <class U> RecyclingAllocator(const RecyclingAllocator<U, Tag>&) noexcept {}

    T* allocate(size_t n)
    {
#ifndef VANTREL_NO_POOLS
        if (n == 1) {
            Blocks& f = Blocks::shared();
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

    void deallocate(T* p, size_t n) noexcept
    {
#ifndef VANTREL_NO_POOLS
        if (n == 1) {
            Blocks& f = Blocks::shared();
            std::lock_guard guard(f.lock);
            if (f.blocks.size() < Blocks::kMaximum) {
                f.blocks.push_back(p);
                return;
            }
        }
#endif
        ::operator delete(p);
    }

    template <class U> bool operator==(const RecyclingAllocator<U, Tag>&) const noexcept
    {
        return true;
    }
};

} // namespace mediapool
