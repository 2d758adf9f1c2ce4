#include "platform/foundation/NotificationCenter.h"

#include <algorithm>

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter* c = new NotificationCenter; // process-wide, until exit
    return *c;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, const void* object,
                                                          Handler handler)
{
    std::lock_guard lk(m_mutex);
    Token t = m_next++;
    m_entries.push_back({t, name, object, std::make_shared<Observer>(std::move(handler))});
    return t;
}

void NotificationCenter::removeObserver(Token token)
{
    std::unique_lock lk(m_mutex);
    const auto it =
        std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.token == token; });
    if (it == m_entries.end())
        return;
    const std::shared_ptr<Observer> o = it->observer;
    m_entries.erase(it);
    o->removed = true;
    // Posters on other threads may be inside the handler now; the caller is about to free what
    // it captured. A delivery on this thread is one the caller is inside of.
    const std::thread::id self = std::this_thread::get_id();
    m_deliveryEnded.wait(lk, [&] {
        return std::all_of(o->delivering.begin(), o->delivering.end(),
                           [&](std::thread::id t) { return t == self; });
    });
}

void NotificationCenter::post(const QString& name, const void* object, const QVariantMap& userInfo)
{
    // Handlers run outside the lock so that they may add or remove observers or post again.
    std::vector<std::shared_ptr<Observer>> targets;
    {
        std::lock_guard lk(m_mutex);
        for (const Entry& e : m_entries)
            if ((e.name.isEmpty() || e.name == name) && (!e.object || e.object == object))
                targets.push_back(e.observer);
    }
    const Notification n{name, object, userInfo};
    for (const auto& o : targets)
        deliver(o, n);
}

void NotificationCenter::deliver(const std::shared_ptr<Observer>& o, const Notification& n)
{
    const std::thread::id self = std::this_thread::get_id();
    {
        std::lock_guard lk(m_mutex);
        if (o->removed) // removed by an earlier handler of this post, or by another thread
            return;
        o->delivering.push_back(self);
    }
    struct Ended {
        NotificationCenter& c;
        Observer& o;
        std::thread::id self;
        ~Ended()
        {
            bool removerMayWait;
            {
                std::lock_guard lk(c.m_mutex);
                o.delivering.erase(std::find(o.delivering.begin(), o.delivering.end(), self));
                removerMayWait = o.removed;
            }
            if (removerMayWait)
                c.m_deliveryEnded.notify_all();
        }
    } ended{*this, *o, self};
    o->handler(n);
}
