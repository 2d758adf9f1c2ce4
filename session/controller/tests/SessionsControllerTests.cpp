// The sessions controller with scripted windows, alerts and application: the single-session
// rule, opening (damaged packages included), closing, recent paths, engines and breadcrumbs.
#include "core/log/QLNScriptedAlertPresenter.h"
#include "core/text/KeyPathObservation.h"
#include "session/controller/QLNVantrelSessionsController.h"
#include "session/model/QLNSessionBreadcrumbs.h"
#include "session/model/tests/SessionLimitsSupport.h"
#include "session/model/tests/SessionTestSupport.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>
#include <thread>

using namespace limitstest;

namespace
{

struct Counters {
    int windowsShown = 0;
    int leftPanes = 0;
    int windowsClosed = 0;
    int startupWindows = 0;
    int exportLocationLoads = 0;
    int ruleLoads = 0;
    bool refuseClosing = false;
    bool quitting = false;
    QList<QLNVantrelSession*> activitySessions;
};

class FakeWindow : public QLNVantrelWindowController
{
public:
    explicit FakeWindow(Counters* c) : m_c(c) {}
    void showWindow() override { ++m_c->windowsShown; }
    void showLeftPane() override { ++m_c->leftPanes; }
    void close() override { ++m_c->windowsClosed; }
    bool windowShouldClose() override
    {
        return m_c->refuseClosing ? false : QLNVantrelWindowController::windowShouldClose();
    }

private:
    Counters* m_c;
};

class FakeActivityWindow : public QLNActivityWindowController
{
public:
    explicit FakeActivityWindow(Counters* c) : m_c(c) {}
    void setSession(QLNVantrelSession* s) override { m_c->activitySessions.append(s); }

private:
    Counters* m_c;
};

class FakeAppDelegate : public QLNVantrelAppDelegate
{
public:
    explicit FakeAppDelegate(Counters* c) : m_c(c), m_activity(c) {}
    QLNActivityWindowController& activityWindowController() override { return m_activity; }
    void showStartupWindowController() override { ++m_c->startupWindows; }

private:
    Counters* m_c;
    FakeActivityWindow m_activity;
};

class FakeApplication : public VantrelApplication
{
public:
    explicit FakeApplication(Counters* c) : m_c(c) {}
    bool isQuitting() const override { return m_c->quitting; }

private:
    Counters* m_c;
};

class CountingLocations : public ExportLocationsManager
{
public:
    explicit CountingLocations(Counters* c) : m_c(c) {}
    void loadExportLocations() override { ++m_c->exportLocationLoads; }

private:
    Counters* m_c;
};

class CountingRules : public RulesManager
{
public:
    explicit CountingRules(Counters* c) : m_c(c) {}
    void loadRules() override { ++m_c->ruleLoads; }

private:
    Counters* m_c;
};

class ControllerFactory : public sessiontest::FakeFactory
{
public:
    explicit ControllerFactory(Counters* c) : m_c(c), m_app(c), m_delegate(c) {}
    std::unique_ptr<QLNVantrelWindowController> createWindowController(QLNVantrelSession*) override
    {
        return std::make_unique<FakeWindow>(m_c);
    }
    std::unique_ptr<ExportLocationsManager> createExportLocationsManager() override
    {
        return std::make_unique<CountingLocations>(m_c);
    }
    std::unique_ptr<RulesManager> createRulesManager() override
    {
        return std::make_unique<CountingRules>(m_c);
    }
    VantrelApplication& application() override { return m_app; }
    QLNVantrelAppDelegate& appDelegate() override { return m_delegate; }

private:
    Counters* m_c;
    FakeApplication m_app;
    FakeAppDelegate m_delegate;
};

class FakeOutput : public QLNVantrelOutputEngine
{
public:
    FakeOutput(QString id, bool isVirtual) : m_id(std::move(id)), m_virtual(isVirtual) {}
    QString outputUniqueID() const override { return m_id; }
    bool isVirtualOutput() const override { return m_virtual; }

private:
    QString m_id;
    bool m_virtual;
};

class SessionsControllerTest : public sessiontest::SessionTest
{
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        QLNSessionObjectFactory::install(std::make_unique<ControllerFactory>(&counters));
        alerts = QLNScriptedAlertPresenter::install();
        log = std::make_unique<LogLines>(dir.filePath(q("logs")));
        controller().setOptionKeyState([this] { return optionHeld; });
        controller().setOpenPanel([this] { return chosen; });
    }
    void TearDown() override
    {
        counters.refuseClosing = false;
        for (QLNVantrelSession* s : controller().sessions())
            s->closeSession();
        drain();
        EXPECT_TRUE(controller().sessions().isEmpty());
        controller().setOptionKeyState({});
        controller().setOpenPanel({});
        log.reset();
        QLNAlertUtilities::setPresenter({});
        SessionTest::TearDown();
    }
    static QLNVantrelSessionsController& controller()
    {
        return QLNVantrelSessionsController::sharedController();
    }
    // A package on disk, made by a session the controller never sees.
    QUrl makePackage(const QString& name = q("Day.rpl"))
    {
        const QUrl url = QUrl::fromLocalFile(packagePath(name));
        {
            QLNVantrelSession s;
            Error e;
            EXPECT_TRUE(s.createPackageAtURL(url, &e));
        }
        drain();
        return url;
    }
    QStringList crumbsSince(qsizetype from) const
    {
        return QLNSessionBreadcrumbs::shared().breadcrumbs().mid(from);
    }
    static qsizetype crumbCount() { return QLNSessionBreadcrumbs::shared().breadcrumbs().size(); }

    Counters counters;
    std::shared_ptr<QLNScriptedAlertPresenter> alerts;
    std::unique_ptr<LogLines> log;
    bool optionHeld = false;
    std::optional<QUrl> chosen;
};

TEST_F(SessionsControllerTest, ANewLiveSessionIsShownRegisteredAndCurrent)
{
    QSignalSpy current(&controller(), &QLNVantrelSessionsController::currentSessionChanged);
    const qsizetype crumbs = crumbCount();
    controller().startNewLiveSession();
    ASSERT_EQ(controller().sessions().size(), 1);
    QLNVantrelSession* s = controller().sessions()[0];
    EXPECT_EQ(controller().currentSession(), s);
    EXPECT_EQ(current.count(), 1);
    EXPECT_EQ(s->mode(), QLNVantrelSession::Live);
    EXPECT_TRUE(s->sessionURL().isEmpty());
    EXPECT_EQ(counters.windowsShown, 1);
    EXPECT_EQ(counters.leftPanes, 1);
    EXPECT_EQ(counters.activitySessions, QList<QLNVantrelSession*>{s});
    EXPECT_EQ(counters.exportLocationLoads, 1);
    EXPECT_EQ(counters.ruleLoads, 1);
    EXPECT_EQ(crumbsSince(crumbs), QStringList{q("Creating new live sessions")});
    EXPECT_EQ(log->writtenCount(q("CREATING new session")), 1);
    EXPECT_TRUE(alerts->shown().isEmpty());
}

TEST_F(SessionsControllerTest, OneOpenSessionAsksAndCancelOrARefusalKeepsIt)
{
    const QUrl url = makePackage();
    controller().startNewLiveSession();
    QPointer<QLNVantrelSession> open = controller().currentSession();

    chosen = url;
    alerts->answer(q("Cancel"));
    controller().openArchivedSession();
    ASSERT_EQ(alerts->shown().size(), 1);
    EXPECT_EQ(alerts->shown()[0].style, QLNAlertUtilities::Warning);
    EXPECT_EQ(alerts->shown()[0].title, q("Warning"));
    EXPECT_EQ(alerts->shown()[0].message, q("Vantrel can only open one session same at the time"));
    EXPECT_EQ(alerts->shown()[0].buttonTitles, (QStringList{q("Cancel"), q("Close Open Session")}));
    EXPECT_EQ(controller().sessions(), QList<QLNVantrelSession*>{open.data()});
    EXPECT_EQ(UserDefaults::standardUserDefaults().value(SessionsPaths).toList(),
              QVariantList{url.toLocalFile()});

    counters.refuseClosing = true;
    alerts->answer(q("Close Open Session"));
    controller().openArchivedSession();
    drain();
    EXPECT_TRUE(open);
    EXPECT_EQ(controller().sessions(), QList<QLNVantrelSession*>{open.data()});
    EXPECT_EQ(controller().currentSession(), open.data());

    // Closing it opens the package, in fake live with the Option key held when asked.
    counters.refuseClosing = false;
    optionHeld = true;
    const qsizetype crumbs = crumbCount();
    alerts->answer(q("Close Open Session"));
    controller().openArchivedSession();
    drain();
    EXPECT_FALSE(open);
    ASSERT_EQ(controller().sessions().size(), 1);
    QLNVantrelSession* opened = controller().currentSession();
    EXPECT_EQ(opened->mode(), QLNVantrelSession::FakeLiveMode);
    EXPECT_EQ(opened->path(), url.toLocalFile());
    EXPECT_EQ(UserDefaults::standardUserDefaults().value(LastSessionPath).toString(), url.toLocalFile());
    EXPECT_EQ(counters.windowsClosed, 1);
    const QStringList c = crumbsSince(crumbs);
    ASSERT_GE(c.size(), 3);
    EXPECT_EQ(c[0], q("Closing Session \"Untitled Session\""));
    EXPECT_EQ(c[1], q("Opening Session \"Day.rpl\""));
    EXPECT_TRUE(c.last().startsWith(q("Session Opened \"Day\" {displayModeName=")));
    EXPECT_EQ(log->writtenCount(q("OPENING session \"Day\"")), 1);
    EXPECT_EQ(log->writtenCount(q("CLOSING session \"Untitled Session\"")), 1);
}

TEST_F(SessionsControllerTest, TwoOpenSessionsOfferToCloseThemAll)
{
    controller().addSession(std::make_unique<QLNVantrelSession>());
    controller().addSession(std::make_unique<QLNVantrelSession>());
    alerts->answer(q("Close Open Sessions"));
    EXPECT_TRUE(controller().makeSessionExclusive());
    EXPECT_EQ(alerts->shown()[0].buttonTitles, (QStringList{q("Cancel"), q("Close Open Sessions")}));
    EXPECT_TRUE(controller().sessions().isEmpty());
    EXPECT_EQ(controller().currentSession(), nullptr);
}

TEST_F(SessionsControllerTest, ARecentPathAlreadyListedStaysInPlace)
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setValue(SessionsPaths, QVariantList{q("/a.rpl"), q("/b.rpl")});
    controller().addSessionPathInPrefs(q("/b.rpl"));
    EXPECT_EQ(defaults.value(SessionsPaths).toList(), (QVariantList{q("/a.rpl"), q("/b.rpl")}));
    controller().addSessionPathInPrefs(q("/c.rpl"));
    EXPECT_EQ(defaults.value(SessionsPaths).toList(), (QVariantList{q("/c.rpl"), q("/a.rpl"), q("/b.rpl")}));
}

TEST_F(SessionsControllerTest, ADamagedPackageOpensWithDefaultsItsWindowAndOneErrorAlert)
{
    const QUrl url = QUrl::fromLocalFile(packagePath(q("Broken.rpl")));
    ASSERT_TRUE(QDir().mkpath(url.toLocalFile()));
    QFile file(configPath(q("Broken.rpl")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<?xml version=\"1.0\"?><plist><dict><key>Codec");
    file.close();

    QLNVantrelSession* s = controller().openSessionWithURL(url, {});
    ASSERT_TRUE(s);
    drain();
    EXPECT_EQ(controller().currentSession(), s);
    EXPECT_EQ(s->videoPresetName(), UserDefaults::standardUserDefaults().value(DefaultCodec).toString());
    EXPECT_EQ(s->mode(), QLNVantrelSession::Archive);
    EXPECT_EQ(counters.windowsShown, 1);
    EXPECT_EQ(UserDefaults::standardUserDefaults().value(LastSessionPath).toString(), url.toLocalFile());
    ASSERT_EQ(alerts->shown().size(), 1);
    EXPECT_FALSE(alerts->shown()[0].title.isEmpty());
    EXPECT_EQ(log->shownContaining(alerts->shown()[0].title).size(), 1);
    EXPECT_EQ(log->shownContaining(alerts->shown()[0].title)[0].second, 0);
    EXPECT_EQ(counters.startupWindows, 0);
}

TEST_F(SessionsControllerTest, ClosingWhileQuittingShowsNoStartupWindow)
{
    controller().startNewLiveSession();
    counters.quitting = true;
    controller().currentSession()->closeSession();
    EXPECT_EQ(counters.startupWindows, 0);
    EXPECT_EQ(controller().currentSession(), nullptr);
    EXPECT_EQ(counters.activitySessions.last(), nullptr);
    counters.quitting = false;
    controller().startNewLiveSession();
    controller().currentSession()->closeSession();
    EXPECT_EQ(counters.startupWindows, 1);
}

TEST_F(SessionsControllerTest, EnabledEnginesLeaveOutArchivedInputsAndVirtualOutputs)
{
    auto input = [](const char* id, bool enabled) {
        auto e = std::make_unique<ScriptedInputEngine>(q(id));
        e->setEnabled(enabled);
        return e;
    };
    auto output = [](const char* id, bool isVirtual, bool enabled) {
        auto e = std::make_unique<FakeOutput>(q(id), isVirtual);
        e->setEnabled(enabled);
        return e;
    };
    QLNVantrelSession* live = controller().addSession(std::make_unique<QLNVantrelSession>());
    live->addInputEngine(input("IN-1", true));
    live->addInputEngine(input("IN-2", false));
    live->addOutputEngine(output("OUT-1", false, true));
    live->addOutputEngine(output("OUT-V", true, true));
    live->addOutputEngine(output("OUT-3", false, false));
    QLNVantrelSession* archive = controller().addSession(std::make_unique<QLNVantrelSession>());
    archive->setMode(QLNVantrelSession::Archive);
    archive->addInputEngine(input("IN-A", true));
    archive->addOutputEngine(output("OUT-A", false, true));

    QStringList ids;
    for (QObject* e : controller().enabledEngines()) {
        if (auto* in = qobject_cast<QLNVantrelInputEngine*>(e))
            ids << in->inputUniqueID();
        else if (auto* out = qobject_cast<QLNVantrelOutputEngine*>(e))
            ids << out->outputUniqueID();
    }
    EXPECT_EQ(ids, (QStringList{q("IN-1"), q("OUT-1"), q("OUT-A")}));
}

TEST_F(SessionsControllerTest, EngineBreadcrumbsNameTheDirectionTheEngineAndTheSession)
{
    QLNVantrelSession* s = controller().addSession(std::make_unique<QLNVantrelSession>());
    s->setSessionDisplayName(q("Final"));
    auto in = std::make_unique<ScriptedInputEngine>(q("IN-1"), q("Cam 1"));
    QLNVantrelInputEngine* engine = in.get();
    s->addInputEngine(std::move(in));
    FakeOutput out(q("Program"), false);
    const qsizetype crumbs = crumbCount();
    s->enableInputEngine(engine, false);
    controller().sessionWillDisableEngine(s, &out);
    controller().leaveBreadCrumbMessageForEnablingEngine(true, &out, s);
    EXPECT_EQ(crumbsSince(crumbs), (QStringList{q("Enabling Input \"Cam 1\" for Session \"Final\""),
                                                q("Disabling Output \"Program\" for Session \"Final\""),
                                                q("Enabling Output \"Program\" for Session \"Final\"")}));
}

// A session destroyed without closing: an observer of the current session, with a change queued
// from another thread before the session went, finds no session once the queue runs; a listed
// one leaves the list.
TEST_F(SessionsControllerTest, ASessionDestroyedWithoutClosingIsNeitherCurrentNorListed)
{
    QLNVantrelSession* listed = controller().addSession(std::make_unique<QLNVantrelSession>());
    auto current = std::make_unique<QLNVantrelSession>();
    controller().setCurrentSession(current.get());
    QVariantList seen;
    KeyPathObserver observer(&controller(), q("currentSession.mode"), KeyPathObserver::New,
                             [&](const KeyPathObserver::Change& c) { seen << c.newValue; });
    ASSERT_EQ(observer.boundObjects(), (QList<QObject*>{&controller(), current.get()}));
    std::thread([&] { emit current->modeChanged(); }).join();
    current.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(controller().currentSession(), nullptr);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_FALSE(seen.last().isValid());
    EXPECT_EQ(observer.boundObjects(), QList<QObject*>{&controller()});

    delete listed;
    EXPECT_TRUE(controller().sessions().isEmpty());
}

// The activity window keeps the session it was handed as a plain pointer: a session destroyed
// without closing takes itself out of it, and one never handed to it leaves it as it is.
TEST_F(SessionsControllerTest, ASessionDestroyedWithoutClosingLeavesTheActivityWindow)
{
    QLNVantrelSession* shown = controller().addSession(std::make_unique<QLNVantrelSession>());
    ASSERT_EQ(counters.activitySessions, QList<QLNVantrelSession*>{shown});
    std::make_unique<QLNVantrelSession>().reset();
    EXPECT_EQ(counters.activitySessions, QList<QLNVantrelSession*>{shown});
    delete shown;
    EXPECT_EQ(counters.activitySessions, (QList<QLNVantrelSession*>{shown, nullptr}));
    EXPECT_TRUE(controller().sessions().isEmpty());
}

} // namespace
