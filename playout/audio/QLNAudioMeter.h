#pragma once
// Per-channel levels of one audio sample buffer, in decibels: 10 log10(2 r^2) with r the RMS of
// the channel's samples over full scale, so a full-scale sine reads 0 dB and silence -inf.
#include <QList>
#include <cstdint>

#include "platform/media/SampleBuffer.h"

class QLNAudioMeter
{
public:
    // Empty for no buffer, a non-PCM buffer, data shorter than its samples, or samples other
    // than 16- or 32-bit signed integers.
    QList<float> processSampleBuffer(const SampleBufferRef& buffer) const;

    uint64_t numberOfChannels() const { return m_numberOfChannels; }
    const float* levels() const { return m_levels; }

private:
    uint64_t m_numberOfChannels = 0;
    float* m_levels = nullptr;
};
