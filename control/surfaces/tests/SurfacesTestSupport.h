#pragma once
// What the surfaces' tests share: waiting on the event loop for a condition.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <functional>

inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}
