/*
 * Feeds an input's audio into two graphs that setUp builds together: a preview graph that plays to
 * a device and supplies the meters, and a slow-motion graph whose output callback fills a ring
 * buffer. Audio reaches the preview through the object preview() returns, while prepareSlowMotion
 * queues frames for the other graph. convert sends captured audio through the converter when setUp
 * made one. Before setUp and after cleanUp there are no graphs, so feeds are dropped and the
 * meters read silence.
 */
#include "engines/input/QLNInputEngineAudio.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/audio/QLNCircularBuffer.h"
#include "engines/controller/QLNEngineControllerInput.h"
#include "engines/input/QLNInputAudioConverter.h"
#include "platform/devices/QLNVideoInput.h"
#include "playout/audio/QLNAudioEngine.h"

namespace engines
{

namespace
{

QString quoted(const QString& name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// Levels are read from the graph at most this often, however often they are asked for.
constexpr double kVuMeterRefreshSeconds = 0.037;

} // namespace

// The render pass feeds the preview through this, from its completion threads.
class QLNInputEngineAudio::PreviewFeed : public QLNPreviewAudio
{
public:
    explicit PreviewFeed(QLNInputEngineAudio& audio) : m_audio(audio) {}
    void processBuffer(const SampleBufferRef& buffer, int input, bool sync) override
    {
        // Held for the whole call, so cleanUp cannot take the engine away while it processes. A
        // negative input index becomes 0; cast straight to size_t, -1 would turn into a huge
        // index.
        std::lock_guard g(m_audio.m_lock);
        if (m_audio.m_previewEngine)
            m_audio.m_previewEngine->processBuffer(buffer, size_t(std::max(0, input)), sync);
    }

private:
    // The owner holds this feed through m_previewFeed, so a plain reference is enough and makes no
    // ownership cycle.
    QLNInputEngineAudio& m_audio;
};

QLNInputEngineAudio::QLNInputEngineAudio(uint64_t ownContext) : m_volumes(ownContext) {}

QLNInputEngineAudio::~QLNInputEngineAudio() = default;

void QLNInputEngineAudio::setUp(const AudioStreamBasicDescription& format, const QString& displayName,
                                QLNVideoInput* input)
{
    const uint32_t channels = format.mChannelsPerFrame;
    const uint64_t bytesPerFrame = format.mBytesPerFrame;
    const QString name = quoted(displayName);
    std::lock_guard g(m_lock);
    // Made once and kept through cleanUp and later set-ups, so a pointer handed out by preview()
    // stays valid as long as this object does. Without an engine the feed simply drops the
    // buffers.
    if (!m_previewFeed)
        m_previewFeed = std::make_shared<PreviewFeed>(*this);

    // A new set-up switches every channel on again; states chosen earlier are not carried over.
    m_channelStates.assign(channels, true);

    // Preview: plays to the audio device by itself once started.
    m_previewEngine = std::make_shared<QLNAudioEngine>();
    m_previewEngine->setName(name + QStringLiteral(" Input Audio Preview"));
    m_previewEngine->setEngineMode(QLNAudioEngine::kDeviceMode);
    if (m_previewDeviceBackend)
        m_previewEngine->setDeviceBackend(m_previewDeviceBackend);
    // setVolume reaches only an engine that exists, so volumes set before this point are picked up
    // here.
    m_previewEngine->setOutputVolume(m_volumes.maxVolume());
    m_previewEngine->addInputWithAudioStreamBasicDescription(format, 1.0, 0);
    m_previewEngine->prepare();
    // The ring is sized in frames: at 8 bytes per frame, 10010 frames make 80,080 bytes.
    m_previewBuffer = std::make_shared<QLNCircularBuffer>(
        name + QStringLiteral(" Input Audio Preview Buffer"), bytesPerFrame * 10010);
    {
        // The readings are sized before the graph starts. Time 0 marks them as old, so getLevels
        // normally measures at its first call.
        m_meterSemaphore.wait();
        m_meterValues.assign(channels, -120.0f); // silence until the meter has measured
        m_meterLastUpdateTime = 0;
        m_meterSemaphore.signal();
    }
    m_previewEngine->startGraph();

    // Slow motion: rendered on demand, stretched to the playback rate.
    m_slowMotionEngine = std::make_shared<QLNAudioEngine>();
    m_slowMotionEngine->setName(name + QStringLiteral(" SlowMotion Audio"));
    m_slowMotionEngine->setEngineMode(QLNAudioEngine::kPullMode);
    m_slowMotionEngine->setOutputFormat(format);
    m_slowMotionEngine->setEnableVarispeed(true);
    m_slowMotionEngine->addInputWithAudioStreamBasicDescription(format, 1.0, 0);
    m_slowMotionBuffer = std::make_shared<QLNCircularBuffer>(
        name + QStringLiteral(" Slow Motion Audio Buffer"), bytesPerFrame * 24024);
    QLNCircularBuffer* slowRing = m_slowMotionBuffer.get();
    QLNAudioEngine* slowEngine = m_slowMotionEngine.get();
    // The callback holds the ring and the engine as bare pointers: a shared pointer to the engine
    // inside its own callback would keep the engine alive for good. cleanUp therefore clears the
    // callback before it lets either go.
    m_slowMotionEngine->setOutputCallback([this, slowRing, slowEngine](const uint8_t* bytes, size_t count) {
        // A render larger than the ring is cut to the ring's capacity before the copy.
        const size_t n = size_t(std::min<uint64_t>(count, slowRing->byteCapacity()));
        std::memcpy(slowRing->getWritePointer(), bytes, n);
        slowRing->advanceWritePointer(n);
        const uint32_t bpf = slowEngine->outputFormat().mBytesPerFrame;
        // Counts frames, not bytes: 4096 bytes at 8 bytes per frame add 512. The check on bpf
        // avoids a division by zero when the format has no frame size.
        if (bpf)
            m_varispeedNumberOfInputSamples += count / bpf;
    });
    m_slowMotionEngine->prepare();

    // Converter, only for an input whose channels or sample size differ from the session's.
    m_converter.reset();
    if (input) {
        // Negative counts from the device become 0 before the cast; otherwise -1 channels would
        // read as 4294967295.
        if (QLNInputAudioConverter::isNeeded(uint32_t(std::max(0, input->numberOfChannels())),
                                             uint32_t(std::max(0, input->bitsPerChannel())), format))
            m_converter =
                std::make_shared<QLNInputAudioConverter>(name, format, input->audioFormatDescription());
    }
}

void QLNInputEngineAudio::cleanUp()
{
    // Declared outside the locked block on purpose: the members are moved into these, so whatever
    // is destroyed here goes after m_lock is released, and other threads do not wait for it.
    std::shared_ptr<QLNAudioEngine> preview, slow;
    std::shared_ptr<QLNCircularBuffer> previewBuffer, slowBuffer;
    std::shared_ptr<QLNInputAudioConverter> converter;
    {
        std::lock_guard g(m_lock);
        if (m_previewEngine)
            m_previewEngine->stopGraph();
        preview = std::move(m_previewEngine);
        previewBuffer = std::move(m_previewBuffer);
        // From here on no new render can reach the ring through the callback's bare pointers.
        if (m_slowMotionEngine)
            m_slowMotionEngine->setOutputCallback({});
        slow = std::move(m_slowMotionEngine);
        slowBuffer = std::move(m_slowMotionBuffer);
        converter = std::move(m_converter);
        m_meterSemaphore.wait();
        // An empty list no longer matches a caller's channel count, so levelsInDecibels and levels
        // fall back to -120 dB.
        m_meterValues.clear();
        m_meterSemaphore.signal();
    }
}

void QLNInputEngineAudio::rename(const QString& displayName)
{
    const QString name = quoted(displayName);
    std::lock_guard g(m_lock);
    if (m_previewEngine)
        m_previewEngine->setName(name + QStringLiteral(" Input Audio Preview"));
    if (m_previewBuffer)
        m_previewBuffer->setName(name + QStringLiteral(" Input Audio Preview Buffer"));
    if (m_slowMotionEngine)
        m_slowMotionEngine->setName(name + QStringLiteral(" SlowMotion Audio"));
    if (m_slowMotionBuffer)
        m_slowMotionBuffer->setShouldLogBufferFull(false);
}

SampleBufferRef QLNInputEngineAudio::convert(const SampleBufferRef& audioBuffer)
{
    // Capture thread; the lock only keeps clean-up from taking the converter away meanwhile.
    std::lock_guard g(m_lock);
    return m_converter ? m_converter->convert(audioBuffer) : audioBuffer;
}

bool QLNInputEngineAudio::hasConverter() const
{
    std::lock_guard g(m_lock);
    return m_converter != nullptr;
}

void QLNInputEngineAudio::setPreviewDeviceBackend(std::shared_ptr<AudioDeviceBackend> backend)
{
    // Only stored: setUp reads it while it builds the preview engine, so a running preview keeps
    // its device.
    std::lock_guard g(m_lock);
    m_previewDeviceBackend = std::move(backend);
}

// --- volume and channel states ---

void QLNInputEngineAudio::setVolume(double volume, uint64_t context)
{
    // The engine gets the loudest of the listeners' volumes, not the one just passed: with
    // listeners at 0.8 and 0.3, lowering the second to 0.1 leaves the output at 0.8.
    const double max = m_volumes.setVolume(volume, context);
    std::lock_guard g(m_lock);
    if (m_previewEngine)
        m_previewEngine->setOutputVolume(max);
}

std::vector<bool> QLNInputEngineAudio::channelStates() const
{
    std::lock_guard g(m_lock);
    return m_channelStates;
}

void QLNInputEngineAudio::setChannelStates(const std::vector<bool>& states)
{
    std::lock_guard g(m_lock);
    const QList<bool> asked(states.begin(), states.end());
    // A copy, because the callback below writes to m_channelStates through setChannelState, which
    // takes the recursive lock a second time.
    std::vector<bool> current = m_channelStates;
    applyChannelStates(asked, current, [&](bool on, size_t channel) { setChannelState(on, int(channel)); });
}

void QLNInputEngineAudio::setChannelState(bool state, int channel)
{
    std::lock_guard g(m_lock);
    // Channels outside the set-up's count are ignored, which includes every channel before the
    // first setUp.
    if (channel < 0 || size_t(channel) >= m_channelStates.size())
        return;
    m_channelStates[size_t(channel)] = state;
    // A channel is muted by its gain in the graph, so the channel count and layout stay as they
    // were.
    if (m_previewEngine)
        m_previewEngine->setVolumeForInputChannel(uint64_t(channel), state ? 1.0 : 0.0);
}

// --- levels ---

void QLNInputEngineAudio::getLevels(float* levels) const
{
    // The caller's array must have room for one float per set-up channel; no size is passed to
    // check it against. After cleanUp nothing is written to it.
    if (!levels)
        return;
    std::lock_guard g(m_lock);
    m_meterSemaphore.wait();
    const double now = dispatch::hostTimeSeconds();
    // After a reading at 10.000 s, a call at 10.020 s gets the stored values and one at 10.040 s
    // measures again. Several meters asking at once thus share one reading.
    if (m_previewEngine && !m_meterValues.empty() && now - m_meterLastUpdateTime >= kVuMeterRefreshSeconds) {
        m_previewEngine->getLevelMeterDBValues(m_meterValues.data());
        m_meterLastUpdateTime = now;
    }
    if (!m_meterValues.empty())
        std::memcpy(levels, m_meterValues.data(), m_meterValues.size() * sizeof(float));
    m_meterSemaphore.signal();
}

std::vector<float> QLNInputEngineAudio::levelsInDecibels(uint32_t n) const
{
    std::vector<float> levels(n, -120.0f);
    {
        // The lock is held across the size check and the copy, so setUp or cleanUp cannot change
        // the channel count in between. getLevels takes it again, which works because it is
        // recursive.
        std::lock_guard g(m_lock);
        // The stored values hold the channel count of the set-up; another count reads silence.
        if (m_meterValues.size() == n)
            getLevels(levels.data());
    }
    for (float& l : levels)
        l = previewLevelInDecibels(l);
    return levels;
}

void QLNInputEngineAudio::levels(std::vector<float>& levels, uint32_t n) const
{
    levels.clear();
    if (levels.capacity() < n)
        levels.reserve(n);
    float db[64];
    // At most 64 channels are reported. The size check below compares with this capped count, so
    // getLevels cannot write past db.
    const uint32_t count = std::min<uint32_t>(n, 64);
    std::fill(db, db + count, -120.0f);
    {
        std::lock_guard g(m_lock);
        if (m_meterValues.size() == count)
            getLevels(db);
    }
    // Converts decibels to amplitude: 0 dB gives 1.0, -20 dB gives 0.1 and -120 dB gives 0.000001.
    for (uint32_t c = 0; c < count; ++c)
        levels.push_back(std::pow(10.0f, previewLevelInDecibels(db[c]) / 20.0f));
}

QLNPreviewAudio* QLNInputEngineAudio::preview() const
{
    std::lock_guard g(m_lock);
    return m_previewEngine ? m_previewFeed.get() : nullptr;
}

QLNCircularBuffer* QLNInputEngineAudio::previewBuffer() const
{
    // The pointer is borrowed from m_previewBuffer: use it only until cleanUp or another setUp,
    // and expect null while nothing is set up.
    std::lock_guard g(m_lock);
    return m_previewBuffer.get();
}

// --- slow motion ---

void QLNInputEngineAudio::prepareSlowMotion(const QLNTimeStampedFrameRef& frame)
{
    if (!frame)
        return;
    // The job keeps the frame alive by its reference but holds this object by bare pointer, so the
    // object must outlive the jobs already queued.
    m_queue->async([this, frame] {
        const SampleBufferRef audio = frame->audioSampleBuffer();
        if (!audio || frame->audioWasProcessed())
            return;
        std::lock_guard g(m_lock);
        if (!m_slowMotionEngine || !m_slowMotionBuffer)
            return;
        {
            // Taken inside m_lock. Code that needs both locks must keep this order, or two threads
            // can deadlock.
            std::lock_guard contexts(m_slowMotionContextsLock);
            if (m_shouldReinitializeVarispeed) {
                m_shouldReinitializeVarispeed = false;
                m_varispeedNumberOfInputSamples = 0;
                m_varispeedNumberOfOutputSamples = 0;
                m_slowMotionBuffer->reset();
                m_slowMotionEngine->setSyncTime(MediaTime::zero());
                m_slowMotionContexts.clear();
            }
        }
        m_slowMotionEngine->setVarispeed(frame->playbackRate());
        // Zeroes the free space from the write pointer on, where the output callback puts the
        // stretched audio, and no more than one ring's length of it.
        std::memset(m_slowMotionBuffer->getWritePointer(), 0,
                    size_t(std::min(m_slowMotionBuffer->availableBytesForWriting(),
                                    m_slowMotionBuffer->byteCapacity())));
        m_slowMotionEngine->processBuffer(audio, 0, false);
        // Marked only after processing. As the jobs run one after another, a frame queued twice is
        // stretched once, while a frame that found no graph stays unmarked and can be queued
        // again.
        frame->setAudioWasProcessed(true);
    });
}

void QLNInputEngineAudio::removeSlowMotionContext(uint64_t context)
{
    std::lock_guard g(m_slowMotionContextsLock);
    m_slowMotionContexts.remove(QString::number(context));
}

} // namespace engines
