/*
 * Sends each line to the installed sink, or to the engines' console when none is set; a
 * reader-writer lock lets callers overlap but keeps the sink in place while a call runs.
 */
#include "app/previews/QLNPreviewConsole.h"

#include <mutex>
#include <shared_mutex>

#include "engines/frames/QLNEnginesLog.h"

namespace app
{
namespace
{
std::shared_mutex& previewConsoleLock()
{
    static std::shared_mutex lock;
    return lock;
}
PreviewConsoleSink& previewConsoleSink()
{
    static PreviewConsoleSink sink;
    return sink;
}
} // namespace

void previewConsole(const QString& line)
{
    std::shared_lock lk(previewConsoleLock());
    if (previewConsoleSink())
        previewConsoleSink()(line);
    else
        engines::consoleLine(line);
}

PreviewConsoleSink setPreviewConsoleSink(PreviewConsoleSink sink)
{
    // Exclusive, so a sink must not replace itself from inside its own call: it would wait for
    // itself.
    std::unique_lock lk(previewConsoleLock());
    return std::exchange(previewConsoleSink(), std::move(sink));
}

} // namespace app
