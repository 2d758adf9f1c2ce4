#include "engines/frames/QLNEnginesLog.h"

#include <cstdio>
#include <shared_mutex>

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
// Lines come from every engine thread; a sink is replaced only once no call of it is under way.
std::shared_mutex& sinkLock()
{
    static std::shared_mutex lock;
    return lock;
}
} // namespace

void logMessage(const QString& text, qint64 level, bool show)
{
    {
        std::shared_lock g(sinkLock());
        if (const LogSink& sink = installedSink()) {
            sink(text, level, show);
            return;
        }
    }
    QLNLogController::sharedLogController().logMessage(text, level, show);
}

LogSink setLogSink(LogSink sink)
{
    std::unique_lock g(sinkLock());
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
