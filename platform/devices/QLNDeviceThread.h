#pragma once
// Ending the thread a device runs its frames on.
#include <condition_variable>
#include <mutex>
#include <thread>

// Marks the run stopped under `lock` (markStopped is called with it held), wakes the thread and
// joins it. Called from the thread itself (a stop from a frame callback), it detaches instead and
// the loop ends when the callback returns. False when no thread was running.
template <typename MarkStopped>
bool stopDeviceThread(std::mutex& lock, std::condition_variable& wake, std::thread& thread,
                      MarkStopped&& markStopped)
{
    std::thread joining;
    {
        std::lock_guard g(lock);
        if (!thread.joinable())
            return false;
        markStopped();
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            joining = std::move(thread);
    }
    wake.notify_all();
    if (joining.joinable())
        joining.join();
    return true;
}
