#pragma once
// Collects the lines the audio classes send to the technical log during one test.
#include "core/audio/AudioLog.h"

#include <QStringList>
#include <mutex>

class LogCapture
{
public:
    LogCapture()
    {
        audiolog::setSink([this](const QString& text, qint64 level, bool show) {
            std::lock_guard lk(m_mutex);
            m_lines << text;
            m_levels << level;
            m_shown << show;
        });
    }
    ~LogCapture() { audiolog::setSink({}); }

    QStringList lines() const
    {
        std::lock_guard lk(m_mutex);
        return m_lines;
    }
    QList<qint64> levels() const
    {
        std::lock_guard lk(m_mutex);
        return m_levels;
    }
    QList<bool> shown() const
    {
        std::lock_guard lk(m_mutex);
        return m_shown;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
    QList<qint64> m_levels;
    QList<bool> m_shown;
};
