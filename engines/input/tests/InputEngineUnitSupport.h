#pragma once
// What the input engine's unit tests share: a device that never captures (the tests hand its
// frames to the engine) and the engines' log lines as "<level> <text>".
#include <QString>
#include <QStringList>
#include <mutex>

#include "engines/frames/QLNEnginesLog.h"
#include "platform/devices/QLNVideoInput.h"

namespace inputunit
{

class StillInput : public QLNVideoInput
{
public:
    explicit StillInput(const char* uniqueID)
        : QLNVideoInput(QStringLiteral("Still"), QString::fromLatin1(uniqueID), QLNDeviceTypeTestSignal)
    {
    }
    bool startCapture(Error*) override { return true; }
    void stopCaptureWithReason(const QString&) override {}
};

class Lines
{
public:
    Lines()
    {
        m_previous = engines::setLogSink([this](const QString& text, qint64 level, bool) {
            std::lock_guard g(m_lock);
            m_lines << QStringLiteral("%1 %2").arg(level).arg(text);
        });
    }
    ~Lines() { engines::setLogSink(m_previous); }
    int count(const QString& text) const
    {
        std::lock_guard g(m_lock);
        int n = 0;
        for (const QString& l : m_lines)
            n += l.contains(text);
        return n;
    }
    QString all() const
    {
        std::lock_guard g(m_lock);
        return m_lines.join(QLatin1Char('\n'));
    }

private:
    mutable std::mutex m_lock;
    QStringList m_lines;
    engines::LogSink m_previous;
};

} // namespace inputunit
