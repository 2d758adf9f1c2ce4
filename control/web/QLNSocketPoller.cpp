#include "control/web/QLNSocketPoller.h"

#include <QByteArray>

#include <cerrno>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

std::shared_ptr<QLNSocketPoller> QLNSocketPoller::create(const QString& threadName)
{
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0)
        return nullptr;
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        ::close(ep);
        return nullptr;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, wake, &ev);
    std::shared_ptr<QLNSocketPoller> p(new QLNSocketPoller(ep, wake));
    const QByteArray name = threadName.toUtf8().right(15);
    p->m_thread = std::thread([self = p, name]() mutable {
        ::pthread_setname_np(::pthread_self(), name.constData());
        self->run();
        self.reset(); // the poller may end here, on its own thread
    });
    return p;
}

QLNSocketPoller::QLNSocketPoller(int epollFd, int wakeFd) : m_epoll(epollFd), m_wake(wakeFd) {}

void QLNSocketPoller::shutdown()
{
    m_stop = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
}

QLNSocketPoller::~QLNSocketPoller()
{
    // Only once the thread let go of it (or on the thread itself, after its loop).
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach(); // the last owner went inside a client's callback
        else
            m_thread.join();
    }
    ::close(m_wake);
    ::close(m_epoll);
}

uint64_t QLNSocketPoller::add(int fd, const std::weak_ptr<Client>& client, uint32_t events,
                              uint64_t* tokenOut)
{
    auto entry = std::make_shared<Entry>();
    entry->client = client;
    uint64_t token;
    {
        std::lock_guard lock(m_mutex);
        token = m_nextToken++;
        m_entries.emplace(token, entry);
        // Written under the lock the poller thread takes before handing out an event.
        if (tokenOut)
            *tokenOut = token;
    }
    epoll_event ev{};
    ev.events = events | EPOLLONESHOT;
    ev.data.u64 = token;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
        std::lock_guard lock(m_mutex);
        m_entries.erase(token);
        if (tokenOut)
            *tokenOut = 0;
        return 0;
    }
    return token;
}

bool QLNSocketPoller::rearm(uint64_t token, int fd, uint32_t events)
{
    epoll_event ev{};
    ev.events = events | EPOLLONESHOT;
    ev.data.u64 = token;
    return ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev) == 0;
}

void QLNSocketPoller::remove(uint64_t token, int fd)
{
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(token);
    if (it == m_entries.end())
        return;
    if (it->second->deadline.exchange(0) != 0)
        --m_deadlineCount;
    m_entries.erase(it);
}

void QLNSocketPoller::setDeadline(uint64_t token, Clock::time_point deadline)
{
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(token);
    if (it == m_entries.end())
        return;
    const int64_t ticks = deadline == Clock::time_point() ? 0 : deadline.time_since_epoch().count();
    const int64_t old = it->second->deadline.exchange(ticks);
    if ((old == 0) != (ticks == 0)) {
        // The first deadline while the thread sleeps without a timeout: wake it, so that it
        // starts checking.
        if (ticks && m_deadlineCount.fetch_add(1) == 0 && std::this_thread::get_id() != m_thread.get_id()) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
        } else if (!ticks) {
            --m_deadlineCount;
        }
    }
}

size_t QLNSocketPoller::count() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

void QLNSocketPoller::checkDeadlines(Clock::time_point now)
{
    std::vector<std::shared_ptr<Client>> due;
    {
        std::lock_guard lock(m_mutex);
        const int64_t n = now.time_since_epoch().count();
        for (auto& [token, entry] : m_entries) {
            const int64_t d = entry->deadline.load();
            if (d != 0 && d <= n) {
                entry->deadline = 0;
                --m_deadlineCount;
                if (auto c = entry->client.lock())
                    due.push_back(std::move(c));
            }
        }
    }
    for (const auto& c : due)
        c->pollerDeadline();
}

void QLNSocketPoller::run()
{
    constexpr int kMaxEvents = 128;
    constexpr auto kDeadlineStep = std::chrono::milliseconds(50);
    epoll_event events[kMaxEvents];
    auto lastCheck = Clock::now();
    while (!m_stop) {
        const int timeout = m_deadlineCount.load() > 0 ? int(kDeadlineStep.count()) : -1;
        const int n = ::epoll_wait(m_epoll, events, kMaxEvents, timeout);
        if (n < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n; ++i) {
            const uint64_t token = events[i].data.u64;
            if (token == 0) {
                uint64_t v;
                [[maybe_unused]] const ssize_t r = ::read(m_wake, &v, sizeof v);
                continue;
            }
            std::shared_ptr<Client> client;
            {
                std::lock_guard lock(m_mutex);
                auto it = m_entries.find(token);
                if (it != m_entries.end())
                    client = it->second->client.lock();
            }
            if (client)
                client->pollerEvent(events[i].events);
        }
        if (m_deadlineCount.load() > 0) {
            const auto now = Clock::now();
            if (now - lastCheck >= kDeadlineStep) {
                lastCheck = now;
                checkDeadlines(now);
            }
        }
    }
}
