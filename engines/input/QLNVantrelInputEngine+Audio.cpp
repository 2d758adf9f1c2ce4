// Audio of an input engine (QLNInputEngineAudio): the preview, slow motion and converter, with
// the session's format and the engine's names and input.
#include "engines/input/QLNVantrelInputEngine.h"
#include "session/model/QLNVantrelSession.h"

namespace engines
{

AudioStreamBasicDescription QLNVantrelInputEngine::sessionAudioFormat() const
{
    // Asked at each call, so the answer follows the session; the fixed format serves an engine
    // without one.
    if (QLNVantrelSession* s = session())
        return s->asbd();
    return AudioStreamBasicDescription::linearPCM(48000, 16, 16);
}

// Format, name and input are read once here; this call passes on no later change of them.
void QLNVantrelInputEngine::setupAudioEnginesAndBuffers()
{
    m_audio.setUp(sessionAudioFormat(), displayName(), selectedInput());
}

void QLNVantrelInputEngine::cleanUpAudioEnginesAndBuffers()
{
    m_audio.cleanUp();
}

// The engine's own address is its context, so this volume sits beside those of the outputs and
// does not overwrite them.
void QLNVantrelInputEngine::setPreviewAudioVolume(double volume)
{
    m_audio.setVolume(volume, QLNPreviewAudioVolumes::contextOf(this));
}

void QLNVantrelInputEngine::setPreviewAudioVolume(double volume, uint64_t context)
{
    m_audio.setVolume(volume, context);
}

// The output's address is the key. To read the volume back through previewAudioVolumeForContext,
// take contextOf from a pointer of the same type: under multiple inheritance a pointer to another
// base of the object can hold a different address.
void QLNVantrelInputEngine::setPreviewAudioVolume(double volume, QLNReplayOutputEngine* context)
{
    m_audio.setVolume(volume, QLNPreviewAudioVolumes::contextOf(context));
}

double QLNVantrelInputEngine::previewAudioVolume() const
{
    return m_audio.volume();
}

double QLNVantrelInputEngine::previewAudioVolumeForContext(uint64_t context) const
{
    return m_audio.volumeForContext(context);
}

std::vector<bool> QLNVantrelInputEngine::previewAudioChannelStates() const
{
    return m_audio.channelStates();
}

void QLNVantrelInputEngine::setPreviewAudioChannelStates(const std::vector<bool>& states)
{
    m_audio.setChannelStates(states);
}

void QLNVantrelInputEngine::setPreviewAudioChannelState(bool state, int channel)
{
    m_audio.setChannelState(state, channel);
}

void QLNVantrelInputEngine::getPreviewViewMeterLevels(float* levels) const
{
    m_audio.getLevels(levels);
}

std::vector<float> QLNVantrelInputEngine::previewViewMeterLevelsInDecibels() const
{
    // The channel count comes from the session's format at this moment, not from the one given to
    // setUp earlier.
    return m_audio.levelsInDecibels(sessionAudioFormat().mChannelsPerFrame);
}

std::vector<float> QLNVantrelInputEngine::previewViewMeterLevels() const
{
    std::vector<float> levels;
    previewViewMeterLevels(levels);
    return levels;
}

// Fills the caller's vector, which can be kept between calls; the overload above makes a new one
// each time.
void QLNVantrelInputEngine::previewViewMeterLevels(std::vector<float>& levels) const
{
    m_audio.levels(levels, sessionAudioFormat().mChannelsPerFrame);
}

QLNPreviewAudio* QLNVantrelInputEngine::previewAudioEngine() const
{
    return m_audio.preview();
}

QLNCircularBuffer* QLNVantrelInputEngine::previewAudioBuffer() const
{
    return m_audio.previewBuffer();
}

// Works on the same m_audio that handleCapturedFrame uses on the hand-off queue to convert the
// device's audio.
void QLNVantrelInputEngine::prepareSlowMoAudioForFrame(const QLNTimeStampedFrameRef& frame)
{
    m_audio.prepareSlowMotion(frame);
}

} // namespace engines
