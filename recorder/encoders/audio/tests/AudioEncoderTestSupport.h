/*
 * Synthesises a multichannel capture signal, gathers encoder output and has other programs read it
 * back. captureBuffers cuts the tones into PCM buffers timed in samples at 48000 Hz, ready to feed
 * an encoder that has a Collector as its delegate. The collected lists go to writeMovie, which
 * makes one track of each, and decodeTrack and probeTrack then open that file through runPeer.
 * Failures come back as values: writeMovie returns a text, the readers an empty result, so callers
 * have to check both.
 */
#pragma once
// Shared pieces of the audio encoder tests: a 16-channel capture signal cut per video frame, a
// delegate that collects what an encoder hands on, a movie written with libavformat's mov muxer
// from the encoded samples, and ffmpeg/ffprobe as the reading peer.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cmath>
#include <mutex>
#include <vector>

#include "core/audio/QLNAudioUtility.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/SampleBuffer.h"
#include "recorder/encoders/QLNEncoderDelegate.h"

namespace audiotest
{

constexpr int kRate = 48000;
constexpr int kChannels = 16;

// Channel c carries a sine of 300 + 150 c Hz at half scale.
inline double toneFrequency(int channel)
{
    // Each channel has its own pitch, from 300 Hz on channel 0 to 2550 Hz on channel 15, so
    // channels can be told apart after decoding.
    return 300.0 + 150.0 * channel;
}
inline int16_t toneSample(int64_t n, int channel)
{
    // n counts from the start of the signal, not of a buffer, which keeps the phase unbroken
    // across buffers. Channel 0 at n = 40 is a quarter period in (300 * 40 / 48000 = 0.25) and
    // gives the peak, 16383.
    return int16_t(std::lrint(16383.0 * std::sin(2.0 * M_PI * toneFrequency(channel) * double(n) / kRate)));
}

inline FormatDescriptionRef inputFormat()
{
    return FormatDescription::createAudio(AudioStreamBasicDescription::linearPCM(kRate, kChannels, 16));
}

// One sample buffer per video frame, with the 1601/1602 cadence of 29.97 fps.
inline std::vector<SampleBufferRef> captureBuffers(double fps, int frames, int64_t* totalSamples = nullptr)
{
    std::vector<SampleBufferRef> buffers;
    const FormatDescriptionRef format = inputFormat();
    int64_t position = 0;
    for (int f = 0; f < frames; ++f) {
        // At 30000/1001 fps a frame lasts 1601.6 samples, so no single whole count fits and the
        // count is asked for per frame number.
        const uint32_t n = QLNAudioUtility::audioSamplesCountForFrameNumber(f, kRate, fps);
        // Samples are interleaved at 2 bytes each: 1602 samples in 16 channels take 51264 bytes.
        // The memory can start uninitialised because the loops below write all of it.
        QByteArray bytes(int(n * kChannels * 2), Qt::Uninitialized);
        auto* s = reinterpret_cast<int16_t*>(bytes.data());
        for (uint32_t i = 0; i < n; ++i)
            for (int c = 0; c < kChannels; ++c)
                s[i * kChannels + c] = toneSample(position + i, c);
        // The empty packet description list is what writeMovie later takes as the sign of PCM.
        // With kRate as the timescale, the time's value is the index of the buffer's first sample.
        buffers.push_back(SampleBuffer::createAudioReadyWithPacketDescriptions(
            BlockBuffer::createWithData(bytes), format, n, MediaTime::make(position, kRate), {}));
        position += n;
    }
    if (totalSamples)
        *totalSamples = position;
    return buffers;
}

// The lock covers the appends, while tests read the public fields directly. Read them once the
// encoder has made its last call, or where delivery is known to be synchronous.
class Collector : public QLNEncoderDelegate
{
public:
    void encoderDidEncodeSampleBuffer(QLNBaseEncoder*, const SampleBufferRef& sampleBuffer) override
    {
        std::lock_guard lock(m_lock);
        samples.push_back(sampleBuffer);
    }
    void encoderFailed(QLNBaseEncoder*) override { failed = true; }
    void encoderMessage(QLNBaseEncoder*, const QString& message, int64_t level, bool) override
    {
        std::lock_guard lock(m_lock);
        // Text and level are appended under one lock, so the same index in both lists belongs to
        // the same message.
        messages << message;
        levels.push_back(level);
    }
    bool isFinishing() override { return false; }

    std::vector<SampleBufferRef> samples;
    QStringList messages;
    std::vector<int64_t> levels;
    bool failed = false;

private:
    std::mutex m_lock;
};

// Writes one audio track per sample list into a QuickTime movie. Returns an empty text or the
// failure.
inline QString writeMovie(const QString& path, const std::vector<std::vector<SampleBufferRef>>& tracks)
{
    Error error;
    AVFormatOutputPtr out = makeAVFormatOutput("mov", path, &error);
    if (!out)
        return QStringLiteral("no muxer");
    std::vector<AVStream*> streams;
    std::vector<int> rates;
    for (const auto& samples : tracks) {
        // The first sample's format describes the whole track, so a list without samples has
        // nothing to set the stream up from.
        if (samples.empty())
            return QStringLiteral("empty track");
        const FormatDescriptionRef& format = samples.front()->formatDescription();
        const AudioStreamBasicDescription asbd = *format->streamBasicDescription();
        AVStream* st = avformat_new_stream(out.get(), nullptr);
        AVCodecParameters* par = st->codecpar;
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        par->sample_rate = int(asbd.mSampleRate);
        av_channel_layout_default(&par->ch_layout, int(asbd.mChannelsPerFrame));
        if (asbd.mFormatID == kAudioFormatMPEG4AAC) {
            par->codec_id = AV_CODEC_ID_AAC;
            par->frame_size = 1024;
            const QByteArray& cookie = format->magicCookie();
            // libavformat frees extradata together with the codec parameters, so it has to come
            // from FFmpeg's allocator. The zeroed padding is there for FFmpeg's bitstream readers,
            // which may read past the end.
            par->extradata =
                static_cast<uint8_t*>(av_mallocz(size_t(cookie.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
            memcpy(par->extradata, cookie.constData(), size_t(cookie.size()));
            par->extradata_size = int(cookie.size());
        } else {
            const bool big = asbd.mFormatFlags & kAudioFormatFlagIsBigEndian;
            // Bytes per single sample: 48 bytes per frame over 16 channels is 3, hence 24-bit.
            // Widths other than 2 and 3 are taken as 32-bit integers.
            const uint32_t bytes = asbd.mBytesPerFrame / asbd.mChannelsPerFrame;
            par->codec_id = bytes == 2   ? (big ? AV_CODEC_ID_PCM_S16BE : AV_CODEC_ID_PCM_S16LE)
                            : bytes == 3 ? (big ? AV_CODEC_ID_PCM_S24BE : AV_CODEC_ID_PCM_S24LE)
                                         : (big ? AV_CODEC_ID_PCM_S32BE : AV_CODEC_ID_PCM_S32LE);
            par->bits_per_coded_sample = int(bytes * 8);
            par->block_align = int(asbd.mBytesPerFrame);
        }
        st->time_base = AVRational{1, par->sample_rate};
        streams.push_back(st);
        rates.push_back(par->sample_rate);
    }
    AVIOContext* pb = nullptr;
    if (!FF_CHECK(&error, avio_open, &pb, path.toUtf8().constData(), AVIO_FLAG_WRITE))
        return error.description();
    out->pb = pb;
    // All streams and pb must be in place before the header is written. The muxer may replace a
    // stream's time_base here, so packets are rescaled to the value found afterwards.
    if (!FF_CHECK(&error, avformat_write_header, out.get(), nullptr))
        return error.description();
    // One packet serves all writes: av_interleaved_write_frame takes over its data and leaves it
    // blank for the next av_new_packet.
    AVPacketPtr pkt = makeAVPacket();
    for (size_t t = 0; t < tracks.size(); ++t) {
        for (const auto& sample : tracks[t]) {
            const QByteArray data = sample->dataBuffer()->toByteArray();
            // In units of the track's sample rate, so that one step is one sample and packet
            // offsets can be added directly.
            const int64_t pts = sample->presentationTimeStamp().convertScale(rates[t]).value;
            const auto& packets = sample->packetDescriptions();
            // An AAC buffer is split into its described packets; a PCM buffer goes out whole as
            // one packet.
            const bool aac = !packets.empty();
            const size_t count = aac ? packets.size() : 1;
            for (size_t p = 0; p < count; ++p) {
                const int64_t offset = aac ? packets[p].mStartOffset : 0;
                const int size = aac ? int(packets[p].mDataByteSize) : int(data.size());
                if (av_new_packet(pkt.get(), size) < 0)
                    return QStringLiteral("packet");
                memcpy(pkt->data, data.constData() + offset, size_t(size));
                pkt->stream_index = int(t);
                // Each AAC packet covers 1024 samples: with a buffer time of 48000, packet 2
                // starts at 50048. Audio is not reordered, so dts equals pts.
                pkt->pts = pkt->dts = pts + (aac ? int64_t(p) * 1024 : 0);
                pkt->duration = aac ? 1024 : sample->numSamples();
                av_packet_rescale_ts(pkt.get(), AVRational{1, rates[t]}, streams[t]->time_base);
                if (!FF_CHECK(&error, av_interleaved_write_frame, out.get(), pkt.get()))
                    return error.description();
            }
        }
    }
    // The trailer completes the movie's index, without which a reader cannot find the samples.
    if (!FF_CHECK(&error, av_write_trailer, out.get()))
        return error.description();
    return {};
}

// An empty result stands for a non-zero exit code, a program that could not start and one that
// printed nothing, so callers cannot tell these apart.
inline QByteArray runPeer(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(120000);
    return process.exitCode() == 0 ? process.readAllStandardOutput() : QByteArray();
}

// The decoded audio of track `track` as interleaved samples of the given raw format
// ("s32le", "f32le").
inline QByteArray decodeTrack(const QString& path, int track, const QString& rawFormat)
{
    // Track numbers count audio streams from 0. The raw format also names the codec, so "s32le"
    // gives "pcm_s32le", and the final "-" sends the samples to standard output.
    return runPeer(QStringLiteral("ffmpeg"),
                   {"-v", "error", "-i", path, "-map", QStringLiteral("0:a:%1").arg(track), "-f", rawFormat,
                    "-c:a", "pcm_" + rawFormat, "-"});
}

// "codec_name,sample_rate,channels" of track `track`.
inline QString probeTrack(const QString& path, int track)
{
    // p=0 drops the section name from the line, and trimming removes the line end, so the result
    // can be compared as plain text.
    return QString::fromUtf8(
               runPeer(QStringLiteral("ffprobe"),
                       {"-v", "error", "-select_streams", QStringLiteral("a:%1").arg(track), "-show_entries",
                        "stream=codec_name,sample_rate,channels", "-of", "csv=p=0", path}))
        .trimmed();
}

} // namespace audiotest
