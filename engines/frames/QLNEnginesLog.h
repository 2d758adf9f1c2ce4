#pragma once
// The technical log as the engines write to it, with a seam that tests and benchmarks replace
// (the log's level-0 lines raise user notifications, which a test must not).
#include <QString>
#include <functional>

namespace engines
{

using LogSink = std::function<void(const QString& text, qint64 level, bool show)>;

// Writes through the installed sink, else the shared technical log.
void logMessage(const QString& text, qint64 level, bool show);
// Replaces the sink (empty: the shared technical log) once no call of the previous one is under
// way, and answers it: what it captured may go as soon as this returns. A sink must not log
// through logMessage itself.
LogSink setLogSink(LogSink sink);
// A line for the system console (standard error), as the platform's NSLog.
void consoleLine(const QString& text);

} // namespace engines
