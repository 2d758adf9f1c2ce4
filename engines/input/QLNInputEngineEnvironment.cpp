/*
 * Keeps two application-wide strings behind one mutex, each with a default that applies while it
 * is empty.
 */
#include "engines/input/QLNInputEngineEnvironment.h"

#include <QStandardPaths>
#include <mutex>

#ifndef VANTREL_BUILD_VERSION
#define VANTREL_BUILD_VERSION "0.1"
#endif

namespace engines
{

namespace
{

std::mutex& environmentLock()
{
    // Function-local statics are built at first use, so the accessors also work while other static
    // objects are still being constructed.
    static std::mutex lock;
    return lock;
}
QString& backupFolder()
{
    static QString path;
    return path;
}
QString& buildVersion()
{
    static QString version;
    return version;
}

} // namespace

QString QLNInputEngineEnvironment::backupFolderPath()
{
    std::lock_guard g(environmentLock());
    // The string is copied out before the lock is released, so a concurrent setter cannot change
    // it under the caller.
    if (!backupFolder().isEmpty())
        return backupFolder();
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Vantrel/Temp");
}

void QLNInputEngineEnvironment::setBackupFolderPath(const QString& path)
{
    std::lock_guard g(environmentLock());
    backupFolder() = path;
}

QString QLNInputEngineEnvironment::applicationBundleBuildVersion()
{
    std::lock_guard g(environmentLock());
    return buildVersion().isEmpty() ? QStringLiteral(VANTREL_BUILD_VERSION) : buildVersion();
}

void QLNInputEngineEnvironment::setApplicationBundleBuildVersion(const QString& version)
{
    std::lock_guard g(environmentLock());
    buildVersion() = version;
}

} // namespace engines
