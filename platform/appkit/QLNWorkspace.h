#pragma once
// The desktop's file manager: shows files in their folders. The desktop's FileManager1 service
// opens each folder with the file selected; without it the folder opens through the desktop's URL
// handler. Tests replace the backend to see what would be shown.
#include <QList>
#include <QUrl>
#include <functional>

class QLNWorkspace
{
public:
    using Backend = std::function<void(const QList<QUrl>&)>;

    // Local files only; other URLs are left out. Returns at once: nobody waits for the file manager.
    static void activateFileViewerSelectingURLs(const QList<QUrl>& urls);
    // None restores the desktop's.
    static void setBackend(Backend backend);
    // The D-Bus connection (by its Qt name) the file manager is asked on; empty: the session bus.
    static void setBusConnectionName(const QString& name);
};
