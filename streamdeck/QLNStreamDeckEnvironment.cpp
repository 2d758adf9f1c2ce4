/*
 * Keeps settings in a map and calls notification handlers directly on the posting thread, so
 * postNotification() returns after the last handler has run. Nothing here locks, so calls from
 * several threads need outside ordering.
 */
#include "streamdeck/QLNStreamDeckEnvironment.h"

#include <cstdio>

QVariant QLNStreamDeckLocalEnvironment::settingValue(const QString& key) const
{
    return m_settings.value(key);
}

void QLNStreamDeckLocalEnvironment::setSettingValue(const QString& key, const QVariant& value)
{
    if (value.isValid())
        m_settings.insert(key, value);
    else
        m_settings.remove(key);
}

void QLNStreamDeckLocalEnvironment::postNotification(const QString& name, const void* object,
                                                     const QVariantMap& userInfo)
{
    // A copy: handlers may add or remove observers while the notification is delivered.
    std::vector<std::shared_ptr<Handler>> handlers;
    // Copying the shared pointer keeps a handler alive even if it removes its own observer while
    // running. An observer removed during delivery still gets this notification; one added then
    // does not.
    for (const auto& o : m_observers)
        if (o.name == name)
            handlers.push_back(o.handler);
    for (const auto& h : handlers)
        (*h)(object, userInfo);
}

QLNStreamDeckEnvironment::Token QLNStreamDeckLocalEnvironment::addObserver(const QString& name,
                                                                           Handler handler)
{
    // Counts up from 1 and is not reused, so 0 never names an observer.
    const Token token = m_next++;
    m_observers.push_back({token, name, std::make_shared<Handler>(std::move(handler))});
    return token;
}

void QLNStreamDeckLocalEnvironment::removeObserver(Token token)
{
    std::erase_if(m_observers, [token](const Observer& o) { return o.token == token; });
}

qint64 QLNStreamDeckLocalEnvironment::runAlert(const QString& title, const QString& message,
                                               const QStringList&)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(message));
    // Does not wait for an answer: the caller is told the first button was chosen.
    return 1000;
}
