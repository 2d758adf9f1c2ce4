#pragma once
// Turns the audio a capture input delivers into the session's format, for the frames the input
// engine keeps (live cache, index, preview, outputs); the recorder gets the incoming buffer.
//
// The converted bytes are copied out of the converter's byte ring into pooled blocks: the ring
// moves and overwrites its bytes as it is fed, while a frame may hold its audio for seconds, so
// frames never point into it. Once warm (the pool holds a block of each size in use) a
// conversion allocates nothing.
//
// Thread contract: convert is called from one thread at a time (the capture thread).
#include <QString>
#include <memory>

#include "core/audio/QLNCircularBuffer.h"
#include "platform/media/AudioStreamBasicDescription.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/MemoryPool.h"
#include "platform/media/SampleBuffer.h"

class QLNAudioEngine;

namespace engines
{

class QLNInputAudioConverter
{
public:
    // Whether an input of that many channels and bits needs converting for the session.
    static bool isNeeded(uint32_t inputChannels, uint32_t inputBitsPerChannel,
                         const AudioStreamBasicDescription& sessionFormat);

    // quotedName: the engine's display name between double quotes. The input's format may be
    // null (the converter then has no input and passes buffers through).
    QLNInputAudioConverter(const QString& quotedName, const AudioStreamBasicDescription& sessionFormat,
                           const FormatDescriptionRef& inputFormat);
    ~QLNInputAudioConverter();
    QLNInputAudioConverter(const QLNInputAudioConverter&) = delete;
    QLNInputAudioConverter& operator=(const QLNInputAudioConverter&) = delete;

    // The incoming audio in the session's format with its presentation time, or the incoming
    // buffer itself when nothing could be converted.
    SampleBufferRef convert(const SampleBufferRef& incoming);

    const FormatDescriptionRef& outputFormatDescription() const { return m_outputFormat; }
    QLNAudioEngine* engine() const { return m_engine.get(); }
    QLNCircularBuffer* buffer() const { return m_buffer.get(); }
    // System allocations of the block pool so far.
    size_t blockAllocations() const { return m_pool.allocationCount(); }

private:
    AudioStreamBasicDescription m_sessionFormat;
    std::unique_ptr<QLNAudioEngine> m_engine;
    std::unique_ptr<QLNCircularBuffer> m_buffer;
    FormatDescriptionRef m_outputFormat;
    MemoryPool m_pool{size_t(16) << 20};
    bool m_hasInput = false;
};

} // namespace engines
