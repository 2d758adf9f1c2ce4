#pragma once
// What the input engines need of the application without linking it: the folder that receives
// backups of frame index files before they are rewritten, and the build version written into
// their names. The application sets both at start; until then the defaults hold
// (GenericDataLocation/Vantrel/Temp and the build's version).
#include <QString>

namespace engines
{

class QLNInputEngineEnvironment
{
public:
    static QString backupFolderPath();
    // Empty restores the default.
    static void setBackupFolderPath(const QString& path);
    static QString applicationBundleBuildVersion();
    static void setApplicationBundleBuildVersion(const QString& version);
};

} // namespace engines
