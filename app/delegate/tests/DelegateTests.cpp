// The delegate in the test's own application: its settings, the front window, the quit answers
// (at once, later, cancelled), the idle inhibitor through a logind stand-in on a private bus,
// and the crash reporter's trace left by a child that crashes.
#include "app/delegate/tests/DelegateTestSupport.h"

#include "app/application/QLNAppObjectFactory.h"
#include "app/application/VantrelApplication.h"
#include "app/commands/QLNOperatorCommandRegistry.h"
#include "app/delegate/QLNCrashReporter.h"
#include "app/delegate/QLNVantrelAppDelegate.h"
#include "core/log/QLNScriptedAlertPresenter.h"
#include "platform/foundation/UserDefaults.h"
#include "session/controller/QLNVantrelSessionsController.h"
#include "session/model/QLNSessionObjectFactory.h"
#include "session/model/QLNVantrelSession.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QFont>
#include <QFontInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <poll.h>

namespace
{

app::VantrelApplication& application()
{
    return *app::VantrelApplication::sharedApplication();
}

app::QLNVantrelAppDelegate::Environment quietEnvironment()
{
    app::QLNVantrelAppDelegate::Environment e;
    e.systemBus = QDBusConnection(QStringLiteral("no-such-bus"));
    e.startCrashReporter = false;
    return e;
}

// A main window that the test lets close or not.
class TestWindowController : public ::QLNVantrelWindowController
{
public:
    bool allowClose = true;
    int asked = 0, closed = 0;
    bool windowShouldClose() override
    {
        ++asked;
        if (allowClose && session())
            session()->closeSession();
        return allowClose;
    }
    void close() override { ++closed; }
};

class TestFactory : public app::QLNAppObjectFactory
{
public:
    static inline bool allowClose = true;
    static inline TestWindowController* last = nullptr;
    std::unique_ptr<::QLNVantrelWindowController> createWindowController(QLNVantrelSession*) override
    {
        auto w = std::make_unique<TestWindowController>();
        w->allowClose = allowClose;
        last = w.get();
        return w;
    }
};

class Delegate : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QLNSessionObjectFactory::install(std::make_unique<TestFactory>());
        TestFactory::allowClose = true;
        presenter = QLNScriptedAlertPresenter::install();
    }
    void TearDown() override
    {
        for (QLNVantrelSession* s : QLNVantrelSessionsController::sharedController().sessions())
            s->closeSession();
        delegatetest::waitFor([] { return false; }, 50);
        app::QLNAppObjectFactory::install();
        QLNAlertUtilities::setPresenter({});
    }
    QLNVantrelSession* openIdleSession()
    {
        return QLNVantrelSessionsController::sharedController().addSession(
            std::make_unique<QLNVantrelSession>());
    }
    std::shared_ptr<QLNScriptedAlertPresenter> presenter;
};

} // namespace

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
        {"SkaarhojBluePillDeviceIPAddress", "192.168.0.100"},
        {"SkaarhojBluePillDevicePortNumber", "9923"},
        {"SeekToTimecodePlaybackBehaviour", 0},
        {"StillImageDefaultDuration", 5.0},
        {"AutoStopThresholdInMinutes", 5.0},
    };
    const QVariantMap registered = defaults.registeredDefaults();
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        ASSERT_TRUE(registered.contains(it.key()));
        EXPECT_EQ(registered.value(it.key()), it.value());
        EXPECT_EQ(registered.value(it.key()).typeId(), it.value().typeId());
    }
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
    for (const QStringList& bad : QList<QStringList>{{"--frobnicate"},
                                                     {"a.rpl", "b.rpl"},
                                                     {"--new-live-session"},
                                                     {"--new-live-session", "/a", "--new-live-session", "/b"},
                                                     {"a.rpl", "--new-live-session", "/a"}})
        EXPECT_FALSE(O::parse(bad).error.isEmpty()) << bad.join(u' ').toStdString();
}

TEST_F(Delegate, QuitsAtOnceWithNoSessionOrAnIdleOne)
{
    app::QLNVantrelAppDelegate delegate(application(), quietEnvironment());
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
    EXPECT_EQ(QFontInfo(arial).family(), QStringLiteral("Liberation Sans"));
    EXPECT_TRUE(QFontInfo(arial).bold());
    EXPECT_EQ(QLNOperatorCommandRegistry::frontCommandSet(), nullptr);
    EXPECT_FALSE(QLNOperatorCommandRegistry::performOnFrontWindow(QStringLiteral("markIn")));
}

TEST_F(Delegate, ARefusedCloseCancelsTheQuit)
{
    app::QLNVantrelAppDelegate delegate(application(), quietEnvironment());
    TestFactory::allowClose = false;
    QLNVantrelSession* session = openIdleSession();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(delegate.applicationShouldTerminate(nullptr), QLNTerminateProtocol::TerminateCancel);
    EXPECT_EQ(TestFactory::last->closed, 0);
    EXPECT_EQ(QLNVantrelSessionsController::sharedController().sessions().size(), 1);
    // Through the protocol: nothing ends, and a later quit asks again.
    bool quit = false;
    application().terminateProtocol().setTerminator([&] { quit = true; });
    application().sendAction(QStringLiteral("terminate:"), nullptr, nullptr);
    EXPECT_FALSE(quit);
    EXPECT_EQ(TestFactory::last->asked, 2);
    TestFactory::last->allowClose = true;
    application().sendAction(QStringLiteral("terminate:"), nullptr, nullptr);
    EXPECT_TRUE(quit);
}

TEST_F(Delegate, SupportFolderIsTheUsersOwn)
{
    app::QLNVantrelAppDelegate delegate(application(), quietEnvironment());
    const QString name = QStringLiteral("ViewerLayouts-%1").arg(QCoreApplication::applicationPid());
    const QString path = delegate.createQuillonApplicationSupportFolderIfNeededWithName(name);
    EXPECT_TRUE(path.startsWith(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                                QStringLiteral("/Quillon/")))
        << path.toStdString();
    ASSERT_TRUE(QFileInfo(path).isDir());
    // 0755: rwx for the owner, r-x for the others (QFile's user bits mirror the owner's).
    EXPECT_EQ(int(QFileInfo(path).permissions() & 0x0FFF), 0x755);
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
    int readEnd = -1;

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode)
    {
        lastCall = {what, who, why, mode};
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return {};
        readEnd = fds[0];
        QDBusUnixFileDescriptor answer(fds[1]); // a copy
        ::close(fds[1]);
        return answer;
    }
};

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
            address += daemon.read(50);
            return address.contains('\n');
        },
        10000));
    address = address.left(address.indexOf('\n')).trimmed();
    QDBusConnection service =
        QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("logind-service"));
    QDBusConnection client =
        QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("logind-client"));
    ASSERT_TRUE(service.isConnected() && client.isConnected());
    // The stand-in answers on a thread of its own, as logind answers from its own process.
    QThread thread;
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
        EXPECT_EQ(::poll(&p, 1, 100), 0) << "held while the program runs";
        delegate.applicationWillTerminate();
        EXPECT_EQ(delegate.idleInhibitorDescriptor(), -1);
        EXPECT_TRUE(readEndClosed(logind->readEnd));
    }
    ::close(logind->readEnd);
    service.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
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
    if (folder.isEmpty())
        GTEST_SKIP() << "the child of DelegateCrash";
    app::QLNCrashReporter::start(folder, QStringLiteral("Vantrel"));
    app::QLNCrashReporter::crashForTesting();
}

TEST(DelegateCrash, ACrashLeavesABacktraceAndTheNextStartWarns)
{
    QTemporaryDir folder;
    const QString out = QDir(folder.path()).filePath(QStringLiteral("child.txt"));
    delegatetest::Child child(QCoreApplication::applicationFilePath(),
                              {QStringLiteral("--gtest_filter=CrashChild.*")},
                              {QStringLiteral("VANTREL_TEST_CRASH_FOLDER=") + folder.path()}, out);
    child.wait(30000);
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
    EXPECT_TRUE(delegatetest::readAll(out).contains(QStringLiteral("previous report: ") + folder.path() +
                                                    QStringLiteral("/Vantrel Crash 2")))
        << delegatetest::readAll(out).toStdString();
    EXPECT_FALSE(QFileInfo::exists(QDir(folder.path()).filePath(app::QLNCrashReporter::kReportFileName)));
}

TEST(CrashNext, StartsAfterACrash)
{
    const QString folder = qEnvironmentVariable("VANTREL_TEST_CRASH_FOLDER");
    if (folder.isEmpty())
        GTEST_SKIP() << "the second child of DelegateCrash";
    const QString previous = app::QLNCrashReporter::start(folder, QStringLiteral("Vantrel"));
    std::printf("previous report: %s\n", qPrintable(previous));
}

#include "DelegateTests.moc"
