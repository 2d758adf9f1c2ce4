/*
 * Measures each channel of an integer PCM buffer in one pass. processSampleBuffer first rules out
 * what it can't read, then flattens the data and works out where each channel starts and how far
 * apart its samples lie. channelLevel turns that run into decibels and keeps no state between
 * calls.
 */
#include "playout/audio/QLNAudioMeter.h"

#include <cmath>
#include <cstring>

namespace
{
template <typename T>
float channelLevel(const uint8_t* data, uint64_t count, uint64_t stride, double fullScale)
{
    double sum = 0;
    for (uint64_t i = 0; i < count; ++i) {
        T v;
        // The bytes carry no alignment guarantee for T, so the sample is copied out rather than
        // read through a cast pointer.
        std::memcpy(&v, data + i * stride * sizeof(T), sizeof(T));
        const double x = double(v) / fullScale;
        sum += x * x;
    }
    const double meanSquare = count ? sum / double(count) : 0.0;
    // Samples all at half scale give a mean square of 0.25, so 10 log10(0.5), about -3 dB. No
    // samples give log10(0), which is -inf.
    return float(10.0 * std::log10(2.0 * meanSquare));
}
} // namespace

QList<float> QLNAudioMeter::processSampleBuffer(const SampleBufferRef& buffer) const
{
    QList<float> levels;
    if (!buffer || !buffer->formatDescription())
        return levels;
    const AudioStreamBasicDescription* f = buffer->formatDescription()->streamBasicDescription();
    const BlockBufferRef block = buffer->dataBuffer();
    if (!f || !f->isLinearPCM() || !block || f->mChannelsPerFrame == 0)
        return levels;
    const uint32_t bits = f->mBitsPerChannel;
    if ((bits != 16 && bits != 32) || (f->mFormatFlags & kAudioFormatFlagIsFloat) ||
        !(f->mFormatFlags & kAudioFormatFlagIsSignedInteger))
        return levels;
    const BlockBufferRef flat = BlockBuffer::createContiguous(block, 0, block->dataLength());
    // Points into flat, which must stay alive until the last channel is read.
    const uint8_t* data = flat ? flat->contiguousData() : nullptr;
    if (!data)
        return levels;
    const uint64_t channels = f->mChannelsPerFrame;
    const uint64_t sampleBytes = bits / 8;
    const uint64_t frames = uint64_t(std::max<int64_t>(0, buffer->numSamples()));
    if (frames * channels * sampleBytes > flat->dataLength())
        return levels;
    const double fullScale = std::ldexp(1.0, int(bits) - 1) - 1.0;
    const bool planar = f->isNonInterleaved();
    for (uint64_t c = 0; c < channels; ++c) {
        // Stride counts samples, not bytes. For 16-bit stereo with 1024 frames, channel 1 starts
        // at byte 2 with stride 2 when interleaved, at byte 2048 with stride 1 when planar.
        const uint8_t* start = planar ? data + c * frames * sampleBytes : data + c * sampleBytes;
        const uint64_t stride = planar ? 1 : channels;
        levels << (bits == 16 ? channelLevel<int16_t>(start, frames, stride, fullScale)
                              : channelLevel<int32_t>(start, frames, stride, fullScale));
    }
    return levels;
}
