// The startup window on the virtual X server with a sessions controller that counts its calls,
// the document controller, and the Full Disk Access window's answers.
#include "app/application/VantrelApplication.h"
#include "app/delegate/QLNVantrelAppDelegate.h"
#include "app/startup/FullDiskAccessWindowController.h"
#include "app/startup/QLNStartupSessions.h"
#include "app/startup/QLNVantrelDocumentController.h"
#include "app/startup/QLNVantrelStartupWindowController.h"
#include "core/log/QLNScriptedAlertPresenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/PeerTools.h"
#include "platform/testing/Screenshots.h"
#include "session/controller/QLNVantrelSessionsController.h"
#include "session/model/QLNVantrelSession.h"

#include <QLabel>
#include <QMimeData>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace
{

// Takes the place of the shared sessions object: a start or an open raises a count, and a URL is
// kept with its options, so no real session is made.
class CountingSessions : public app::QLNStartupSessions
{
public:
    int newLive = 0, archived = 0;
    QList<std::pair<QUrl, QVariantMap>> opened;
    void startNewLiveSession() override { ++newLive; }
    void openArchivedSession() override { ++archived; }
    QLNVantrelSession* openSessionWithURL(const QUrl& url, const QVariantMap& options) override
    {
        opened.append({url, options});
        // There is no session to hand back, so the tests judge an open by the recorded pair and
        // not by the result.
        return nullptr;
    }
};

// The shared sessions pointer, the alert presenter and the stored defaults belong to the whole
// process, while gtest builds a new fixture for each test; what SetUp puts in place, TearDown has
// to take out again.
class Startup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app::QLNStartupSessions::setShared(&sessions);
        presenter = QLNScriptedAlertPresenter::install();
        for (const char* name : {"A.rpl", "B.rpl"}) {
            paths << folder.filePath(QString::fromLatin1(name));
            // The packages are plain directories, and empty ones are enough for the startup window
            // to keep them in its list.
            QDir().mkpath(paths.last());
        }
    }
    void TearDown() override
    {
        // The shared pointer refers to a member of this fixture, so it is cleared before that
        // member is destroyed.
        app::QLNStartupSessions::setShared(nullptr);
        QLNAlertUtilities::setPresenter({});
        // A list left in the defaults would carry over into the next test that builds a startup
        // window.
        UserDefaults::standardUserDefaults().remove(SessionsPaths);
    }
    QTemporaryDir folder;
    QStringList paths; // two packages that exist
    CountingSessions sessions;
    std::shared_ptr<QLNScriptedAlertPresenter> presenter;
};

// What plistlib reads from the settings file under that key.
QString storedWithPlistlib(const QString& key)
{
    // The other process sees the file and not the values in memory, so the defaults are
    // synchronized before it starts.
    UserDefaults::standardUserDefaults().synchronize();
    // The value comes back as JSON text, with a comma and a space between list items; a key that
    // is not in the file prints null.
    const peer::ToolRun r = peer::runTool(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import json,plistlib,sys; "
                        "print(json.dumps(plistlib.load(open(sys.argv[1],'rb')).get(sys.argv[2])))"),
         UserDefaults::standardUserDefaults().storePath(), key});
    return QString::fromUtf8(r.out.trimmed());
}

} // namespace

TEST_F(Startup, CleansTheRecentPathsLastFirstAndWritesThemBack)
{
    if (!peer::havePrograms({"/usr/bin/python3"}))
        GTEST_SKIP();
    const QString gone = folder.filePath(QStringLiteral("Gone"));
    // The unwanted entries sit at both ends and side by side on purpose. A forward walk that
    // removed by index and then stepped on would drop Gone1, 42 and Gone3 but pass over Gone2 and
    // the map, which slide into the freed places.
    UserDefaults::standardUserDefaults().setValue(
        SessionsPaths, QVariantList{gone + "1.rpl", paths[0], 42, gone + "2.rpl", paths[1], gone + "3.rpl",
                                    QVariantMap{{"x", 1}}});
    app::QLNVantrelStartupWindowController startup;
    // The cleaned list is there although the window has not been shown.
    EXPECT_EQ(startup.sessionsPaths(), paths);
    EXPECT_EQ(startup.sessionTableView()->rowCount(), 2);
    // A separate reader confirms that the cleaned list reached the file and not just the
    // controller's memory.
    EXPECT_EQ(storedWithPlistlib(SessionsPaths), QStringLiteral("[\"%1\", \"%2\"]").arg(paths[0], paths[1]));
    // A path that goes while the window is away disappears when it comes back.
    QDir(paths[1]).removeRecursively();
    // Called directly, so the check does not depend on the X server giving the window focus.
    startup.windowDidBecomeKey();
    EXPECT_EQ(startup.sessionsPaths(), QStringList{paths[0]});
    EXPECT_EQ(storedWithPlistlib(SessionsPaths), QStringLiteral("[\"%1\"]").arg(paths[0]));
}

TEST_F(Startup, ReturnEnterAndDoubleClickOpenTheRowAltInFakeLive)
{
    UserDefaults::standardUserDefaults().setValue(SessionsPaths, QVariantList{paths[0], paths[1]});
    app::QLNVantrelStartupWindowController startup;
    QTableWidget* table = startup.sessionTableView();
    // One way of opening a row: act sends the input, row says which path must open, and fakeLive
    // is the option expected with it.
    struct Case {
        const char* what;
        int row;
        std::function<void()> act;
        bool fakeLive;
    };
    const QList<Case> cases = {
        {"Return", 0, [&] { QTest::keyClick(table, Qt::Key_Return); }, false},
        {"keypad Enter", 1, [&] { QTest::keyClick(table, Qt::Key_Enter, Qt::KeypadModifier); }, false},
        {"Alt and Return", 1, [&] { QTest::keyClick(table, Qt::Key_Return, Qt::AltModifier); }, true},
        {"double-click", 0,
         [&] {
             // As the window system gives it: a click, then the second press as a double-click.
             const QRect r = table->visualRect(table->model()->index(0, 0));
             QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
             QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
         },
         false},
        {"Alt and double-click", 1,
         [&] {
             // As the window system gives it: a click, then the second press as a double-click.
             const QRect r = table->visualRect(table->model()->index(1, 0));
             QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::AltModifier, r.center());
             QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::AltModifier, r.center());
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The window closes after every successful open, so each case has to show it again and
        // wait until it can take input.
        startup.showWindow(nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(startup.window()));
        // Qt keeps the selection and the current cell apart, so both are put on the row.
        table->selectRow(c.row);
        table->setCurrentCell(c.row, 0);
        // Lets events queued by the show and the selection run before the input is sent.
        QTest::qWait(20);
        const qsizetype before = sessions.opened.size();
        c.act();
        // Exactly one more: the click that comes before a double-click must not open the row a
        // second time. The assertion also keeps last() below from being called on an empty list.
        ASSERT_EQ(sessions.opened.size(), before + 1);
        EXPECT_EQ(sessions.opened.last().first, QUrl::fromLocalFile(paths[c.row]));
        // The whole map is compared, so a plain open must carry FakeLive as false; leaving the key
        // out would fail.
        EXPECT_EQ(sessions.opened.last().second, (QVariantMap{{FakeLive, c.fakeLive}}));
        EXPECT_FALSE(startup.window()->isVisible()) << "the window closes when a session opens";
    }
    // Another key is not the window's; with no row selected Return opens nothing.
    startup.showWindow(nullptr);
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    // False tells the caller that the key was not handled.
    EXPECT_FALSE(startup.handleKeyDown(&other));
    // This leaves the current cell alone, so the check below shows that opening goes by the
    // selection.
    table->clearSelection();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Return counts as handled even when there is nothing to open.
    EXPECT_TRUE(startup.handleKeyDown(&enter));
    // The five cases gave one open each, so the Return without a selection added none.
    EXPECT_EQ(sessions.opened.size(), cases.size());
}

TEST_F(Startup, TilesStartOrOpenAndTheWindowIsSavedAsAPicture)
{
    // Two existing packages give the picture a filled list.
    UserDefaults::standardUserDefaults().setValue(SessionsPaths, QVariantList{paths[0], paths[1]});
    app::QLNVantrelStartupWindowController startup;
    startup.showWindow(nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(startup.window()));
    EXPECT_TRUE(startup.versionTextField()->text().startsWith(QStringLiteral("Version ")));
    EXPECT_TRUE(startup.window()->windowFlags() & Qt::FramelessWindowHint);
    const QImage picture = Screenshots::grab(*startup.window());
    EXPECT_FALSE(Screenshots::save(picture, QStringLiteral("StartupWindow")).isEmpty());
    // A mean over the whole picture tolerates light text but fails if the background is painted
    // light.
    EXPECT_LT(Screenshots::meanLuminance(picture), 0.2) << "a dark window";
    QTest::mouseClick(startup.createNewLiveSessionView(), Qt::LeftButton);
    EXPECT_EQ(sessions.newLive, 1);
    EXPECT_FALSE(startup.window()->isVisible());
    // The first tile closed the window, so it is shown again before the second is pressed.
    startup.showWindow(nullptr);
    QTest::mouseClick(startup.openArchivedSessionView(), Qt::LeftButton);
    EXPECT_EQ(sessions.archived, 1);
}

TEST_F(Startup, ThePackageOnTheCommandLineOpensThroughTheDocumentController)
{
    auto& application = *app::VantrelApplication::sharedApplication();
    app::QLNVantrelAppDelegate::Environment e;
    // No connection is registered under this name, so the object is a disconnected one and the
    // test stays off the machine's system bus.
    e.systemBus = QDBusConnection(QStringLiteral("no-such-bus"));
    e.startCrashReporter = false;
    app::QLNVantrelAppDelegate delegate(application, e);
    app::QLNProgramOptions options;
    options.packagePath = paths[0];
    // The options must be in place before launching finishes, because that call is what opens the
    // package.
    delegate.setProgramOptions(options);
    delegate.applicationDidFinishLaunching();
    ASSERT_EQ(sessions.opened.size(), 1);
    EXPECT_EQ(sessions.opened.first().first, QUrl::fromLocalFile(paths[0]));
    // Unlike an open from the startup window, this one passes no FakeLive entry at all.
    EXPECT_TRUE(sessions.opened.first().second.isEmpty());
    EXPECT_EQ(delegate.existingStartupWindowController(), nullptr) << "no startup window";
}

TEST_F(Startup, AMissingPackageIsTheSessionsControllersErrorAndNothingElse)
{
    // The counting object would merely record the URL and raise no alert, so it is taken out for
    // this test.
    app::QLNStartupSessions::setShared(nullptr);
    app::QLNVantrelDocumentController documents;
    const QUrl missing = QUrl::fromLocalFile(folder.filePath(QStringLiteral("Missing.rpl")));
    // One known entry makes it visible below if the failed open adds to the recent list or clears
    // it.
    UserDefaults::standardUserDefaults().setValue(SessionsPaths, QVariantList{paths[0]});
    QLNVantrelSession* opened = documents.openDocumentWithContentsOfURL(missing);
    ASSERT_EQ(presenter->shown().size(), 1);
    EXPECT_FALSE(presenter->shown().first().title.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(missing.toLocalFile())) << "nothing made in its place";
    EXPECT_EQ(UserDefaults::standardUserDefaults().value(SessionsPaths), QVariantList{paths[0]});
    // The test accepts either result, a null or a session that has to be closed.
    if (opened)
        opened->closeSession();
    // Work queued by the close gets its turn before the folder is looked at again.
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFileInfo::exists(missing.toLocalFile())) << "nor when it closes";
}

TEST_F(Startup, FullDiskAccessSaysSuccessOrFailedAfterTheDrag)
{
    // Status 1 must give the success alert and close the window; status 2 must give the failure
    // alert and leave it open.
    for (const int status : {1, 2}) {
        SCOPED_TRACE(status);
        app::FullDiskAccessWindowController window;
        EXPECT_FALSE(window.messageTextField()->text().contains(QStringLiteral("$APP_NAME")));
        EXPECT_TRUE(window.messageTextField()->text().contains(
            app::FullDiskAccessWindowController::applicationName()));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        if (status == 1) {
            EXPECT_FALSE(
                Screenshots::save(Screenshots::grab(window), QStringLiteral("FullDiskAccess")).isEmpty());
        }
        auto* view = window.applicationIconImageView();
        // Ten milliseconds keeps the check that follows the drag short.
        view->setCheckDelay(10);
        view->setStatusProvider([status] { return status; });
        // The presenter keeps the alerts of both passes, so the wait looks for one more than
        // before and not for a fixed count.
        const qsizetype before = presenter->shown().size();
        // Stands for the end of a real drag; the alert comes later from the event loop, hence the
        // wait with a limit of five seconds.
        view->draggingEnded();
        QTRY_COMPARE_WITH_TIMEOUT(presenter->shown().size(), before + 1, 5000);
        const auto shown = presenter->shown().last();
        EXPECT_EQ(shown.title, status == 1 ? QStringLiteral("Success !") : QStringLiteral("Failed !"));
        EXPECT_EQ(shown.buttonTitles, QStringList{QStringLiteral("OK")});
        EXPECT_FALSE(shown.message.contains(QStringLiteral("$APP_NAME")));
        EXPECT_EQ(window.isVisible(), status != 1);
    }
    // The caller owns the returned data, so it is held in a unique_ptr.
    const std::unique_ptr<QMimeData> dragged(app::DraggableApplicationImageView::draggedData());
    ASSERT_EQ(dragged->urls().size(), 1);
    EXPECT_TRUE(dragged->urls().first().isLocalFile());
}
