/*
 * Builds the default folder path for the technical log, registers it in the user defaults and then
 * creates the folder. Registration comes before creation, so the defaults hold a path whichever
 * way the creation ends.
 */
#include "core/log/QLNRegisterTechnicalLogFolderDefault.h"

#include "core/log/QLNAlertUtilities.h"
#include "core/log/QLNLogController.h"
#include "platform/foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString QLNDefaultTechnicalLogFolderPath()
{
    // XDG base directories must be absolute; a relative value is ignored.
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // An unset variable also reads as empty, so unset, empty and relative values such as
    // "relative/state" share this fallback.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return QDir::cleanPath(base + QStringLiteral("/Quillon/") + QCoreApplication::applicationName());
}

bool QLNRegisterTechnicalLogFolderDefault(UserDefaults& defaults, Error* error)
{
    const QString folder = QLNDefaultTechnicalLogFolderPath();
    defaults.registerDefaults({{technicalLogFolderPath, folder}});
    // mkpath makes the missing parents too, so a home without .local/state works.
    if (QFileInfo(folder).isDir() || QDir().mkpath(folder))
        return true;
    setError(error, QLNAlertUtilities::errorWithCode(
                        1, QStringLiteral("The technical log folder could not be created."),
                        QStringLiteral("Failed to create the folder '%1'.").arg(folder)));
    return false;
}
