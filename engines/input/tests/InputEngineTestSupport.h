/*
 * Runs real recordings inside one process: a fixture loads the test-signal plug-in, builds a
 * session in a temporary folder and has the object factory make engines for the plug-in's inputs.
 * A test calls newSession, then engineForInput, then record or recordFrames, and at the end stop.
 * Engines belong to the session, so the pointers handed out last only until the session is reset.
 * The test thread doubles as the main queue: waits go through waitFor, which keeps delivering
 * events, since a plain sleep would hold up whatever the engines post there. LogLines collects the
 * engines' messages for checks and failure texts.
 */
#pragma once
// A live session with the engines' object factory, the test-signal plug-in's inputs bound to input
// engines the way the session binds a device that appeared, the engines' log lines, and the peer
// programs that read what they record.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "engines/factory/QLNEnginesObjectFactory.h"
#include "engines/frames/QLNEnginesLog.h"
#include "engines/input/QLNInputEngineEnvironment.h"
#include "engines/input/QLNVantrelInputEngine.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/PeerTools.h"
#include "platform/testing/TestSignalPlugin.h"
#include "platform/testing/TestStrings.h"
#include "recorder/engine/QLNRecorderEngine.h"
#include "session/model/QLNVantrelSession.h"
#include "session/presets/AudioVideoPresetController.h"

namespace inputtest
{

using Engine = engines::QLNVantrelInputEngine;

// Runs the main queue until the condition holds.
template <typename F> bool waitFor(F&& condition, double seconds)
{
    const double end = dispatch::hostTimeSeconds() + seconds;
    // The condition is tested before the deadline, so one that came true during the last round
    // still counts, and one that already holds returns without running any events.
    while (!condition()) {
        if (dispatch::hostTimeSeconds() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns early when nothing is pending; the sleep keeps the loop from
        // taking a whole core.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline void spin(double seconds)
{
    // The condition never holds, so the full time passes and the false result means nothing.
    waitFor([] { return false; }, seconds);
}

// The engines' log lines of a test.
class LogLines
{
public:
    LogLines()
    {
        m_previous = engines::setLogSink([this](const QString& text, qint64 level, bool show) {
            std::lock_guard g(m_lock);
            m_lines.append({text, level, show});
        });
    }
    ~LogLines() { engines::setLogSink(m_previous); }
    // Counts lines, not occurrences within a line. A negative level matches every level.
    int count(const QString& text, qint64 level = -1) const
    {
        std::lock_guard g(m_lock);
        int n = 0;
        for (const Line& l : m_lines)
            n += l.text.contains(text) && (level < 0 || l.level == level);
        return n;
    }
    QString all() const
    {
        std::lock_guard g(m_lock);
        QStringList out;
        for (const Line& l : m_lines)
            out << QStringLiteral("[%1%2] %3").arg(l.level).arg(l.show ? "!" : "").arg(l.text);
        return out.join(QLatin1Char('\n'));
    }

private:
    struct Line {
        QString text;
        qint64 level;
        bool show;
    };
    mutable std::mutex m_lock;
    QList<Line> m_lines;
    engines::LogSink m_previous;
};

class InputEngineTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Set before SetUp constructs the plug-in.
        qputenv("VANTREL_TESTSIGNAL_INPUTS", "4");
        AudioVideoPresetController::sharedAudioVideoPresetController().addRecommendedAudioVideoPresets();
        AudioVideoPresetController::sharedAudioVideoPresetController().refreshAudioVideoPresets();
    }
    void SetUp() override
    {
        // A failed assertion in SetUp skips the test body but TearDown still runs, so TearDown has
        // to cope with a session that was never made.
        ASSERT_TRUE(dir.isValid());
        UserDefaults::standardUserDefaults().setStorePath(dir.filePath(q("defaults.plist")));
        engines::QLNEnginesObjectFactory::install();
        engines::QLNInputEngineEnvironment::setBackupFolderPath(dir.filePath(q("Backups")));
        plugin = std::make_unique<testsignal::Plugin>();
        ASSERT_TRUE(plugin->isLoaded()) << plugin->errorString().toStdString();
    }
    void TearDown() override
    {
        for (QLNVantrelInputEngine* e : session ? session->inputEngines() : QList<QLNVantrelInputEngine*>())
            e->closeWithReason(q("Test over"));
        session.reset();
        // Lets events posted while the engines closed run before the plug-in goes away.
        spin(0.05);
        plugin.reset();
        // These settings are process-wide and must not keep pointing into the temporary folder,
        // which is removed with the fixture.
        engines::QLNInputEngineEnvironment::setBackupFolderPath(QString());
        QLNSessionObjectFactory::install(nullptr);
        UserDefaults::standardUserDefaults().setStorePath(QString());
    }

    // A live session recording ProRes 422 Proxy, 16 channels of 16 bits, 1080p50 (or mode).
    QLNVantrelSession& newSession(const QString& mode = q("1080p50"))
    {
        session = std::make_unique<QLNVantrelSession>();
        Error e;
        EXPECT_TRUE(session->createPackageAtURL(QUrl::fromLocalFile(dir.filePath(q("Day.rpl"))), &e));
        session->setVideoPresetName(q("Apple ProRes 422 (Proxy)"));
        session->setVideoMode(QLNDisplayMode::displayModeWithName(mode));
        session->setNumberOfAudioChannels(16, 16);
        return *session;
    }
    // An engine for test-signal input i, in the session.
    Engine* engineForInput(int i, const QVariantMap& inputSettings = {})
    {
        const QLNVideoInputRef input = plugin->input(i);
        EXPECT_TRUE(input);
        // ASSERT macros work only in functions returning void, hence the EXPECT and a separate
        // return. Callers check for null.
        if (!input)
            return nullptr;
        QVariantMap settings = inputSettings;
        // Replaces any mode the caller passed, so the input runs in the session's mode. newSession
        // must have been called first.
        settings.insert(q("displayModeName"), session->videoMode()->name());
        input->setSettingsDictionary(settings);
        auto made = QLNSessionObjectFactory::shared().createInputEngineWithInput(
            input, session.get(), &session->engineController());
        // Taken before the move below, which leaves the smart pointer empty.
        auto* engine = dynamic_cast<Engine*>(made.get());
        EXPECT_TRUE(engine);
        session->addInputEngine(std::move(made));
        return engine;
    }
    // The session's steps: enable (device started in the session's mode), then record.
    void record(const std::vector<Engine*>& list)
    {
        for (Engine* e : list)
            session->enableInputEngine(e, false);
        // A failure here returns from this helper only; a caller that must stop wraps the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(waitFor(
            [&] {
                for (Engine* e : list)
                    if (e->status() != 1)
                        return false;
                return true;
            },
            30));
    }
    // Records until the writer has reported `frames` frames (whole seconds) written.
    void recordFrames(Engine* e, uint64_t frames)
    {
        record({e});
        ASSERT_TRUE(waitFor(
            [&] {
                const uint64_t n = e->files().readerLastWrittenFrameNumber();
                // Frame numbers start at 0, so 100 frames are written once frame 99 is. kNoFrame
                // is ruled out first because it is not a count.
                return n != Engine::kNoFrame && n + 1 >= frames;
            },
            60))
            << log.all().toStdString();
    }
    void stop(const std::vector<Engine*>& list)
    {
        // All engines are told to stop before any is waited for; otherwise the later ones would
        // record on during the earlier waits.
        for (Engine* e : list)
            e->stopRecording();
        for (Engine* e : list) {
            EXPECT_TRUE(e->recorder().waitForFinishedRecordings(std::chrono::seconds(60)));
            e->syncWithWorkQueue();
        }
    }

    // Members are destroyed in reverse order, so the folder outlasts the log, the plug-in and the
    // session.
    QTemporaryDir dir;
    LogLines log;
    std::unique_ptr<testsignal::Plugin> plugin;
    std::unique_ptr<QLNVantrelSession> session;
};

} // namespace inputtest
