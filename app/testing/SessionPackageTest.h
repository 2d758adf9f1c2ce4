#pragma once
// What the application's pane, Browser and window tests share: a session package of the test's
// own, made through the application's factory (or the test's own) with the defaults in the test's
// folder and the alerts scripted, its window, a factory whose exports and export locations the
// test sees, a log sink's lines, and waits on the main loop.
#include <QElapsedTimer>
#include <QList>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <utility>

#include "app/application/QLNAppObjectFactory.h"
#include "app/window/QLNVantrelWindowController.h"
#include "core/log/QLNScriptedAlertPresenter.h"
#include "platform/foundation/UserDefaults.h"
#include "session/model/QLNVantrelSession.h"

namespace apptesting
{

inline QString q(const char* s)
{
    return QString::fromUtf8(s);
}

// Runs the main loop, stepMs at a time, until the condition holds or the seconds have passed.
template <typename F> bool waitFor(F&& condition, double seconds, int stepMs = 10)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > seconds * 1000)
            return false;
        QTest::qWait(stepMs);
    }
    return true;
}

// The lines (text and level) given to a log sink while this lives; setSink installs the sink (a
// class's static setLogSink), and the empty one on the way out.
template <auto setSink> class LogLines
{
public:
    LogLines()
    {
        setSink([this](const QString& text, qint64 level) {
            std::lock_guard g(m_lock);
            m_lines.append({text, level});
        });
    }
    ~LogLines() { setSink({}); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;
    QList<std::pair<QString, qint64>> lines() const
    {
        std::lock_guard g(m_lock);
        return m_lines;
    }

private:
    mutable std::mutex m_lock;
    QList<std::pair<QString, qint64>> m_lines;
};

// Export locations "Server" (the default while hasDefault holds) and "Desk", in that order.
class ServerAndDesk : public ExportLocationsManager
{
public:
    ServerAndDesk()
    {
        server.setName(QStringLiteral("Server"));
        desk.setName(QStringLiteral("Desk"));
    }
    QList<ExportLocation*> exportLocations() const override
    {
        return {const_cast<ExportLocation*>(&server), const_cast<ExportLocation*>(&desk)};
    }
    ExportLocation* defaultExportLocation() const override
    {
        return hasDefault ? const_cast<ExportLocation*>(&server) : nullptr;
    }
    ExportLocation server, desk;
    bool hasDefault = true;
};

// The application's factory with the session's movie exports and export locations of the test's
// kinds: the last ones it made, for the test to script and read back.
template <typename Exports, typename Locations = ServerAndDesk>
class ExportsFactory : public app::QLNAppObjectFactory
{
public:
    std::unique_ptr<MovieExportController> createMovieExportController() override
    {
        auto made = std::make_unique<Exports>();
        exports = made.get();
        return made;
    }
    std::unique_ptr<ExportLocationsManager> createExportLocationsManager() override
    {
        auto made = std::make_unique<Locations>();
        locations = made.get();
        return made;
    }
    static inline Exports* exports = nullptr;
    static inline Locations* locations = nullptr;
};

// The session's window as its factory makes it, shown and exposed (*controller null where there
// is none). Call it through ASSERT_NO_FATAL_FAILURE.
inline void showWindowOf(QLNVantrelSession& session, app::QLNVantrelWindowController** controller)
{
    session.makeWindowController();
    *controller = dynamic_cast<app::QLNVantrelWindowController*>(session.windowController());
    ASSERT_NE(*controller, nullptr);
    (*controller)->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed((*controller)->window()));
}

// A session package in a folder of the test's own. The fixture's SetUp calls openSession (and
// openWindow) through ASSERT_NO_FATAL_FAILURE; its TearDown lets go of what it made on the
// session, then calls this TearDown.
class SessionPackageTest : public ::testing::Test
{
protected:
    // The defaults in dir, the factory, the scripted alerts, then the package "Day.rpl" in dir.
    void openSession()
    {
        ASSERT_TRUE(dir.isValid());
        UserDefaults::standardUserDefaults().setStorePath(dir.filePath(QStringLiteral("defaults.plist")));
        installFactory();
        presenter = QLNScriptedAlertPresenter::install();
        session = std::make_unique<QLNVantrelSession>();
        Error e;
        ASSERT_TRUE(
            session->createPackageAtURL(QUrl::fromLocalFile(dir.filePath(QStringLiteral("Day.rpl"))), &e))
            << e.localizedDescription().toStdString();
    }
    // The session's window (showWindowOf).
    void openWindow() { showWindowOf(*session, &controller); }
    // The factory the session is made by (a fixture's own counts or scripts what it makes).
    virtual void installFactory() { app::QLNAppObjectFactory::install(); }
    void TearDown() override
    {
        controller = nullptr;
        session.reset();
        QLNAlertUtilities::setPresenter({});
        QLNSessionObjectFactory::install(nullptr);
        UserDefaults::standardUserDefaults().setStorePath(QString());
    }

    QTemporaryDir dir;
    std::shared_ptr<QLNScriptedAlertPresenter> presenter;
    std::unique_ptr<QLNVantrelSession> session;
    app::QLNVantrelWindowController* controller = nullptr; // the session's, once openWindow ran
};

} // namespace apptesting
