/*
 * Lets engine tests record from test-signal inputs and check what was logged. A test takes an
 * input from the EngineTest fixture, hands it to a TestInputEngine, builds settings with preset
 * and destination, and starts the input with startInput, which blocks until it answers.
 * startWithNextFrame then leaves the settings for the capture thread, whose next frame starts the
 * recording. Log lines and pending settings pass between threads under one mutex; waitFor keeps
 * the main queue running while a test waits.
 */
#pragma once
// The test-signal plug-in, a stand-in for the input engine (the recorder engine's delegate and
// subclass), recording settings and ffprobe.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <future>
#include <mutex>
#include <thread>

#include "core/log/QLNLogController.h"
#include "platform/media/PixelFormat.h"
#include "platform/testing/TestSignalPlugin.h"
#include "recorder/encoders/QLNEncoderSettingsKeys.h"
#include "recorder/engine/QLNRecorderEngine.h"
#include "recorder/engine/QLNRecordingSettingsKeys.h"

namespace enginetest
{

// The ProRes 422 Proxy and LT codes the recordings are made in.
inline constexpr uint32_t apco = 0x6170636f;
inline constexpr uint32_t apcs = 0x61706373;

struct LogLine {
    QString text;
    int32_t origin;
    QString identifier;
    int64_t level;
    bool show;
};

// Stands in for the input engine: answers the delegate's questions, passes every line on to the
// technical log, and can start the recording on the capture thread so that the first recorded
// frame is known.
class TestInputEngine : public QLNRecorderEngine, public QLNRecorderEngineDelegate
{
public:
    explicit TestInputEngine(QLNVideoInputRef input) : QLNRecorderEngine(std::move(input), this) {}
    ~TestInputEngine() override
    {
        // Frames stop before the members below go.
        if (const QLNVideoInputRef in = selectedInput()) {
            // The base destructor would be too late: by then the mutex and the pending settings
            // that each frame uses have been destroyed.
            in->stopCaptureWithReason(QStringLiteral("test over"));
            in->setDelegate(nullptr);
        }
    }

    void logMessage(const QString& text, int32_t origin, const QString& identifier, int64_t level,
                    bool show) override
    {
        {
            std::lock_guard g(lock);
            lines.push_back({text, origin, identifier, level, show});
        }
        QLNLogController::sharedLogController().logMessage(text, level, show);
    }
    std::optional<QString> displayName() override { return QStringLiteral("Test Input"); }
    std::optional<QString> stringValueWithTokensForRecorder(const QVariantList&, const QString&,
                                                            const QString&, const QString&, const QDateTime&,
                                                            bool, const QString&, uint64_t) override
    {
        return QStringLiteral("tokens");
    }

    // Starts the given recording with the next frame, on the capture thread.
    void startWithNextFrame(const QVariantList& settings)
    {
        // A second call before the next frame replaces the first. onRecordingStarted is read
        // without this lock, so set it before calling.
        std::lock_guard g(lock);
        pendingSettings = settings;
    }
    void videoInputDidProduceVideoBuffer(QLNVideoInput* input, const SampleBufferRef& video,
                                         const SampleBufferRef& audio, const SampleBufferRef& cc,
                                         const QLNTimeValue* tc, double systemTime, double absoluteTime,
                                         uint64_t index) override
    {
        std::optional<QVariantList> start;
        {
            // Taking the settings out while clearing them makes one request start one recording at
            // most, even if that start fails.
            std::lock_guard g(lock);
            start = std::exchange(pendingSettings, std::nullopt);
        }
        // Runs with the lock released, because logMessage takes the same non-recursive mutex and a
        // line logged during the start would deadlock. The frame goes to the base class only
        // afterwards, so that it is the recording's first.
        if (start) {
            started = startRecording(*start, {});
            if (started && onRecordingStarted)
                if (const std::shared_ptr<QLNRecordingContext> context = recordingContext())
                    onRecordingStarted(*context);
        }
        QLNRecorderEngine::videoInputDidProduceVideoBuffer(input, video, audio, cc, tc, systemTime,
                                                           absoluteTime, index);
        // Waits until the base class has handled the frame, so that the timecode is this frame's
        // and not the previous one's; started is already set by then.
        if (start)
            firstTimecode = currentTimecode();
    }

    std::vector<LogLine> snapshot()
    {
        // Hands out a copy, so the searches below run without the lock while the capture thread
        // goes on logging.
        std::lock_guard g(lock);
        return lines;
    }
    bool hasLine(const QString& text, int32_t origin, const QString& identifier, int64_t level, bool show)
    {
        for (const LogLine& l : snapshot())
            if (l.text == text && l.origin == origin && l.identifier == identifier && l.level == level &&
                l.show == show)
                return true;
        return false;
    }
    bool hasLineContaining(const QString& part, const QString& identifier)
    {
        for (const LogLine& l : snapshot())
            if (l.text.contains(part) && l.identifier == identifier)
                return true;
        return false;
    }

    std::mutex lock;
    std::vector<LogLine> lines;
    std::optional<QVariantList> pendingSettings;
    // Called on the capture thread when the recording has started, before its first frame goes on.
    std::function<void(QLNRecordingContext&)> onRecordingStarted;
    std::atomic<bool> started{false};
    std::optional<QLNTimeValue> firstTimecode;
};

inline QVariantMap preset(const QString& videoClass, uint32_t codec, int channels = 16,
                          const QString& audioClass = QStringLiteral("QLNPCMEncoder"))
{
    QVariantList channelMap;
    // Device channels count from 1, so the default of 16 gives a single track mapping channels 1
    // to 16.
    for (int c = 1; c <= channels; ++c)
        channelMap.append(
            QVariantMap{{AudioVideoPresetAudioTrackTag, 0}, {AudioVideoPresetAudioTrackDeviceChannel, c}});
    QVariantList tracks;
    // With no channels the track list stays empty, which describes a video-only preset.
    if (channels > 0)
        tracks.append(QVariantMap{
            {AudioVideoPresetAudioEncoderClass, audioClass},
            {AudioVideoPresetAudioEncoderSettings, QVariantMap{{QLNEncoderSettingsKeys::sampleSize, 24}}},
            {AudioVideoPresetAudioTrackChannelMap, channelMap}});
    return {{AudioVideoPresetName, QStringLiteral("Preset")},
            {AudioVideoPresetVideoEncoderClass, videoClass},
            {AudioVideoPresetVideoEncoderSettings, QVariantMap{{QLNEncoderSettingsKeys::codec, codec}}},
            {AudioVideoPresetAudioTracks, tracks}};
}

// A growing-file destination.
inline QVariantMap destination(const QString& id, const QString& folder, const QString& name,
                               const QVariantMap& avPreset)
{
    // The preset goes in as a one-element list because the settings hold presets as an array whose
    // first element is used.
    return {{DestinationUniqueID, id},
            {DestinationDisplayName, QStringLiteral("Destination ") + id},
            {DestinationFormatType, 0},
            {DestinationQTEditWhileIngestType, 0},
            {DestinationQTEditWhileIngestUpdate, true},
            {localPath, folder},
            {fileName, name},
            {writeGlobalTimecode, false},
            {audioVideoEncoderArray, QVariantList{avPreset}}};
}

class EngineTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Fixtures derived from this one share the pointer, and googletest runs this pair for each
        // suite, so every suite loads a plug-in of its own.
        testSignal = new testsignal::Plugin;
        ASSERT_TRUE(testSignal->isLoaded()) << testSignal->errorString().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete testSignal;
        testSignal = nullptr;
    }
    static QLNVideoInputRef input(int i) { return testSignal->input(i); }
    // Test-signal input i in the mode named, with that many audio channels.
    static QLNVideoInputRef input(int i, const char* modeName, int audioChannels)
    {
        const QLNVideoInputRef in = testSignal->input(i);
        in->setSettingsDictionary({{QStringLiteral("displayModeName"), QString::fromLatin1(modeName)},
                                   {QStringLiteral("audioChannels"), audioChannels}});
        return in;
    }

    // Runs the main queue (writers report failures there) until the condition holds.
    template <typename F> static bool waitFor(F&& condition, double seconds)
    {
        const double end = dispatch::hostTimeSeconds() + seconds;
        while (!condition()) {
            if (dispatch::hostTimeSeconds() > end)
                return false;
            // processEvents serves the calling thread, so call this from the main one. The short
            // sleep keeps an idle wait from spinning.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    static void drainMainQueue()
    {
        // Handling an event may post more, hence the repeated passes; each ends early when nothing
        // is pending, so the total stays near 200 ms at most.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    static inline testsignal::Plugin* testSignal = nullptr;
};

struct Probe {
    bool ok = false;
    QVariantMap streams; // by codec_type
    QString raw;
};

// Starts the engine's input; true once it runs.
inline bool startInput(QLNRecorderEngine& engine)
{
    // The handler refers to this local promise, which stays alive because get() doesn't return
    // before the handler has set it. No events are processed meanwhile, so the handler has to
    // arrive on another thread or straight from the call.
    std::promise<bool> started;
    engine.startInputWithCompletionHandler([&](bool ok, const QString&) { started.set_value(ok); });
    return started.get_future().get();
}

inline QString run(const QString& program, const QStringList& args, int* exitCode = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // 600000 ms is ten minutes; Qt's default of 30 seconds could end the wait for a long job too
    // early.
    p.waitForFinished(600000);
    if (exitCode)
        *exitCode = p.exitCode();
    return QString::fromUtf8(p.readAll());
}

} // namespace enginetest
