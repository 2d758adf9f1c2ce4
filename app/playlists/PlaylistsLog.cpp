/*
 * Sends each line to the installed sink, or to the shared log controller while none is set; an
 * empty sink restores that.
 */
#include "app/playlists/PlaylistsLog.h"

#include "core/log/QLNLogController.h"

namespace app::playlists
{

namespace
{
LogSink& sink()
{
    static LogSink s;
    return s;
}
} // namespace

void setLogSink(LogSink s)
{
    sink() = std::move(s);
}

void log(const QString& text, qint64 level)
{
    if (sink())
        sink()(text, level);
    else
        QLNLogController::sharedLogController().logMessage(text, level, false);
}

} // namespace app::playlists
