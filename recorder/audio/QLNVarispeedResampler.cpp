/*
 * Resamples by cubic interpolation over one work buffer per channel, which starts with the frames
 * kept from the previous render. A render works out how far the interpolation will reach, has the
 * feeder append just the missing frames, interpolates, then moves the unread tail to the front.
 * Length and position are shared by the channels and drop by the same shift, so they stay aligned.
 */
#include "recorder/audio/QLNVarispeedResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

QLNVarispeedResampler::QLNVarispeedResampler(uint32_t channels, double inputRate, double outputRate,
                                             uint32_t maximumFramesPerRender, Feeder* feeder)
    : m_feeder(feeder), m_ratio(inputRate / outputRate), m_maximumFrames(maximumFramesPerRender),
      m_step(m_ratio), m_work(channels), m_feedPointers(channels)
{
    // Enough for one render at the fastest rate plus the kept history.
    const size_t capacity = size_t(std::ceil((maximumFramesPerRender + 2) * kMaximumRate * m_ratio)) + 8;
    for (auto& w : m_work)
        w.assign(capacity, 0.0f);
    reset();
}

void QLNVarispeedResampler::reset()
{
    // One frame of silence before the first input, so the first output is the first input.
    for (auto& w : m_work)
        w[0] = 0.0f;
    // Older samples past this length need no clearing, since the feeder writes over them. The rate
    // is kept.
    m_length = 1;
    m_position = 1.0;
}

bool QLNVarispeedResampler::setRate(double rate)
{
    // The negated range test also refuses NaN, which fails both comparisons.
    if (!(rate >= kMinimumRate && rate <= kMaximumRate))
        return false;
    m_rate = rate;
    m_step = rate * m_ratio;
    return true;
}

uint32_t QLNVarispeedResampler::render(float* const* out, uint32_t frames)
{
    if (frames == 0 || frames > m_maximumFrames)
        return 0;
    const double last = m_position + double(frames - 1) * m_step;
    // The last output reads two frames past its whole position. First render of 128 frames at step
    // 1: last is 128, so 131 frames are needed and 130 fed; the next render feeds 128.
    const size_t needed = size_t(std::floor(last)) + 3;
    if (needed > m_length) {
        const uint32_t n = uint32_t(needed - m_length);
        for (size_t c = 0; c < m_work.size(); ++c)
            m_feedPointers[c] = m_work[c].data() + m_length;
        m_feeder->feed(n, m_feedPointers.data());
        m_length = needed;
    }
    for (size_t c = 0; c < m_work.size(); ++c) {
        const float* w = m_work[c].data();
        float* o = out[c];
        double pos = m_position;
        for (uint32_t k = 0; k < frames; ++k, pos += m_step) {
            const size_t i = size_t(pos);
            const float t = float(pos - double(i));
            const float xm1 = w[i - 1], x0 = w[i], x1 = w[i + 1], x2 = w[i + 2];
            o[k] =
                x0 + 0.5f * t *
                         (x1 - xm1 +
                          t * (2.0f * xm1 - 5.0f * x0 + 4.0f * x1 - x2 + t * (3.0f * (x0 - x1) + x2 - xm1)));
        }
    }
    m_position += double(frames) * m_step;
    // Keep one frame before the next position as history.
    const size_t shift = std::min(m_length, size_t(std::floor(m_position)) - 1);
    if (shift > 0) {
        for (auto& w : m_work)
            std::memmove(w.data(), w.data() + shift, (m_length - shift) * sizeof(float));
        m_length -= shift;
        // Subtracting whole frames keeps the fractional phase, so the next render continues
        // without a jump.
        m_position -= double(shift);
    }
    return frames;
}
