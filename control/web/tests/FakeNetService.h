#pragma once
// The Bonjour layer's double: records what the server registers, and can play a name clash.
#include "control/web/QLNNetService.h"

#include <QList>
#include <memory>
#include <mutex>

namespace webtest
{

class FakeNetService : public QLNNetService
{
public:
    using QLNNetService::QLNNetService;
    void publish() override
    {
        std::lock_guard lock(m_stateMutex);
        m_published = true;
        ++m_publishCount;
    }
    void stop() override
    {
        std::lock_guard lock(m_stateMutex);
        m_published = false;
    }
    bool isPublished() const override
    {
        std::lock_guard lock(m_stateMutex);
        return m_published;
    }
    int publishCount() const
    {
        std::lock_guard lock(m_stateMutex);
        return m_publishCount;
    }
    // As the network does when another host has the name.
    void clash(const QString& alternative) { renamed(alternative); }

private:
    mutable std::mutex m_stateMutex;
    bool m_published = false;
    int m_publishCount = 0;
};

// Installs the double for the scope and keeps every record it made.
class FakeNetServices
{
public:
    FakeNetServices()
    {
        QLNNetService::setFactory(
            [this](const QString& domain, const QString& type, const QString& name, int port) {
                auto s = std::make_shared<FakeNetService>(domain, type, name, port);
                std::lock_guard lock(m_mutex);
                m_made.append(s);
                return s;
            });
    }
    ~FakeNetServices() { QLNNetService::setFactory({}); }
    QList<std::shared_ptr<FakeNetService>> made() const
    {
        std::lock_guard lock(m_mutex);
        return m_made;
    }

private:
    mutable std::mutex m_mutex;
    QList<std::shared_ptr<FakeNetService>> m_made;
};

} // namespace webtest
