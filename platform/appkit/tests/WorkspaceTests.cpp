// The file manager asked to show files: over a D-Bus daemon of the test's own, a FileManager1
// service receives ShowItems with the files' URIs; without one, each folder opens once through
// the desktop's URL handler; URLs that are no local files are left out.
#include "platform/appkit/QLNWorkspace.h"
#include "platform/testing/PeerTools.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

// Q_CLASSINFO sets the D-Bus interface name under which the slots are exported; otherwise Qt would
// derive one from the class name and calls to FileManager1 would not match. Each call adds one
// entry to both lists.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QList<QStringList> shown;
    QStringList startups;

public slots:
    void ShowItems(const QStringList& uris, const QString& startup)
    {
        shown << uris;
        startups << startup;
    }
};

// Records URLs instead of opening them. QDesktopServices calls the slot by its name, so it needs
// Q_OBJECT and must stay a slot taking a QUrl.
class UrlHandler : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened << url; }
};

namespace
{

// Polls the condition while running this thread's events, since the D-Bus calls under test are
// delivered through them. The condition is tested before the deadline, so it is checked at least
// once even with ms at 0.
template <typename F> bool waitUntil(F&& condition, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

} // namespace

TEST(Workspace, TheFileManagerOnTheBusGetsTheFilesAndWithoutItEachFolderOpensOnce)
{
    if (!peer::havePrograms({"dbus-daemon"}))
        GTEST_SKIP() << "dbus-daemon missing";
    // --nofork keeps the daemon as the process being watched, and --print-address=1 makes it write
    // its address to standard output.
    peer::RunningTool daemon(
        QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")),
        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    QByteArray out;
    // The address may arrive in pieces, so reads are collected until a newline. The wait also ends
    // if the daemon exits; with no output the address is then empty and the assertion below stops
    // the test.
    ASSERT_TRUE(waitUntil([&] { return (out += daemon.read(50)).contains('\n') || !daemon.running(); }));
    const QString address = QString::fromUtf8(out.left(out.indexOf('\n')).trimmed());
    ASSERT_FALSE(address.isEmpty());
    // Two named connections make caller and file manager separate peers on the private bus.
    QDBusConnection client = QDBusConnection::connectToBus(address, QStringLiteral("workspace-client"));
    QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("workspace-service"));
    ASSERT_TRUE(client.isConnected() && service.isConnected());
    QLNWorkspace::setBusConnectionName(QStringLiteral("workspace-client"));

    UrlHandler handler;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &handler, "open");
    const QUrl a = QUrl::fromLocalFile(QStringLiteral("/tmp/Day 1/In 1.mov"));
    const QUrl b = QUrl::fromLocalFile(QStringLiteral("/tmp/Day 1/In 2.mov"));
    const QUrl c = QUrl::fromLocalFile(QStringLiteral("/tmp/Other/In 3.mov"));
    const QUrl web(QStringLiteral("https://example.com/In.mov"));

    // No file manager on the bus: the folders, each once, through the URL handler.
    QLNWorkspace::activateFileViewerSelectingURLs({a, web, b, c});
    // The two files in "Day 1" lead to one opened folder, the web URL to none, and folders keep
    // the order of their first file.
    EXPECT_EQ(handler.opened, (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/Day 1")),
                                           QUrl::fromLocalFile(QStringLiteral("/tmp/Other"))}));

    FakeFileManager manager;
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                       QDBusConnection::ExportAllSlots));
    handler.opened.clear();
    QLNWorkspace::activateFileViewerSelectingURLs({a, web, c});
    ASSERT_TRUE(waitUntil([&] { return !manager.shown.isEmpty(); }));
    // URIs are percent-encoded, so the space in "Day 1" arrives as %20.
    EXPECT_EQ(manager.shown.first(), (QStringList{QStringLiteral("file:///tmp/Day%201/In%201.mov"),
                                                  QStringLiteral("file:///tmp/Other/In%203.mov")}));
    EXPECT_EQ(manager.startups.first(), QString());
    EXPECT_TRUE(handler.opened.isEmpty());

    // Nothing to show: nobody is asked.
    QLNWorkspace::activateFileViewerSelectingURLs({web, QUrl()});
    // An absent call cannot be waited for, so events run, a late message gets 100 ms to arrive,
    // and events run again.
    QCoreApplication::processEvents();
    QThread::msleep(100);
    QCoreApplication::processEvents();
    EXPECT_EQ(manager.shown.size(), 1);
    EXPECT_TRUE(handler.opened.isEmpty());

    // The URL handler is registered for the whole process and points to a local object, so it must
    // be removed before the test returns.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QLNWorkspace::setBusConnectionName(QString());
    QDBusConnection::disconnectFromBus(QStringLiteral("workspace-client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("workspace-service"));
}

#include "WorkspaceTests.moc"
