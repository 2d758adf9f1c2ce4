/*
 * Converts audio from linear PCM, AAC or Apple Lossless to linear PCM at another rate or sample
 * format, with libavcodec for decoding and libswresample for the rest. PCM goes in through push()
 * and compressed data through pushPacket(), which hands each decoded frame to pushFrame(); all of
 * it collects inside m_swr until pull() takes it out. Formats libswresample does not know are
 * handled at the edges: widen() rewrites input before it goes in, narrow() rewrites output after
 * it comes out. For compressed input the resampler is built from the first decoded frame, so until
 * then pull() has nothing to give.
 */
#include "playout/audio/AudioSampleRateConverter.h"

#include <algorithm>
#include <cstring>

#include "platform/media/FFmpeg.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

namespace
{
// The libswresample sample format of a linear PCM description it reads or writes as is.
AVSampleFormat nativeSampleFormat(const AudioStreamBasicDescription& f)
{
    // libswresample works in the machine's byte order, so big-endian data is left to the widening,
    // swapping and narrowing paths.
    if (!f.isLinearPCM() || (f.mFormatFlags & kAudioFormatFlagIsBigEndian))
        return AV_SAMPLE_FMT_NONE;
    const bool planar = f.isNonInterleaved();
    if (f.mFormatFlags & kAudioFormatFlagIsFloat) {
        if (f.mBitsPerChannel == 32)
            return planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
        if (f.mBitsPerChannel == 64)
            return planar ? AV_SAMPLE_FMT_DBLP : AV_SAMPLE_FMT_DBL;
        return AV_SAMPLE_FMT_NONE;
    }
    const bool isSigned = (f.mFormatFlags & kAudioFormatFlagIsSignedInteger) != 0;
    if (f.mBitsPerChannel == 16 && isSigned)
        return planar ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S16;
    if (f.mBitsPerChannel == 32 && isSigned)
        return planar ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S32;
    if (f.mBitsPerChannel == 8 && !isSigned)
        return planar ? AV_SAMPLE_FMT_U8P : AV_SAMPLE_FMT_U8;
    return AV_SAMPLE_FMT_NONE;
}

// Integer PCM the converter widens to 32-bit first: packed 24-bit, or big-endian 16/24/32-bit.
bool isWidenable(const AudioStreamBasicDescription& f)
{
    if (!f.isLinearPCM() || (f.mFormatFlags & kAudioFormatFlagIsFloat) ||
        !(f.mFormatFlags & kAudioFormatFlagIsSignedInteger))
        return false;
    // Only whole-byte samples of 2 to 4 bytes pass. Little-endian 16 and 32-bit are refused in the
    // return below, as nativeSampleFormat() covers them.
    const uint32_t bytes = f.mBitsPerChannel / 8;
    if (f.mBitsPerChannel % 8 || bytes < 2 || bytes > 4)
        return false;
    // Bytes per frame count one channel when planar and all channels when interleaved. Packed
    // 24-bit stereo has 6 / 2 = 3 and passes; 24-bit samples in 4-byte containers give 4 and do
    // not.
    const uint32_t sampleBytes =
        f.isNonInterleaved() ? f.mBytesPerFrame : f.mBytesPerFrame / std::max(1u, f.mChannelsPerFrame);
    return sampleBytes == bytes && (bytes == 3 || (f.mFormatFlags & kAudioFormatFlagIsBigEndian));
}

// The libswresample format the converter writes before narrowing or byte-swapping into a
// format it cannot write as is: packed 24-bit (from 32-bit), big-endian integer or float.
AVSampleFormat narrowedFromFormat(const AudioStreamBasicDescription& f)
{
    if (!f.isLinearPCM() || f.mChannelsPerFrame == 0 || f.mBitsPerChannel % 8)
        return AV_SAMPLE_FMT_NONE;
    const bool planar = f.isNonInterleaved();
    const bool big = (f.mFormatFlags & kAudioFormatFlagIsBigEndian) != 0;
    const uint32_t bytes = f.mBitsPerChannel / 8;
    const uint32_t sampleBytes = planar ? f.mBytesPerFrame : f.mBytesPerFrame / f.mChannelsPerFrame;
    if (sampleBytes != bytes)
        return AV_SAMPLE_FMT_NONE;
    if (f.mFormatFlags & kAudioFormatFlagIsFloat) {
        if (!big || (bytes != 4 && bytes != 8))
            return AV_SAMPLE_FMT_NONE;
        return bytes == 4 ? (planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT)
                          : (planar ? AV_SAMPLE_FMT_DBLP : AV_SAMPLE_FMT_DBL);
    }
    // Little-endian 16 and 32-bit need no narrowing and are refused here; 24-bit is accepted in
    // either byte order.
    if (!(f.mFormatFlags & kAudioFormatFlagIsSignedInteger) || bytes < 2 || bytes > 4 || (bytes != 3 && !big))
        return AV_SAMPLE_FMT_NONE;
    if (bytes == 2)
        return planar ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S16;
    return planar ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S32;
}

// Checks that the fields agree with each other, since buffer sizes and strides are computed from
// them. 24-bit stereo must have 6 bytes per frame when interleaved and 3 when planar. Written as
// !(rate > 0), the test also refuses a NaN rate.
bool consistentPCM(const AudioStreamBasicDescription& f)
{
    if (!f.isLinearPCM() || f.mChannelsPerFrame == 0 || f.mBitsPerChannel == 0 || !(f.mSampleRate > 0))
        return false;
    const uint32_t sampleBytes = (f.mBitsPerChannel + 7) / 8;
    return f.mBytesPerFrame == (f.isNonInterleaved() ? sampleBytes : sampleBytes * f.mChannelsPerFrame);
}

QString avText(int ret)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(ret, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

// The AudioSpecificConfig inside an MPEG-4 elementary stream descriptor ('esds' payload): the
// DecoderSpecificInfo (tag 5); the cookie itself when it holds no descriptor.
QByteArray aacDecoderConfig(const QByteArray& cookie)
{
    const auto* p = reinterpret_cast<const uint8_t*>(cookie.constData());
    const qsizetype n = cookie.size();
    // A descriptor starts with tag 3, either at once or after four bytes of version and flags.
    // Anything else is taken to be the bare configuration.
    if (n < 2 || (p[0] != 0x03 && !(n > 4 && p[4] == 0x03)))
        return cookie;
    for (qsizetype i = 0; i + 1 < n; ++i) {
        if (p[i] != 0x05)
            continue;
        // The length follows in up to four bytes of seven bits each, the high bit meaning that
        // another follows. For 05 80 80 80 02 12 10 the length comes to 2, j ends just past the
        // 02, and the result is 12 10.
        qsizetype j = i + 1;
        uint32_t len = 0;
        for (int k = 0; k < 4 && j < n; ++k, ++j) {
            len = (len << 7) | (p[j] & 0x7f);
            if (!(p[j] & 0x80)) {
                ++j;
                break;
            }
        }
        // A length that is zero, above 64 or past the end means this 05 was not the tag, and the
        // search goes on. If none fits, the result is empty.
        if (len > 0 && len <= 64 && j + qsizetype(len) <= n)
            return cookie.mid(j, len);
    }
    return {};
}
} // namespace

// Compressed formats need only a channel count and a rate, as the decoder settles the rest. PCM
// must be consistent and either readable as is, widenable, or big-endian float, which
// narrowedFromFormat() recognises too.
bool AudioSampleRateConverter::supportsInput(const AudioStreamBasicDescription& f)
{
    if (f.mFormatID == kAudioFormatMPEG4AAC || f.mFormatID == kAudioFormatAppleLossless)
        return f.mChannelsPerFrame > 0 && f.mSampleRate > 0;
    const bool bigEndianFloat =
        (f.mFormatFlags & kAudioFormatFlagIsFloat) && narrowedFromFormat(f) != AV_SAMPLE_FMT_NONE;
    return consistentPCM(f) &&
           (nativeSampleFormat(f) != AV_SAMPLE_FMT_NONE || isWidenable(f) || bigEndianFloat);
}

// Compressed formats are refused here by consistentPCM(), so output is PCM that libswresample
// writes directly or that narrow() can finish.
bool AudioSampleRateConverter::supportsOutput(const AudioStreamBasicDescription& f)
{
    return consistentPCM(f) &&
           (nativeSampleFormat(f) != AV_SAMPLE_FMT_NONE || narrowedFromFormat(f) != AV_SAMPLE_FMT_NONE);
}

// Returns null with the reason in *error, if given, when a format is unsupported or a codec or
// resampler cannot be set up. magicCookie matters for compressed input only: Apple Lossless cannot
// do without it, while AAC may leave it empty.
std::unique_ptr<AudioSampleRateConverter>
AudioSampleRateConverter::create(const AudioStreamBasicDescription& input,
                                 const AudioStreamBasicDescription& output, const QByteArray& magicCookie,
                                 QString* error)
{
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return std::unique_ptr<AudioSampleRateConverter>();
    };
    if (!supportsInput(input))
        return fail(QStringLiteral("unsupported input format"));
    if (!supportsOutput(output))
        return fail(QStringLiteral("unsupported output format"));
    std::unique_ptr<AudioSampleRateConverter> c(new AudioSampleRateConverter);
    c->m_input = input;
    c->m_output = output;
    // Must be settled before configureResampler() runs, which reads it. For packed 24-bit output
    // it becomes a 32-bit format and m_narrowsOutput sends pull() through narrow().
    c->m_swrOutputFormat = nativeSampleFormat(output);
    if (c->m_swrOutputFormat == AV_SAMPLE_FMT_NONE) {
        c->m_swrOutputFormat = narrowedFromFormat(output);
        c->m_narrowsOutput = true;
    }
    if (input.mFormatID == kAudioFormatMPEG4AAC || input.mFormatID == kAudioFormatAppleLossless) {
        const bool aac = input.mFormatID == kAudioFormatMPEG4AAC;
        const AVCodec* codec = avcodec_find_decoder(aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_ALAC);
        if (!codec)
            return fail(QStringLiteral("no decoder"));
        c->m_decoder = makeAVCodecContext(codec);
        QByteArray config = aac ? aacDecoderConfig(magicCookie) : magicCookie;
        if (!aac && config.size() > 12 && config.mid(4, 4) == "frma") // 'frma' atom ahead of 'alac'
            config = config.mid(12);
        if (!config.isEmpty()) {
            // The decoder may read past the end of its configuration, hence the zeroed padding. It
            // must come from libavutil's allocator because libavcodec frees it with the context,
            // and it must be in place before avcodec_open2().
            c->m_decoder->extradata =
                static_cast<uint8_t*>(av_mallocz(size_t(config.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
            std::memcpy(c->m_decoder->extradata, config.constData(), size_t(config.size()));
            c->m_decoder->extradata_size = int(config.size());
        } else if (!aac) {
            return fail(QStringLiteral("Apple Lossless needs its magic cookie"));
        }
        av_channel_layout_default(&c->m_decoder->ch_layout, int(input.mChannelsPerFrame));
        c->m_decoder->sample_rate = int(input.mSampleRate);
        const int ret = avcodec_open2(c->m_decoder.get(), codec, nullptr);
        if (ret < 0)
            return fail(QStringLiteral("avcodec_open2 failed: %1").arg(avText(ret)));
        c->m_frame = makeAVFrame();
        c->m_packet = makeAVPacket();
        // No resampler yet: the decoder's sample format is known for certain only from a frame, so
        // pushFrame() builds it.
        return c;
    }
    c->m_needsWidening = isWidenable(input);
    // Big-endian float is byte-swapped into the same float format (narrowedFromFormat names it).
    c->m_swapsFloatInput = !c->m_needsWidening && nativeSampleFormat(input) == AV_SAMPLE_FMT_NONE &&
                           (input.mFormatFlags & kAudioFormatFlagIsFloat);
    // This has to name what widen() will produce: 32-bit integers for widened input, the same
    // float width for swapped input. Planar input stays planar.
    const AVSampleFormat inFmt = c->m_needsWidening
                                     ? (input.isNonInterleaved() ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S32)
                                 : c->m_swapsFloatInput ? narrowedFromFormat(input)
                                                        : nativeSampleFormat(input);
    QString e;
    if (!c->configureResampler(inFmt, int(input.mChannelsPerFrame), int(input.mSampleRate), &e))
        return fail(e);
    return c;
}

// Builds a new resampler and drops the old one with any audio still buffered in it. On success it
// records the input parameters, which pushFrame() compares with each frame and reset() uses again.
// On failure m_swr is null.
bool AudioSampleRateConverter::configureResampler(int inputFormat, int inputChannels, int inputRate,
                                                  QString* error)
{
    m_swr.reset();
    // Both sides keep the input's channels; differing output channels are mapped by position.
    AVChannelLayout layout;
    av_channel_layout_default(&layout, inputChannels);
    const int outRate = int(m_output.mSampleRate);
    SwrContext* swr = nullptr;
    int ret = swr_alloc_set_opts2(&swr, &layout, AVSampleFormat(m_swrOutputFormat), outRate, &layout,
                                  AVSampleFormat(inputFormat), inputRate, 0, nullptr);
    // Handed over before the result is checked, so that a context whose setup fails is freed as
    // well.
    m_swr.reset(swr);
    av_channel_layout_uninit(&layout);
    if (ret >= 0)
        ret = swr_init(m_swr.get());
    if (ret < 0) {
        if (error)
            *error = QStringLiteral("swr_init failed: %1").arg(avText(ret));
        m_swr.reset();
        return false;
    }
    m_swrInputFormat = inputFormat;
    m_swrInputChannels = inputChannels;
    m_swrInputRate = inputRate;
    // A lead of silence well past the filter's delay (16 input frames by default), so that a
    // pull of the frames an input calls for finds them ready.
    if (inputRate != outRate)
        swr_inject_silence(m_swr.get(), 32);
    return true;
}

// Rewrites input into m_scratch and returns plane pointers into it. They hold only until m_scratch
// is next used, by another widen() or by a pull() that maps channels, so push() must pass them on
// at once. The buffer grows when needed and is never shrunk.
const uint8_t* const* AudioSampleRateConverter::widen(const uint8_t* const* planes, uint32_t frames)
{
    const uint32_t channels = m_input.mChannelsPerFrame;
    const uint32_t bytes = m_input.mBitsPerChannel / 8;
    const bool big = (m_input.mFormatFlags & kAudioFormatFlagIsBigEndian) != 0;
    const size_t samples = size_t(frames) * channels;
    // Integers become 32-bit; big-endian floats keep their width.
    const uint32_t outBytes = m_swapsFloatInput ? bytes : 4;
    if (m_scratch.size() < samples * outBytes)
        m_scratch.resize(samples * outBytes);
    const uint32_t nPlanes = planeCount(m_input);
    const size_t perPlane = samples / nPlanes;
    m_scratchPlanes.resize(nPlanes);
    for (uint32_t p = 0; p < nPlanes; ++p) {
        const uint8_t* src = planes[p];
        uint8_t* dst = m_scratch.data() + p * perPlane * outBytes;
        m_scratchPlanes[p] = dst;
        if (m_swapsFloatInput) {
            for (size_t i = 0; i < perPlane; ++i, src += bytes, dst += bytes)
                for (uint32_t b = 0; b < bytes; ++b)
                    dst[b] = src[bytes - 1 - b];
            continue;
        }
        auto* out = reinterpret_cast<int32_t*>(dst);
        for (size_t i = 0; i < perPlane; ++i, src += bytes) {
            uint32_t v = 0;
            // Puts the most significant byte at the top, so the value keeps its scale and the low
            // bits are zero. Little-endian 56 34 12 becomes 0x12345600, and so does big-endian 12
            // 34 56.
            for (uint32_t b = 0; b < bytes; ++b)
                v |= uint32_t(src[big ? b : bytes - 1 - b]) << (24 - 8 * b);
            out[i] = int32_t(v);
        }
    }
    return m_scratchPlanes.data();
}

// Pushing no frames succeeds whatever the state; pushing frames without a resampler fails.
bool AudioSampleRateConverter::push(const uint8_t* const* planes, uint32_t frames)
{
    if (!m_swr || frames == 0)
        return frames == 0;
    const uint8_t* const* in = m_needsWidening || m_swapsFloatInput ? widen(planes, frames) : planes;
    // With no output buffer libswresample keeps the converted input inside until pull() asks for
    // it.
    const int ret = swr_convert(m_swr.get(), nullptr, 0, const_cast<const uint8_t**>(in), int(frames));
    if (ret < 0) {
        m_lastError = QStringLiteral("swr_convert failed: %1").arg(avText(ret));
        return false;
    }
    return true;
}

// A stream can decode to another format, channel count or rate than announced, or change midway.
// The resampler is then rebuilt for the new frame, and what it still held is lost.
bool AudioSampleRateConverter::pushFrame(const AVFrame* frame)
{
    if (!m_swr || frame->format != m_swrInputFormat || frame->ch_layout.nb_channels != m_swrInputChannels ||
        frame->sample_rate != m_swrInputRate) {
        QString e;
        if (!configureResampler(frame->format, frame->ch_layout.nb_channels, frame->sample_rate, &e)) {
            m_lastError = e;
            return false;
        }
    }
    const int ret = swr_convert(m_swr.get(), nullptr, 0, const_cast<const uint8_t**>(frame->extended_data),
                                frame->nb_samples);
    if (ret < 0) {
        m_lastError = QStringLiteral("swr_convert failed: %1").arg(avText(ret));
        return false;
    }
    return true;
}

// Decodes one packet and pushes every frame it yields, which may be none while the decoder still
// waits for more data. Empty input and a converter for PCM input return false.
bool AudioSampleRateConverter::pushPacket(const uint8_t* data, uint32_t size)
{
    if (!m_decoder || !data || size == 0)
        return false;
    // The decoder reads with padding past the end: copy into the packet's own padded buffer.
    if (av_new_packet(m_packet.get(), int(size)) < 0)
        return false;
    std::memcpy(m_packet->data, data, size);
    int ret = avcodec_send_packet(m_decoder.get(), m_packet.get());
    // The decoder keeps its own reference to what it needs, so the packet is free for the next
    // call.
    av_packet_unref(m_packet.get());
    if (ret < 0) {
        m_lastError = QStringLiteral("avcodec_send_packet failed: %1").arg(avText(ret));
        return false;
    }
    bool ok = true;
    while ((ret = avcodec_receive_frame(m_decoder.get(), m_frame.get())) >= 0) {
        // pushFrame() stands first so that it runs even after an earlier frame failed; one failure
        // still makes the result false.
        ok = pushFrame(m_frame.get()) && ok;
        av_frame_unref(m_frame.get());
    }
    // EAGAIN is the normal end of the loop: the decoder wants another packet.
    if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
        m_lastError = QStringLiteral("avcodec_receive_frame failed: %1").arg(avText(ret));
        return false;
    }
    return ok;
}

// An upper bound from libswresample, not an exact count, so a pull of this many frames may return
// fewer. It is 0 before there is a resampler.
int64_t AudioSampleRateConverter::availableFrames() const
{
    return m_swr ? swr_get_out_samples(m_swr.get(), 0) : 0;
}

// Takes up to frames converted frames into the caller's planes and returns how many came, or -1
// with m_lastError set. With exact, a short result is padded in front and the return value is
// frames, so the caller cannot tell how much was padding. The planes must have room for all the
// frames asked for.
int AudioSampleRateConverter::pull(uint8_t* const* planes, uint32_t frames, bool exact)
{
    const uint32_t inChannels = m_swrInputChannels ? uint32_t(m_swrInputChannels) : m_input.mChannelsPerFrame;
    const uint32_t outChannels = m_output.mChannelsPerFrame;
    // The size of libswresample's sample, not the caller's: 4 for packed 24-bit output, whose own
    // samples take 3.
    const uint32_t sampleBytes = uint32_t(av_get_bytes_per_sample(AVSampleFormat(m_swrOutputFormat)));
    const bool planar = m_output.isNonInterleaved();
    const uint32_t outPlanes = planar ? outChannels : 1;
    // Where libswresample's samples go: the caller's planes, or scratch to narrow from.
    uint8_t* const* target = planes;
    // This scratch is separate from m_scratch because both are in use when channels are mapped as
    // well: libswresample writes m_scratch, the mapping writes here, and narrow() reads from here.
    if (m_narrowsOutput) {
        const size_t planeBytes = size_t(frames) * sampleBytes * (planar ? 1 : outChannels);
        if (m_narrowScratch.size() < planeBytes * outPlanes)
            m_narrowScratch.resize(planeBytes * outPlanes);
        m_narrowPlanes.resize(outPlanes);
        for (uint32_t p = 0; p < outPlanes; ++p)
            m_narrowPlanes[p] = m_narrowScratch.data() + p * planeBytes;
        target = m_narrowPlanes.data();
    }
    // Stays 0 when no packet has been decoded yet; with exact the whole request is then filled
    // with silence.
    int got = 0;
    if (m_swr && frames > 0) {
        // A non-null input of no frames: pulls without flushing the filter.
        const uint8_t* none[1] = {nullptr};
        if (inChannels == outChannels) {
            got = swr_convert(m_swr.get(), const_cast<uint8_t**>(target), int(frames), none, 0);
        } else {
            // Converted at the input's channel count, then output channel i takes input channel i.
            const size_t need = size_t(frames) * inChannels * sampleBytes;
            if (m_scratch.size() < need)
                m_scratch.resize(need);
            std::vector<uint8_t*>& tmp = m_pullPlanes;
            tmp.resize(planar ? inChannels : 1);
            for (size_t p = 0; p < tmp.size(); ++p)
                tmp[p] = m_scratch.data() + p * size_t(frames) * sampleBytes;
            got = swr_convert(m_swr.get(), tmp.data(), int(frames), none, 0);
            for (int f = 0; got > 0 && f < got; ++f)
                for (uint32_t c = 0; c < outChannels; ++c) {
                    uint8_t* dst = planar ? target[c] + size_t(f) * sampleBytes
                                          : target[0] + (size_t(f) * outChannels + c) * sampleBytes;
                    // Nothing is mixed. Mono into stereo fills the first channel and zeroes the
                    // second; stereo into mono keeps the first channel and drops the second.
                    if (c < inChannels) {
                        const uint8_t* src = planar ? tmp[c] + size_t(f) * sampleBytes
                                                    : tmp[0] + (size_t(f) * inChannels + c) * sampleBytes;
                        std::memcpy(dst, src, sampleBytes);
                    } else {
                        std::memset(dst, 0, sampleBytes);
                    }
                }
        }
        if (got < 0) {
            m_lastError = QStringLiteral("swr_convert failed: %1").arg(avText(got));
            return -1;
        }
        if (m_narrowsOutput && got > 0)
            narrow(planes, uint32_t(got));
    }
    if (!exact || uint32_t(got) == frames)
        return got;
    // Short: move what came to the end and lead with silence.
    const uint32_t missing = frames - uint32_t(got);
    // By now the planes hold the caller's format, so the padding counts in its sample size.
    const uint32_t outSampleBytes = m_output.mBitsPerChannel / 8;
    const size_t frameBytes = planar ? outSampleBytes : size_t(outSampleBytes) * outChannels;
    for (uint32_t p = 0; p < outPlanes; ++p) {
        // For 480 frames asked and 400 received, the 400 move up by 80 and the first 80 are
        // cleared. The two ranges overlap, hence memmove, and the move must come before the
        // clearing.
        std::memmove(planes[p] + missing * frameBytes, planes[p], size_t(got) * frameBytes);
        std::memset(planes[p], 0, missing * frameBytes);
    }
    return int(frames);
}

// Reads m_narrowPlanes as pull() has just filled them, so it works only from there. Both sides
// have the same plane layout; only the sample width or byte order differs.
void AudioSampleRateConverter::narrow(uint8_t* const* planes, uint32_t frames) const
{
    const bool planar = m_output.isNonInterleaved();
    const uint32_t planeCount = planar ? m_output.mChannelsPerFrame : 1;
    const size_t samples = size_t(frames) * (planar ? 1 : m_output.mChannelsPerFrame);
    const uint32_t bytes = m_output.mBitsPerChannel / 8;
    const bool big = (m_output.mFormatFlags & kAudioFormatFlagIsBigEndian) != 0;
    for (uint32_t p = 0; p < planeCount; ++p) {
        const uint8_t* src = m_narrowPlanes[p];
        uint8_t* dst = planes[p];
        if (bytes == 3) {
            // 32-bit to 24-bit, rounded to nearest.
            const auto* in = reinterpret_cast<const int32_t*>(src);
            for (size_t i = 0; i < samples; ++i, dst += 3) {
                // Adding 128, half of the dropped byte's range, rounds: 0x12345680 gives 0x123457.
                // The sum is 64-bit because the largest input would overflow 32 bits; that input
                // comes to 0x800000 and is held at 0x7fffff, as it would otherwise turn negative.
                const int32_t v = int32_t(std::min<int64_t>((int64_t(in[i]) + 128) >> 8, 0x7fffff));
                const uint8_t b[3] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
                dst[0] = big ? b[2] : b[0];
                dst[1] = b[1];
                dst[2] = big ? b[0] : b[2];
            }
        } else {
            // Same width, other byte order (integer or float alike).
            for (size_t i = 0; i < samples; ++i, src += bytes, dst += bytes)
                for (uint32_t b = 0; b < bytes; ++b)
                    dst[b] = src[bytes - 1 - b];
        }
    }
}

// Makes the converter ready for audio that does not follow on from the last. The decoder forgets
// its state, and rebuilding the resampler with the same parameters discards buffered frames and,
// when the rates differ, puts the lead of silence in again.
void AudioSampleRateConverter::reset()
{
    if (m_decoder)
        avcodec_flush_buffers(m_decoder.get());
    if (m_swr) {
        QString e;
        configureResampler(m_swrInputFormat, m_swrInputChannels, m_swrInputRate, &e);
    }
}
