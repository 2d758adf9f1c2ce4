#pragma once
// Counts the program's heap allocations through operator new while counting is on. Include it in
// one source of a benchmark only: it replaces the global operator new and delete.
#include <atomic>
#include <cstdlib>
#include <new>

namespace bench
{
inline std::atomic<bool> allocationCounting{false};
inline std::atomic<long> allocationCount{0};
} // namespace bench

void* operator new(size_t n)
{
    if (bench::allocationCounting.load(std::memory_order_relaxed))
        bench::allocationCount.fetch_add(1, std::memory_order_relaxed);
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
