// Input audio: preview, slow motion, converter to the session's format.
// (Placeholder definitions until the audio concern is built: audio passes through.)
#include "engines/input/QLNVantrelInputEngine.h"

namespace engines
{

void QLNVantrelInputEngine::setupAudioEnginesAndBuffers() {}

void QLNVantrelInputEngine::cleanUpAudioEnginesAndBuffers() {}

void QLNVantrelInputEngine::renameAudioObjects(const QString&) {}

SampleBufferRef QLNVantrelInputEngine::inputAudioForEngine(const SampleBufferRef& audioBuffer)
{
    return audioBuffer;
}

void QLNVantrelInputEngine::setPreviewAudioVolume(double volume)
{
    setPreviewAudioVolume(volume, uint64_t(reinterpret_cast<uintptr_t>(this)));
}

void QLNVantrelInputEngine::setPreviewAudioVolume(double volume, uint64_t context)
{
    std::lock_guard g(m_audioLock);
    m_previewAudioVolumeByContext[context] = volume;
}

double QLNVantrelInputEngine::previewAudioVolume() const
{
    std::lock_guard g(m_audioLock);
    double v = 0;
    for (const auto& [context, volume] : m_previewAudioVolumeByContext)
        v = std::max(v, volume);
    return v;
}

double QLNVantrelInputEngine::previewAudioVolumeForContext(uint64_t context) const
{
    std::lock_guard g(m_audioLock);
    const auto it = m_previewAudioVolumeByContext.find(context);
    return it == m_previewAudioVolumeByContext.end() ? 0 : it->second;
}

std::vector<bool> QLNVantrelInputEngine::previewAudioChannelStates() const
{
    std::lock_guard g(m_audioLock);
    return m_previewAudioChannelStates;
}

void QLNVantrelInputEngine::setPreviewAudioChannelStates(const std::vector<bool>& states)
{
    std::lock_guard g(m_audioLock);
    m_previewAudioChannelStates = states;
}

void QLNVantrelInputEngine::setPreviewAudioChannelState(bool, int) {}

void QLNVantrelInputEngine::getPreviewViewMeterLevels(float*) const {}

std::vector<float> QLNVantrelInputEngine::previewViewMeterLevels() const
{
    return {};
}

QLNPreviewAudio* QLNVantrelInputEngine::previewAudioEngine() const
{
    return nullptr;
}

QLNCircularBuffer* QLNVantrelInputEngine::previewAudioBuffer() const
{
    return nullptr;
}

void QLNVantrelInputEngine::prepareSlowMoAudioForFrame(const QLNTimeStampedFrameRef&) {}

} // namespace engines
