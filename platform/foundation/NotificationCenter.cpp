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
    m_entries.push_back({t, name, object, std::make_shared<Handler>(std::move(handler))});
    return t;
}

void NotificationCenter::removeObserver(Token token)
{
    std::lock_guard lk(m_mutex);
    m_entries.erase(
        std::remove_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.token == token; }),
        m_entries.end());
}

void NotificationCenter::post(const QString& name, const void* object, const QVariantMap& userInfo)
{
    // Handlers run outside the lock so that they may add or remove observers or post again.
    std::vector<std::pair<Token, std::shared_ptr<Handler>>> targets;
    {
        std::lock_guard lk(m_mutex);
        for (const Entry& e : m_entries)
            if ((e.name.isEmpty() || e.name == name) && (!e.object || e.object == object))
                targets.emplace_back(e.token, e.handler);
    }
    const Notification n{name, object, userInfo};
    for (auto& [token, h] : targets) {
        bool stillObserving;
        {
            std::lock_guard lk(m_mutex);
            stillObserving = std::any_of(m_entries.begin(), m_entries.end(),
                                         [&](const Entry& e) { return e.token == token; });
        }
        if (stillObserving)
            (*h)(n);
    }
}
