// Posts of small blocks on warm queues, as the per-frame paths make them (a block capturing a
// shared pointer and an address: too large and not trivial enough for std::function's own room):
//   figure <kind>_post_allocations <n> allocations  C++ heap allocations of one post, on the
//                                                   posting thread (target 0)
//   figure <kind>_post_ns_p99 <ns> ns               the post call, 99th percentile
// for kind = pool (a serial queue on the shared pool), dedicated (a serial queue with its own
// thread) and global (the default-priority concurrent queue). Each round posts a burst, then waits
// for it to run, so the queue holds as many blocks in every round as in the warm-up.
//   figure <kind>_new_queue_round_trip_us <us> us   median of: make a serial queue, post one
//                                                   block, wait for it, release the queue (what
//                                                   a reader's information load pays); _p90 too
#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/AllocationCounter.h"
#include "bench/BenchOptions.h"
#include "platform/foundation/Dispatch.h"

namespace
{

struct Result {
    double allocationsPerPost = 0;
    double p99 = 0;
};

Result measure(const dispatch::QueuePtr& queue, int rounds, int burst)
{
    auto token = std::make_shared<int>(0);
    std::atomic<long> ran{0};
    std::vector<double> ns;
    ns.reserve(size_t(rounds) * size_t(burst));
    long allocations = 0, posts = 0;
    for (int round = -2; round < rounds; ++round) { // two rounds of warm-up
        const bool counted = round >= 0;
        for (int i = 0; i < burst; ++i) {
            if (counted) {
                bench::allocationCount.store(0);
                bench::allocationCountingThisThread = true;
            }
            const auto t0 = std::chrono::steady_clock::now();
            queue->async([token, &ran] { ran.fetch_add(*token + 1, std::memory_order_relaxed); });
            const auto t1 = std::chrono::steady_clock::now();
            if (counted) {
                bench::allocationCountingThisThread = false;
                allocations += bench::allocationCount.load();
                ++posts;
                ns.push_back(double(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()));
            }
        }
        dispatch::Group drained; // outside the counted posts: the wait is not the post's
        drained.enter();
        queue->async([&drained] { drained.leave(); });
        drained.wait();
    }
    std::sort(ns.begin(), ns.end());
    Result r;
    r.allocationsPerPost = posts ? double(allocations) / double(posts) : 0;
    r.p99 = ns.empty() ? 0 : ns[std::min(ns.size() - 1, size_t(double(ns.size()) * 0.99))];
    return r;
}

// Microseconds of each round trip through a new queue, sorted.
std::vector<double> newQueueRoundTrips(dispatch::Threading threading, int count)
{
    std::vector<double> us;
    us.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        {
            dispatch::QueuePtr queue =
                dispatch::createSerial(QStringLiteral("com.quillonmedia.bench.new"), threading);
            dispatch::Semaphore done;
            queue->async([&done] { done.signal(); });
            done.wait();
        }
        us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    return us;
}

} // namespace

int main(int argc, char** argv)
{
    std::string rounds = "200", burst = "64";
    if (const int status = bench::parseOptions(
            argc, argv, "Posts small blocks on warm serial and global queues: allocations and time per post.",
            {{"--rounds", "N", "bursts measured per queue", &rounds},
             {"--burst", "N", "blocks posted per burst before waiting for them", &burst}});
        status >= 0)
        return status;
    QCoreApplication app(argc, argv);
    const int nRounds = std::max(1, std::stoi(rounds)), nBurst = std::max(1, std::stoi(burst));
    const struct {
        const char* name;
        dispatch::QueuePtr queue;
    } kinds[] = {
        {"pool", dispatch::createSerial(QStringLiteral("com.quillonmedia.bench.pool"))},
        {"dedicated", dispatch::createSerial(QStringLiteral("com.quillonmedia.bench.dedicated"),
                                             dispatch::Threading::Dedicated)},
        {"global", dispatch::global()},
    };
    for (const auto& k : kinds) {
        const Result r = measure(k.queue, nRounds, nBurst);
        std::printf("figure %s_post_allocations %.3f allocations\n", k.name, r.allocationsPerPost);
        std::printf("figure %s_post_ns_p99 %.0f ns\n", k.name, r.p99);
    }
    for (const auto& [name, threading] : {std::pair{"pool", dispatch::Threading::Pool},
                                          std::pair{"dedicated", dispatch::Threading::Dedicated}}) {
        const std::vector<double> us = newQueueRoundTrips(threading, std::max(100, nRounds * 5));
        std::printf("figure %s_new_queue_round_trip_us %.1f us\n", name, us[us.size() / 2]);
        std::printf("figure %s_new_queue_round_trip_us_p90 %.1f us\n", name, us[us.size() * 9 / 10]);
    }
    return 0;
}
