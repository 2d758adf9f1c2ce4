#pragma once
// The one route by which the audio building blocks write to the technical log, so that tests
// can watch the lines these low-level classes emit without a log folder.
#include <QString>
#include <functional>

namespace audiolog
{

using Sink = std::function<void(const QString& text, qint64 level, bool show)>;

// Writes the line to the technical log, or to the sink set below.
void write(const QString& text, qint64 level, bool show);
// Replaces the technical log; an empty sink restores it. Safe to call from any thread.
void setSink(Sink sink);

} // namespace audiolog
