/*
 * Shows local files in the desktop's file manager. The public call filters the URLs and passes
 * them to the replaced backend if there is one, otherwise to the D-Bus service or, without that,
 * to the URL handler for folders. The backend and the bus name are held in function-local statics,
 * so a setting applies to the whole process until it is set again.
 */
#include "platform/appkit/QLNWorkspace.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>

namespace
{

QLNWorkspace::Backend& workspaceBackend()
{
    static QLNWorkspace::Backend backend;
    return backend;
}

QString& busConnectionName()
{
    static QString name;
    return name;
}

bool fileManagerAvailable(const QDBusConnection& bus)
{
    const QString name = QStringLiteral("org.freedesktop.FileManager1");
    QDBusConnectionInterface* registry = bus.isConnected() ? bus.interface() : nullptr;
    if (!registry)
        return false;
    // A running service is enough. Otherwise the bus is asked which services it can start on
    // demand, since a call to one of those starts it.
    if (registry->isServiceRegistered(name).value())
        return true;
    const QDBusMessage listed = QDBusConnection(bus).call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames")));
    // An error reply counts as not available. The arguments are checked for emptiness before
    // first() reads them.
    return listed.type() == QDBusMessage::ReplyMessage && !listed.arguments().isEmpty() &&
           listed.arguments().first().toStringList().contains(name);
}

void showWithDesktop(const QList<QUrl>& urls)
{
    // A name refers to a connection opened earlier under it. If there is none, the result is not
    // connected and the folders are opened instead.
    QDBusConnection bus =
        busConnectionName().isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(busConnectionName());
    if (fileManagerAvailable(bus)) {
        QStringList uris;
        // The service takes URIs, so special characters are encoded: a space becomes %20.
        for (const QUrl& u : urls)
            uris << u.toString(QUrl::FullyEncoded);
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << uris << QString();
        // The reply is not awaited, so an error from the service does not lead to the folder
        // fallback.
        bus.call(call, QDBus::NoBlock);
        return;
    }
    // Each folder once.
    QStringList folders;
    for (const QUrl& u : urls) {
        // /v/a.mov and /v/b.mov both give /v, which is opened once.
        const QString folder = QFileInfo(u.toLocalFile()).absolutePath();
        if (!folders.contains(folder))
            folders << folder;
    }
    for (const QString& folder : folders)
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

} // namespace

void QLNWorkspace::activateFileViewerSelectingURLs(const QList<QUrl>& urls)
{
    QList<QUrl> files;
    for (const QUrl& u : urls)
        if (u.isLocalFile() && !u.toLocalFile().isEmpty())
            files << u;
    // With no local file left, neither the backend nor the desktop is called.
    if (files.isEmpty())
        return;
    if (workspaceBackend())
        workspaceBackend()(files);
    else
        showWithDesktop(files);
}

void QLNWorkspace::setBackend(Backend backend)
{
    workspaceBackend() = std::move(backend);
}

void QLNWorkspace::setBusConnectionName(const QString& name)
{
    busConnectionName() = name;
}
