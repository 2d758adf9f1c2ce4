#pragma once
#include <QString>

// The canonical path of `relative` (a file or folder) among the application's resources, empty
// when absent. Looked for in $VANTREL_RESOURCES_DIR, the installed share/vantrel beside the
// program, resources/ beside it, then the source tree's resources/.
QString pathForResource(const QString& relative);
