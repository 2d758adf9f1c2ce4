/*
 * Pulls PCM from a callback and turns it into either integer PCM or AAC packets. The factory
 * checks both formats and chooses the road once: an AAC state object exists only for the encoder,
 * and later calls branch on it. PCM goes straight from the callback's buffer to the output, one
 * sample at a time. For AAC, samples become planar floats, pass through a resampler if the rates
 * differ, and wait in planes until a whole encoder frame is ready. Opening the encoder also clears
 * that waiting input, so changing the bit rate or resetting starts a new stream.
 */
#include "recorder/encoders/AudioConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/media/FFmpeg.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace
{
constexpr uint32_t kMaxAACBitRatePerChannel = 160000;

bool isInteger(const AudioStreamBasicDescription& d)
{
    return !(d.mFormatFlags & kAudioFormatFlagIsFloat);
}
bool isBigEndian(const AudioStreamBasicDescription& d)
{
    return d.mFormatFlags & kAudioFormatFlagIsBigEndian;
}

// Bytes per sample of an interleaved linear PCM description, 0 when it is not one we read.
uint32_t pcmBytesPerSample(const AudioStreamBasicDescription& d)
{
    // Later code divides by the frame size and steps through samples at a fixed stride, so zero
    // sizes and frames that do not split evenly among the channels are refused here.
    if (!d.isLinearPCM() || d.isNonInterleaved() || d.mChannelsPerFrame == 0 || d.mBytesPerFrame == 0 ||
        d.mBytesPerFrame % d.mChannelsPerFrame != 0 || d.mFramesPerPacket > 1 || !(d.mSampleRate > 0))
        return 0;
    const uint32_t bytes = d.mBytesPerFrame / d.mChannelsPerFrame;
    // Float samples must fill their container exactly, as they are copied straight into a float or
    // a double.
    if (!isInteger(d))
        return (d.mBitsPerChannel == 32 && bytes == 4) || (d.mBitsPerChannel == 64 && bytes == 8) ? bytes : 0;
    // The container may be wider than the sample: 24 bits fit in 3 or 4 bytes, while 20 bits need
    // at least 3. The 8 to 32 range also keeps the shifts in readSample and writeSample below the
    // width of a 32-bit word.
    if (d.mBitsPerChannel < 8 || d.mBitsPerChannel > 32 || bytes < (d.mBitsPerChannel + 7) / 8 || bytes > 4)
        return 0;
    return bytes;
}
} // namespace

// Everything one AAC stream needs. The codec, layout and packet last as long as the converter,
// while openEncoder replaces the context, frame and resampler and resets the counters and flags.
// The three flags advance in order: input ended, encoder draining, stream finished.
struct AudioConverter::AAC {
    const AVCodec* codec = nullptr;
    AVChannelLayout layout{}; // a native-order layout of the encoder's list: nothing to free
    AVCodecContextPtr context;
    AVFramePtr frame;
    AVPacketPtr packet;
    SwrContextPtr resampler;
    // Planar float waiting for a whole encoder frame: samples [start, start + count) of each plane.
    std::vector<std::vector<float>> planes;
    size_t start = 0;
    size_t count = 0;
    std::vector<std::vector<float>> staging; // channel-picked input before resampling
    std::vector<float*> pointers;
    std::vector<const float*> constPointers;
    int64_t nextPts = 0;
    bool inputEnded = false;
    bool draining = false;
    bool finished = false;

    // Room for extra more samples after the pending ones; grows only while warming up.
    void reserve(size_t extra)
    {
        // Sending a frame only moves start forward, so used samples pile up at the front. They are
        // overwritten here once the free space at the back runs out. The ranges may overlap, hence
        // memmove.
        if (start > 0 && start + count + extra > planes[0].size()) {
            for (auto& plane : planes)
                std::memmove(plane.data(), plane.data() + start, count * sizeof(float));
            start = 0;
        }
        // If the first step moved the samples, start is now 0; if it did not run with start above
        // 0, the planes already have room. Growing to count + extra is therefore enough in either
        // case.
        if (count + extra > planes[0].size())
            for (auto& plane : planes)
                plane.resize(count + extra);
    }
};

AudioConverter::AudioConverter(const AudioStreamBasicDescription& input,
                               const AudioStreamBasicDescription& output)
    : m_input(input), m_output(output)
{
}

AudioConverter::~AudioConverter() = default;

std::unique_ptr<AudioConverter> AudioConverter::create(const AudioStreamBasicDescription& input,
                                                       const AudioStreamBasicDescription& output,
                                                       OSStatus* status)
{
    // Failure is stored first, so each early return below reports an unsupported format without
    // setting it again. Only a failed encoder opening replaces it with its own status.
    setStatus(status, kAudioConverterErr_FormatNotSupported);
    const uint32_t inBytes = pcmBytesPerSample(input);
    if (inBytes == 0 || output.mChannelsPerFrame == 0)
        return nullptr;
    std::unique_ptr<AudioConverter> converter(new AudioConverter(input, output));
    converter->m_inBytesPerSample = inBytes;

    if (output.isLinearPCM()) {
        const uint32_t outBytes = pcmBytesPerSample(output);
        // Integer output at the input's rate: no resampling on this road.
        if (outBytes == 0 || !isInteger(output) || std::abs(output.mSampleRate - input.mSampleRate) > 0.5)
            return nullptr;
        converter->m_outBytesPerSample = outBytes;
        // When sample size, byte order, packing and alignment agree, fillPCM can copy bytes
        // instead of decoding and encoding each sample. The channel map still applies, so this is
        // a copy per sample and not per buffer.
        converter->m_identicalPCM =
            isInteger(input) && inBytes == outBytes && input.mBitsPerChannel == output.mBitsPerChannel &&
            isBigEndian(input) == isBigEndian(output) &&
            (input.mFormatFlags & kAudioFormatFlagIsSignedInteger) &&
            (input.mFormatFlags & (kAudioFormatFlagIsPacked | kAudioFormatFlagIsAlignedHigh)) ==
                (output.mFormatFlags & (kAudioFormatFlagIsPacked | kAudioFormatFlagIsAlignedHigh));
    } else if (output.mFormatID == kAudioFormatMPEG4AAC) {
        auto aac = std::make_unique<AAC>();
        aac->codec = avcodec_find_encoder_by_name("aac");
        if (!aac->codec || !(output.mSampleRate > 0) || output.mSampleRate != std::floor(output.mSampleRate))
            return nullptr;
        // The encoder takes the layouts of its list when it has one, else the default layout of
        // a channel count it supports (it refuses 7 and more than 8 channels when opened).
        bool found = false;
        for (const AVChannelLayout* l = aac->codec->ch_layouts; l && l->nb_channels; ++l) {
            if (uint32_t(l->nb_channels) == output.mChannelsPerFrame) {
                aac->layout = *l;
                found = true;
                break;
            }
        }
        if (!found && !aac->codec->ch_layouts && output.mChannelsPerFrame <= 8) {
            av_channel_layout_default(&aac->layout, int(output.mChannelsPerFrame));
            // For a channel count without a standard layout, FFmpeg's default has an unspecified
            // order, which is treated as not found.
            found = aac->layout.order == AV_CHANNEL_ORDER_NATIVE;
        }
        if (!found)
            return nullptr;
        // The channel count never changes after this, so these vectors are sized once. The planes
        // start with no samples and get their length from reserve.
        aac->planes.resize(output.mChannelsPerFrame);
        aac->pointers.resize(output.mChannelsPerFrame);
        aac->constPointers.resize(output.mChannelsPerFrame);
        aac->packet = makeAVPacket();
        converter->m_aac = std::move(aac);
        // The starting rate is 64,000 bits per second for each channel up to a ceiling: mono gets
        // 64,000, stereo 128,000, and three or more channels 192,000.
        converter->m_bitRate = std::min<uint32_t>(192000, 64000 * output.mChannelsPerFrame);
        const OSStatus opened = converter->openEncoder();
        if (opened != 0) {
            setStatus(status, opened);
            return nullptr;
        }
    } else {
        return nullptr;
    }
    converter->m_channelMap.resize(output.mChannelsPerFrame);
    // Mono input with stereo output gives the map {0, -1}: the left channel carries the input and
    // the right one is silent.
    for (uint32_t c = 0; c < output.mChannelsPerFrame; ++c)
        converter->m_channelMap[c] = c < input.mChannelsPerFrame ? int32_t(c) : -1;
    setStatus(status, 0);
    return converter;
}

// Builds a new encoder from the output format, m_bitRate and the stored layout. Samples still
// waiting in the planes are discarded and timestamps restart at 0, so calling this in the middle
// of a stream loses its unflushed tail.
OSStatus AudioConverter::openEncoder()
{
    AAC& a = *m_aac;
    const int rate = int(m_output.mSampleRate);
    a.context = makeAVCodecContext(a.codec);
    a.frame = makeAVFrame();
    if (!a.context || !a.frame || !a.packet)
        return kAudio_ParamError;
    AVCodecContext* c = a.context.get();
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = rate;
    c->time_base = AVRational{1, rate};
    c->bit_rate = m_bitRate;
    if (!FF_CHECK(nullptr, av_channel_layout_copy, &c->ch_layout, &a.layout) ||
        !FF_CHECK(nullptr, avcodec_open2, c, a.codec, nullptr))
        return kAudioConverterErr_FormatNotSupported;
    AVFrame* f = a.frame.get();
    f->format = AV_SAMPLE_FMT_FLTP;
    f->sample_rate = rate;
    // The encoder sets its frame size while opening, so the frame's buffer can only be allocated
    // after avcodec_open2.
    f->nb_samples = c->frame_size;
    if (!FF_CHECK(nullptr, av_channel_layout_copy, &f->ch_layout, &a.layout) ||
        !FF_CHECK(nullptr, av_frame_get_buffer, f, 0))
        return kAudio_ParamError;

    a.resampler.reset();
    // Rates within half a hertz count as equal and go without a resampler. Both sides of the
    // resampler use the output layout because the channel map has already been applied to what it
    // receives.
    if (std::abs(m_input.mSampleRate - m_output.mSampleRate) > 0.5) {
        SwrContext* s = nullptr;
        if (!FF_CHECK(nullptr, swr_alloc_set_opts2, &s, &a.layout, AV_SAMPLE_FMT_FLTP, rate, &a.layout,
                      AV_SAMPLE_FMT_FLTP, int(std::lround(m_input.mSampleRate)), 0, nullptr))
            return kAudioConverterErr_FormatNotSupported;
        a.resampler.reset(s);
        if (!FF_CHECK(nullptr, swr_init, s))
            return kAudioConverterErr_FormatNotSupported;
        a.staging.resize(m_output.mChannelsPerFrame);
    }
    a.start = a.count = 0;
    a.nextPts = 0;
    a.inputEnded = a.draining = a.finished = false;
    return 0;
}

OSStatus AudioConverter::setChannelMap(const std::vector<int32_t>& map)
{
    if (map.size() != m_output.mChannelsPerFrame)
        return kAudioConverterErr_BadPropertySizeError;
    // The whole map is checked before it is stored, so a refused map leaves the previous one
    // working. These bounds also let the sample readers index a frame without checking the channel
    // again.
    for (int32_t entry : map)
        if (entry >= int32_t(m_input.mChannelsPerFrame) || entry < -1)
            return kAudio_ParamError;
    m_channelMap = map;
    return 0;
}

OSStatus AudioConverter::setEncodeBitRate(uint32_t bitsPerSecond)
{
    if (!m_aac)
        return kAudioConverterErr_PropertyNotSupported;
    // For stereo the limit is 320,000 bits per second; a higher value is refused before the
    // running encoder is touched.
    if (bitsPerSecond == 0 || bitsPerSecond > kMaxAACBitRatePerChannel * m_output.mChannelsPerFrame)
        return kAudio_ParamError;
    // The rate is fixed when the encoder opens, so a change means opening it again. If that fails,
    // the old rate is restored and the encoder opened with it, but the caller still receives the
    // first error.
    const uint32_t previous = m_bitRate;
    m_bitRate = bitsPerSecond;
    const OSStatus status = openEncoder();
    if (status != 0) {
        m_bitRate = previous;
        openEncoder();
    }
    return status;
}

uint32_t AudioConverter::maximumOutputPacketSize() const
{
    // libavcodec's AAC encoder reserves 8192 bytes per channel for a packet.
    return m_aac ? 8192 * m_output.mChannelsPerFrame : m_output.mBytesPerFrame;
}

QByteArray AudioConverter::compressionMagicCookie() const
{
    if (!m_aac || !m_aac->context || !m_aac->context->extradata)
        return {};
    return QByteArray(reinterpret_cast<const char*>(m_aac->context->extradata),
                      m_aac->context->extradata_size);
}

uint32_t AudioConverter::primingFrames() const
{
    return m_aac && m_aac->context ? uint32_t(std::max(0, m_aac->context->initial_padding)) : 0;
}

OSStatus AudioConverter::reset()
{
    // The pending pointer refers to the callback's memory, so it must be forgotten along with the
    // frame count before a new stream begins.
    m_pendingInput = nullptr;
    m_pendingFrames = 0;
    return m_aac ? openEncoder() : 0;
}

OSStatus AudioConverter::fillComplexBuffer(const InputDataProc& inputProc, uint32_t& ioOutputDataPacketSize,
                                           OutputBuffer& out,
                                           AudioStreamPacketDescription* packetDescriptions)
{
    if (!out.data) {
        ioOutputDataPacketSize = 0;
        return kAudio_ParamError;
    }
    return m_aac ? fillAAC(inputProc, ioOutputDataPacketSize, out, packetDescriptions)
                 : fillPCM(inputProc, ioOutputDataPacketSize, out);
}

// Brings each supported input format to one scale, with the sample's top bit at bit 31, so that
// writeSample and readSampleFloat need not know the source format.
int32_t AudioConverter::readSample(const uint8_t* frame, int32_t channel) const
{
    const uint8_t* p = frame + size_t(channel) * m_inBytesPerSample;
    if (!isInteger(m_input)) {
        double v;
        if (m_inBytesPerSample == 4) {
            float f;
            std::memcpy(&f, p, 4);
            v = f;
        } else {
            std::memcpy(&v, p, 8);
        }
        // Full scale 1.0 would become 2147483648, one more than int32_t can hold, so it is clamped
        // to 2147483647. Louder samples clip in the same way.
        v = std::clamp(v * 2147483648.0, -2147483648.0, 2147483647.0);
        return int32_t(std::lrint(v));
    }
    const bool big = isBigEndian(m_input);
    uint32_t v = 0;
    // Bytes are gathered from the most significant one down, whatever their order in memory. The
    // shift after the loop then moves the container to the top of the word: the 16-bit sample
    // 0x4000 becomes 0x40000000.
    for (uint32_t i = 0; i < m_inBytesPerSample; ++i)
        v = (v << 8) | (big ? p[i] : p[m_inBytesPerSample - 1 - i]);
    v <<= 32 - 8 * m_inBytesPerSample;
    const uint32_t containerBits = 8 * m_inBytesPerSample;
    // A 24-bit sample held low in 4 bytes, such as 0x00400000, moves up 8 more bits to 0x40000000
    // and so matches the same level in 16 bits.
    if (m_input.mBitsPerChannel < containerBits && !(m_input.mFormatFlags & kAudioFormatFlagIsAlignedHigh))
        v <<= containerBits - m_input.mBitsPerChannel; // low-aligned samples
    // Unsigned samples have their silence at mid-scale. Flipping the top bit moves it to zero: the
    // 8-bit value 0x80 is 0x80000000 by now and becomes 0.
    if (!(m_input.mFormatFlags & kAudioFormatFlagIsSignedInteger))
        v ^= 0x80000000u;
    return int32_t(v);
}

float AudioConverter::readSampleFloat(const uint8_t* frame, int32_t channel) const
{
    // 32-bit floats go through untouched, so values beyond full scale reach the encoder unclipped.
    // Other formats go through readSample and are divided by 2 to the power 31, which turns
    // 0x40000000 into 0.5.
    if (!isInteger(m_input) && m_inBytesPerSample == 4) {
        float f;
        std::memcpy(&f, frame + size_t(channel) * 4, 4);
        return f;
    }
    return float(double(readSample(frame, channel)) / 2147483648.0);
}

void AudioConverter::writeSample(uint8_t* out, int32_t value) const
{
    // Lower bits are cut off without rounding. With 16-bit output, 0x12345678 keeps 0x1234, stored
    // as 12 34 in big-endian order and as 34 12 in little-endian order.
    uint32_t v = uint32_t(value) & (~0u << (32 - m_output.mBitsPerChannel)); // the top bits, aligned high
    const bool big = isBigEndian(m_output);
    for (uint32_t i = 0; i < m_outBytesPerSample; ++i) {
        const uint8_t byte = uint8_t(v >> (24 - 8 * i));
        out[big ? i : m_outBytesPerSample - 1 - i] = byte;
    }
}

OSStatus AudioConverter::fillPCM(const InputDataProc& inputProc, uint32_t& ioOutputDataPacketSize,
                                 OutputBuffer& out)
{
    const uint32_t outFrameBytes = m_output.mBytesPerFrame;
    const uint32_t inFrameBytes = m_input.mBytesPerFrame;
    // Limited by both the request and the space: 10 bytes of room with 4-byte frames allow 2
    // frames, and the remainder stays unused.
    const uint32_t wanted = std::min(ioOutputDataPacketSize, out.dataByteSize / outFrameBytes);
    const uint32_t channels = m_output.mChannelsPerFrame;
    uint32_t produced = 0;
    OSStatus status = 0;
    while (produced < wanted) {
        if (m_pendingFrames == 0) {
            uint32_t packets = wanted - produced;
            InputBuffer in;
            status = inputProc(packets, in);
            // An error or an empty answer ends only this fill. Frames already converted are still
            // reported below, and the next call asks the callback again.
            if (status != 0 || packets == 0 || !in.data)
                break;
            m_pendingInput = in.data;
            // The callback's packet count is not taken alone: frames beyond the bytes it handed
            // over are never read.
            m_pendingFrames = std::min(packets, in.dataByteSize / inFrameBytes);
            continue;
        }
        const uint32_t n = std::min(m_pendingFrames, wanted - produced);
        uint8_t* dst = out.data + size_t(produced) * outFrameBytes;
        for (uint32_t f = 0; f < n; ++f) {
            const uint8_t* src = m_pendingInput + size_t(f) * inFrameBytes;
            for (uint32_t c = 0; c < channels; ++c) {
                uint8_t* o = dst + size_t(c) * m_outBytesPerSample;
                const int32_t from = m_channelMap[c];
                if (from < 0)
                    std::memset(o, 0, m_outBytesPerSample);
                else if (m_identicalPCM)
                    std::memcpy(o, src + size_t(from) * m_inBytesPerSample, m_outBytesPerSample);
                else
                    writeSample(o, readSample(src, from));
            }
            dst += outFrameBytes;
        }
        // Frames that did not fit in the output stay pending, and the next fill continues from
        // this position before it asks the callback for more.
        m_pendingInput += size_t(n) * inFrameBytes;
        m_pendingFrames -= n;
        produced += n;
    }
    ioOutputDataPacketSize = produced;
    out.dataByteSize = produced * outFrameBytes;
    return status;
}

OSStatus AudioConverter::appendAACInput(const uint8_t* data, uint32_t frames)
{
    AAC& a = *m_aac;
    const uint32_t channels = m_output.mChannelsPerFrame;
    const uint32_t inFrameBytes = m_input.mBytesPerFrame;
    // With a resampler, the picked channels go to staging from index 0, since each call passes its
    // whole content on. Without one, they are written directly behind the samples already waiting
    // in the planes.
    std::vector<std::vector<float>>& target = a.resampler ? a.staging : a.planes;
    size_t offset = 0;
    if (a.resampler) {
        for (auto& plane : a.staging)
            if (plane.size() < frames)
                plane.resize(frames);
    } else {
        a.reserve(frames);
        offset = a.start + a.count;
    }
    for (uint32_t c = 0; c < channels; ++c) {
        float* dst = target[c].data() + offset;
        const int32_t from = m_channelMap[c];
        if (from < 0) {
            std::fill(dst, dst + frames, 0.0f);
            continue;
        }
        for (uint32_t f = 0; f < frames; ++f)
            dst[f] = readSampleFloat(data + size_t(f) * inFrameBytes, from);
    }
    if (!a.resampler) {
        a.count += frames;
        return 0;
    }
    // This is an upper bound that includes samples the resampler still holds. Reserving has to
    // come before the pointers are taken, because it can move the samples or reallocate the
    // planes.
    const int room = swr_get_out_samples(a.resampler.get(), int(frames));
    if (room < 0)
        return room;
    a.reserve(size_t(room));
    for (uint32_t c = 0; c < channels; ++c) {
        a.pointers[c] = a.planes[c].data() + a.start + a.count;
        a.constPointers[c] = a.staging[c].data();
    }
    const int made = swr_convert(a.resampler.get(), reinterpret_cast<uint8_t**>(a.pointers.data()), room,
                                 reinterpret_cast<const uint8_t**>(a.constPointers.data()), int(frames));
    if (!ffCheck(made, "swr_convert"))
        return made;
    // Only the samples actually made are counted, which may be fewer than the room reserved, or
    // none while the resampler fills its own delay.
    a.count += size_t(made);
    return 0;
}

OSStatus AudioConverter::fillAAC(const InputDataProc& inputProc, uint32_t& ioOutputDataPacketSize,
                                 OutputBuffer& out, AudioStreamPacketDescription* packetDescriptions)
{
    AAC& a = *m_aac;
    AVCodecContext* c = a.context.get();
    const uint32_t wanted = ioOutputDataPacketSize;
    const uint32_t channels = m_output.mChannelsPerFrame;
    const size_t frameSize = size_t(c->frame_size);
    uint32_t produced = 0;
    uint32_t written = 0;
    OSStatus status = 0;
    while (produced < wanted && !a.finished) {
        // Finished packets are collected before anything is sent. Only when the encoder answers
        // EAGAIN does the loop go on to feed it a frame, start the drain or pull more input, and
        // then it comes back here.
        const int received = avcodec_receive_packet(c, a.packet.get());
        if (received == 0) {
            const uint32_t size = uint32_t(a.packet->size);
            if (written + size > out.dataByteSize) {
                av_packet_unref(a.packet.get());
                status = kAudioConverterErr_InvalidOutputSize;
                break;
            }
            std::memcpy(out.data + written, a.packet->data, size);
            // Offsets count from the start of out.data, as packets are stored back to back: sizes
            // 300 and 280 give offsets 0 and 300.
            if (packetDescriptions)
                packetDescriptions[produced] = AudioStreamPacketDescription{int64_t(written), 0, size};
            written += size;
            ++produced;
            av_packet_unref(a.packet.get());
            continue;
        }
        // The flag outlives this call, so later fills return 0 packets with status 0 until the
        // encoder is opened again.
        if (received == AVERROR_EOF) {
            a.finished = true;
            break;
        }
        if (received != AVERROR(EAGAIN)) {
            ffCheck(received, "avcodec_receive_packet");
            status = received;
            break;
        }
        if (a.draining) // a draining encoder never asks for more input
            break;
        // A partial frame is sent only after the input has ended. Until then short counts wait in
        // the planes, because a short frame marks the end of the stream for the encoder.
        if (a.count >= frameSize || (a.inputEnded && a.count > 0)) {
            // The last frame may be short; the encoder pads it.
            const size_t n = std::min(a.count, frameSize);
            AVFrame* f = a.frame.get();
            // The encoder may still hold a reference to the samples of the previous frame, so the
            // frame needs a buffer of its own before it is overwritten.
            if (!ffCheck(av_frame_make_writable(f), "av_frame_make_writable")) {
                status = kAudio_ParamError;
                break;
            }
            f->nb_samples = int(n);
            for (uint32_t ch = 0; ch < channels; ++ch)
                std::memcpy(f->data[ch], a.planes[ch].data() + a.start, n * sizeof(float));
            // The time base is one sample, so timestamps are plain sample counts: 0, 1024, 2048
            // for full frames of 1024.
            f->pts = a.nextPts;
            a.nextPts += int64_t(n);
            a.start += n;
            a.count -= n;
            const int sent = avcodec_send_frame(c, f);
            if (!ffCheck(sent, "avcodec_send_frame")) {
                status = sent;
                break;
            }
            continue;
        }
        if (a.inputEnded) {
            // A refused drain ends the stream all the same: receiving then answers end of file.
            FF_CHECK(nullptr, avcodec_send_frame, c, nullptr);
            a.draining = true;
            continue;
        }
        // Fewer than frameSize samples are waiting here, so the request is at least 1. It is
        // expressed in output samples: going from 44,100 to 48,000 Hz, 1024 input frames make
        // about 1114, and the surplus waits for the next frame.
        uint32_t packets = uint32_t(frameSize - a.count);
        InputBuffer in;
        status = inputProc(packets, in);
        // An error from the callback does not mark the input as ended, so waiting samples are kept
        // and a later fill can carry on with the same stream.
        if (status != 0)
            break;
        if (packets == 0 || !in.data) {
            a.inputEnded = true;
            if (a.resampler) { // the resampler's delayed tail
                const int room = swr_get_out_samples(a.resampler.get(), 0);
                if (room > 0) {
                    a.reserve(size_t(room));
                    for (uint32_t ch = 0; ch < channels; ++ch)
                        a.pointers[ch] = a.planes[ch].data() + a.start + a.count;
                    // Null input tells the resampler to release what it holds. The inputEnded flag
                    // is already set, so this happens once per stream, and the next rounds encode
                    // the tail before the drain begins.
                    const int made = swr_convert(
                        a.resampler.get(), reinterpret_cast<uint8_t**>(a.pointers.data()), room, nullptr, 0);
                    if (made > 0)
                        a.count += size_t(made);
                }
            }
            continue;
        }
        status = appendAACInput(in.data, std::min(packets, in.dataByteSize / m_input.mBytesPerFrame));
        if (status != 0)
            break;
    }
    // Set on every way out of the loop, so packets made before an error still reach the caller
    // together with the status.
    ioOutputDataPacketSize = produced;
    out.dataByteSize = written;
    return status;
}
