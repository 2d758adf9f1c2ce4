#pragma once
// --stacks for the benchmarks that count allocations (AllocationCounter.h): each counted
// allocation's stack, kept in storage made before counting starts, and the most frequent ones
// printed as module+offset (for addr2line) with the symbol when known.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <map>
#include <vector>

#include "bench/AllocationCounter.h"

namespace bench::stacks
{

constexpr int kStackDepth = 24;
constexpr size_t kMaximumStacks = size_t(1) << 15;
struct Stack {
    void* frames[kStackDepth];
    int depth;
};
inline Stack* g_stacks = nullptr;
inline std::atomic<size_t> g_stackCount{0};

inline void keepStack(size_t)
{
    const size_t at = g_stackCount.fetch_add(1, std::memory_order_relaxed);
    if (at < kMaximumStacks)
        g_stacks[at].depth = backtrace(g_stacks[at].frames, kStackDepth);
}

// Makes the storage and starts keeping the stacks of counted allocations.
inline void start()
{
    g_stacks = static_cast<Stack*>(std::calloc(kMaximumStacks, sizeof(Stack)));
    void* warm[4];
    backtrace(warm, 4); // its first call loads the unwinder, which allocates
    allocationHook.store(&keepStack);
}

// Stops keeping stacks and prints the `count` most frequent.
inline void stopAndPrint(int count)
{
    allocationHook.store(nullptr);
    const size_t n = std::min(g_stackCount.load(), kMaximumStacks);
    std::map<std::vector<void*>, long> tally;
    // The first two frames are the hook's and operator new's.
    for (size_t i = 0; i < n; ++i)
        ++tally[std::vector<void*>(g_stacks[i].frames + std::min(2, g_stacks[i].depth),
                                   g_stacks[i].frames + g_stacks[i].depth)];
    std::vector<std::pair<long, const std::vector<void*>*>> order;
    for (const auto& [stack, times] : tally)
        order.emplace_back(times, &stack);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::fprintf(stderr, "allocation stacks: %zu kept of %zu\n", n, g_stackCount.load());
    for (int k = 0; k < count && size_t(k) < order.size(); ++k) {
        std::fprintf(stderr, "stack %d: %ld allocations\n", k + 1, order[size_t(k)].first);
        for (void* frame : *order[size_t(k)].second) {
            Dl_info info{};
            if (!dladdr(frame, &info) || !info.dli_fname) {
                std::fprintf(stderr, "  %p\n", frame);
                continue;
            }
            int status = -1;
            char* name =
                info.dli_sname ? abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status) : nullptr;
            const char* slash = std::strrchr(info.dli_fname, '/');
            std::fprintf(stderr, "  %s+0x%zx %s\n", slash ? slash + 1 : info.dli_fname,
                         size_t(static_cast<char*>(frame) - static_cast<char*>(info.dli_fbase)),
                         name ? name : (info.dli_sname ? info.dli_sname : ""));
            std::free(name);
        }
    }
}

} // namespace bench::stacks
