#pragma once
// Where the playlist pane's lines go: the technical log, or a sink a test installs.
#include <QString>
#include <functional>

namespace app::playlists
{

using LogSink = std::function<void(const QString& text, qint64 level)>;
void setLogSink(LogSink sink);
void log(const QString& text, qint64 level);

} // namespace app::playlists
