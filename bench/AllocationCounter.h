#pragma once
// Counts the program's C++ heap allocations through operator new while counting is on (FFmpeg
// allocates through its own functions, so what is counted is ours). Include it in one source of a
// benchmark only: it replaces the global operator new and delete.
#include <atomic>
#include <cstdlib>
#include <new>

namespace bench
{
inline std::atomic<bool> allocationCounting{false};
// Counts this thread's allocations only (while allocationCounting is off).
inline thread_local bool allocationCountingThisThread = false;
inline std::atomic<long> allocationCount{0};
// This thread's share of allocationCount: the count of one call while other threads count too.
inline thread_local long threadAllocationCount = 0;
// Counts the allocations of the threads that set allocationRoadThread while allocationCountingRoad
// is on: the threads of one path through the program, beside others (recorders) it leaves alone.
inline thread_local bool allocationRoadThread = false;
inline std::atomic<bool> allocationCountingRoad{false};
// Bytes in blocks of 1 KiB or more: room for a copy of packet or frame data.
inline std::atomic<long> largeAllocationBytes{0};
// Told of every counted allocation (its size) when set, inside operator new: it must not allocate
// through it.
inline std::atomic<void (*)(size_t)> allocationHook{nullptr};
} // namespace bench

void* operator new(size_t n)
{
    if (bench::allocationCounting.load(std::memory_order_relaxed) || bench::allocationCountingThisThread ||
        (bench::allocationRoadThread && bench::allocationCountingRoad.load(std::memory_order_relaxed))) {
        bench::allocationCount.fetch_add(1, std::memory_order_relaxed);
        ++bench::threadAllocationCount;
        if (n >= 1024)
            bench::largeAllocationBytes.fetch_add(long(n), std::memory_order_relaxed);
        if (void (*hook)(size_t) = bench::allocationHook.load(std::memory_order_relaxed))
            hook(n);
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
