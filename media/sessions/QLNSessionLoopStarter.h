#pragma once
// Starts the decompression sessions' reading and decoding loops for threads that must not wait:
// the render thread wakes a loop every frame, and posting to a serial queue takes the queue's
// lock and the worker pool's, which the loops' own threads hold as they finish a block. A request
// is one push onto a list without locks and a semaphore release; one thread, shared by every
// session, posts the loop blocks.
#include <atomic>
#include <memory>
#include <mutex>
#include <semaphore>
#include <vector>

class QLNDecompressionSession;

class QLNSessionLoopStarter
{
public:
    static QLNSessionLoopStarter& shared();

    // Never waits. The session is on the list at most once (its own flag says so) and stays alive
    // at least until forget().
    void request(QLNDecompressionSession* session);
    // From the session's destructor, first: takes it off the list and waits while the starter's
    // thread is handling it.
    void forget(QLNDecompressionSession* session);

private:
    QLNSessionLoopStarter();
    void run();
    // Moves the pushed sessions, oldest first, to m_batch; under m_lock.
    void takePushedLocked();

    std::atomic<QLNDecompressionSession*> m_pushed{nullptr}; // newest first, linked by the sessions
    std::counting_semaphore<> m_signal{0};
    std::mutex m_lock; // m_batch, and the thread while it handles a batch
    std::vector<QLNDecompressionSession*> m_batch;
    std::vector<std::shared_ptr<QLNDecompressionSession>> m_holds; // the thread's, let go unlocked
};
