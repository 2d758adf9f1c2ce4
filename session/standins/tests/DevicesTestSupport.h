/*
 * Gives each test its own temporary directory, user defaults and device controller, while the
 * plug-in copies are made once for the suite. Device changes reach a session through the main
 * queue, so tests wait with waitFor, spin or onOwnThread, which keep that queue running. Recorded
 * files are judged from outside the program: probe runs a separate tool, and streamOfType and
 * framesOf read its answer. Teardown has a fixed order: sessions go before the controller they
 * were given, and the shared log controller drops its delegate before the fixture that holds it is
 * destroyed.
 */
#pragma once
// A device controller over the built test-signal (2 inputs) and virtual-output plug-ins, a
// session per test with its own user defaults and package, devices made in the test, and the
// shown log lines.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "core/log/QLNLogController.h"
#include "core/log/QLNLogControllerDelegate.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/PeerTools.h"
#include "platform/testing/TestStrings.h"
#include "playout/devices/QLNDeviceController.h"
#include "session/model/QLNSessionObjectFactory.h"
#include "session/model/QLNVantrelSession.h"
#include "session/presets/AudioVideoPresetController.h"
#include "session/standins/QLNStandInInputEngine.h"
#include "session/standins/QLNStandInOutputEngine.h"

namespace devicestest
{

// An input made by the test: it starts and stops without frames; refuses every video mode when
// asked to.
class TestInput : public QLNVideoInput
{
public:
    TestInput(const QString& name, const QString& uniqueID, bool refusesModes = false)
        : QLNVideoInput(name, uniqueID, QLNDeviceTypeTestSignal), m_refuses(refusesModes)
    {
    }
    bool applyDeviceDisplayModeUsingInfoFromQLNDisplayMode(const QLNDisplayModeRef& mode) override
    {
        // A refusal returns before the base class is asked, so a refused mode never reaches it.
        return !m_refuses && QLNVideoInput::applyDeviceDisplayModeUsingInfoFromQLNDisplayMode(mode);
    }
    bool startCapture(Error*) override
    {
        // Counted so that a test can tell an input that was never started (0) from one started
        // again (2).
        starts.fetch_add(1);
        setRunning(true);
        return true;
    }
    void stopCaptureWithReason(const QString&) override { setRunning(false); }
    void setReady(bool ready) { setCanBeEnabled(ready); }
    std::atomic<int> starts{0};

private:
    const bool m_refuses;
};

// It flips its running flag and asks for no frames itself, so engines can be bound and routed on
// it without an output thread.
class TestOutput : public QLNVideoOutput
{
public:
    TestOutput(const QString& name, const QString& uniqueID) : QLNVideoOutput(name, uniqueID, 2) {}
    bool startPlayback(Error*) override
    {
        setRunning(true);
        return true;
    }
    void stopPlaybackWithReason(const QString&) override { setRunning(false); }
};

// Shown technical-log lines.
class ShownLines : public QLNLogControllerDelegate
{
public:
    bool displayLogMessage(const QString& text, qint64 level) override
    {
        // Lets one thread append a line while contains walks the list on another.
        std::lock_guard g(m_lock);
        m_lines.append({text, level});
        return true;
    }
    bool contains(const QString& text, qint64 level) const
    {
        std::lock_guard g(m_lock);
        // The text may be any part of the line, but the level has to match exactly.
        for (const auto& l : m_lines)
            if (l.first.contains(text) && l.second == level)
                return true;
        return false;
    }

private:
    mutable std::mutex m_lock;
    QList<std::pair<QString, qint64>> m_lines;
};

// Runs the main queue until the condition holds.
template <typename F> bool waitFor(F&& condition, double seconds)
{
    const double end = dispatch::hostTimeSeconds() + seconds;
    while (!condition()) {
        // Looked at after the condition has failed, so the condition is tried at least once, and
        // once more after the last sleep.
        if (dispatch::hostTimeSeconds() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline void spin(double seconds)
{
    // The condition never holds, so this takes the whole time and its false result means nothing.
    waitFor([] { return false; }, seconds);
}

// Runs f on a thread of its own (as a plug-in reports) and waits for it, running the main queue.
template <typename F> void onOwnThread(F&& f)
{
    std::atomic<bool> done{false};
    std::thread t([&] {
        f();
        done = true;
    });
    // The 30 s bound this loop alone: join then waits for f however long it takes, with the main
    // queue no longer running.
    waitFor([&] { return done.load(); }, 30);
    t.join();
}

struct Probe {
    // Not 0 until a tool has run, so an unfilled Probe can't pass for a good one.
    int exitCode = -1;
    QJsonArray streams;
};

inline Probe probe(const QString& path)
{
    // -count_packets makes ffprobe read the whole file and fill in nb_read_packets, which framesOf
    // needs.
    const peer::ToolRun r = peer::runTool(q("ffprobe"), {q("-v"), q("error"), q("-count_packets"),
                                                         q("-show_streams"), q("-of"), q("json"), path});
    Probe p;
    p.exitCode = r.exitCode;
    // Output that isn't JSON gives an empty array, so a failed run shows up as no streams.
    p.streams = QJsonDocument::fromJson(r.out).object().value(q("streams")).toArray();
    return p;
}

inline QJsonObject streamOfType(const Probe& p, const QString& type)
{
    for (const QJsonValue& v : p.streams)
        if (v.toObject().value(q("codec_type")).toString() == type)
            return v.toObject();
    // An empty object counts as 0 frames in framesOf, so a missing stream fails a frame check
    // instead of crashing.
    return {};
}

// Packets counted by reading the file (one per frame for these intra-frame codecs), without
// decoding; decodesToTheEnd decodes where that matters.
inline int framesOf(const QJsonObject& stream)
{
    // ffprobe writes this count as a JSON string, so a direct toInt on the value would give 0.
    return stream.value(q("nb_read_packets")).toString().toInt();
}

class DevicesTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Has to be set before SetUp makes a controller, which is expected to list exactly two
        // inputs.
        qputenv("VANTREL_TESTSIGNAL_INPUTS", "2");
        plugins = new QTemporaryDir;
        for (const char* file : {"TestSignal.so", "VirtualOutput.so"})
            ASSERT_TRUE(QFile::copy(QDir(q(VANTREL_PLUGINS_DIR)).filePath(q(file)),
                                    QDir(plugins->path()).filePath(q(file))))
                << file;
        AudioVideoPresetController::sharedAudioVideoPresetController().addRecommendedAudioVideoPresets();
        AudioVideoPresetController::sharedAudioVideoPresetController().refreshAudioVideoPresets();
    }
    static void TearDownTestSuite()
    {
        delete plugins;
        plugins = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Comes before the controller and the sessions, so that they find this test's empty store.
        UserDefaults::standardUserDefaults().setStorePath(defaultsPath());
        QLNSessionObjectFactory::install(nullptr);
        QLNLogController::sharedLogController().setLogDelegate(&shown);
        controller = std::make_unique<QLNDeviceController>(
            QLNDeviceController::Options{plugins->path(), nullptr, nullptr, std::nullopt});
        ASSERT_EQ(controller->availableInputs().size(), 2);
    }
    void TearDown() override
    {
        sessions.clear();
        // Runs what is still queued on the main queue while the controller exists.
        spin(0.05);
        controller.reset();
        QLNLogController::sharedLogController().setLogDelegate(nullptr);
        UserDefaults::standardUserDefaults().setStorePath(QString());
    }
    QString defaultsPath() const { return dir.filePath(q("defaults.plist")); }

    // A live session with a package, recording ProRes 422 Proxy, 16 channels of 16 bits.
    QLNVantrelSession& newSession(const QString& name = q("Day.rpl"))
    {
        auto s = std::make_unique<QLNVantrelSession>();
        Error e;
        // EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
        EXPECT_TRUE(s->createPackageAtURL(QUrl::fromLocalFile(dir.filePath(name)), &e));
        s->setVideoPresetName(q("Apple ProRes 422 (Proxy)"));
        s->setVideoMode(QLNDisplayMode::displayModeWithName(q("1080p50")));
        s->setNumberOfAudioChannels(16, 16);
        sessions.push_back(std::move(s));
        // The reference stays good when more sessions are added: the vector moves its pointers,
        // not the sessions.
        return *sessions.back();
    }
    static QLNStandInInputEngine* standIn(QLNVantrelInputEngine* e)
    {
        return dynamic_cast<QLNStandInInputEngine*>(e);
    }
    static QLNStandInOutputEngine* standIn(QLNVantrelOutputEngine* e)
    {
        return dynamic_cast<QLNStandInOutputEngine*>(e);
    }

    static inline QTemporaryDir* plugins = nullptr;
    QTemporaryDir dir;
    ShownLines shown;
    std::unique_ptr<QLNDeviceController> controller;
    // Declared after the controller, so plain member destruction also takes the sessions first.
    std::vector<std::unique_ptr<QLNVantrelSession>> sessions;
};

} // namespace devicestest
