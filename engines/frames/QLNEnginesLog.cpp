#include "engines/frames/QLNEnginesLog.h"

#include <cstdio>

#include "core/log/QLNLogController.h"

namespace engines
{

namespace
{
LogSink& installedSink()
{
    static LogSink sink;
    return sink;
}
} // namespace

void logMessage(const QString& text, qint64 level, bool show)
{
    if (const LogSink& sink = installedSink())
        sink(text, level, show);
    else
        QLNLogController::sharedLogController().logMessage(text, level, show);
}

LogSink setLogSink(LogSink sink)
{
    LogSink previous = std::move(installedSink());
    installedSink() = std::move(sink);
    return previous;
}

void consoleLine(const QString& text)
{
    const QByteArray line = text.toLocal8Bit();
    std::fprintf(stderr, "%s\n", line.constData());
}

} // namespace engines
