#pragma once
// A pull-model varispeed: each render asks its feeder for just the input frames it needs and
// produces output frames at a playback rate that may change between renders. Output frame k
// of a render is the input interpolated (4-point Hermite) at the running input position,
// which advances by rate x inputRate / outputRate per output frame. The input position leads
// the output by under three input frames, so a feeder's notion of "the next frame I give is at
// time t" stays within 0.1 ms of the output.
//
// No allocation after construction; one thread renders.
#include <cstddef>
#include <cstdint>
#include <vector>

class QLNVarispeedResampler
{
public:
    static constexpr double kMinimumRate = 0.5;
    static constexpr double kMaximumRate = 2.0;

    class Feeder
    {
    public:
        virtual ~Feeder() = default;
        // Fills `frames` frames into one buffer per channel.
        virtual void feed(uint32_t frames, float* const* buffers) = 0;
    };

    QLNVarispeedResampler(uint32_t channels, double inputRate, double outputRate,
                          uint32_t maximumFramesPerRender, Feeder* feeder);

    // False (rate unchanged) outside kMinimumRate ... kMaximumRate.
    bool setRate(double rate);
    double rate() const { return m_rate; }
    // Frames written, 0 when `frames` exceeds the maximum given at construction.
    uint32_t render(float* const* out, uint32_t frames);
    void reset();
    uint32_t channels() const { return uint32_t(m_work.size()); }

private:
    Feeder* m_feeder;
    const double m_ratio; // input over output rate
    const uint32_t m_maximumFrames;
    double m_rate = 1.0;
    double m_step;
    std::vector<std::vector<float>> m_work; // history then fed input, per channel
    std::vector<float*> m_feedPointers;
    size_t m_length = 0;
    double m_position = 0; // of the next output frame, in m_work frames
};
