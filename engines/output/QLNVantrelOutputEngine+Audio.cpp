// The audio path: the converter to the device's format, the output buffer, the silence and the
// playlist preview engine.
#include <cstring>

#include "engines/frames/QLNEnginesLog.h"
#include "engines/output/QLNVantrelOutputEngine.h"
#include "playout/audio/QLNAudioEngine.h"
#include "session/model/QLNVantrelSession.h"

namespace engines
{

// Builds the new set in locals and installs it under m_pullLock at the end, so a pull finds either
// nothing, as after the cleanup, or a complete set. Without a selected device the engine simply
// stays cleaned up.
void QLNVantrelOutputEngine::setupAudioEnginesAndBuffers()
{
    cleanUpAudioEnginesAndBuffers();
    const QLNVideoOutputRef device = selectedOutputRef();
    if (!device)
        return;
    QLNVantrelSession* s = session();
    const AudioStreamBasicDescription S = s ? s->asbd() : AudioStreamBasicDescription{};
    const AudioStreamBasicDescription D = device->audioStreamBasicDescription();
    const QString quotedName = QLatin1Char('"') + displayName() + QLatin1Char('"');

    auto preview = std::make_unique<QLNAudioEngine>();
    preview->setName(quotedName + QStringLiteral(" Playlist Audio Engine"));
    preview->setEngineMode(QLNAudioEngine::kDeviceMode);
    preview->setOutputVolume(m_audioVolume.load());

    // Bytes of one interleaved sample frame: 16 channels of 32 bits give 16 * 32 / 8 = 64.
    const uint32_t frameSize = D.mChannelsPerFrame * D.mBitsPerChannel / 8;
    std::unique_ptr<QLNAudioEngine> converter;
    // Channel count and bit depth alone decide whether a converter is made. takeInputAudio picks
    // its path by whether one exists: without it the input's bytes are copied unchanged.
    if (D.mChannelsPerFrame == S.mChannelsPerFrame && D.mBitsPerChannel == S.mBitsPerChannel) {
        preview->addInputWithAudioStreamBasicDescription(S, 1.0, 0);
    } else {
        AudioStreamBasicDescription F;
        F.mSampleRate = 48000;
        F.mFormatID = kAudioFormatLinearPCM;
        F.mFormatFlags = kAudioFormatFlagIsSignedInteger;
        F.mBytesPerPacket = frameSize;
        F.mBytesPerFrame = frameSize;
        F.mFramesPerPacket = 1;
        F.mChannelsPerFrame = D.mChannelsPerFrame;
        F.mBitsPerChannel = D.mBitsPerChannel;
        converter = std::make_unique<QLNAudioEngine>();
        converter->setName(quotedName + QStringLiteral(" Output Audio Converter Engine"));
        converter->setEngineMode(QLNAudioEngine::kPullMode);
        converter->setOutputFormat(F);
        // Runs inside the pull (processBuffer on the device thread): it writes in place after
        // what this pull converted so far, never past the room left; the pull commits it.
        converter->setOutputCallback([this](const uint8_t* bytes, size_t count) {
            // The member is read at call time, not captured. The cleanup above has emptied it, so
            // a call arriving before the new buffer is installed does nothing.
            if (!m_outputAudioBuffer)
                return;
            const uint64_t room = m_outputAudioBuffer->writableBytes();
            // Clamping to the room first keeps the unsigned room - at from wrapping. With 1000
            // bytes of room, 900 already converted and 300 arriving, n is 100, m_convertedBytes
            // becomes 1000 and 200 bytes count as dropped.
            const uint64_t at = std::min<uint64_t>(m_convertedBytes, room);
            const uint64_t n = std::min<uint64_t>(count, room - at);
            std::memcpy(m_outputAudioBuffer->writePointer() + at, bytes, n);
            m_convertedBytes = at + n;
            if (n < count)
                m_outputAudioBuffer->countDropped(count - n);
            // On the converter path the flag stays set until the next setup, so a buffer that
            // remains full logs once rather than at each call.
            if (n < count && !m_loggedDroppedAudio) {
                m_loggedDroppedAudio = true;
                log(QStringLiteral("Output audio buffer full: %1 converted bytes dropped").arg(count - n), 1,
                    false);
            }
        });
        converter->addInputWithAudioStreamBasicDescription(S, 1.0, 0);
        converter->prepare();
        // The preview engine takes F here because the pull feeds it the same player samples that
        // it hands to the device, not the session's.
        preview->addInputWithAudioStreamBasicDescription(F, 1.0, 0);
    }

    // One request of the largest size accepted. The output buffer holds five of these, which
    // leaves room for input that runs ahead of what the device takes.
    const uint64_t silenceSize = uint64_t(frameSize) * kMaximumSamplesPerFrame;
    auto buffer = std::make_unique<QLNOutputAudioBuffer>(
        QStringLiteral("%1 Output Audio Buffer").arg(device->displayName()), 5 * silenceSize, frameSize);
    preview->prepare();
    bool routedToPlayer = false;
    {
        // Released again before m_pullLock is taken below. The pull locks m_pullLock first and
        // this one second, so nesting them the other way round could deadlock.
        std::lock_guard g(m_outputSourceLock);
        routedToPlayer = m_playerSource != nullptr;
    }
    if (routedToPlayer)
        preview->startGraph();

    // From here the four members change together. A pull waiting on the lock then finds a buffer,
    // converter and silence block made for the same format.
    std::lock_guard g(m_pullLock);
    m_silenceAudioBuffer.assign(silenceSize, 0);
    m_outputAudioConverterEngine = std::move(converter);
    m_outputAudioBuffer = std::move(buffer);
    m_playlistPreviewAudioEngine = std::move(preview);
    m_loggedDroppedAudio = false;
    m_loggedOversizedRequest = false;
}

// The owners are moved out under the lock and stopped after it is released, so a pull waits for a
// few pointer moves and not for graphs to stop. The objects are freed when the locals go out of
// scope.
void QLNVantrelOutputEngine::cleanUpAudioEnginesAndBuffers()
{
    std::unique_ptr<QLNAudioEngine> converter, preview;
    std::unique_ptr<QLNOutputAudioBuffer> buffer;
    {
        std::lock_guard g(m_pullLock);
        m_silenceAudioBuffer.clear();
        m_silenceAudioBuffer.shrink_to_fit();
        converter = std::move(m_outputAudioConverterEngine);
        buffer = std::move(m_outputAudioBuffer);
        preview = std::move(m_playlistPreviewAudioEngine);
    }
    if (converter)
        converter->stopGraph();
    if (preview)
        preview->stopGraph();
}

// Pull thread, m_pullLock held: an input frame's audio (session format) into the output buffer
// (device format). sampleFrames is left at the frames taken, 0 when nothing could be taken.
void QLNVantrelOutputEngine::takeInputAudio(const SampleBufferRef& audio, uint64_t* sampleFrames)
{
    *sampleFrames = 0;
    if (!m_outputAudioBuffer || !audio || audio->numSamples() <= 0)
        return;
    const uint64_t k = uint64_t(audio->numSamples());
    const uint64_t frameSize = m_outputAudioBuffer->bytesPerSampleFrame();
    if (frameSize == 0)
        return;
    if (m_outputAudioConverterEngine) {
        // processBuffer may call the output callback several times; each call appends behind the
        // last, so the count has to start at zero for this pull.
        m_convertedBytes = 0;
        m_outputAudioConverterEngine->processBuffer(audio, 0, false);
        // Whole sample frames alone are committed, or later reads would start in the middle of
        // one. With 64-byte frames, 1000 converted bytes commit 1000 - 40 = 960.
        m_outputAudioBuffer->commit(m_convertedBytes - m_convertedBytes % frameSize);
        *sampleFrames = k;
        return;
    }
    const BlockBufferRef data = audio->dataBuffer();
    if (!data)
        return;
    // Bounded by the bytes the block really holds as well as by the announced sample count, so the
    // copy cannot ask for more than is there.
    const uint64_t length = std::min<uint64_t>(data->dataLength(), k * frameSize);
    uint64_t room = m_outputAudioBuffer->writableBytes();
    // Rounded down so that a full buffer cuts the audio between sample frames, which keeps the
    // channels aligned.
    room -= room % frameSize;
    const uint64_t n = std::min(length, room);
    // Nothing has been committed yet, so a failure leaves the buffer as it was, and the zero in
    // sampleFrames makes the pull send its silence block.
    if (n && data->copyDataBytes(0, n, m_outputAudioBuffer->writePointer()) != 0)
        return; // a failed copy: nothing taken
    m_outputAudioBuffer->commit(n);
    // Input that fits only in part still reports k frames taken, so the pull goes on handing out
    // buffered audio. The flag clears on the first full fit, so each new run of drops logs once.
    if (n < length) {
        m_outputAudioBuffer->countDropped(length - n);
        if (!m_loggedDroppedAudio)
            log(QStringLiteral("Output audio buffer full: %1 bytes dropped").arg(length - n), 1, false);
        m_loggedDroppedAudio = true;
    } else {
        m_loggedDroppedAudio = false;
    }
    *sampleFrames = k;
}

} // namespace engines
