/*
 * Produces each channel's sine by turning a phasor (m_re, m_im) by a fixed angle per sample, so
 * sines and cosines are computed only at construction and after a jump in position. Consecutive
 * generate() calls continue from the stored phasors, and any other position goes through seek()
 * first.
 */
#include "QLNTestSignalTone.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr double kAmplitude = 0.25; // -12 dBFS
} // namespace

QLNTestSignalTone::QLNTestSignalTone(int inputIndex, int channels, int bitsPerChannel)
    : m_inputIndex(inputIndex), m_channels(std::clamp(channels, 1, 16)),
      m_bits(bitsPerChannel == 32 ? 32 : 16)
{
    m_re.resize(size_t(m_channels));
    m_im.resize(size_t(m_channels));
    m_stepRe.resize(size_t(m_channels));
    m_stepIm.resize(size_t(m_channels));
    for (int c = 0; c < m_channels; ++c) {
        // Input 1, channel 2 gives 250 × 2 + 25 × 2 = 550 Hz.
        const double f = 250.0 * (m_inputIndex + 1) + 25.0 * c;
        m_stepRe[size_t(c)] = std::cos(2 * M_PI * f / kSampleRate);
        m_stepIm[size_t(c)] = std::sin(2 * M_PI * f / kSampleRate);
    }
}

void QLNTestSignalTone::seek(uint64_t position)
{
    // Integer frequencies repeat every second, so the phase depends on position mod 48000 only.
    const double t = double(position % 48000) / kSampleRate;
    for (int c = 0; c < m_channels; ++c) {
        const double f = 250.0 * (m_inputIndex + 1) + 25.0 * c;
        m_re[size_t(c)] = std::cos(2 * M_PI * f * t);
        m_im[size_t(c)] = std::sin(2 * M_PI * f * t);
    }
    m_nextPosition = position;
}

void QLNTestSignalTone::generate(uint64_t position, int count, void* out)
{
    // Also taken on the first call and after reset(), when m_nextPosition is UINT64_MAX.
    if (position != m_nextPosition)
        seek(position);
    auto* out16 = static_cast<int16_t*>(out);
    auto* out32 = static_cast<int32_t*>(out);
    // For 16 bits the peak is 0.25 × 32767 = 8191.75, which rounds to 8192.
    const double scale = kAmplitude * (m_bits == 32 ? 2147483647.0 : 32767.0);
    for (int i = 0; i < count; ++i) {
        const uint64_t p = position + uint64_t(i);
        const bool silent = p >= m_gapStart && p < m_gapEnd;
        for (int c = 0; c < m_channels; ++c) {
            double& re = m_re[size_t(c)];
            double& im = m_im[size_t(c)];
            // Only the output is muted. The phasor turns on through the gap, so the tone comes
            // back in the phase its position calls for.
            const double v = silent ? 0.0 : im * scale;
            if (m_bits == 32)
                out32[size_t(i) * size_t(m_channels) + size_t(c)] = int32_t(std::lrint(v));
            else
                out16[size_t(i) * size_t(m_channels) + size_t(c)] = int16_t(std::lrint(v));
            // nre holds the new real part because the next line still needs the old one.
            const double nre = re * m_stepRe[size_t(c)] - im * m_stepIm[size_t(c)];
            im = re * m_stepIm[size_t(c)] + im * m_stepRe[size_t(c)];
            re = nre;
        }
    }
    // Keep the phasors on the unit circle despite rounding.
    for (int c = 0; c < m_channels; ++c) {
        const double n = std::hypot(m_re[size_t(c)], m_im[size_t(c)]);
        m_re[size_t(c)] /= n;
        m_im[size_t(c)] /= n;
    }
    m_nextPosition = position + uint64_t(count);
}
