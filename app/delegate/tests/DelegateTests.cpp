// The delegate in the test's own application: its settings, the front window, the quit answers
// (at once, later, cancelled), the idle inhibitor through a logind stand-in on a private bus,
// and the crash reporter's trace left by a child that crashes.
#include "app/delegate/tests/DelegateTestSupport.h"

#include "app/application/QLNAppObjectFactory.h"
#include "app/application/VantrelApplication.h"
#include "app/commands/QLNOperatorCommandRegistry.h"
#include "app/commands/testing/RecordingCommandSet.h"
#include "app/delegate/QLNCrashReporter.h"
#include "app/delegate/QLNVantrelAppDelegate.h"
#include "app/log/QLNLogViewController.h"
#include "core/log/QLNLogController.h"
#include "core/log/QLNScriptedAlertPresenter.h"
#include "core/ui/QLNMessageBoxAlertPresenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/FakeHIDBackend.h"
#include "platform/testing/FakeUSBBackend.h"
#include "session/controller/QLNVantrelSessionsController.h"
#include "session/model/QLNSessionObjectFactory.h"
#include "session/model/QLNVantrelSession.h"
#include "support/ui/QLNActivityWindowController.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QElapsedTimer>
#include <QFont>
#include <QFontInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <poll.h>

namespace
{

// Dereferences the shared application without a check, so it can be called only while the
// application object exists, as it does inside a running test.
app::VantrelApplication& application()
{
    return *app::VantrelApplication::sharedApplication();
}

// The base environment of the delegate's tests. The font path and the device backends keep their
// defaults, which stand for the system's own; a test that needs a scripted bus or device sets it
// on its copy before building the delegate, which takes the environment in its constructor.
app::QLNVantrelAppDelegate::Environment quietEnvironment()
{
    app::QLNVantrelAppDelegate::Environment e;
    // A connection made from a name that was never connected is simply not connected, so no
    // inhibitor is taken. Leaving the optional empty would select the real system bus instead.
    e.systemBus = QDBusConnection(QStringLiteral("no-such-bus"));
    e.startCrashReporter = false;
    return e;
}

// A main window that the test lets close or not, recording the commands it is asked for.
class TestWindowController : public ::QLNVantrelWindowController, public RecordingCommandSet
{
public:
    bool allowClose = true;
    int asked = 0, closed = 0;
    // Counts every request, and when closing is allowed closes the session too, as a quit expects
    // the window to do. A refusal leaves the session in the controller's list. The session can be
    // null, hence the check.
    bool windowShouldClose() override
    {
        ++asked;
        if (allowClose && session())
            session()->closeSession();
        return allowClose;
    }
    // Only counts, so a test can tell a window that was asked to close from one that was really
    // closed after the answer.
    void close() override { ++closed; }
};

class TestFactory : public app::QLNAppObjectFactory
{
public:
    // Static because the installed factory is handed over and the tests keep no pointer to it. The
    // value outlives a test, so SetUp sets it back to true.
    static inline bool allowClose = true;
    // Not owning: the window belongs to whoever called createWindowController. It points at the
    // newest window only, so a test reads it right after opening its session.
    static inline TestWindowController* last = nullptr;
    std::unique_ptr<::QLNVantrelWindowController> createWindowController(QLNVantrelSession*) override
    {
        auto w = std::make_unique<TestWindowController>();
        // The flag is copied when the window is made. Changing the static later has no effect on
        // an open window, whose own allowClose must be changed instead.
        w->allowClose = allowClose;
        last = w.get();
        return w;
    }
};

class Delegate : public ::testing::Test
{
protected:
    // The factory has to be in place before a session is opened, since the session's window comes
    // from it. The scripted presenter is kept in the fixture so that a test can reach it.
    void SetUp() override
    {
        QLNSessionObjectFactory::install(std::make_unique<TestFactory>());
        TestFactory::allowClose = true;
        presenter = QLNScriptedAlertPresenter::install();
    }
    // Runs after the test's local delegate is gone. The sessions are closed first, then queued
    // events get their turn, and only then are the program's own factory and an empty presenter
    // put back, so nothing from this test reaches the next one.
    void TearDown() override
    {
        for (QLNVantrelSession* s : QLNVantrelSessionsController::sharedController().sessions())
            s->closeSession();
        // The condition is never true, so this runs the event loop for the full 50 ms; the false
        // it returns is expected and ignored.
        delegatetest::waitFor([] { return false; }, 50);
        app::QLNAppObjectFactory::install();
        QLNAlertUtilities::setPresenter({});
    }
    // Adds a session with no input set up, so no writer holds back a quit. The sessions controller
    // takes ownership, and TestFactory::last then points at the new session's window. Callers
    // check the result for null before using it.
    QLNVantrelSession* openIdleSession()
    {
        return QLNVantrelSessionsController::sharedController().addSession(
            std::make_unique<QLNVantrelSession>());
    }
    std::shared_ptr<QLNScriptedAlertPresenter> presenter;
};

} // namespace

// The check goes one way: each expected key must be registered with this value, while a further
// registered key does not fail the test.
TEST(DelegateDefaults, RegistersTheTable)
{
    UserDefaults defaults(QString{});
    app::QLNVantrelAppDelegate::initialize(defaults);
    const QVariantMap expected = {
        {"TimecodeSettingsAudioLTCFrameRateKey", 25.0},
        {"technicalLogLevel", 2},
        {"BlackInterface", true},
        {"TimecodeSourceIdentifier", "Mac Clock"},
        {"Inputs", QVariantMap()},
        {"Outputs", QVariantMap()},
        {"SessionsPaths", QVariantList()},
        {"AllowDeinterlace", 1},
        {"PodSourcesPositions_V3", QVariantMap()},
        {"ShowStartupWindowWhenVantrelLaunches", 1},
        {"InPointHandle", 0},
        {"OutPointHandle", 0},
        {"QLNPlaylistShowPlaylistElasped", 1},
        {"QLNPlaylistShowPlaylistRemaining", 1},
        {"StreamDeckAutoStartStop", true},
        {"StreamDeckEditMode", false},
        {"StreamDeckEditModeActionsAreaWidth", 211},
        {"DetailControlsVisibility", 1},
        {"numberOfChannelsToDisplay", 4},
        {"SkaarhojBluePillDeviceIPAddress", ""},
        {"SkaarhojBluePillDevicePortNumber", "9923"},
        {"SeekToTimecodePlaybackBehaviour", 0},
        {"StillImageDefaultDuration", 5.0},
        {"AutoStopThresholdInMinutes", 5.0},
    };
    const QVariantMap registered = defaults.registeredDefaults();
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        // Stops at a missing key, because value() would answer an invalid variant and the
        // comparisons below would report a confusing mismatch.
        ASSERT_TRUE(registered.contains(it.key()));
        EXPECT_EQ(registered.value(it.key()), it.value());
        // Variants of different numeric types can compare equal, for example 1 and true, or 5 and
        // 5.0. The type is therefore checked apart from the value, so that an integer default does
        // not silently become a boolean.
        EXPECT_EQ(registered.value(it.key()).typeId(), it.value().typeId());
    }
    // Looked at separately because only the "Layout" entry of the nested map matters here. A
    // missing key or a wrong type at either level gives an empty list, which fails the comparison.
    const QVariantList layout = registered.value("QLNPodsLayoutKey").toMap().value("Layout").toList();
    EXPECT_EQ(layout, (QVariantList{QVariantList{1, 1}, QVariantList{1, 1}}));
}

TEST(DelegateOptions, CommandLine)
{
    using O = app::QLNProgramOptions;
    EXPECT_EQ(O::parse({}).error, QString());
    EXPECT_EQ(*O::parse({"Day.rpl"}).packagePath, "Day.rpl");
    EXPECT_EQ(*O::parse({"--new-live-session", "/tmp/x"}).newLiveSession, "/tmp/x");
    EXPECT_EQ(*O::parse({"--new-live-session=/tmp/y"}).newLiveSession, "/tmp/y");
    // The mode flag is accepted before the package and, in the next case, after it; each flag must
    // set its own mode and leave the other off.
    const O archive = O::parse({"--archive", "Day.rpl"});
    EXPECT_TRUE(archive.error.isEmpty() && archive.archive && !archive.fakeLive &&
                *archive.packagePath == "Day.rpl");
    const O fakeLive = O::parse({"Day.rpl", "--fake-live"});
    EXPECT_TRUE(fakeLive.error.isEmpty() && fakeLive.fakeLive && !fakeLive.archive);
    // In order: an unknown option, two packages, a missing folder, the option given twice, a
    // package together with a new live session, a mode without a package, a mode with a new live
    // session, and both modes at once. Each must set an error rather than let one argument win.
    for (const QStringList& bad : QList<QStringList>{{"--frobnicate"},
                                                     {"a.rpl", "b.rpl"},
                                                     {"--new-live-session"},
                                                     {"--new-live-session", "/a", "--new-live-session", "/b"},
                                                     {"a.rpl", "--new-live-session", "/a"},
                                                     {"--archive"},
                                                     {"--fake-live", "--new-live-session", "/a"},
                                                     {"--archive", "--fake-live", "a.rpl"}})
        EXPECT_FALSE(O::parse(bad).error.isEmpty()) << bad.join(u' ').toStdString();
}

// With no session the quit has nobody to ask. With an idle one it asks the window once, the window
// closes the session, and the window is closed once; as no file is left to finish, the reply is
// TerminateNow and not a later one.
TEST_F(Delegate, QuitsAtOnceWithNoSessionOrAnIdleOne)
{
    app::QLNVantrelAppDelegate delegate(application(), quietEnvironment());
    // The constructor makes the delegate reachable through the factory, which is how the sessions
    // find it.
    EXPECT_EQ(&QLNSessionObjectFactory::shared().appDelegate(), &delegate);
    EXPECT_EQ(delegate.frontWindowController(), nullptr);
    EXPECT_EQ(delegate.applicationShouldTerminate(nullptr), QLNTerminateProtocol::TerminateNow);

    QLNVantrelSession* session = openIdleSession();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(delegate.frontWindowController(), session->windowController());
    TestWindowController* window = TestFactory::last;
    EXPECT_EQ(delegate.applicationShouldTerminate(nullptr), QLNTerminateProtocol::TerminateNow);
    EXPECT_EQ(window->asked, 1);
    EXPECT_EQ(window->closed, 1);
    EXPECT_TRUE(QLNVantrelSessionsController::sharedController().sessions().isEmpty());
    EXPECT_EQ(delegate.frontWindowController(), nullptr);
}

TEST_F(Delegate, ArialBoldIsLiberationSansBoldAndCommandsGoToNoWindowWithoutASession)
{
    app::QLNVantrelAppDelegate delegate(application(), quietEnvironment());
    QFont arial(QStringLiteral("Arial"));
    arial.setBold(true);
    // QFontInfo tells the font really chosen, whereas QFont would only repeat the requested name
    // "Arial".
    EXPECT_EQ(QFontInfo(arial).family(), QStringLiteral("Liberation Sans"));
    EXPECT_TRUE(QFontInfo(arial).bold());
    EXPECT_EQ(QLNOperatorCommandRegistry::frontCommandSet(), nullptr);
    // Without a front window the command is dropped and false is answered, even though a delegate
    // is alive.
    EXPECT_FALSE(QLNOperatorCommandRegistry::performOnFrontWindow(QStringLiteral("markIn")));
}

TEST_F(Delegate, TheContourShuttleActsOnTheFrontWindowOnly)
{
    auto hid = std::make_shared<FakeHIDBackend>();
    auto environment = quietEnvironment();
    environment.hidBackend = hid;
    app::QLNVantrelAppDelegate delegate(application(), environment);
    ASSERT_NE(delegate.contourShuttleController(), nullptr);
    EXPECT_EQ(delegate.contourShuttleController()->delegate(), &delegate);
    EXPECT_EQ(delegate.contourShuttleJogShuttlePlaybackRates().size(), 15);
    hid->attach(FakeHIDBackend::device("/dev/hidraw3", 0x0B33, 0x20));
    ASSERT_TRUE(
        delegatetest::waitFor([&] { return delegate.contourShuttleController()->hidInputDevice(); }, 5000));
    // Five-byte reports: here only the last byte is set, and the expected calls below show that
    // this press arrives as gotoLive. The release report clears it, so the same press counts as
    // new when it is sent again.
    const char press11[] = {0, 0, 0, 0, 0x01}, release[] = {0, 0, 0, 0, 0};
    // No session: the press reaches no window.
    hid->push("/dev/hidraw3", QByteArray(press11, 5));
    hid->push("/dev/hidraw3", QByteArray(release, 5));
    // Being read is not yet being delivered. The 50 ms of event loop that follow let the press
    // reach the delegate while no session is open; otherwise it could arrive after the session
    // opens and add a second gotoLive to the list.
    ASSERT_TRUE(hid->waitUntilRead("/dev/hidraw3"));
    delegatetest::waitFor([] { return false; }, 50);

    QLNVantrelSession* session = openIdleSession();
    ASSERT_NE(session, nullptr);
    TestWindowController* window = TestFactory::last;
    hid->push("/dev/hidraw3", QByteArray(press11, 5));
    // One report carries two changes: the first byte goes from 0 to 7 and the second from 0 to 1.
    // They arrive as two calls, the shuttle's before the jog wheel's, so with the press the window
    // sees three.
    const char shuttle[] = {7, 1, 0, 0, 0};
    hid->push("/dev/hidraw3", QByteArray(shuttle, 5));
    ASSERT_TRUE(delegatetest::waitFor([&] { return window->calls.size() >= 3; }, 5000));
    EXPECT_EQ(window->calls,
              (QStringList{"gotoLive", "shuttleValueChangedTo(7)", "jogWheelValueChangedBy(1,0)"}));
}

TEST_F(Delegate, TheJLCooperDeskActsOnTheFrontWindow)
{
    auto usb = std::make_shared<FakeUSBBackend>();
    // The desk is already attached when the delegate is built, unlike the shuttle above, which is
    // attached afterwards.
    usb->attach(FakeUSBBackend::device("3-1", 0x0760, 5));
    auto environment = quietEnvironment();
    environment.usbBackend = usb;
    app::QLNVantrelAppDelegate delegate(application(), environment);
    ASSERT_NE(delegate.jlCooperController(), nullptr);
    EXPECT_EQ(delegate.jlCooperController()->delegate(), delegate.jlCooperMapping());
    // Raw mode and the read loop four seconds after the desk was found.
    ASSERT_TRUE(delegatetest::waitFor([&] { return delegate.jlCooperController()->isReading(); }, 8000));
    EXPECT_EQ(usb->writtenBytes("3-1").value(0), QByteArray("\x8F\xFF", 2));
    QLNVantrelSession* session = openIdleSession();
    ASSERT_NE(session, nullptr);
    TestWindowController* window = TestFactory::last;
    // Sent only once the session is open, because the front window is what receives the desk's
    // commands.
    usb->push("3-1", QByteArray("\x11\x60\x80\x40\x81\x01", 6)); // button 0 (live), a wheel step
    ASSERT_TRUE(delegatetest::waitFor([&] { return window->calls.size() >= 2; }, 5000));
    EXPECT_EQ(window->calls, (QStringList{"gotoLive", "jogWheelValueChangedBy(2,0)"}));
}

TEST_F(Delegate, ARefusedCloseCancelsTheQuit)
{
    app::QLNVantrelAppDelegate delegate(application(), quietEnvironment());
    // Set before the session opens, since the factory copies it into the window at creation.
    TestFactory::allowClose = false;
    QLNVantrelSession* session = openIdleSession();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(delegate.applicationShouldTerminate(nullptr), QLNTerminateProtocol::TerminateCancel);
    EXPECT_EQ(TestFactory::last->closed, 0);
    EXPECT_EQ(QLNVantrelSessionsController::sharedController().sessions().size(), 1);
    // Through the protocol: nothing ends, and a later quit asks again.
    bool quit = false;
    // The terminator stands in for the real end of the program, so a quit that goes through only
    // sets the flag and the test run continues.
    application().terminateProtocol().setTerminator([&] { quit = true; });
    application().sendAction(QStringLiteral("terminate:"), nullptr, nullptr);
    EXPECT_FALSE(quit);
    // Two requests: the direct call above and the one through the protocol. A cancelled quit
    // leaves no state behind that would keep the window from being asked again.
    EXPECT_EQ(TestFactory::last->asked, 2);
    TestFactory::last->allowClose = true;
    application().sendAction(QStringLiteral("terminate:"), nullptr, nullptr);
    EXPECT_TRUE(quit);
}

TEST_F(Delegate, ATerminationSignalAnswersTheQuestionAlreadyOpen)
{
    app::QLNVantrelAppDelegate delegate(application(), quietEnvironment());
    // Replaces the scripted presenter of SetUp, which would not leave a real message box waiting.
    // The box runs its own event loop, and that loop is what lets the timers below fire while the
    // alert call has not returned.
    QLNMessageBoxAlertPresenter::install();
    // The signal comes while an alert waits for an answer nobody will give; a guard closes it
    // late so that a failure ends.
    QTimer::singleShot(300, &application(), [&] { delegate.terminateUnattended(); });
    // Fires later than the 10 seconds allowed below, so an alert closed by this guard still fails
    // the elapsed-time check. It captures nothing, because after a quick pass it is still pending
    // when this test has returned.
    QTimer::singleShot(15000, &application(), [] {
        if (QWidget* open = QApplication::activeModalWidget())
            open->close();
    });
    QElapsedTimer clock;
    clock.start();
    const qint64 answer = QLNAlertUtilities::runWarningAlertPanelWithTitle(
        QStringLiteral("Disk almost full"), QStringLiteral("Recording stops soon."),
        {QStringLiteral("Cancel"), QStringLiteral("Continue")});
    EXPECT_LT(clock.elapsed(), 10000);
    // Its confirming answer, the last button, as the unattended quit gives every question.
    EXPECT_EQ(answer, QLNAlertUtilities::FirstButtonReturn + 1);
}

TEST_F(Delegate, SupportFolderIsTheUsersOwn)
{
    app::QLNVantrelAppDelegate delegate(application(), quietEnvironment());
    // The process id keeps parallel runs apart and makes it likely that the folder is new, so that
    // its permissions come from this call.
    const QString name = QStringLiteral("ViewerLayouts-%1").arg(QCoreApplication::applicationPid());
    const QString path = delegate.createQuillonApplicationSupportFolderIfNeededWithName(name);
    EXPECT_TRUE(path.startsWith(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                                QStringLiteral("/Quillon/")))
        << path.toStdString();
    ASSERT_TRUE(QFileInfo(path).isDir());
    // 0755: rwx for the owner, r-x for the others (QFile's user bits mirror the owner's).
    EXPECT_EQ(int(QFileInfo(path).permissions() & 0x0FFF), 0x755);
    // The folder lies in the data location and not in a temporary directory that removes itself.
    QDir(path).removeRecursively();
}

namespace
{

// logind's Manager on a private bus, answering Inhibit with the write end of a pipe whose read
// end it keeps: the read end sees the end of file once every copy of the write end is closed.
class LogindStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    QStringList lastCall;
    // Stays -1 until a call has made its pipe; the test closes it, not this object.
    int readEnd = -1;

public slots:
    // The slot's name and its four strings are the D-Bus method the caller looks up, so neither
    // can change. Close-on-exec keeps a child program from inheriting the write end and holding
    // the pipe open.
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode)
    {
        lastCall = {what, who, why, mode};
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return {};
        readEnd = fds[0];
        // The descriptor object duplicates the one it is given. The original must be closed here,
        // or the read end would never see the end of file, however many copies the delegate
        // closes.
        QDBusUnixFileDescriptor answer(fds[1]); // a copy
        ::close(fds[1]);
        return answer;
    }
};

// Waits up to two seconds, because the last copy may be closed slightly later on another thread or
// in the bus daemon. A hang-up wakes poll even though only POLLIN is asked for, and a read of 0
// bytes then means end of file; a timeout or a real byte answers false.
bool readEndClosed(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0)
        return false;
    char c;
    return ::read(fd, &c, 1) == 0;
}

} // namespace

TEST_F(Delegate, HoldsLogindsIdleInhibitorUntilQuit)
{
    if (!peer::havePrograms({"dbus-daemon"}))
        GTEST_SKIP();
    peer::RunningTool daemon(
        QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")),
        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    QByteArray address;
    ASSERT_TRUE(delegatetest::waitFor(
        [&] {
            // The daemon prints its address as one line that may arrive in pieces, so they are
            // joined until the newline is there; the rest is cut off below.
            address += daemon.read(50);
            return address.contains('\n');
        },
        10000));
    address = address.left(address.indexOf('\n')).trimmed();
    QDBusConnection service =
        QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("logind-service"));
    // Two named connections in one process, so that the call really crosses the bus, as between
    // two programs.
    QDBusConnection client =
        QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("logind-client"));
    ASSERT_TRUE(service.isConnected() && client.isConnected());
    // The stand-in answers on a thread of its own, as logind answers from its own process.
    QThread thread;
    // Has no parent, because an object with a parent cannot be moved to another thread; it is
    // therefore deleted by hand at the end. On the main thread it could not answer while the
    // delegate's constructor waits there for the reply.
    auto* logind = new LogindStandIn;
    logind->moveToThread(&thread);
    thread.start();
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.login1")));
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/login1"), logind,
                                       QDBusConnection::ExportAllSlots));
    {
        app::QLNVantrelAppDelegate::Environment e = quietEnvironment();
        e.systemBus = client;
        app::QLNVantrelAppDelegate delegate(application(), e);
        EXPECT_EQ(logind->lastCall,
                  (QStringList{"idle", "Vantrel", "Vantrel is currently running", "block"}));
        EXPECT_GE(delegate.idleInhibitorDescriptor(), 0);
        ASSERT_GE(logind->readEnd, 0);
        pollfd p{logind->readEnd, POLLIN, 0};
        // 0 is poll's timeout: neither data nor a hang-up came within 100 ms, so a copy of the
        // write end is still open.
        EXPECT_EQ(::poll(&p, 1, 100), 0) << "held while the program runs";
        delegate.applicationWillTerminate();
        EXPECT_EQ(delegate.idleInhibitorDescriptor(), -1);
        EXPECT_TRUE(readEndClosed(logind->readEnd));
    }
    ::close(logind->readEnd);
    service.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
    // The thread is stopped and joined before the object is deleted, so no call can still be
    // running in it. The object was taken off the bus just before, so no new one comes in.
    thread.quit();
    thread.wait();
    delete logind;
    QDBusConnection::disconnectFromBus(QStringLiteral("logind-service"));
    QDBusConnection::disconnectFromBus(QStringLiteral("logind-client"));
}

// The child's side of the crash test: runs only when the parent asks for it.
TEST(CrashChild, CrashesOnPurpose)
{
    const QString folder = qEnvironmentVariable("VANTREL_TEST_CRASH_FOLDER");
    // In an ordinary run of the whole suite the variable is not set, and the test skips itself
    // instead of ending the run.
    if (folder.isEmpty())
        GTEST_SKIP() << "the child of DelegateCrash";
    app::QLNCrashReporter::start(folder, QStringLiteral("Vantrel"));
    app::QLNCrashReporter::crashForTesting();
}

TEST(DelegateCrash, ACrashLeavesABacktraceAndTheNextStartWarns)
{
    QTemporaryDir folder;
    const QString out = QDir(folder.path()).filePath(QStringLiteral("child.txt"));
    // The child is this same test binary, limited by the filter to the one test that crashes. The
    // folder passed in the environment both enables that test and tells it where to write.
    delegatetest::Child child(QCoreApplication::applicationFilePath(),
                              {QStringLiteral("--gtest_filter=CrashChild.*")},
                              {QStringLiteral("VANTREL_TEST_CRASH_FOLDER=") + folder.path()}, out);
    child.wait(30000);
    // The reporter has to let the signal end the process after writing its report. A handler that
    // exited normally would make termSignal() answer 0, as would a child that was still running
    // after the wait.
    EXPECT_EQ(child.termSignal(), SIGSEGV) << delegatetest::readAll(out).toStdString();
    const QString report =
        delegatetest::readAll(QDir(folder.path()).filePath(app::QLNCrashReporter::kReportFileName));
    EXPECT_TRUE(report.contains(QStringLiteral("Vantrel (pid ")));
    EXPECT_TRUE(report.contains(QStringLiteral("Signal: SIGSEGV")));
    // The frames name the function that crashed.
    EXPECT_TRUE(report.contains(QStringLiteral("crashForTesting"))) << report.toStdString();

    // The next start keeps the report under a dated name and answers it, for the warning.
    delegatetest::Child next(QCoreApplication::applicationFilePath(),
                             {QStringLiteral("--gtest_filter=CrashNext.*")},
                             {QStringLiteral("VANTREL_TEST_CRASH_FOLDER=") + folder.path()}, out);
    EXPECT_EQ(next.wait(30000), 0) << delegatetest::readAll(out).toStdString();
    // Only the start of the new name is compared, as the rest depends on the time of the run.
    EXPECT_TRUE(delegatetest::readAll(out).contains(QStringLiteral("previous report: ") + folder.path() +
                                                    QStringLiteral("/Vantrel Crash 2")))
        << delegatetest::readAll(out).toStdString();
    // The report was moved, not copied, so a further start would not warn about the same crash
    // again.
    EXPECT_FALSE(QFileInfo::exists(QDir(folder.path()).filePath(app::QLNCrashReporter::kReportFileName)));
}

TEST(CrashNext, StartsAfterACrash)
{
    const QString folder = qEnvironmentVariable("VANTREL_TEST_CRASH_FOLDER");
    if (folder.isEmpty())
        GTEST_SKIP() << "the second child of DelegateCrash";
    const QString previous = app::QLNCrashReporter::start(folder, QStringLiteral("Vantrel"));
    // Standard output is the way back to the parent test, which looks for this exact prefix in the
    // child's output file.
    std::printf("previous report: %s\n", qPrintable(previous));
}

#include "DelegateTests.moc"

// Follows the log's delegate through a whole life: the constructor puts the activity window in
// place of the display found there, and the quit, or the destructor without one, puts that display
// back.
TEST_F(Delegate, TheActivityWindowShowsTheLogUntilTheQuit)
{
    QLNLogController& log = QLNLogController::sharedLogController();
    QLNLogControllerDelegate* const before = log.delegate(); // the application's display
    ASSERT_NE(before, nullptr);
    {
        app::QLNVantrelAppDelegate delegate(application(), quietEnvironment());
        support::QLNActivityWindowController* activity = delegate.activityWindow();
        ASSERT_NE(activity, nullptr);
        EXPECT_EQ(&delegate.activityWindowController(), activity);
        EXPECT_EQ(log.delegate(), activity);

        // The sessions controller binds the session it adds to the window.
        QLNVantrelSession* session = openIdleSession();
        // Nothing here calls the window directly: adding and closing a session set and clear it
        // through the sessions controller, which finds the window by way of the delegate.
        EXPECT_EQ(activity->session(), session);
        session->closeSession();
        EXPECT_EQ(activity->session(), nullptr);

        // The last argument decides whether the display gets the line as well as the file. The
        // display is filled from the event loop, hence the wait before the count of one is
        // checked.
        log.logMessage(QStringLiteral("shown in the activity window"), 2, true);
        log.logMessage(QStringLiteral("only in the file"), 2, false);
        QLNLogViewController* view = activity->logViewController();
        ASSERT_TRUE(delegatetest::waitFor([&] { return !view->logsAll().isEmpty(); }, 5000));
        ASSERT_EQ(view->logsAll().size(), 1);
        EXPECT_EQ(view->logsAll().first().message, QStringLiteral("shown in the activity window"));

        EXPECT_FALSE(activity->window()->isVisible());
        delegate.showActivityWindowController(nullptr);
        EXPECT_TRUE(activity->window()->isVisible());

        // The quit gives the log back the display it had, which writes its lines.
        delegate.applicationWillTerminate();
        EXPECT_EQ(log.delegate(), before);
        EXPECT_EQ(delegate.activityWindow(), nullptr);
        // The accessor returns a reference and so must always have an object to give. After the
        // quit that is a plain member of the delegate, which lets a session that closes late still
        // make its call.
        delegate.activityWindowController().setSession(nullptr); // the stand-in answers after
    }
    EXPECT_EQ(log.delegate(), before);
    {
        // Needs the display back in place from the first round, as this delegate remembers
        // whatever it finds there and restores that.
        app::QLNVantrelAppDelegate another(application(), quietEnvironment());
        EXPECT_EQ(log.delegate(), another.activityWindow());
    }
    EXPECT_EQ(log.delegate(), before); // going away without a quit gives it back too
}
