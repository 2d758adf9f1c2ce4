#pragma once
// Replaces the global operator new and delete to count the program's C++ heap allocations (FFmpeg
// allocates through its own functions, so what is counted is ours). Include it in one source of
// a benchmark only: the replacements are definitions.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace benchalloc
{
inline std::atomic<bool> counting{true};
inline std::atomic<uint64_t> allocations{0};
// Bytes in blocks of 1 KiB or more: room for a copy of packet or frame data.
inline std::atomic<uint64_t> largeBytes{0};
} // namespace benchalloc

void* operator new(size_t n)
{
    if (benchalloc::counting.load(std::memory_order_relaxed)) {
        benchalloc::allocations.fetch_add(1, std::memory_order_relaxed);
        if (n >= 1024)
            benchalloc::largeBytes.fetch_add(n, std::memory_order_relaxed);
    }
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n)
{
    return operator new(n);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}
