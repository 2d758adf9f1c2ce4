/*
 * Makes a real recording with the recorder engine and turns what its writer reports into the
 * settings a reader needs. A call to record starts the input and the recording; Recorder, acting
 * as its own delegate, copies the writer's numbers when the file begins and the frame total after
 * each write. These callbacks and the test can run on different threads, so the geometry and the
 * progress callback share one mutex, while the started flag and the total are atomic. Once
 * started() is true, geometry() can be handed to configure, and recordedFrame builds the frames to
 * ask for.
 */
#pragma once
// Recording test-signal 1080p50 through a recorder engine into the classic growing file, and
// handing the writer's layout and progress to a reader as the input engine does. Header-only:
// the reader's tests and its benchmark share it.
#include <QCoreApplication>
#include <QDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "engines/reader/QLNQuickTimeFileReader.h"
#include "platform/devices/QLNDisplayMode.h"
#include "platform/testing/TestSignalPlugin.h"
#include "recorder/encoders/QLNEncoderSettingsKeys.h"
#include "recorder/engine/QLNRecorderEngine.h"
#include "recorder/engine/QLNRecordingSettingsKeys.h"
#include "recorder/writers/QLNQuickTimeFileWriter.h"

namespace readertest
{

// What the writer reports when its file starts, as the input engine keeps it for its reader.
struct WriterGeometry {
    // Empty until the writer has started. configure dereferences it, so a geometry may be used
    // there only after started() has returned true.
    std::optional<QLNGrowingFileLayout> layout;
    uint32_t codec = 0;
    QSizeF frameSize;
    double fps = 0;
    AudioStreamBasicDescription asbd;
    std::optional<QLNTimeValue> firstTimecode;
    // Zero stands for a recording without a loop.
    uint64_t loopFrames = 0;
    QString path;
};

class Recorder : public QLNRecorderEngine, public QLNRecorderEngineDelegate
{
public:
    explicit Recorder(QLNVideoInputRef input) : QLNRecorderEngine(std::move(input), this) {}
    ~Recorder() override
    {
        // The input is shared and can outlive the recorder, so it is stopped and then loses its
        // delegate while this object's members still exist.
        if (const QLNVideoInputRef in = selectedInput()) {
            in->stopCaptureWithReason(QStringLiteral("test over"));
            in->setDelegate(nullptr);
        }
    }
    void logMessage(const QString& text, int32_t, const QString&, int64_t level, bool) override
    {
        if (level <= 0)
            std::fprintf(stderr, "recorder: %s\n", qPrintable(text));
    }
    void fileWriterStartedToWriteAtURL(QLNFileWriter* writer, const QUrl& url) override
    {
        QLNRecorderEngine::fileWriterStartedToWriteAtURL(writer, url);
        // A writer of another kind, or one without a layout, leaves started() false, and record
        // then gives up after its 30 second wait.
        auto* qt = dynamic_cast<QLNQuickTimeFileWriter*>(writer);
        if (!qt || !qt->layout())
            return;
        std::lock_guard lock(m_lock);
        m_geometry.layout = *qt->layout();
        m_geometry.codec = qt->codec();
        m_geometry.frameSize = qt->frameDimensions();
        m_geometry.fps = qt->frameRate();
        m_geometry.asbd = qt->firstTrackAudioStreamBasicDescription();
        m_geometry.firstTimecode = qt->firstTimecode();
        m_geometry.loopFrames = qt->loop() ? qt->segmentDurationInFrames() : 0;
        m_geometry.path = url.toLocalFile();
        // Set last, after the geometry fields, so whoever sees started() true gets a filled copy
        // from geometry().
        m_started.store(true);
    }
    void fileWriterWroteBytesTotalBytesWrittenTotalFramesWrittenWithAudio(QLNFileWriter*, int64_t, uint64_t,
                                                                          uint64_t totalFrames) override
    {
        m_totalFrames.store(totalFrames);
        std::function<void(uint64_t)> progress;
        {
            // The callback is copied under the lock and run outside it: the mutex is not
            // recursive, so a callback that calls geometry() or setOnProgress would otherwise
            // deadlock. A replaced callback can therefore still run once after setOnProgress has
            // returned.
            std::lock_guard lock(m_lock);
            progress = m_onProgress;
        }
        if (progress)
            progress(totalFrames);
    }

    bool started() const { return m_started.load(); }
    uint64_t totalFramesWrittenWithAudio() const { return m_totalFrames.load(); }
    WriterGeometry geometry() const
    {
        std::lock_guard lock(m_lock);
        return m_geometry;
    }
    // Called on the writer's thread after each write with the frames whole on disk.
    void setOnProgress(std::function<void(uint64_t)> f)
    {
        std::lock_guard lock(m_lock);
        m_onProgress = std::move(f);
    }

private:
    mutable std::mutex m_lock;
    WriterGeometry m_geometry;
    std::function<void(uint64_t)> m_onProgress;
    std::atomic<bool> m_started{false};
    std::atomic<uint64_t> m_totalFrames{0};
};

// One growing-file destination: ProRes of that code, one 16-channel 24-bit PCM track, per-frame
// timecode; a loop of loopSeconds when given.
inline QVariantMap destination(const QString& folder, const QString& name, uint32_t codec,
                               double loopSeconds = 0)
{
    // The entries share track tag 0 and differ only in device channel, 1 to 16, which puts them
    // all in the same track.
    QVariantList channels;
    for (int c = 1; c <= 16; ++c)
        channels.append(
            QVariantMap{{AudioVideoPresetAudioTrackTag, 0}, {AudioVideoPresetAudioTrackDeviceChannel, c}});
    const QVariantMap preset{
        {AudioVideoPresetName, QStringLiteral("Reader")},
        {AudioVideoPresetVideoEncoderClass, QStringLiteral("QLNProResEncoder")},
        {AudioVideoPresetVideoEncoderSettings, QVariantMap{{QLNEncoderSettingsKeys::codec, codec}}},
        {AudioVideoPresetAudioTracks,
         QVariantList{QVariantMap{
             {AudioVideoPresetAudioEncoderClass, QStringLiteral("QLNPCMEncoder")},
             {AudioVideoPresetAudioEncoderSettings, QVariantMap{{QLNEncoderSettingsKeys::sampleSize, 24}}},
             {AudioVideoPresetAudioTrackChannelMap, channels}}}}};
    QVariantMap d{{DestinationUniqueID, QStringLiteral("D-") + name},
                  {DestinationDisplayName, name},
                  {DestinationFormatType, 0},
                  {DestinationEraseExistingFiles, true},
                  {DestinationQTEditWhileIngestType, 0},
                  {localPath, folder},
                  {fileName, name},
                  {writeGlobalTimecode, false},
                  {audioVideoEncoderArray, QVariantList{preset}}};
    // Without a loop both keys are left out altogether, not set to zero or false.
    if (loopSeconds > 0) {
        d.insert(DestinationQTEditWhileIngestDuration, loopSeconds);
        d.insert(DestinationQTEditWhileIngestLoop, true);
    }
    return d;
}

// The reader set up from the writer's numbers, as the input engine sets it up.
inline void configure(engines::QLNQuickTimeFileReader& reader, const WriterGeometry& g,
                      bool probeHeader = false)
{
    reader.setFramesPerSecond(g.fps);
    reader.setLayout(*g.layout);
    // Clears the header size after setLayout, so that the layout does not fill it in again, and
    // before setFileURL, which probes for it as the file opens.
    if (probeHeader)
        reader.setUsedHeaderSize(0);
    reader.setCodec(g.codec);
    reader.setFrameSize(g.frameSize);
    reader.setAsbd(g.asbd);
    reader.setFirstTimecode(g.firstTimecode);
    if (g.loopFrames) {
        // The frame duration comes from the rate set above, so the loop is a whole number of
        // frames: with a duration of 1/50, 250 frames make 250/50, or 5 s.
        const MediaTime fd = reader.frameDuration();
        reader.setLoopDuration(MediaTime::make(fd.value * int64_t(g.loopFrames), fd.timescale));
    }
    reader.setFileURL(QUrl::fromLocalFile(g.path));
    reader.createDecompressionSession();
}

// A recorded frame as the input engine's index gives it to the reader.
inline engines::QLNTimeStampedFrameRef recordedFrame(uint64_t recordingFrameNumber, uint64_t loopFrames = 0)
{
    auto f = engines::QLNTimeStampedFrame::create();
    f->setFileRecordingFrameNumber(recordingFrameNumber);
    // In a loop the place in the file wraps while the recording number goes on: frame 260 of a
    // 250-frame loop sits at 260 % 250 = 10.
    f->setFileFrameNumber(loopFrames ? recordingFrameNumber % loopFrames : recordingFrameNumber);
    f->setTsFrameNumber(recordingFrameNumber);
    return f;
}

// Waits while still serving the calling thread's Qt events, which a plain sleep would hold up. The
// condition is tested once more at the end, so it still counts if it came true during the last 10
// ms sleep.
inline bool pumpUntil(const std::function<bool()>& done, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// Starts the input at 1080p50 and records for `seconds`; onStarted runs once the file has begun
// (on the main thread), with the recorder. False when something failed to start.
inline bool record(const QLNVideoInputRef& input, const QVariantMap& dest, double seconds, Recorder** out,
                   const std::function<void(Recorder&)>& whileRecording = {})
{
    input->setSettingsDictionary({{QStringLiteral("displayModeName"), QStringLiteral("1080p50")}});
    auto* recorder = new Recorder(input);
    *out = recorder;
    // The recorder is handed out before anything can fail, so the caller has it even when false is
    // returned; nothing here deletes it.
    std::promise<bool> started;
    recorder->startInputWithCompletionHandler([&](bool ok, const QString&) { started.set_value(ok); });
    // Blocks without serving Qt events, so the completion handler must not depend on this thread's
    // event loop. Waiting also keeps the promise, captured by reference, alive until the answer is
    // in.
    if (!started.get_future().get())
        return false;
    // The recording ends itself at this limit; the later wait of seconds + 60 is only an upper
    // bound for that.
    recorder->setMaximalRecordingDuration(MediaTime::makeWithSeconds(seconds, 1000));
    if (!recorder->startRecording({dest}, {}))
        return false;
    if (!pumpUntil([&] { return recorder->started(); }, 30))
        return false;
    // Runs on the calling thread, where no events are served until it returns, unless it calls
    // pumpUntil itself.
    if (whileRecording)
        whileRecording(*recorder);
    pumpUntil([&] { return !recorder->isRecording(); }, seconds + 60);
    recorder->waitForFinishedRecordings();
    return true;
}

// The samples as little-endian, as ffmpeg writes them.
inline QByteArray littleEndianAudio(const SampleBufferRef& audio, const AudioStreamBasicDescription& asbd)
{
    // Missing audio gives an empty array.
    if (!audio || !audio->dataBuffer())
        return {};
    QByteArray bytes = audio->dataBuffer()->toByteArray();
    // Each sample is reversed in place over its byte width: a 24-bit sample 01 02 03 becomes 03 02
    // 01. Single bytes have no order, and a partial sample at the end is left as it is.
    const int width = int(asbd.mBitsPerChannel / 8);
    if ((asbd.mFormatFlags & kAudioFormatFlagIsBigEndian) && width > 1)
        for (qsizetype i = 0; i + width <= bytes.size(); i += width)
            std::reverse(bytes.begin() + i, bytes.begin() + i + width);
    return bytes;
}

} // namespace readertest
