/*
 * Runs captured audio through a pull-mode audio engine and hands back buffers in the session's
 * format. The engine's output callback writes converted bytes into a ring; convert feeds one
 * buffer in, then copies whole frames out of the ring into a pooled block. Bytes not taken stay in
 * the ring for later calls, so calls depend on one another and their order matters. Every path
 * that yields no converted buffer returns the incoming one.
 */
#include "engines/input/QLNInputAudioConverter.h"

#include <algorithm>
#include <cstring>

#include "playout/audio/QLNAudioEngine.h"

namespace engines
{

bool QLNInputAudioConverter::isNeeded(uint32_t inputChannels, uint32_t inputBitsPerChannel,
                                      const AudioStreamBasicDescription& sessionFormat)
{
    return inputChannels != sessionFormat.mChannelsPerFrame ||
           inputBitsPerChannel != sessionFormat.mBitsPerChannel;
}

QLNInputAudioConverter::QLNInputAudioConverter(const QString& quotedName,
                                               const AudioStreamBasicDescription& sessionFormat,
                                               const FormatDescriptionRef& inputFormat)
    : m_sessionFormat(sessionFormat)
{
    m_engine = std::make_unique<QLNAudioEngine>();
    m_engine->setName(quotedName + QStringLiteral(" Input Audio Converter"));
    m_engine->setEngineMode(QLNAudioEngine::kPullMode);
    m_engine->setOutputFormat(sessionFormat);
    if (inputFormat) {
        m_engine->addInputWithFormatDescription(inputFormat, 1.0);
        m_hasInput = true;
    }
    // Sized in bytes for 1441440 session frames.
    m_buffer =
        std::make_unique<QLNCircularBuffer>(quotedName + QStringLiteral(" Input Audio Converter Buffer"),
                                            uint64_t(sessionFormat.mBytesPerFrame) * 1441440);
    QLNCircularBuffer* ring = m_buffer.get();
    // The callback holds a bare pointer to the ring, so it must not run once the ring is gone.
    m_engine->setOutputCallback([ring](const uint8_t* bytes, size_t count) {
        // A delivery larger than the ring's one-advance limit is split.
        const uint64_t limit = ring->byteCapacity();
        while (count > 0) {
            const size_t n = size_t(std::min<uint64_t>(count, limit));
            std::memcpy(ring->getWritePointer(), bytes, n);
            ring->advanceWritePointer(n);
            bytes += n;
            count -= n;
        }
    });
    m_engine->prepare();
    m_outputFormat = FormatDescription::createAudio(sessionFormat);
}

QLNInputAudioConverter::~QLNInputAudioConverter()
{
    // Members are destroyed in reverse order, the ring before the engine, so the callback is
    // dropped while its ring still exists.
    if (m_engine)
        m_engine->setOutputCallback({});
}

SampleBufferRef QLNInputAudioConverter::convert(const SampleBufferRef& incoming)
{
    if (!incoming || !m_hasInput || !m_outputFormat)
        return incoming;
    m_engine->processBuffer(incoming, 0, false);

    const uint64_t bytesPerFrame = m_sessionFormat.mBytesPerFrame;
    const uint64_t available = m_buffer->availableBytesForReading();
    // Also keeps a zero frame size from reaching the divisions below.
    if (bytesPerFrame == 0 || available < bytesPerFrame)
        return incoming;
    // The incoming buffer's sample count, or what the converter has made of it so far; a
    // remainder waits for the next buffer, so the frames stay whole.
    const uint64_t wanted = uint64_t(std::max<int64_t>(0, incoming->numSamples())) * bytesPerFrame;
    // Rounds down to whole frames: with 8-byte frames, 1003 bytes available and 4096 wanted, 1000
    // are taken and 3 stay.
    const uint64_t take = std::min(available, wanted) / bytesPerFrame * bytesPerFrame;
    // Reached when the incoming buffer has no samples.
    if (take == 0)
        return incoming;
    OSStatus status = 0;
    BlockBufferRef block = m_pool.createBlockBuffer(size_t(take), &status);
    // Nothing has been read yet, so the converted bytes remain for the next call.
    if (!block || status != 0)
        return incoming;
    // Copy before advancing: the advance gives this space back to the writer.
    std::memcpy(block->contiguousData(), m_buffer->getReadPointer(), size_t(take));
    m_buffer->advanceReadPointer(take);
    SampleBufferRef converted = SampleBuffer::createAudioReadyWithPacketDescriptions(
        std::move(block), m_outputFormat, int64_t(take / bytesPerFrame), incoming->presentationTimeStamp(),
        nullptr, 0, &status);
    return converted && status == 0 ? converted : incoming;
}

} // namespace engines
