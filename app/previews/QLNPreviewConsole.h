#pragma once
// The previews' lines for the system console (standard error, as the platform's NSLog), with a
// seam the tests replace to read them.
#include <QString>
#include <functional>

namespace app
{

using PreviewConsoleSink = std::function<void(const QString& line)>;

void previewConsole(const QString& line);
// Replaces the sink (empty: standard error) once no call of the previous one is under way, and
// answers the previous one.
PreviewConsoleSink setPreviewConsoleSink(PreviewConsoleSink sink);

} // namespace app
