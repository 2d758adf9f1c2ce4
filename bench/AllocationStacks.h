#pragma once
// --stacks for the benchmarks that count allocations (bench/AllocationCounter.h): each counted
// allocation's stack, with when it was made and on which thread, kept in storage
// made before counting starts (the hook runs inside operator new and must not allocate). After the
// run, the most frequent stacks of a chosen set of them go to stderr, as module+offset for
// addr2line with the symbol where the module exports one.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <functional>
#include <map>
#include <pthread.h>
#include <string>
#include <tuple>
#include <vector>

#include "bench/AllocationCounter.h"

namespace bench
{

constexpr int kAllocationStackDepth = 24;
constexpr size_t kMaximumAllocationStacks = size_t(1) << 15;

struct AllocationStack {
    void* frames[kAllocationStackDepth];
    int depth;
    double seconds;  // steady clock
    char thread[16]; // the thread's name (a pool worker takes its queue's)
};

inline AllocationStack* allocationStacks = nullptr;
inline std::atomic<size_t> allocationStackCount{0};

inline void keepAllocationStack(size_t)
{
    const size_t at = allocationStackCount.fetch_add(1, std::memory_order_relaxed);
    if (at >= kMaximumAllocationStacks)
        return;
    AllocationStack& s = allocationStacks[at];
    s.depth = backtrace(s.frames, kAllocationStackDepth);
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    if (pthread_getname_np(pthread_self(), s.thread, sizeof s.thread) != 0)
        s.thread[0] = '\0';
}

// Starts keeping the stacks of the counted allocations.
inline void startKeepingAllocationStacks()
{
    if (!allocationStacks)
        allocationStacks =
            static_cast<AllocationStack*>(std::calloc(kMaximumAllocationStacks, sizeof(AllocationStack)));
    void* warm[4];
    backtrace(warm, 4); // its first call loads the unwinder, which allocates
    allocationStackCount.store(0);
    allocationHook.store(&keepAllocationStack);
}

inline void stopKeepingAllocationStacks()
{
    allocationHook.store(nullptr);
}

// How many of the kept stacks `chosen` answers true for were made on each thread (by its name),
// most first, on one line of stderr under `title`.
inline void printAllocationThreads(const char* title,
                                   const std::function<bool(const AllocationStack&)>& chosen)
{
    const size_t n = std::min(allocationStackCount.load(), kMaximumAllocationStacks);
    std::map<std::string, long> tally;
    for (size_t i = 0; i < n; ++i)
        if (!chosen || chosen(allocationStacks[i]))
            ++tally[std::string(allocationStacks[i].thread, strnlen(allocationStacks[i].thread, 16))];
    std::vector<std::pair<long, std::string>> order;
    for (const auto& [name, times] : tally)
        order.emplace_back(times, name);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::fprintf(stderr, "%s:", title);
    for (const auto& [times, name] : order)
        std::fprintf(stderr, " %s %ld", name.empty() ? "?" : name.c_str(), times);
    std::fprintf(stderr, "\n");
}

// The `count` most frequent stacks among the kept ones `chosen` answers true for, under `title`.
inline void printAllocationStacks(int count, const char* title = "allocation stacks",
                                  const std::function<bool(const AllocationStack&)>& chosen = {})
{
    const size_t n = std::min(allocationStackCount.load(), kMaximumAllocationStacks);
    // Each stack's count and the thread of its first.
    std::map<std::vector<void*>, std::pair<long, const char*>> tally;
    size_t taken = 0;
    // The first two frames are the hook's and operator new's.
    for (size_t i = 0; i < n; ++i) {
        const AllocationStack& s = allocationStacks[i];
        if (chosen && !chosen(s))
            continue;
        ++taken;
        auto& [times, thread] =
            tally[std::vector<void*>(s.frames + std::min(2, s.depth), s.frames + s.depth)];
        if (times++ == 0)
            thread = s.thread;
    }
    std::vector<std::tuple<long, const std::vector<void*>*, const char*>> order;
    for (const auto& [stack, counted] : tally)
        order.emplace_back(counted.first, &stack, counted.second);
    std::sort(order.begin(), order.end(),
              [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
    std::fprintf(stderr, "%s: %zu of %zu kept (%zu counted)\n", title, taken, n, allocationStackCount.load());
    for (int k = 0; k < count && size_t(k) < order.size(); ++k) {
        const auto& [times, stack, thread] = order[size_t(k)];
        std::fprintf(stderr, "stack %d: %ld allocations (thread %.16s)\n", k + 1, times, thread);
        for (void* frame : *stack) {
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

} // namespace bench
