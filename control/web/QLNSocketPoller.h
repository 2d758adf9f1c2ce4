#pragma once
// One epoll thread that watches non-blocking sockets for their owners: the listening sockets of a
// web server and its connections. It only tells: each readiness and each passed deadline is handed
// to the socket's client on the poller thread, which hops to its own queue for any real work.
// A socket is armed once (EPOLLONESHOT) and re-armed by its client when it wants more, so a
// client never gets two events at once.
//
// Deadlines are checked about every 50 ms while any is set; a client is told once per deadline.
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

class QLNSocketPoller : public std::enable_shared_from_this<QLNSocketPoller>
{
public:
    using Clock = std::chrono::steady_clock;

    class Client
    {
    public:
        virtual ~Client() = default;
        // On the poller thread: the socket is ready for what it was armed for (EPOLLIN, EPOLLOUT,
        // EPOLLHUP, EPOLLERR bits).
        virtual void pollerEvent(uint32_t events) = 0;
        // On the poller thread: the deadline set with setDeadline has passed.
        virtual void pollerDeadline() = 0;
    };

    // The thread holds the poller until shutdown(), so a client's callback never outlives it.
    static std::shared_ptr<QLNSocketPoller> create(const QString& threadName);
    ~QLNSocketPoller();
    // Ends the thread (from any thread, its own included); no callback starts after it.
    void shutdown();
    QLNSocketPoller(const QLNSocketPoller&) = delete;
    QLNSocketPoller& operator=(const QLNSocketPoller&) = delete;

    // Watches fd for events (EPOLLIN/EPOLLOUT); the client is held weakly. 0 when epoll refuses.
    // tokenOut, when given, is written before the first event can be handed out, and what the
    // caller wrote before the call is seen by the client's callbacks.
    uint64_t add(int fd, const std::weak_ptr<Client>& client, uint32_t events, uint64_t* tokenOut = nullptr);
    // Arms the socket again for events.
    bool rearm(uint64_t token, int fd, uint32_t events);
    // Stops watching (before the owner closes fd); no event or deadline is handed out after it
    // returns, except one already being handed out on the poller thread.
    void remove(uint64_t token, int fd);
    // When the client is told its deadline has passed; Clock::time_point() for none.
    void setDeadline(uint64_t token, Clock::time_point deadline);

    size_t count() const;

private:
    explicit QLNSocketPoller(int epollFd, int wakeFd);
    void run();
    void checkDeadlines(Clock::time_point now);

    struct Entry {
        std::weak_ptr<Client> client;
        std::atomic<int64_t> deadline{0}; // Clock ticks since its epoch; 0 none
    };

    const int m_epoll;
    const int m_wake;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_deadlineCount{0};
    mutable std::mutex m_mutex; // guards m_entries
    std::unordered_map<uint64_t, std::shared_ptr<Entry>> m_entries;
    uint64_t m_nextToken = 1;
    std::thread m_thread;
};
