// A pad's keys run the program's declared commands on the front window, through the registry only.
#include "app/application/VantrelApplication.h"
#include "app/commands/QLNOperatorCommandRegistry.h"
#include "app/commands/testing/RecordingCommandSet.h"
#include "app/delegate/QLNVantrelAppDelegate.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/FakeHIDBackend.h"
#include "streamdeck/QLNStreamDeckController.h"
#include "streamdeck/ui/QLNStreamDeckDeviceViewController.h"
#include "streamdeck/ui/QLNStreamDeckWindowController.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>
#include <gtest/gtest.h>

// Drives a fake HID pad end to end: a report pushed into the shared fake backend is read by the
// shared Stream Deck controller, whose delegate runs the named command through the operator
// command registry, and a recording window notes the call. The fixture builds a fresh delegate for
// each test, while the backend and controller are shared between tests, so a pad must be detached
// and gone before the next test starts. Results that come from the pad are awaited by turning the
// event loop; direct calls to the delegate are checked at once.
std::shared_ptr<FakeHIDBackend> delegateTestHIDBackend();

namespace streamdeck_actions_tests
{
// The pointer is dereferenced unchecked, so the shared application must exist before a test
// starts.
app::VantrelApplication& application()
{
    return *app::VantrelApplication::sharedApplication();
}

app::QLNVantrelAppDelegate::Environment quietEnvironment()
{
    app::QLNVantrelAppDelegate::Environment e;
    // Qt gives a disconnected connection for a name that was never registered, so the delegate
    // gets no real system bus.
    e.systemBus = QDBusConnection(QStringLiteral("no-such-bus"));
    e.startCrashReporter = false;
    return e;
}

class Window : public RecordingCommandSet
{
public:
    // Recorded as a bare name without parentheses, which lets the tests tell a key refresh from a
    // command that a key ran.
    void updateStreamDeckButtons() override { calls << QStringLiteral("updateStreamDeckButtons"); }
};

// Turns the event loop until the condition holds. The condition is tested before the clock, so one
// that already holds succeeds without processing events. A condition that is never true makes this
// a plain timed wait that still delivers events, as the random-report test uses it.
bool waitOnLoop(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents returns at once when nothing is pending; the short sleep keeps the wait
        // from spinning and gives other threads time.
        QThread::msleep(1);
    }
    return true;
}

// Byte 0 holds report ID 1 and the bytes after it the key states. Index 5 gives a report with only
// byte 5 set; index 0 sets no key, which is the release. The index must stay below 16.
QByteArray classicKeyReport(int byteIndex)
{
    QByteArray r(16, '\0');
    r[0] = 1;
    if (byteIndex > 0)
        r[byteIndex] = 1;
    return r;
}

class StreamDeckActions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        delegate = std::make_unique<app::QLNVantrelAppDelegate>(application(), quietEnvironment());
        delegate->customApplicationDidFinishLaunching();
        // Skipping returns from SetUp before the window is installed; gtest then passes over the
        // test body but still runs TearDown.
        if (controller().isClosed())
            GTEST_SKIP() << "an earlier test quit the program";
        QLNOperatorCommandRegistry::setFrontCommandSetProvider([this] { return &window; });
    }
    void TearDown() override
    {
        // The path is empty when no pad was attached or the test has already detached it.
        if (!path.isEmpty())
            delegateTestHIDBackend()->detach(path);
        // The controller outlives the fixture, so the pad must have left its list before the
        // delegate is destroyed and the next test counts devices.
        waitOnLoop([] { return QLNStreamDeckController::sharedController().connectedDevices().empty(); });
        delegate.reset();
    }
    static QLNStreamDeckController& controller() { return QLNStreamDeckController::sharedController(); }

    // A Classic pad on its "Main" page.
    bool attachClassic(const QByteArray& serial)
    {
        path = QStringLiteral("/dev/fake-deck-") + QString::fromLatin1(serial);
        // Stored under the pad's serial before it is attached, so the settings are in place when
        // it connects.
        UserDefaults::standardUserDefaults().setValue(
            QString::fromLatin1(serial) + QStringLiteral("_Settings"),
            QVariantMap{{QStringLiteral("shouldUse"), true},
                        {QStringLiteral("actionPageName"), QStringLiteral("Main")}});
        // Comparing with the earlier count detects the new pad even if others are connected.
        const size_t before = controller().connectedDevices().size();
        auto backend = delegateTestHIDBackend();
        backend->attach(FakeHIDBackend::device(path, 0x0FD9, 0x60, 0x100, true));
        QByteArray answer(17, '\0');
        answer[0] = 3;
        // The serial starts at byte 5, so a 12-character one such as APPDECK00001 fills bytes 5 to
        // 16, exactly the 17-byte answer.
        answer.replace(5, serial.size(), serial);
        backend->setFeatureAnswer(path, 3, answer.left(17));
        if (!waitOnLoop([&] { return controller().connectedDevices().size() > before; }, 5000))
            return false;
        // The newest device is taken to be the last in the list. Only a pad that fails to appear
        // makes the result false; the waits from here on do not change it.
        auto device = controller().connectedDevices().back();
        waitOnLoop([&] { return device->isCaptured() && device->actionPage(); }, 5000);
        device->waitForImageQueue();
        return true;
    }
    void press(int byteIndex)
    {
        delegateTestHIDBackend()->push(path, classicKeyReport(byteIndex));
        delegateTestHIDBackend()->waitUntilRead(path);
    }

    std::unique_ptr<app::QLNVantrelAppDelegate> delegate;
    Window window;
    QString path;
};
} // namespace streamdeck_actions_tests

using namespace streamdeck_actions_tests;

TEST_F(StreamDeckActions, AKeyRunsItsCommandOnTheFrontWindowAndAConnectRefreshesTheKeys)
{
    EXPECT_EQ(controller().delegate(), delegate.get());
    ASSERT_TRUE(attachClassic("APPDECK00001"));
    EXPECT_TRUE(waitOnLoop([&] { return window.calls.contains(QStringLiteral("updateStreamDeckButtons")); }));
    window.calls.clear();
    // Byte 5 is the pad's key 0: "markInAtLiveTime:" with "1".
    press(5);
    // The release report: without it the key would stay down.
    press(0);
    EXPECT_TRUE(waitOnLoop([&] { return !window.calls.isEmpty(); }));
    EXPECT_EQ(window.take(), QStringList{QStringLiteral("markInAtLiveTime(1)")});
}

TEST_F(StreamDeckActions, OnlyDeclaredRegisteredCommandsWithTheirParameterKindRun)
{
    auto action = [](const QString& name, const QString& parameter) {
        auto a = std::make_shared<QLNStreamDeckAction>();
        a->selectorName = name;
        a->parameter = parameter;
        return a;
    };
    // The expected calls use the recorder's spelling: the selector without its colon, then any
    // parameter in parentheses. An empty list means nothing may run.
    struct Case {
        QString name;
        QString parameter;
        QStringList calls;
    };
    const QList<Case> cases{
        {QStringLiteral("markOutAtLiveTime:"), QStringLiteral("0"), {QStringLiteral("markOutAtLiveTime(0)")}},
        {QStringLiteral("viewersPause"), QString(), {QStringLiteral("viewersPause")}},
        {QStringLiteral("mark:"), QStringLiteral("Goal"), {QStringLiteral("mark(Goal)")}},
        {QStringLiteral("switchSelectedOutputToInputAtIndex:"),
         QStringLiteral("2"),
         {QStringLiteral("switchSelectedOutputToInputAtIndex(2)")}},
        {QStringLiteral("streamDeckShowNextPlaylist"),
         QString(),
         {QStringLiteral("streamDeckShowNextPlaylist")}},
        {QStringLiteral("streamDeckCreateNewPlaylist"),
         QString(),
         {QStringLiteral("streamDeckCreateNewPlaylist")}},
        // A parameter of the wrong kind runs nothing.
        {QStringLiteral("markInAtLiveTime:"), QStringLiteral("soon"), {}},
        // Registered but not among the program's declared actions.
        {QStringLiteral("viewersForwardPlay"), QString(), {}},
        // Methods a page file may name that are no commands at all.
        {QStringLiteral("close"), QString(), {}},
        {QStringLiteral("deleteLater"), QString(), {}},
        {QStringLiteral("setSelectedPageName:"), QStringLiteral("Main"), {}},
        {QString(), QString(), {}},
    };
    for (const Case& c : cases) {
        window.calls.clear();
        delegate->streamDeckPerformAction(action(c.name, c.parameter), nullptr);
        EXPECT_EQ(window.take(), c.calls) << c.name.toStdString();
    }
    // A null action must be tolerated. The final emptiness check covers this call too, because the
    // last table case left no calls behind.
    delegate->streamDeckPerformAction(nullptr, nullptr);
    // Without a front window nothing runs.
    QLNOperatorCommandRegistry::setFrontCommandSetProvider([] { return nullptr; });
    // This same action ran in the table above, so only the missing window can stop it here.
    delegate->streamDeckPerformAction(action(QStringLiteral("viewersPause"), QString()), nullptr);
    EXPECT_TRUE(window.calls.isEmpty());
}

TEST_F(StreamDeckActions, TheMenuCommandOpensThePagesWindowWhichFollowsThePads)
{
    delegate->showStreamDeckConfigurationWindow(nullptr);
    ASSERT_TRUE(controller().hasWindowController());
    QLNStreamDeckWindowController& pages = controller().windowController();
    ASSERT_TRUE(waitOnLoop([&] { return pages.window()->isVisible(); }));
    EXPECT_FALSE(pages.arrangedPages().empty());
    ASSERT_TRUE(attachClassic("APPDECK00002"));
    ASSERT_EQ(pages.deviceViewControllers().size(), 1u);
    EXPECT_EQ(pages.deviceViewControllers()[0]->device(), controller().connectedDevices().back());
    delegateTestHIDBackend()->detach(path);
    // Tells TearDown that this pad is already detached.
    path.clear();
    EXPECT_TRUE(waitOnLoop([&] { return pages.deviceViewControllers().empty(); }));
    // The window hangs on the shared controller, so it would otherwise stay visible into later
    // tests.
    pages.window()->hide();
}

TEST_F(StreamDeckActions, RandomReportsRunOnlyDeclaredCommands)
{
    ASSERT_TRUE(attachClassic("APPDECK00002"));
    auto device = controller().connectedDevices().back();
    QSet<QString> declaredNames;
    for (const auto& a : controller().availableApplicationActions())
        declaredNames.insert(a->selectorName);
    // Drops the key refresh caused by connecting, so the non-empty check below depends on the
    // random reports.
    window.calls.clear();
    // Any length, any report ID, any bytes: page switches and the pages' declared commands at most.
    QRandomGenerator random(20261228);
    for (int i = 0; i < 10000; ++i) {
        // Lengths run from 0 to 39, so empty, short and overlong reports all occur.
        QByteArray report(int(random.bounded(40)), '\0');
        for (char& byte : report)
            byte = char(random.bounded(256));
        // About half the non-empty reports are given the key report's ID; left to chance, only
        // about one in 256 would carry it.
        if (!report.isEmpty() && random.bounded(2))
            report[0] = 1;
        delegateTestHIDBackend()->push(path, report);
        // Pausing every 500 reports keeps the unread backlog bounded.
        if (i % 500 == 0)
            delegateTestHIDBackend()->waitUntilRead(path);
    }
    ASSERT_TRUE(delegateTestHIDBackend()->waitUntilRead(path, 30000));
    // No condition marks the last command as delivered, so the loop simply runs a little longer.
    waitOnLoop([] { return false; }, 200);
    EXPECT_FALSE(window.calls.isEmpty()) << "random presses reach the page's keys";
    for (const QString& call : window.calls) {
        const QString name = call.section(u'(', 0, 0);
        bool declared = false;
        // A selector with a parameter ends in a colon that the recorded call lacks:
        // "markInAtLiveTime(1)" is cut to "markInAtLiveTime" and matches "markInAtLiveTime:".
        for (const QString& selector : declaredNames)
            declared |= selector == name || selector == name + u':';
        EXPECT_TRUE(declared || name == QStringLiteral("updateStreamDeckButtons")) << call.toStdString();
    }
    // Every page switch above queued a page of key pictures: on a loaded machine the queue takes
    // longer than a pad's usual redraw to drain.
    EXPECT_TRUE(device->waitForImageQueue(120000));
}
