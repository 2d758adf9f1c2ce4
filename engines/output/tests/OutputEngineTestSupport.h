#pragma once
// Fakes around an output engine: a device whose pulls the test drives, a clock, an input engine
// with a scripted output queue, a playlist player, a pod, and the fixture that gives each test its
// own user defaults and a session.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <vector>

#include "engines/controller/tests/ClockTestSupport.h"
#include "engines/frames/QLNEnginesLog.h"
#include "engines/output/QLNVantrelOutputEngine.h"
#include "engines/shared/QLNEnginePod.h"
#include "platform/audio/AudioOutputDevices.h"
#include "platform/audio/SyntheticAudioDeviceBackend.h"
#include "platform/devices/QLNDeviceType.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/BlockBuffer.h"
#include "platform/media/FormatDescription.h"
#include "playout/devices/QLNDeviceController.h"
#include "session/model/Playlist.h"
#include "session/model/QLNSessionObjectFactory.h"
#include "session/model/QLNVantrelSession.h"

namespace outputtest
{

// A device that pulls when the test says so.
class FakeDevice : public QLNVideoOutput
{
public:
    // The id serves as the device's name as well, which is why tests expect a display name such as
    // "out-1".
    explicit FakeDevice(const QString& id, int64_t type = QLNDeviceTypeVirtualOutput)
        : QLNVideoOutput(id, id, type)
    {
    }
    // What one pull delivered. The picture, captions and timecode are held by reference; the audio
    // is a bare pointer that the frame does not keep alive.
    struct Frame {
        PixelBufferRef picture;
        const void* audio = nullptr;
        SampleBufferRef captions;
        SampleBufferRef timecode;
    };
    // Calls the base class's pull on the test's own thread, so the result is there when the call
    // returns. Nothing else in this class starts a pull.
    Frame pull(uint64_t streamTime, bool preroll = false, uint64_t samples = 1920)
    {
        PulledFrame f;
        pullNextFrame(&f, samples, preroll, 0, streamTime);
        return {f.pixelBuffer, f.audioSamples, f.closedCaptionBuffer, f.timecodeSampleBuffer};
    }
    bool startPlayback(Error* error) override
    {
        // A refused start fills in the error and leaves the running state untouched.
        if (failStart) {
            setError(error, Error::make(QStringLiteral("QLNVideoOutputErrorDomain"), 1,
                                        QStringLiteral("no signal")));
            return false;
        }
        // Running is only a flag here; no thread or timer begins.
        setRunning(true);
        return true;
    }
    void stopPlaybackWithReason(const QString&) override { setRunning(false); }
    // Gives tests a way to change the base class's can-be-enabled state, as a device that becomes
    // ready later would.
    void setReady(bool ready) { setCanBeEnabled(ready); }

    bool failStart = false;
};

// A clock that stands still until the test moves it by storing to last.
class FakeClock : public engines::QLNOutputEngineClock
{
public:
    int64_t lastReadyEngineControllerFrameIndex() const override { return last.load(); }
    SampleBufferRef createTimecodeSampleBufferForEngineControllerFrameIndex(uint64_t index) const override
    {
        // The method is const in the interface, so the lock and the list of indexes are mutable.
        std::lock_guard g(lock);
        timecodes.push_back(index);
        // The same buffer answers whatever the index, so a test can recognise it by its pointer
        // and read the index from the recorded list.
        return marker;
    }
    std::vector<uint64_t> takeTimecodes()
    {
        std::lock_guard g(lock);
        // Hands over the list and leaves it empty, so the next call returns only the requests made
        // since.
        return std::exchange(timecodes, {});
    }
    // Starts as not anchored: the engine sees no ready pass until a test stores an index. Atomic,
    // as it is read without the lock.
    std::atomic<int64_t> last{engines::QLNVantrelOutputEngine::kNotAnchored};
    SampleBufferRef marker =
        SampleBuffer::createReady(BlockBuffer::createWithMemoryBlock(4), nullptr, 1, {}, {});
    mutable std::mutex lock;
    mutable std::vector<uint64_t> timecodes;
};

// Interleaved PCM of a frame: sample frame i of channel c holds base + i * channels + c.
inline SampleBufferRef pcm(const AudioStreamBasicDescription& asbd, int64_t frames, int32_t base)
{
    const size_t bytes = size_t(frames) * asbd.mBytesPerFrame;
    BlockBufferRef block = BlockBuffer::createWithMemoryBlock(bytes);
    uint8_t* p = block->contiguousData();
    // Runs over single samples, not frames. With two channels and base 100, frame 0 holds 100 and
    // 101, and frame 1 holds 102 and 103.
    for (int64_t i = 0; i < frames * asbd.mChannelsPerFrame; ++i) {
        const int32_t v = base + int32_t(i);
        // At 16 bits the value is cut to its low half, so base plus index should stay within 32767
        // to remain distinct and ordered. Any other depth is written as four bytes per sample, so
        // the format must be 32 bits wide there.
        if (asbd.mBitsPerChannel == 16) {
            const int16_t s = int16_t(v);
            std::memcpy(p + i * 2, &s, 2);
        } else {
            std::memcpy(p + i * 4, &v, 4);
        }
    }
    // The buffer starts at time 0 on a 48000 scale, whatever rate the format names.
    return SampleBuffer::createAudioReadyWithPacketDescriptions(block, FormatDescription::createAudio(asbd),
                                                                frames, MediaTime::make(0, 48000), {});
}

inline PixelBufferRef picture(uint8_t luma)
{
    PixelBufferRef p = PixelBuffer::create(64, 36, kCVPixelFormatType_422YpCbCr8, {});
    p->fillBlack();
    p->lockBaseAddress(0);
    // In '2vuy' the bytes run Cb, Y, Cr, Y, so byte 1 is the luma of the first pixel. The rest
    // stays black, and that one byte tells pictures apart.
    static_cast<uint8_t*>(p->baseAddress())[1] = luma;
    p->unlockBaseAddress(0);
    return p;
}

// The MD5 of a '2vuy' picture's visible rows, as ffmpeg's framemd5 and the receivers hash it.
inline QByteArray md5OfPicture(const PixelBufferRef& pb)
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    // Hashes width times 2 bytes of each row, 128 for a 64-pixel picture, and steps by
    // bytesPerRow. Padding at the row ends would otherwise change the hash.
    for (int y = 0; y < pb->height(); ++y)
        md5.addData(QByteArrayView(pb->baseAddress() + size_t(y) * pb->bytesPerRow(), pb->width() * 2));
    return md5.result().toHex();
}

// An input engine whose output queue the test fills: requests for a pass not in it get null.
class FakeInput : public QLNVantrelInputEngine, public engines::QLNOutputFrameSource
{
public:
    FakeInput(QString id, QString name) : m_id(std::move(id)), m_name(std::move(name)) {}
    QString inputUniqueID() const override { return m_id; }
    QString displayName() const override { return m_name; }
    QVariantMap dictionaryRepresentation() const override { return {}; }

    engines::QLNTimeStampedFrameRef renderedFrameForReplayOutputEngine(engines::QLNReplayOutputEngine* output,
                                                                       uint64_t index) override
    {
        // Guards the frames, the requests and the one-shot flag together, so a test may render or
        // take requests while an engine asks.
        std::lock_guard g(lock);
        requests.push_back(index);
        // Fires once: the flag is cleared before the output is told to re-anchor, so a test can
        // place a reset in the middle of a request.
        if (resetOnNextRequest) {
            resetOnNextRequest = false;
            output->setShouldResetECOffset(true);
        }
        // The request was recorded above even if no frame is found, so missed passes appear in the
        // list too.
        const auto it = frames.find(index);
        return it == frames.end() ? nullptr : it->second;
    }
    // With firstAskedPass at 10, pass 9 is refused and pass 10 accepted. The default 0 accepts all
    // passes.
    bool rendersPassesFrom(uint64_t index) const override { return index >= firstAskedPass.load(); }
    void previewViewMeterLevels(std::vector<float>& levels) const override { levels.assign({0.5f, 0.25f}); }
    void setPreviewAudioVolume(double volume, engines::QLNReplayOutputEngine*) override
    {
        this->volume = volume;
    }
    // Keeps no check for duplicates, so attaching an output twice shows as two entries;
    // removeOutput erases all entries of that output.
    void addOutput(engines::QLNReplayOutputEngine* o) override { outputs.push_back(o); }
    void removeOutput(engines::QLNReplayOutputEngine* o) override { std::erase(outputs, o); }
    void gotoPreviousAvailableFrame() override {}
    void gotoNextAvailableFrame() override {}

    // A rendered frame for a pass: a picture whose second byte is the luma given, and audio.
    void render(uint64_t index, uint8_t luma, SampleBufferRef audio = nullptr)
    {
        // The frame is built before the lock is taken, and only the insertion happens under it.
        // Rendering the same index again replaces the earlier frame.
        auto f = engines::QLNTimeStampedFrame::create();
        f->setVideoSampleBuffer(SampleBuffer::createReadyWithImageBuffer(
            picture(luma),
            FormatDescription::createVideoForImageBuffer(kCVPixelFormatType_422YpCbCr8, 64, 36, {}), {}));
        f->setAudioSampleBuffer(std::move(audio));
        std::lock_guard g(lock);
        frames[index] = f;
    }
    std::vector<uint64_t> takeRequests()
    {
        std::lock_guard g(lock);
        return std::exchange(requests, {});
    }

    std::mutex lock;
    std::map<uint64_t, engines::QLNTimeStampedFrameRef> frames;
    std::vector<uint64_t> requests;
    bool resetOnNextRequest = false;
    // The first pass the render loop asked the input for.
    std::atomic<uint64_t> firstAskedPass{0};
    std::vector<engines::QLNReplayOutputEngine*> outputs;
    // Stays at -1 until a volume is set, so a test can tell "never set" from a volume of 0.
    double volume = -1;

private:
    QString m_id, m_name;
};

class FakePlaylist : public Playlist
{
public:
    QList<PlaylistItem*> playlistItems() const override { return items; }
    // Borrowed items; the test owns them and keeps them alive.
    QList<PlaylistItem*> items;
};

class FakePlayer : public PlaylistPlaybackController, public engines::QLNPlaylistPlaybackSource
{
public:
    // Gives the same picture and audio on each call until the test changes them, and leaves the
    // captions argument untouched. A null next means no picture.
    void copyNextPixelBuffer(PixelBufferRef* pixelBuffer, int, const void** audioSamples, uint64_t,
                             SampleBufferRef*, bool) override
    {
        *pixelBuffer = next;
        *audioSamples = audio;
    }
    void setOutputEngine(QLNVantrelOutputEngine* engine) override { output = engine; }
    QLNVantrelOutputEngine* outputEngine() const override { return output; }
    Playlist* playlist() const override { return list; }
    void cueClip(PlaylistItem* item) override { cued.push_back(item); }
    // One ordinary ratio, a zero and a not-a-number, so that the engine's handling of unusable
    // values can be tested.
    double diskPerformanceRatio() const override { return 0.5; }
    double decompressionPerformanceRatio() const override { return 0; }
    double renderingPerformanceRatio() const override { return std::nan(""); }

    PixelBufferRef next;
    // Not owned: the samples must stay valid for as long as the player may be asked.
    const void* audio = nullptr;
    QLNVantrelOutputEngine* output = nullptr;
    Playlist* list = nullptr;
    std::vector<PlaylistItem*> cued;
};

// The viewer of the engine clock's tests.
using clocktest::FakePod;

class Factory : public QLNSessionObjectFactory
{
public:
    QLNDeviceController& deviceController() override
    {
        // Both statics are shared by all Factory objects in the process. The folder is declared
        // first, so it is destroyed after the controller that was given its path. Being empty, it
        // offers no plug-ins to load.
        static QTemporaryDir noPlugins;
        static QLNDeviceController devices(
            QLNDeviceController::Options{noPlugins.path(), nullptr, nullptr, std::nullopt});
        return devices;
    }
};

inline void drainMainQueue()
{
    // Several rounds, because handling one event may post another. Each round is limited to 20 ms,
    // which bounds the wait to about 100 ms.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class OutputEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without the temporary folder the defaults store would have no place of its own, so the
        // setup stops here.
        ASSERT_TRUE(dir.isValid());
        UserDefaults::standardUserDefaults().setStorePath(dir.filePath(QStringLiteral("defaults.plist")));
        QLNSessionObjectFactory::install(std::make_unique<Factory>());
        // The playlist preview plays to a device in memory, sound card or not.
        auto audio = std::make_shared<SyntheticAudioDeviceBackend>();
        SyntheticAudioDeviceBackend::Device d;
        d.deviceID = 7;
        d.keepOutput = false;
        audio->addDevice(d);
        audio->setDefaultDevice(AudioDeviceBackend::kDefaultOutputDevice, 7);
        audiooutput::setBackend(audio);
        // The sink captures this fixture, so TearDown must remove it before the fixture is gone.
        // The lock allows lines to arrive from other threads.
        engines::setLogSink([this](const QString& text, qint64 level, bool) {
            std::lock_guard g(logLock);
            logLines.push_back({text, level});
        });
    }
    void TearDown() override
    {
        // The sink goes first because it points into this object. The queue is drained before the
        // store path is reset, so a late write to the defaults still lands in this test's folder.
        engines::setLogSink({});
        audiooutput::setBackend(nullptr);
        QLNSessionObjectFactory::install(nullptr);
        drainMainQueue();
        UserDefaults::standardUserDefaults().setStorePath(QString());
    }
    // An engine on a device of the mode, with the fake clock.
    std::unique_ptr<engines::QLNVantrelOutputEngine> makeEngine(const std::shared_ptr<FakeDevice>& device,
                                                                const char* mode = "1080p50")
    {
        auto e = std::make_unique<engines::QLNVantrelOutputEngine>(device);
        // The engine gets a pointer to the fixture's clock, so it has to be destroyed before the
        // fixture.
        e->setClock(&clock);
        // A refused mode is reported as a test failure, but the engine is returned all the same.
        EXPECT_TRUE(
            e->applyDisplayMode(QLNDisplayMode::displayModeWithName(QString::fromLatin1(mode)), true));
        return e;
    }
    bool logged(const QString& text, qint64 level) const
    {
        std::lock_guard g(logLock);
        // Matches part of a line's text but the exact level, so a wrapped message is found while
        // the same text at another level is not.
        for (const auto& [t, l] : logLines)
            if (t.contains(text) && l == level)
                return true;
        return false;
    }

    QTemporaryDir dir;
    FakeClock clock;
    mutable std::mutex logLock;
    std::vector<std::pair<QString, qint64>> logLines;
};

} // namespace outputtest
