#pragma once
// LTC made and read by libltc, the reference: a generator of words from a start label, and its
// decoder run over the same 16-bit samples our reader decodes.
#include <ltc.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace ltctest
{

struct Label {
    int hours = 0, minutes = 0, seconds = 0, frames = 0;
    bool operator==(const Label&) const = default;
    std::string text() const
    {
        char b[16];
        std::snprintf(b, sizeof b, "%02d:%02d:%02d:%02d", hours, minutes, seconds, frames);
        return b;
    }
};

struct Signal {
    std::vector<float> samples;    // full scale ±1
    std::vector<size_t> wordStart; // first sample of each word
    std::vector<Label> labels;     // what each word says
    size_t samplesOfWord(size_t w) const
    {
        return (w + 1 < wordStart.size() ? wordStart[w + 1] : samples.size()) - wordStart[w];
    }
};

// `words` consecutive words from `start` at `fps` (29.97 is drop frame), 48 kHz, scaled by
// `gain` (libltc writes -3 dBFS).
inline Signal generate(double fps, Label start, int words, double gain = 1.0)
{
    const LTC_TV_STANDARD standard = std::fabs(fps - 25) < 0.01 ? LTC_TV_625_50 : LTC_TV_525_60;
    LTCEncoder* e = ltc_encoder_create(48000, fps, standard, 0);
    SMPTETimecode t{};
    std::snprintf(t.timezone, sizeof t.timezone, "+0000");
    t.hours = (unsigned char)start.hours;
    t.mins = (unsigned char)start.minutes;
    t.secs = (unsigned char)start.seconds;
    t.frame = (unsigned char)start.frames;
    ltc_encoder_set_timecode(e, &t);
    Signal s;
    for (int w = 0; w < words; ++w) {
        SMPTETimecode now{};
        ltc_encoder_get_timecode(e, &now);
        s.labels.push_back({now.hours, now.mins, now.secs, now.frame});
        s.wordStart.push_back(s.samples.size());
        ltc_encoder_encode_frame(e);
        ltcsnd_sample_t* buf = nullptr;
        const int n = ltc_encoder_get_bufferptr(e, &buf, 1);
        for (int i = 0; i < n; ++i)
            s.samples.push_back(float((double(buf[i]) - 128.0) / 128.0 * gain));
        ltc_encoder_inc_timecode(e);
    }
    ltc_encoder_free(e);
    return s;
}

// The 16-bit samples the reader makes of the float ones.
inline std::vector<int16_t> toS16(const std::vector<float>& samples)
{
    std::vector<int16_t> out(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        const float v = std::nearbyint(samples[i] * 32768.0f);
        out[i] = int16_t(std::fmin(std::fmax(v, -32768.0f), 32767.0f));
    }
    return out;
}

struct Decoded {
    Label label;
    bool dropFrame = false;
    int64_t end = 0; // libltc's last sample of the word
};

inline std::vector<Decoded> decode(std::vector<int16_t> s16, double fps)
{
    LTCDecoder* d = ltc_decoder_create(int(48000 / fps), 64);
    std::vector<Decoded> out;
    const size_t step = 128;
    for (size_t at = 0; at < s16.size(); at += step) {
        const size_t n = std::min(step, s16.size() - at);
        ltc_decoder_write_s16(d, s16.data() + at, n, ltc_off_t(at));
        LTCFrameExt f;
        while (ltc_decoder_read(d, &f)) {
            SMPTETimecode t{};
            ltc_frame_to_time(&t, &f.ltc, 0);
            out.push_back({{t.hours, t.mins, t.secs, t.frame}, f.ltc.dfbit != 0, int64_t(f.off_end)});
        }
    }
    ltc_decoder_free(d);
    return out;
}

} // namespace ltctest
