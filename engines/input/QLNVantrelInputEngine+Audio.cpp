// Audio of an input engine: the preview that plays and meters the frames its pod shows, the
// slow-motion graph for rates other than 1, and the converter that brings a capture input's audio
// into the session's format.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/audio/QLNCircularBuffer.h"
#include "engines/input/QLNInputAudioConverter.h"
#include "engines/input/QLNVantrelInputEngine.h"
#include "playout/audio/QLNAudioEngine.h"
#include "session/model/QLNVantrelSession.h"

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
class QLNVantrelInputEngine::PreviewAudioFeed : public QLNPreviewAudio
{
public:
    explicit PreviewAudioFeed(QLNVantrelInputEngine& engine) : m_engine(engine) {}
    void processBuffer(const SampleBufferRef& buffer, int input, bool sync) override
    {
        std::lock_guard g(m_engine.m_audioLock);
        if (m_engine.m_previewAudioEngine)
            m_engine.m_previewAudioEngine->processBuffer(buffer, size_t(std::max(0, input)), sync);
    }

private:
    QLNVantrelInputEngine& m_engine;
};

AudioStreamBasicDescription QLNVantrelInputEngine::sessionAudioFormat() const
{
    if (QLNVantrelSession* s = session())
        return s->asbd();
    return AudioStreamBasicDescription::linearPCM(48000, 16, 16);
}

void QLNVantrelInputEngine::setupAudioEnginesAndBuffers()
{
    const AudioStreamBasicDescription format = sessionAudioFormat();
    const uint32_t channels = format.mChannelsPerFrame;
    const uint64_t bytesPerFrame = format.mBytesPerFrame;
    const QString name = quoted(displayName());
    std::lock_guard g(m_audioLock);
    if (!m_previewAudioFeed)
        m_previewAudioFeed = std::make_shared<PreviewAudioFeed>(*this);

    m_previewAudioChannelStates.assign(channels, true);

    // Preview: plays to the audio device by itself once started.
    m_previewAudioEngine = std::make_shared<QLNAudioEngine>();
    m_previewAudioEngine->setName(name + QStringLiteral(" Input Audio Preview"));
    m_previewAudioEngine->setEngineMode(QLNAudioEngine::kDeviceMode);
    if (m_previewDeviceBackend)
        m_previewAudioEngine->setDeviceBackend(m_previewDeviceBackend);
    m_previewAudioEngine->setOutputVolume(m_previewVolumes.maxVolume());
    m_previewAudioEngine->addInputWithAudioStreamBasicDescription(format, 1.0, 0);
    m_previewAudioEngine->prepare();
    m_previewAudioBuffer = std::make_shared<QLNCircularBuffer>(
        name + QStringLiteral(" Input Audio Preview Buffer"), bytesPerFrame * 10010);
    {
        m_previewVuMeterSemaphore.wait();
        m_meterValues.assign(channels, 0.0f);
        m_meterLastUpdateTime = 0;
        m_previewVuMeterSemaphore.signal();
    }
    m_previewAudioEngine->startGraph();

    // Slow motion: rendered on demand, stretched to the playback rate.
    m_slowMotionAudioEngine = std::make_shared<QLNAudioEngine>();
    m_slowMotionAudioEngine->setName(name + QStringLiteral(" SlowMotion Audio"));
    m_slowMotionAudioEngine->setEngineMode(QLNAudioEngine::kPullMode);
    m_slowMotionAudioEngine->setOutputFormat(format);
    m_slowMotionAudioEngine->setEnableVarispeed(true);
    m_slowMotionAudioEngine->addInputWithAudioStreamBasicDescription(format, 1.0, 0);
    m_slowMotionAudioBuffer = std::make_shared<QLNCircularBuffer>(
        name + QStringLiteral(" Slow Motion Audio Buffer"), bytesPerFrame * 24024);
    QLNCircularBuffer* slowRing = m_slowMotionAudioBuffer.get();
    QLNAudioEngine* slowEngine = m_slowMotionAudioEngine.get();
    m_slowMotionAudioEngine->setOutputCallback(
        [this, slowRing, slowEngine](const uint8_t* bytes, size_t count) {
            const size_t n = size_t(std::min<uint64_t>(count, slowRing->byteCapacity()));
            std::memcpy(slowRing->getWritePointer(), bytes, n);
            slowRing->advanceWritePointer(n);
            const uint32_t bpf = slowEngine->outputFormat().mBytesPerFrame;
            if (bpf)
                m_varispeedNumberOfInputSamples += count / bpf;
        });
    m_slowMotionAudioEngine->prepare();

    // Converter, only for an input whose channels or sample size differ from the session's.
    m_inputAudioConverter.reset();
    if (QLNVideoInput* input = selectedInput()) {
        if (QLNInputAudioConverter::isNeeded(uint32_t(std::max(0, input->numberOfChannels())),
                                             uint32_t(std::max(0, input->bitsPerChannel())), format))
            m_inputAudioConverter =
                std::make_shared<QLNInputAudioConverter>(name, format, input->audioFormatDescription());
    }
}

void QLNVantrelInputEngine::cleanUpAudioEnginesAndBuffers()
{
    std::shared_ptr<QLNAudioEngine> preview, slow;
    std::shared_ptr<QLNCircularBuffer> previewBuffer, slowBuffer;
    std::shared_ptr<QLNInputAudioConverter> converter;
    {
        std::lock_guard g(m_audioLock);
        if (m_previewAudioEngine)
            m_previewAudioEngine->stopGraph();
        preview = std::move(m_previewAudioEngine);
        previewBuffer = std::move(m_previewAudioBuffer);
        if (m_slowMotionAudioEngine)
            m_slowMotionAudioEngine->setOutputCallback({});
        slow = std::move(m_slowMotionAudioEngine);
        slowBuffer = std::move(m_slowMotionAudioBuffer);
        converter = std::move(m_inputAudioConverter);
        m_previewVuMeterSemaphore.wait();
        m_meterValues.clear();
        m_previewVuMeterSemaphore.signal();
    }
}

void QLNVantrelInputEngine::renameAudioObjects(const QString& displayName)
{
    const QString name = quoted(displayName);
    std::lock_guard g(m_audioLock);
    if (m_previewAudioEngine)
        m_previewAudioEngine->setName(name + QStringLiteral(" Input Audio Preview"));
    if (m_previewAudioBuffer)
        m_previewAudioBuffer->setName(name + QStringLiteral(" Input Audio Preview Buffer"));
    if (m_slowMotionAudioEngine)
        m_slowMotionAudioEngine->setName(name + QStringLiteral(" SlowMotion Audio"));
    if (m_slowMotionAudioBuffer)
        m_slowMotionAudioBuffer->setShouldLogBufferFull(false);
}

SampleBufferRef QLNVantrelInputEngine::inputAudioForEngine(const SampleBufferRef& audioBuffer)
{
    // Capture thread; the lock only keeps clean-up from taking the converter away meanwhile.
    std::lock_guard g(m_audioLock);
    return m_inputAudioConverter ? m_inputAudioConverter->convert(audioBuffer) : audioBuffer;
}

bool QLNVantrelInputEngine::hasInputAudioConverter() const
{
    std::lock_guard g(m_audioLock);
    return m_inputAudioConverter != nullptr;
}

// --- volume and channel states ---

void QLNVantrelInputEngine::setPreviewAudioVolume(double volume)
{
    setPreviewAudioVolume(volume, QLNPreviewAudioVolumes::contextOf(this));
}

void QLNVantrelInputEngine::setPreviewAudioVolume(double volume, uint64_t context)
{
    const double max = m_previewVolumes.setVolume(volume, context);
    std::lock_guard g(m_audioLock);
    m_maxPreviewAudioVolume = max;
    if (m_previewAudioEngine)
        m_previewAudioEngine->setOutputVolume(max);
}

void QLNVantrelInputEngine::setPreviewAudioVolume(double volume, QLNReplayOutputEngine* context)
{
    setPreviewAudioVolume(volume, QLNPreviewAudioVolumes::contextOf(context));
}

double QLNVantrelInputEngine::previewAudioVolume() const
{
    return m_previewVolumes.maxVolume();
}

double QLNVantrelInputEngine::previewAudioVolumeForContext(uint64_t context) const
{
    return m_previewVolumes.volumeForContext(context);
}

std::vector<bool> QLNVantrelInputEngine::previewAudioChannelStates() const
{
    std::lock_guard g(m_audioLock);
    return m_previewAudioChannelStates;
}

void QLNVantrelInputEngine::setPreviewAudioChannelStates(const std::vector<bool>& states)
{
    std::lock_guard g(m_audioLock);
    const QList<bool> asked(states.begin(), states.end());
    std::vector<bool> current = m_previewAudioChannelStates;
    applyChannelStates(asked, current,
                       [&](bool on, size_t channel) { setPreviewAudioChannelState(on, int(channel)); });
}

void QLNVantrelInputEngine::setPreviewAudioChannelState(bool state, int channel)
{
    std::lock_guard g(m_audioLock);
    if (channel < 0 || size_t(channel) >= m_previewAudioChannelStates.size())
        return;
    m_previewAudioChannelStates[size_t(channel)] = state;
    if (m_previewAudioEngine)
        m_previewAudioEngine->setVolumeForInputChannel(uint64_t(channel), state ? 1.0 : 0.0);
}

// --- levels ---

void QLNVantrelInputEngine::getPreviewViewMeterLevels(float* levels) const
{
    if (!levels)
        return;
    std::lock_guard g(m_audioLock);
    m_previewVuMeterSemaphore.wait();
    const double now = dispatch::hostTimeSeconds();
    if (m_previewAudioEngine && !m_meterValues.empty() &&
        now - m_meterLastUpdateTime >= kVuMeterRefreshSeconds) {
        m_previewAudioEngine->getLevelMeterDBValues(m_meterValues.data());
        m_meterLastUpdateTime = now;
    }
    if (!m_meterValues.empty())
        std::memcpy(levels, m_meterValues.data(), m_meterValues.size() * sizeof(float));
    m_previewVuMeterSemaphore.signal();
}

std::vector<float> QLNVantrelInputEngine::previewViewMeterLevelsInDecibels() const
{
    const uint32_t n = sessionAudioFormat().mChannelsPerFrame;
    std::vector<float> levels(n, -120.0f);
    {
        std::lock_guard g(m_audioLock);
        // The stored values hold the channel count of the set-up; another count reads silence.
        if (m_meterValues.size() == n)
            getPreviewViewMeterLevels(levels.data());
    }
    for (float& l : levels)
        l = previewLevelInDecibels(l);
    return levels;
}

std::vector<float> QLNVantrelInputEngine::previewViewMeterLevels() const
{
    std::vector<float> levels;
    previewViewMeterLevels(levels);
    return levels;
}

void QLNVantrelInputEngine::previewViewMeterLevels(std::vector<float>& levels) const
{
    // The pods' and outputs' meters take 0 to 1.
    levels.clear();
    const uint32_t n = sessionAudioFormat().mChannelsPerFrame;
    if (levels.capacity() < n)
        levels.reserve(n);
    float db[64];
    const uint32_t count = std::min<uint32_t>(n, 64);
    std::fill(db, db + count, -120.0f);
    {
        std::lock_guard g(m_audioLock);
        if (m_meterValues.size() == count)
            getPreviewViewMeterLevels(db);
    }
    for (uint32_t c = 0; c < count; ++c)
        levels.push_back(std::pow(10.0f, previewLevelInDecibels(db[c]) / 20.0f));
}

QLNPreviewAudio* QLNVantrelInputEngine::previewAudioEngine() const
{
    std::lock_guard g(m_audioLock);
    return m_previewAudioEngine ? m_previewAudioFeed.get() : nullptr;
}

QLNCircularBuffer* QLNVantrelInputEngine::previewAudioBuffer() const
{
    std::lock_guard g(m_audioLock);
    return m_previewAudioBuffer.get();
}

// --- slow motion ---

void QLNVantrelInputEngine::prepareSlowMoAudioForFrame(const QLNTimeStampedFrameRef& frame)
{
    if (!frame)
        return;
    m_audioQueue->async([this, frame] {
        const SampleBufferRef audio = frame->audioSampleBuffer();
        if (!audio || frame->audioWasProcessed())
            return;
        std::lock_guard g(m_audioLock);
        if (!m_slowMotionAudioEngine || !m_slowMotionAudioBuffer)
            return;
        {
            std::lock_guard contexts(m_slowMotionAudioContextsLock);
            if (m_shouldReinitializeVarispeed) {
                m_shouldReinitializeVarispeed = false;
                m_varispeedNumberOfInputSamples = 0;
                m_varispeedNumberOfOutputSamples = 0;
                m_slowMotionAudioBuffer->reset();
                m_slowMotionAudioEngine->setSyncTime(MediaTime::zero());
                m_slowMotionAudioContexts.clear();
            }
        }
        m_slowMotionAudioEngine->setVarispeed(frame->playbackRate());
        std::memset(m_slowMotionAudioBuffer->getWritePointer(), 0,
                    size_t(std::min(m_slowMotionAudioBuffer->availableBytesForWriting(),
                                    m_slowMotionAudioBuffer->byteCapacity())));
        m_slowMotionAudioEngine->processBuffer(audio, 0, false);
        frame->setAudioWasProcessed(true);
    });
}

void QLNVantrelInputEngine::removeSlowMotionAudioContext(uint64_t context)
{
    std::lock_guard g(m_slowMotionAudioContextsLock);
    m_slowMotionAudioContexts.remove(QString::number(context));
}

void QLNVantrelInputEngine::setPreviewAudioDeviceBackend(std::shared_ptr<AudioDeviceBackend> backend)
{
    std::lock_guard g(m_audioLock);
    m_previewDeviceBackend = std::move(backend);
}

} // namespace engines
