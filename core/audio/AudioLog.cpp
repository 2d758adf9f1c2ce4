#include "core/audio/AudioLog.h"

#include "core/log/QLNLogController.h"

#include <memory>
#include <mutex>

namespace audiolog
{
namespace
{
std::mutex& sinkMutex()
{
    static std::mutex m;
    return m;
}
std::shared_ptr<const Sink>& currentSink()
{
    static std::shared_ptr<const Sink> s;
    return s;
}
} // namespace

void write(const QString& text, qint64 level, bool show)
{
    std::shared_ptr<const Sink> sink;
    {
        std::lock_guard lk(sinkMutex());
        sink = currentSink();
    }
    // Called outside the lock so a sink may log again or replace itself.
    if (sink)
        (*sink)(text, level, show);
    else
        QLNLogController::sharedLogController().logMessage(text, level, show);
}

void setSink(Sink sink)
{
    std::lock_guard lk(sinkMutex());
    currentSink() = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
}

} // namespace audiolog
