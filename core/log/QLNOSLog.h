#pragma once
// A named log of one subsystem and category, for signpost intervals around work worth timing.
// Intervals cost nothing unless the build defines VANTREL_SIGNPOSTS; then each end writes one
// level-3 line with the interval's length to the technical log.
#include <QString>
#include <chrono>

#ifdef VANTREL_SIGNPOSTS
#include "core/log/QLNLogController.h"
#endif

class QLNOSLog
{
public:
    QLNOSLog(QString subsystem, QString category)
        : m_subsystem(std::move(subsystem)), m_category(std::move(category))
    {
    }
    const QString& subsystem() const { return m_subsystem; }
    const QString& category() const { return m_category; }

    // One interval: begun where it is made, ended (with a result text) by end().
    class Interval
    {
    public:
        Interval(const QLNOSLog& log, const QString& name, const QString& text)
#ifdef VANTREL_SIGNPOSTS
            : m_log(log), m_name(name), m_text(text), m_start(std::chrono::steady_clock::now())
#endif
        {
            (void)log;
            (void)name;
            (void)text;
        }
        void end(const QString& result)
        {
#ifdef VANTREL_SIGNPOSTS
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - m_start;
            QLNLogController::sharedLogController().logMessage(
                QStringLiteral("%1/%2: %3 \"%4\": %5 (%6 s)")
                    .arg(m_log.subsystem(), m_log.category(), m_name, m_text, result)
                    .arg(elapsed.count(), 0, 'f', 3),
                3, false);
#else
            (void)result;
#endif
        }

    private:
#ifdef VANTREL_SIGNPOSTS
        const QLNOSLog& m_log;
        QString m_name;
        QString m_text;
        std::chrono::steady_clock::time_point m_start;
#endif
    };

private:
    QString m_subsystem;
    QString m_category;
};
