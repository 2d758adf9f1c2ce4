#pragma once
// The audio of one test-signal input: interleaved 48 kHz PCM, 16 or 32 bits, up to 16 channels.
// Channel c of input i is a sine of 250 × (i + 1) + 25 × c Hz at -12 dBFS, so the pitch tells the
// input and the channel. Each second of the timecode starts with a gap of silence lasting
// (s mod 10 + 1) × 10 ms (s the second's number: the timecode's frame count div its rounded
// rate), starting with the audio of the frame that begins the second, so the pattern tells the
// second and a recording shows whether its audio still sits with its pictures.
#include <cstdint>
#include <vector>

class QLNTestSignalTone
{
public:
    QLNTestSignalTone(int inputIndex, int channels, int bitsPerChannel);

    int channels() const { return m_channels; }
    int bitsPerChannel() const { return m_bits; }
    int bytesPerFrame() const { return m_channels * m_bits / 8; }
    // The silent gap of second s, in samples.
    static int64_t gapSamples(int64_t second) { return (second % 10 + 1) * 480; }

    // Second `second` begins at stream sample position: its gap starts there.
    void markSecond(uint64_t position, int64_t second)
    {
        m_gapStart = position;
        m_gapEnd = position + uint64_t(gapSamples(second));
    }
    // Writes count frames starting at stream sample position into out (count × bytesPerFrame).
    void generate(uint64_t position, int count, void* out);
    // Stream time restarts: the phase follows the position again.
    void reset()
    {
        m_nextPosition = UINT64_MAX;
        m_gapStart = m_gapEnd = 0;
    }

private:
    void seek(uint64_t position);

    int m_inputIndex;
    int m_channels;
    int m_bits;
    // Per channel: the rotating phasor and its step.
    std::vector<double> m_re, m_im, m_stepRe, m_stepIm;
    uint64_t m_nextPosition = UINT64_MAX;
    uint64_t m_gapStart = 0; // the silent samples [m_gapStart, m_gapEnd) of the current second
    uint64_t m_gapEnd = 0;
};
