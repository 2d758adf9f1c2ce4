#pragma once
// Audio sample buffers over PCM that a device or an engine already holds.
#include <QString>
#include <functional>

#include "platform/media/AudioStreamBasicDescription.h"
#include "platform/media/SampleBuffer.h"

class QLNCoreMediaUtilities
{
public:
    // numberOfSamples frames of interleaved linear PCM at samples, starting at pts. copy true
    // copies the bytes; false wraps them, and release (may be empty) runs when the buffer's
    // memory is let go: the caller keeps the memory valid until then. Null with *errorString on
    // bad input (no samples pointer, no frames, not PCM, non-interleaved).
    static SampleBufferRef createAudioSampleBuffer(const void* samples, int64_t numberOfSamples,
                                                   const AudioStreamBasicDescription& asbd,
                                                   const MediaTime& pts, bool copy,
                                                   std::function<void()> release = {},
                                                   QString* errorString = nullptr,
                                                   const FormatDescriptionRef& formatDescription = nullptr);
};
