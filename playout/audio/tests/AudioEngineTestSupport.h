/*
 * Test signals start as float vectors, become 16-bit samples or raw bytes, and go either to an
 * engine under test or through a file to ffmpeg or sox, whose printed measurements are parsed back
 * into numbers. The tool runners record a failed exit with EXPECT, so the test goes on and the
 * parsed values may then be empty or zero. Other helpers build the formats, sample buffers, AAC
 * packets and synthetic output device that the engine tests feed and play to.
 */
#pragma once
// Signals made in memory, and ffmpeg/sox runs over raw sample files, for the audio tests.
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/audio/SyntheticAudioDeviceBackend.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/SampleBuffer.h"
#include "platform/testing/PeerTools.h"
#include "playout/audio/QLNAudioEngine.h"

namespace audiotest
{

// The phase is in radians. Each sample is computed from its index, not from the sample before, so
// rounding does not build up over a long signal.
inline std::vector<float> sine(double frequency, double amplitude, double rate, size_t frames,
                               double phase = 0)
{
    std::vector<float> s(frames);
    for (size_t i = 0; i < frames; ++i)
        s[i] = float(amplitude * std::sin(2 * M_PI * frequency * double(i) / rate + phase));
    return s;
}

inline std::vector<int16_t> toS16(const std::vector<float>& s)
{
    std::vector<int16_t> out(s.size());
    // Scaling by 32767 after the clamp keeps both ends in range: 1.0 gives 32767, -1.0 gives
    // -32767 and 1.5 also gives 32767 instead of wrapping. Readers that divide by 32768 get back
    // slightly less than was put in.
    for (size_t i = 0; i < s.size(); ++i)
        out[i] = int16_t(std::lrint(std::clamp(s[i], -1.0f, 1.0f) * 32767.0f));
    return out;
}

template <typename T> QByteArray bytesOf(const std::vector<T>& v)
{
    // Copies the samples in the machine's own byte order, so the result outlives the vector.
    return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size() * sizeof(T)));
}

template <typename T> std::vector<T> samplesOf(const QByteArray& b)
{
    // A trailing partial sample is dropped: 10 bytes read as floats give 2 samples. The bytes are
    // copied, not cast, so their alignment doesn't matter.
    std::vector<T> v(size_t(b.size()) / sizeof(T));
    if (!v.empty())
        std::memcpy(v.data(), b.constData(), v.size() * sizeof(T));
    return v;
}

inline bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    // A short write counts as failure too.
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A file that can't be opened reads as empty, the same as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ffmpeg with the given arguments; its standard error (where the filters report).
inline QByteArray ffmpeg(const QStringList& args)
{
    // -nostdin keeps ffmpeg from reading the test's terminal, and -y lets it overwrite a file
    // without asking.
    const auto run = peer::runTool("ffmpeg", QStringList{"-hide_banner", "-nostdin", "-y"} + args);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    return run.err;
}

// Per-channel RMS level (dB) of interleaved float samples, as astats measures it.
// ffmpeg's filter ORs all its option values into the stretcher's options: one of them carries the
// engine's whole option word, so that both stretch alike.
inline QString rubberbandFilter(double tempo)
{
    return QStringLiteral("rubberband=tempo=%1:window=%2").arg(tempo).arg(QLNAudioEngine::stretcherOptions());
}

// Answers one level per channel, in channel order. The overall figures are turned off because the
// pattern below would match them as well and add an entry.
inline std::vector<double> astatsRMS(const QString& rawF32, int channels, int rate)
{
    const QByteArray err =
        ffmpeg({"-f", "f32le", "-ar", QString::number(rate), "-ac", QString::number(channels), "-i", rawF32,
                "-af", "astats=measure_perchannel=RMS_level:measure_overall=none", "-f", "null", "-"});
    std::vector<double> levels;
    // The letters in the class let "-inf" through, which astats prints for a channel of pure
    // silence.
    static const QRegularExpression re(QStringLiteral("RMS level dB: (-?[0-9.inf]+)"));
    for (auto it = re.globalMatch(QString::fromUtf8(err)); it.hasNext();)
        levels.push_back(it.next().captured(1).toDouble());
    return levels;
}

// The amplitude is linear, with full scale at 1.0, and the frequency is in Hz. Both read 0 when
// sox printed no such line.
struct SoxStat {
    double rmsAmplitude = 0;
    double roughFrequency = 0;
};

// sox's "stat" of a mono float file.
inline SoxStat soxStat(const QString& rawF32, int rate)
{
    const auto run =
        peer::runTool("sox", {"-t", "f32", "-r", QString::number(rate), "-c", "1", rawF32, "-n", "stat"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    SoxStat s;
    const QString text = QString::fromUtf8(run.err);
    // sox pads its labels into columns, hence the runs of white space in the pattern.
    static const QRegularExpression rms(QStringLiteral("RMS\\s+amplitude:\\s+([0-9.]+)"));
    static const QRegularExpression freq(QStringLiteral("Rough\\s+frequency:\\s+([0-9.]+)"));
    s.rmsAmplitude = rms.match(text).captured(1).toDouble();
    s.roughFrequency = freq.match(text).captured(1).toDouble();
    return s;
}

// A synthetic backend whose default output is one device of that many channels at 48 kHz.
inline std::shared_ptr<SyntheticAudioDeviceBackend> syntheticOutputBackend(uint32_t deviceID,
                                                                           uint64_t channels)
{
    auto backend = std::make_shared<SyntheticAudioDeviceBackend>();
    SyntheticAudioDeviceBackend::Device d;
    d.deviceID = deviceID;
    d.uniqueID = "synthetic-out";
    d.name = "Synthetic Output";
    d.outputChannels = channels;
    backend->addDevice(d);
    backend->setDefaultDevice(AudioDeviceBackend::kDefaultOutputDevice, deviceID);
    return backend;
}

// An amplitude of 1.0 is 0 dB, 0.5 is about -6.02 dB, and 0 gives minus infinity.
inline double dB(double amplitude)
{
    return 20 * std::log10(amplitude);
}

inline FormatDescriptionRef pcmDescription(double rate, uint32_t channels, uint32_t bits,
                                           bool isFloat = false)
{
    return FormatDescription::createAudio(
        AudioStreamBasicDescription::linearPCM(rate, channels, bits, isFloat));
}

// A PCM sample buffer over a copy of the bytes, starting at `pts` samples of the rate.
inline SampleBufferRef pcmBuffer(const FormatDescriptionRef& format, const QByteArray& bytes, int64_t frames,
                                 int64_t pts)
{
    // The format must be an audio one, since its description is used unchecked. Its rate becomes
    // the time scale, so a pts of 24000 at 48 kHz is half a second.
    const auto* asbd = format->streamBasicDescription();
    return SampleBuffer::createAudioReadyWithPacketDescriptions(
        BlockBuffer::createWithData(bytes), format, frames, MediaTime::make(pts, int32_t(asbd->mSampleRate)),
        {});
}

// Each packet's offset counts from the start of data, where the packets lie end to end without
// their headers.
struct AACStream {
    QByteArray config; // AudioSpecificConfig
    QByteArray data;
    std::vector<AudioStreamPacketDescription> packets;
};

// ffmpeg's AAC of a 1 kHz tone, split from its ADTS headers.
inline AACStream encodeAAC(const QString& dir, int channels, int rate = 48000)
{
    const QString path = dir + "/t.aac";
    ffmpeg({"-f", "lavfi", "-i", QStringLiteral("sine=f=1000:d=1:r=%1").arg(rate), "-ac",
            QString::number(channels), "-c:a", "aac", "-f", "adts", path});
    const QByteArray adts = readFile(path);
    AACStream s;
    const auto* p = reinterpret_cast<const uint8_t*>(adts.constData());
    // Walks the stream header by header; at least 7 bytes must remain for the fixed fields to be
    // readable.
    for (qsizetype i = 0; i + 7 <= adts.size();) {
        // A clear protection bit means that a 2-byte checksum follows the 7 header bytes.
        const int header = (p[i + 1] & 1) ? 7 : 9;
        // The 13-bit length is spread over three bytes and includes the header. Low bits of 0 in
        // the first, then 0x2E and 0x7F, give 368 + 3 = 371, so 364 bytes of payload after a
        // 7-byte header.
        const int length = ((p[i + 3] & 3) << 11) | (p[i + 4] << 3) | (p[i + 5] >> 5);
        if (s.config.isEmpty()) {
            const int objectType = (p[i + 2] >> 6) + 1, rateIndex = (p[i + 2] >> 2) & 15;
            const int channelConfig = ((p[i + 2] & 1) << 2) | (p[i + 3] >> 6);
            // ADTS stores the object type less one. Mono AAC-LC at 44.1 kHz has type 2, rate index
            // 4 and channel configuration 1: 4096 + 512 + 8 = 0x1208, written high byte first.
            const uint16_t asc = uint16_t((objectType << 11) | (rateIndex << 7) | (channelConfig << 3));
            s.config = QByteArray(2, 0);
            s.config[0] = char(asc >> 8);
            s.config[1] = char(asc & 0xff);
        }
        AudioStreamPacketDescription d;
        // Taken before the payload is appended, so it points at this packet's first byte.
        d.mStartOffset = s.data.size();
        d.mDataByteSize = uint32_t(length - header);
        s.packets.push_back(d);
        s.data.append(adts.mid(i + header, length - header));
        i += length;
    }
    return s;
}

inline AudioStreamBasicDescription aacFormat(int channels, double rate = 48000)
{
    AudioStreamBasicDescription f;
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatMPEG4AAC;
    // An AAC packet decodes to 1024 frames, but its size in bytes varies, so no byte counts are
    // set here.
    f.mFramesPerPacket = 1024;
    f.mChannelsPerFrame = uint32_t(channels);
    return f;
}

} // namespace audiotest
