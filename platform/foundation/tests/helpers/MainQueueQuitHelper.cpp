// Destroys its application object with blocks still on the main queue, one of them a sync that
// another thread waits on. Prints "released" and exits 0 when that thread came back, no queued
// block ran, what they held was released and later posts were dropped at once; exits 1 otherwise.
#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "platform/foundation/Dispatch.h"

using namespace std::chrono_literals;

namespace
{

bool waitFor(const std::atomic<bool>& flag, std::chrono::milliseconds patience)
{
    const auto end = std::chrono::steady_clock::now() + patience;
    while (!flag.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    return flag.load();
}

int fail(const char* what)
{
    std::printf("%s\n", what);
    std::fflush(stdout);
    std::_Exit(1); // a waiter may still be stuck: do not join it
}

} // namespace

int main(int argc, char** argv)
{
    std::atomic<bool> ran{false}, returned{false};
    auto held = std::make_shared<int>(0);
    std::thread waiter;
    {
        QCoreApplication app(argc, argv);
        dispatch::main()->async([&ran, held] { ran = true; });
        waiter = std::thread([&] {
            dispatch::main()->sync([&] { ran = true; });
            returned = true;
        });
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (dispatch::main()->pendingCount() < 2 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        if (dispatch::main()->pendingCount() != 2)
            return fail("the sync's block was never queued");
    } // the application goes without running its events
    if (!waitFor(returned, 10s))
        return fail("the thread waiting in sync never came back");
    waiter.join();
    if (ran.load())
        return fail("a queued block ran after the application went");
    if (held.use_count() != 1)
        return fail("a dropped block still holds its captures");

    // Without an application object: dropped at once, and sync comes back without running.
    bool late = false;
    std::thread([&] { dispatch::main()->sync([&] { late = true; }); }).join();
    dispatch::main()->async([&] { late = true; });
    if (late || dispatch::main()->pendingCount() != 0)
        return fail("a block ran or stayed queued without an application object");
    std::printf("released\n");
    return 0;
}
