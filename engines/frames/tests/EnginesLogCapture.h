#pragma once
// Captures the engines' log lines for the length of a test (from any thread).
#include <QString>
#include <mutex>
#include <vector>

#include "engines/frames/QLNEnginesLog.h"

class LogCapture
{
public:
    LogCapture()
    {
        m_previous = engines::setLogSink([this](const QString& text, qint64 level, bool show) {
            std::lock_guard lock(m_lock);
            lines.push_back({text, level, show});
        });
    }
    ~LogCapture() { engines::setLogSink(std::move(m_previous)); }
    struct Line {
        QString text;
        qint64 level;
        bool show;
    };
    // Read once the threads that log have finished.
    std::vector<Line> lines;
    bool contains(const QString& part) const
    {
        std::lock_guard lock(m_lock);
        for (const Line& l : lines)
            if (l.text.contains(part))
                return true;
        return false;
    }

private:
    mutable std::mutex m_lock;
    engines::LogSink m_previous;
};
