/*
 * Tries a short list of root folders in order and answers the first match as a canonical path, so
 * an earlier root hides the same resource in a later one.
 */
#include "platform/foundation/Resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

QString pathForResource(const QString& relative)
{
    QStringList roots;
    if (qEnvironmentVariableIsSet("VANTREL_RESOURCES_DIR"))
        roots << qEnvironmentVariable("VANTREL_RESOURCES_DIR");
    // applicationDirPath needs an application object; before one exists, Linux's link to the
    // running program gives the same folder.
    const QString exe = QCoreApplication::instance()
                            ? QCoreApplication::applicationDirPath()
                            : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    roots << exe + QStringLiteral("/../share/vantrel") << exe + QStringLiteral("/resources");
#ifdef VANTREL_RESOURCES_SOURCE_DIR
    roots << QStringLiteral(VANTREL_RESOURCES_SOURCE_DIR);
#endif
    for (const QString& root : roots) {
        const QFileInfo info(QDir(root).filePath(relative));
        if (info.exists())
            return info.canonicalFilePath();
    }
    return QString();
}
