// Feeding the inputs and rendering the mix.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <rubberband/RubberBandStretcher.h>

#include "core/audio/AudioLog.h"
#include "platform/media/FFmpeg.h"
#include "playout/audio/QLNAudioEngine.h"

namespace
{
// Carries audio from input buffers through ring buffers into a gain-weighted mix, optionally
// time-stretched, and out to a callback or a device buffer. In pull mode a feeding call converts
// its input into the rings and, when a graph is used, renders on the same thread until the input
// with the least data runs short. In device mode feeding only fills the rings, and the output call
// later takes, converts and mixes what it needs. The rings link both sides, so a write pointer
// moves only after its bytes are in place.
constexpr int kRenderConversionError = -50; // the converter's parameter error

// Hands each packet of a compressed buffer to its decoder (the whole data when it lists none),
// running `after` after each. False when a packet lies outside the data or is refused.
template <typename After>
bool pushPackets(AudioSampleRateConverter& decoder, const uint8_t* data, size_t bytes,
                 const std::vector<AudioStreamPacketDescription>& packets, After after)
{
    // The result of `after` is passed on here too, so a failed drain counts as a failed push.
    if (packets.empty())
        return decoder.pushPacket(data, uint32_t(bytes)) && after();
    bool ok = true;
    // An out-of-range packet ends the loop at once, while a refused one only marks the result and
    // the rest still go in. With 1000 bytes of data, offset 900 and size 200 reach 1100, so that
    // packet is rejected before its pointer is formed. The negative test must come first, because
    // the cast would turn a negative offset into a huge one.
    for (const auto& p : packets) {
        if (p.mStartOffset < 0 || uint64_t(p.mStartOffset) + p.mDataByteSize > bytes)
            return false;
        // The push stands left of `&&` so that it still runs after an earlier failure; swapped,
        // one bad packet would silence all that follow.
        ok = decoder.pushPacket(data + p.mStartOffset, p.mDataByteSize) && ok;
        ok = after() && ok;
    }
    return ok;
}
} // namespace

// Checks a sample buffer, makes its data contiguous and routes it by engine mode. Device mode goes
// to feedDevice or feedDeviceCompressed, and `sync` has no effect there; otherwise feedPull does
// the work. A null buffer, an unknown input, an unprepared engine or an empty buffer is ignored
// without a log entry.
void QLNAudioEngine::processBuffer(const SampleBufferRef& buffer, size_t inputIndex, bool sync)
{
    if (!buffer || inputIndex >= m_inputs.size() || !m_prepared)
        return;
    QLNAudioInputContext& ctx = *m_inputs[inputIndex];
    const BlockBufferRef block = buffer->dataBuffer();
    const int64_t samples = buffer->numSamples();
    if (!block || samples <= 0)
        return;
    const size_t length = block->dataLength();
    const uint8_t* data = block->contiguousData();
    if (!data && length > 0) {
        // Pieces: one contiguous copy (rare: the readers hand single blocks).
        const BlockBufferRef flat = BlockBuffer::createContiguous(block, 0, length);
        if (!flat || !flat->contiguousData())
            return;
        return processBuffer(SampleBuffer::createAudioReadyWithPacketDescriptions(
                                 flat, buffer->formatDescription(), samples, buffer->presentationTimeStamp(),
                                 buffer->packetDescriptions()),
                             inputIndex, sync);
    }
    const bool compressed = !ctx.format.isLinearPCM();
    if (!compressed) {
        // mBytesPerFrame covers one plane when the format is non-interleaved, hence the factor
        // planeCount. Stereo float planes with 1024 samples need 1024 * 4 * 2 = 8192 bytes. The
        // later code reads by sample count without looking at the length again, so a short buffer
        // has to be dropped here.
        const uint64_t need =
            uint64_t(samples) * ctx.format.mBytesPerFrame * AudioSampleRateConverter::planeCount(ctx.format);
        if (ctx.format.mBytesPerFrame == 0 || need > length) {
            logError(QStringLiteral("%1: a buffer of %2 samples holds %3 bytes, %4 needed; dropped")
                         .arg(m_name)
                         .arg(samples)
                         .arg(length)
                         .arg(need),
                     0, false);
            return;
        }
    }
    if (m_engineMode == kDeviceMode) {
        if (compressed) {
            feedDeviceCompressed(ctx, data, length, buffer.get());
            return;
        }
        // The planes lie back to back, each `samples` frames long, so plane p starts p whole
        // planes into the data.
        for (size_t p = 0; p < ctx.feedPlanes.size(); ++p)
            ctx.feedPlanes[p] = data + p * size_t(samples) * ctx.format.mBytesPerFrame;
        feedDevice(ctx, ctx.feedPlanes.data(), uint64_t(samples));
        return;
    }
    feedPull(ctx, data, length, samples, buffer.get(), sync);
}

// Raw-pointer entry for linear PCM. There is no byte length to check against, so the caller must
// guarantee `samples` frames in each plane, with the planes back to back. It carries no timestamp,
// so feedPull does no alignment, though frames still owed to an earlier drop are taken off.
void QLNAudioEngine::processAudioBuffer(const void* data, size_t samples, size_t trackIndex)
{
    if (!data || trackIndex >= m_inputs.size() || !m_prepared || samples == 0)
        return;
    QLNAudioInputContext& ctx = *m_inputs[trackIndex];
    if (!ctx.format.isLinearPCM() || ctx.format.mBytesPerFrame == 0) {
        logError(QStringLiteral("Audio Engine could not create sampleBuffer (Error: %1)").arg(-12710), 0,
                 false);
        return;
    }
    const size_t bytes = samples * ctx.format.mBytesPerFrame;
    if (m_engineMode == kDeviceMode) {
        for (size_t p = 0; p < ctx.feedPlanes.size(); ++p)
            ctx.feedPlanes[p] = static_cast<const uint8_t*>(data) + p * bytes;
        feedDevice(ctx, ctx.feedPlanes.data(), uint64_t(samples));
    } else
        feedPull(ctx, static_cast<const uint8_t*>(data), bytes, int64_t(samples), nullptr, false);
}

// Copies frames into one ring per plane for the render side to pick up. When space is short, newer
// audio wins over older. `planes` must hold as many entries as there are rings.
void QLNAudioEngine::feedDevice(QLNAudioInputContext& ctx, const uint8_t* const* planes, uint64_t frames)
{
    if (ctx.circularBuffers.empty() || frames == 0)
        return;
    // Frame size within one plane, at least 1 so that the divisions below hold even for an unset
    // format.
    const uint64_t frameBytes = std::max(1u, AudioSampleRateConverter::planeFrameBytes(ctx.outputFormat));
    // The first ring's size and fill decide for all of them, as each ring is given the same number
    // of bytes.
    QLNCircularBuffer& first = *ctx.circularBuffers.front();
    const uint64_t capacity = first.byteCapacity() / frameBytes;
    uint64_t skip = 0;
    if (frames > capacity) {
        // Only the newest ring-full can ever play.
        if (!ctx.loggedOversize) {
            ctx.loggedOversize = true;
            logError(
                QStringLiteral(
                    "%1: a buffer of %2 bytes is larger than its %3-byte ring; its newest %3 bytes are kept")
                    .arg(m_name)
                    .arg(frames * frameBytes)
                    .arg(capacity * frameBytes),
                0, false);
        }
        // Skips the oldest part of the input: with a ring of 8192 frames and 10000 coming in, skip
        // is 1808 and the last 8192 are copied.
        skip = frames - capacity;
        frames = capacity;
    }
    const uint64_t bytes = frames * frameBytes;
    // Emptied (not reset) beside the render thread, every channel's ring alike.
    if (first.availableBytesForWriting() < bytes &&
        first.availableBytesForReading() > kDeviceStartSilence * frameBytes)
        for (auto& ring : ctx.circularBuffers)
            ring->advanceReadPointer(ring->availableBytesForReading());
    for (size_t p = 0; p < ctx.circularBuffers.size(); ++p) {
        QLNCircularBuffer& ring = *ctx.circularBuffers[p];
        // A single copy with no wrap handling, so it relies on the write pointer leading to
        // `bytes` of contiguous space. The pointer advances afterwards, which keeps a half-copied
        // block out of the reader's count.
        std::memcpy(ring.getWritePointer(), planes[p] + skip * frameBytes, bytes);
        ring.advanceWritePointer(bytes);
    }
}

// Decodes on the feeding thread, so the rings hold PCM and the render side has no packets to
// handle. Decoded audio passes through ctx.feedScratch as a single plane and on to feedDevice.
void QLNAudioEngine::feedDeviceCompressed(QLNAudioInputContext& ctx, const uint8_t* data, size_t bytes,
                                          const SampleBuffer* buffer)
{
    if (!ctx.feedDecoder)
        return;
    AudioSampleRateConverter& decoder = *ctx.feedDecoder;
    const uint32_t channels = ctx.outputFormat.mChannelsPerFrame;
    const uint32_t scratchFrames = uint32_t(ctx.feedScratch.size() / std::max(1u, channels));
    uint8_t* scratch = reinterpret_cast<uint8_t*>(ctx.feedScratch.data());
    const uint8_t* planes[1] = {scratch};
    // Every decoded frame goes to the ring at once: a packet decodes to at most a few thousand.
    auto drain = [&] {
        for (;;) {
            // Pulls without `exact`, so a decoder with nothing ready answers 0 and ends the loop,
            // where exact mode would keep making up silence. Zero counts as success, a negative
            // answer as failure.
            const int got = decoder.pull(&scratch, scratchFrames, false);
            if (got <= 0)
                return got == 0;
            feedDevice(ctx, planes, uint64_t(got));
        }
    };
    const bool ok = pushPackets(decoder, data, bytes, buffer->packetDescriptions(), drain);
    if (!ok)
        logError(QStringLiteral("Could not convert audio to output format. AudioConverter error: %1")
                     .arg(kRenderConversionError),
                 1, true);
}

// Lines an input up with the sync time and answers false when the whole buffer lies before it. All
// times must count frames at the output rate, which is why feedPull rescales the timestamp first;
// the differences below are then used directly as frame counts.
bool QLNAudioEngine::align(QLNAudioInputContext& ctx, int64_t presentation, int64_t durationAtOutput,
                           int64_t* dropFrames)
{
    const int64_t sync = m_syncTime.value;
    int64_t expected = 0;
    // Only the call that turns the token from 0 to 1 may insert leading silence. Without this,
    // each later buffer, which naturally starts after the sync time, would add its own gap.
    if (ctx.audioSyncToken.compare_exchange_strong(expected, 1)) {
        const int64_t late = presentation - sync;
        if (late > 0) {
            // With rings in use the gap is written into them, ahead of the audio to come. On the
            // straight-through path nothing reads a ring, so the silence goes to the callback
            // instead.
            if (ctx.audioConverter || m_shouldUseGraph) {
                for (auto& ring : ctx.circularBuffers) {
                    const uint32_t frameBytes = AudioSampleRateConverter::planeFrameBytes(ctx.outputFormat);
                    const uint64_t room = ring->availableBytesForWriting() / std::max(1u, frameBytes);
                    if (uint64_t(late) > room)
                        logError(QStringLiteral("Error: Audio sync issue. Asked to sync to time %1/%2 and "
                                                "received audio with time %3/%4")
                                     .arg(sync)
                                     .arg(m_syncTime.timescale)
                                     .arg(presentation)
                                     .arg(m_syncTime.timescale),
                                 0, true);
                    // The gap is cut to the room in the ring, after the error above has been
                    // logged. A gap of 5000 frames with room for 4096 gives 4096 frames of
                    // silence.
                    const uint64_t bytes = std::min<uint64_t>(uint64_t(late), room) * frameBytes;
                    std::memset(ring->getWritePointer(), 0, bytes);
                    ring->advanceWritePointer(bytes);
                }
            } else {
                emitSilence(uint64_t(late));
            }
        }
    }
    // A buffer from 900 to 1924 with sync at 1000 is 100 frames early and gets trimmed; one that
    // ends at or before 1000 is refused whole.
    const int64_t early = sync - presentation;
    if (early <= 0)
        return true;
    if (early >= durationAtOutput)
        return false;
    // AAC drops nothing through dropFrames. It gets silence for whatever part of kAACPrimingFrames
    // the early span does not cover, and none once the span reaches that length.
    if (ctx.format.mFormatID == kAudioFormatMPEG4AAC) {
        const int64_t pad = kAACPrimingFrames - early;
        if (pad > 0)
            writeSilence(ctx, uint64_t(pad));
    } else {
        *dropFrames = early;
    }
    return true;
}

// Adds silence to each ring, cut to the room there, so a full ring simply gets none.
void QLNAudioEngine::writeSilence(QLNAudioInputContext& ctx, uint64_t frames)
{
    const uint32_t frameBytes = std::max(1u, AudioSampleRateConverter::planeFrameBytes(ctx.outputFormat));
    for (auto& ring : ctx.circularBuffers) {
        const uint64_t bytes = std::min<uint64_t>(frames * frameBytes, ring->availableBytesForWriting());
        std::memset(ring->getWritePointer(), 0, bytes);
        ring->advanceWritePointer(bytes);
    }
}

void QLNAudioEngine::emitSilence(uint64_t frames)
{
    if (!m_outputCallback || m_silence.empty())
        return;
    const uint64_t bpp = std::max(1u, m_outputFormat.mBytesPerPacket);
    uint64_t bytes = frames * bpp;
    while (bytes > 0) {
        // Sends the shared silence block repeatedly, in whole packets only. A 1000-byte block with
        // 6-byte packets gives 1000 / 6 * 6 = 996 bytes per call, so the callback never gets a
        // split packet.
        const uint64_t n = std::min<uint64_t>(bytes, m_silence.size() / bpp * bpp);
        m_outputCallback(m_silence.data(), size_t(n));
        bytes -= n;
    }
}

// Pull-mode path: aligns the buffer, works out how many output frames its duration is worth,
// converts them into the rings and passes them on before returning. Without a converter the input
// bytes go straight to the callback.
void QLNAudioEngine::feedPull(QLNAudioInputContext& ctx, const uint8_t* data, size_t bytes, int64_t frames,
                              const SampleBuffer* buffer, bool sync)
{
    const double outRate = m_shouldUseGraph ? m_mixFormat.mSampleRate : m_outputFormat.mSampleRate;
    const int32_t outScale = int32_t(std::lround(outRate));
    const bool compressed = !ctx.format.isLinearPCM();
    // For compressed input `frames` counts packets, so the duration is packets times frames per
    // packet. A format that gives no packet size is taken as 1024: 3 packets count as 3072 frames.
    const int64_t framesPerPacket =
        compressed ? std::max<int64_t>(1, ctx.format.mFramesPerPacket ? ctx.format.mFramesPerPacket : 1024)
                   : 1;
    // The buffer's duration in input frames over the input rate.
    const int64_t durationValue = frames * framesPerPacket;
    const int64_t inScale = std::max<int64_t>(1, std::llround(ctx.format.mSampleRate));

    int64_t drop = 0;
    if (sync && buffer) {
        const MediaTime pts =
            buffer->presentationTimeStamp().convertScale(outScale, MediaTimeRoundingMethod::QuickTime);
        const int64_t durationAtOutput = durationValue * outScale / inScale;
        if (pts.isValid() && !align(ctx, pts.value, durationAtOutput, &drop))
            return;
    }
    // Set only for a positive drop, so a count still being worked off from an earlier buffer is
    // not wiped by 0.
    if (drop > 0)
        ctx.samplesToDrop = uint64_t(drop);

    if (!ctx.audioConverter) {
        // Same format, no graph: straight out, less what alignment drops.
        const uint64_t skip = std::min<uint64_t>(ctx.samplesToDrop, uint64_t(frames));
        // What this buffer cannot cover stays owed: with 1500 frames to drop and 1024 here,
        // nothing is sent and 476 remain for the next buffer.
        ctx.samplesToDrop -= skip;
        const size_t skipBytes = size_t(skip * ctx.format.mBytesPerFrame);
        if (m_outputCallback && bytes > skipBytes)
            m_outputCallback(data + skipBytes, bytes - skipBytes);
        return;
    }

    AudioSampleRateConverter& converter = *ctx.audioConverter;
    uint64_t outFrames;
    if (inScale == outScale) {
        outFrames = uint64_t(durationValue);
    } else {
        // The division's remainder is carried between buffers so that rounding does not add up to
        // drift. From 44100 to 48000, 1024 frames give 1114 with 24600 left over; the next buffer
        // brings the remainder to 49200, so it yields 1115 and keeps 5100. The 128-bit product
        // leaves room for long durations.
        const __int128 scaled = __int128(durationValue) * outScale;
        outFrames = uint64_t(scaled / inScale);
        ctx.rateConversionRemainder += uint64_t(scaled % inScale);
        if (ctx.rateConversionRemainder >= uint64_t(inScale)) {
            outFrames += ctx.rateConversionRemainder / uint64_t(inScale);
            ctx.rateConversionRemainder %= uint64_t(inScale);
        }
    }

    // Float at the mix's rate needs no converter: its channels go straight into their rings.
    const bool direct = ctx.feedsMixDirectly;
    bool ok = true;
    if (compressed) {
        if (buffer)
            ok = pushPackets(converter, data, bytes, buffer->packetDescriptions(), [] { return true; });
    } else if (!direct) {
        const uint32_t planes = AudioSampleRateConverter::planeCount(ctx.format);
        m_convertPlanes.resize(planes);
        for (uint32_t p = 0; p < planes; ++p)
            m_convertPlanes[p] = data + size_t(p) * size_t(frames) * ctx.format.mBytesPerFrame;
        ok = converter.push(m_convertPlanes.data(), uint32_t(frames));
    }
    if (!ok) {
        logError(QStringLiteral("Could not convert audio to output format. AudioConverter error: %1")
                     .arg(kRenderConversionError),
                 1, true);
        return;
    }

    const uint32_t frameBytes = std::max(1u, AudioSampleRateConverter::planeFrameBytes(ctx.outputFormat));
    const uint32_t rings = uint32_t(ctx.circularBuffers.size());
    // Only ever grows, so inputs with fewer rings do not shrink it for the next one.
    m_convertOutPlanes.resize(std::max<size_t>(m_convertOutPlanes.size(), rings));
    uint64_t remaining = outFrames;
    while (remaining > 0) {
        // Never past a ring: at most what it can take in one advance.
        uint64_t chunk =
            std::min<uint64_t>(remaining, ctx.circularBuffers.front()->byteCapacity() / frameBytes);
        // A second cap, so that a large buffer is rendered in steps and the rings can drain
        // between them.
        chunk = std::min<uint64_t>(chunk, uint64_t(kMaximumFramesPerSlice) * 16);
        for (uint32_t r = 0; r < rings; ++r)
            m_convertOutPlanes[r] = ctx.circularBuffers[r]->getWritePointer();
        // Exact mode makes the converter answer the full chunk, padding if needed, so the output
        // matches the count worked out above.
        const int got =
            direct ? int(chunk) : converter.pull(m_convertOutPlanes.data(), uint32_t(chunk), true);
        if (direct) {
            // Frames already copied by earlier passes. For planar stereo with 1024 frames and 512
            // done, channel 1 continues at float 1 * 1024 + 512 = 1536; interleaved data continues
            // at float 512 * 2 = 1024.
            const uint64_t at = outFrames - remaining;
            if (ctx.format.isNonInterleaved()) {
                for (uint32_t r = 0; r < rings; ++r)
                    std::memcpy(m_convertOutPlanes[r],
                                data + (size_t(r) * size_t(frames) + at) * sizeof(float),
                                chunk * sizeof(float));
            } else {
                const float* src = reinterpret_cast<const float*>(data) + at * rings;
                for (uint32_t r = 0; r < rings; ++r) {
                    float* dst = reinterpret_cast<float*>(m_convertOutPlanes[r]);
                    for (uint64_t k = 0; k < chunk; ++k)
                        dst[k] = src[k * rings + r];
                }
            }
        }
        if (got < 0) {
            logError(QStringLiteral("Could not convert audio to output format. AudioConverter error: %1")
                         .arg(kRenderConversionError),
                     1, true);
            return;
        }
        for (uint32_t r = 0; r < rings; ++r)
            ctx.circularBuffers[r]->advanceWritePointer(uint64_t(got) * frameBytes);
        // Alignment drops are taken by moving the read pointers once the frames are written. This
        // must come before the graph or the callback runs, or the unwanted frames would be heard.
        const uint64_t dropNow = std::min<uint64_t>(ctx.samplesToDrop, uint64_t(got));
        if (dropNow) {
            for (uint32_t r = 0; r < rings; ++r)
                ctx.circularBuffers[r]->advanceReadPointer(dropNow * frameBytes);
            ctx.samplesToDrop -= dropNow;
        }
        remaining -= uint64_t(got);
        // Output happens inside the loop, so the rings have a chance to empty before the next
        // chunk is written.
        if (m_shouldUseGraph) {
            processGraph();
        } else if (m_outputCallback) {
            QLNCircularBuffer& ring = *ctx.circularBuffers.front();
            const uint64_t readable = ring.availableBytesForReading();
            if (readable)
                m_outputCallback(ring.getReadPointer(), size_t(readable));
            ring.advanceReadPointer(readable);
        } else {
            // With nobody to receive the audio, the ring is still emptied so that it does not fill
            // up.
            ctx.circularBuffers.front()->advanceReadPointer(
                ctx.circularBuffers.front()->availableBytesForReading());
        }
        // No progress means `remaining` will not shrink, so the loop has to end here.
        if (got == 0)
            break;
    }
}

// The input with the least data sets the limit, so one empty input holds back the whole mix. With
// a stretcher, less than a full slice counts as nothing until finishing; beyond that, input is
// turned into output frames, so 8192 at varispeed 2.0 count as 4096.
uint64_t QLNAudioEngine::samplesAvailableForProcessing() const
{
    if (m_inputs.empty())
        return 0;
    uint64_t available = UINT64_MAX;
    for (const auto& ctx : m_inputs) {
        if (ctx->circularBuffers.empty())
            return 0;
        const uint32_t frameBytes =
            std::max(1u, AudioSampleRateConverter::planeFrameBytes(ctx->outputFormat));
        available = std::min<uint64_t>(available,
                                       ctx->circularBuffers.front()->availableBytesForReading() / frameBytes);
    }
    if (m_stretcher && !m_finishing)
        return available < kMaximumFramesPerSlice ? 0 : uint64_t(double(available) / m_varispeed);
    return available;
}

// Points m_inputPointers at `frames` samples for each channel of one input, starting at slot
// firstChannel. A full ring is read in place; a short one is copied to scratch and filled up with
// silence.
void QLNAudioEngine::takeInput(QLNAudioInputContext& ctx, uint32_t firstChannel, uint32_t frames, bool pad)
{
    const uint32_t channels = ctx.format.mChannelsPerFrame;
    if (m_engineMode == kDeviceMode) {
        takeDeviceInput(ctx, firstChannel, frames);
        return;
    }
    for (uint32_t c = 0; c < channels && c < ctx.circularBuffers.size(); ++c) {
        QLNCircularBuffer& ring = *ctx.circularBuffers[c];
        const uint64_t have = std::min<uint64_t>(frames, ring.availableBytesForReading() / sizeof(float));
        // Pull mode renders on the feeding thread: a full slice is mixed where it lies, and
        // consumed once mixed.
        m_inputRings[firstChannel + c] = &ring;
        // Only noted here: mixInputs still reads through these pointers and advances the rings
        // when it is done.
        m_inputConsumed[firstChannel + c] = have * sizeof(float);
        if (have == frames) {
            m_inputPointers[firstChannel + c] = reinterpret_cast<const float*>(ring.getReadPointer());
            continue;
        }
        float* dst = m_inputScratch[firstChannel + c].data();
        m_inputPointers[firstChannel + c] = dst;
        const uint64_t missing = frames - have;
        // With 200 of 512 frames on hand, `pad` puts 312 silent frames first so the audio ends
        // flush with the slice; otherwise the silence follows the audio.
        if (pad) {
            std::memset(dst, 0, missing * sizeof(float));
            std::memcpy(dst + missing, ring.getReadPointer(), have * sizeof(float));
        } else {
            std::memcpy(dst, ring.getReadPointer(), have * sizeof(float));
            std::memset(dst + have, 0, missing * sizeof(float));
        }
    }
}

// Device-mode counterpart that consumes the rings itself and converts to the mix rate. Converted
// frames gather in ctx.renderStage, and those beyond this render stay there for the next one.
void QLNAudioEngine::takeDeviceInput(QLNAudioInputContext& ctx, uint32_t firstChannel, uint32_t frames)
{
    const uint32_t channels = ctx.format.mChannelsPerFrame;
    auto& rings = ctx.circularBuffers;
    const uint64_t frameBytes = std::max(1u, AudioSampleRateConverter::planeFrameBytes(ctx.outputFormat));
    // Whole frames of every channel: the feeder fills the rings one after the other.
    auto readable = [&] {
        uint64_t n = UINT64_MAX;
        for (const auto& ring : rings)
            n = std::min(n, ring->availableBytesForReading() / frameBytes);
        return n;
    };
    auto consume = [&](uint64_t n) {
        for (auto& ring : rings)
            ring->advanceReadPointer(n * frameBytes);
    };
    const double inRate = ctx.outputFormat.mSampleRate;
    const double outRate = m_mixFormat.mSampleRate;
    const bool sameRate = inRate == outRate;
    // Runs once each time the flag has been cleared, and discards old backlog to limit delay. For
    // 512 frames with the ring at 44100 and the mix at 48000, it keeps ceil(1411.2) = 1412 ring
    // frames.
    if (!ctx.renderPrimed.exchange(true)) {
        // Three renders' worth of the backlog, counted in the ring's frames.
        const uint64_t keep = uint64_t(std::ceil(3.0 * frames * inRate / outRate));
        const uint64_t have = readable();
        if (have > keep)
            consume(have - keep);
    }
    AudioSampleRateConverter& converter = *ctx.audioConverter;
    uint32_t staged = ctx.stagedFrames;
    while (staged < frames) {
        // Output is appended behind the frames already staged, and the pull is limited to the
        // space left in the stage.
        for (uint32_t c = 0; c < channels; ++c)
            ctx.stagePlanes[c] = reinterpret_cast<uint8_t*>(ctx.renderStage[c].data() + staged);
        const int got = converter.pull(ctx.stagePlanes.data(), kRenderStageFrames - staged, false);
        if (got < 0)
            break;
        staged += uint32_t(got);
        if (staged >= frames)
            break;
        const uint64_t have = readable();
        if (have == 0)
            break;
        // The input frames the missing output calls for, and one more to cover the filter's phase.
        const uint32_t missing = frames - staged;
        // For 512 missing frames at 48000 from a 44100 ring, 470.4 rounds up to 471 and one more
        // makes 472.
        const uint64_t want = sameRate ? missing : uint64_t(std::ceil(missing * inRate / outRate)) + 1;
        const uint64_t take = std::min<uint64_t>({want, have, kMaximumFramesPerSlice});
        for (size_t p = 0; p < rings.size(); ++p)
            ctx.ringPlanes[p] = rings[p]->getReadPointer();
        const bool pushed = converter.push(ctx.ringPlanes.data(), uint32_t(take));
        // Consumed even when the push failed, so the next render does not try the same frames
        // again.
        consume(take);
        if (!pushed)
            break;
    }
    // What is missing leads as silence; what is left over waits for the next render.
    const uint32_t have = std::min(staged, frames);
    const uint32_t missing = frames - have;
    for (uint32_t c = 0; c < channels; ++c) {
        float* dst = m_inputScratch[firstChannel + c].data();
        m_inputPointers[firstChannel + c] = dst;
        float* stage = ctx.renderStage[c].data();
        std::memset(dst, 0, missing * sizeof(float));
        std::memcpy(dst + missing, stage, have * sizeof(float));
        // With 600 staged and 512 used, the last 88 move to the front. The ranges can overlap,
        // hence memmove.
        if (staged > have)
            std::memmove(stage, stage + have, (staged - have) * sizeof(float));
    }
    ctx.stagedFrames = staged - have;
}

// Gathers all inputs, updates the meters and adds the inputs into m_mix. `frames` must be above
// zero because the meter divides by it; the callers' loops see to that.
void QLNAudioEngine::mixInputs(uint32_t frames)
{
    const bool pad = m_engineMode == kDeviceMode || m_finishing;
    uint32_t first = 0;
    for (auto& ctx : m_inputs) {
        takeInput(*ctx, first, frames, pad);
        first += ctx->format.mChannelsPerFrame;
    }
    // The mutex is waited for only when the gains have changed. Other renders mix from
    // m_renderGains, a copy that stays fixed during the slice.
    if (m_gainsChanged.load(std::memory_order_acquire)) {
        std::lock_guard lk(m_matrixMutex);
        m_renderGains.assign(m_gains.begin(), m_gains.end()); // capacity reserved at prepare
        m_gainsChanged.store(false, std::memory_order_relaxed);
    }
    // Post-fader power of the first input's channels, the ones the meters report.
    {
        const uint32_t outs = outputChannels();
        const uint32_t metered = m_inputs.empty() ? 0 : m_inputs.front()->format.mChannelsPerFrame;
        // Metering only tries the lock, so it never holds up a render; if the lock is busy, this
        // slice is metered at level 1.0.
        std::unique_lock lk(m_matrixMutex, std::try_to_lock);
        for (uint32_t i = 0; i < metered; ++i) {
            const float* x = m_inputPointers[i];
            float sum = 0;
            for (uint32_t k = 0; k < frames; ++k)
                sum += x[k] * x[k];
            // Each input has a row of outs + 1 levels with its own level last. With 2 outputs,
            // input 1 reads index 1 * 3 + 2 = 5. Power is the mean square, so the level is applied
            // twice.
            const float level = lk.owns_lock() ? m_levels[size_t(i) * (outs + 1) + outs] : 1.0f;
            m_meterPower[i].store(sum / float(frames) * level * level, std::memory_order_relaxed);
        }
    }
    // Cleared first because the gains below add up; an output that no gain names stays silent.
    for (auto& m : m_mix)
        std::memset(m.data(), 0, frames * sizeof(float));
    for (const Gain& g : m_renderGains) {
        const float* x = m_inputPointers[g.input];
        float* y = m_mix[g.output].data();
        const float gain = g.gain;
        for (uint32_t k = 0; k < frames; ++k)
            y[k] += gain * x[k];
    }
    // Now that the samples have been read, the rings can let go of them. Slots are nulled so that
    // none is advanced twice; device inputs leave theirs null.
    for (size_t i = 0; i < m_inputRings.size(); ++i)
        if (m_inputRings[i]) {
            m_inputRings[i]->advanceReadPointer(m_inputConsumed[i]);
            m_inputRings[i] = nullptr;
        }
}

// Renders up to `frames` frames and answers how many were made, which with a stretcher can be
// fewer or none. The result lies in m_stretchedPointers with a stretcher, else in m_mixPointers.
uint32_t QLNAudioEngine::renderSlice(uint32_t frames)
{
    if (!m_stretcher) {
        mixInputs(frames);
        return frames;
    }
    if (m_resetStretcher.exchange(false))
        resetStretcher();
    // Speed and length are inverse: varispeed 2.0 sets a time ratio of 0.5, half as much output as
    // input.
    if (m_varispeedChanged.exchange(false))
        m_stretcher->setTimeRatio(1.0 / m_pendingVarispeed.load());
    while (m_stretcher->available() < int(frames)) {
        uint64_t raw = kMaximumFramesPerSlice;
        if (m_engineMode == kPullMode) {
            // In pull mode the shortest input limits the take, so no silence is mixed into the
            // stretcher. Device mode needs no such limit because takeDeviceInput fills gaps
            // itself.
            raw = UINT64_MAX;
            for (const auto& ctx : m_inputs)
                raw = std::min<uint64_t>(raw, ctx->circularBuffers.front()->availableBytesForReading() /
                                                  sizeof(float));
        }
        size_t want = m_stretcher->getSamplesRequired();
        // The stretcher may ask for nothing while its output is still short; feeding 512 anyway
        // keeps the loop moving.
        if (want == 0)
            want = 512;
        const uint32_t take =
            uint32_t(std::min<uint64_t>({raw, uint64_t(want), uint64_t(kMaximumFramesPerSlice)}));
        if (take == 0)
            break;
        mixInputs(take);
        m_stretcher->process(m_mixPointers.data(), take, false);
        m_stretchOwed += double(take) * m_stretcher->getTimeRatio();
    }
    const int available = m_stretcher->available();
    // Rubber Band can answer a negative count once its stream has ended, so the value is held
    // between 0 and `frames`.
    const uint32_t got = uint32_t(std::clamp(available, 0, int(frames)));
    if (got)
        m_stretcher->retrieve(m_stretchedPointers.data(), got);
    // Tracks stretched output still due: input adds take times the ratio, output subtracts what
    // was retrieved. 512 frames in at ratio 0.5 add 256.
    m_stretchOwed -= got;
    return got;
}

// Hands one rendered slice to the callback in the output format. The sample time moves on even
// when no callback is set.
void QLNAudioEngine::deliver(uint32_t frames)
{
    m_sampleTime += frames;
    if (!m_outputCallback)
        return;
    std::vector<float*>& src = m_stretcher ? m_stretchedPointers : m_mixPointers;
    if (m_interleavesOutput) {
        const size_t channels = src.size();
        auto* out = reinterpret_cast<float*>(m_out.data());
        for (size_t c = 0; c < channels; ++c) {
            const float* x = src[c];
            for (uint32_t k = 0; k < frames; ++k)
                out[k * channels + c] = x[k];
        }
        m_outputCallback(m_out.data(), size_t(frames) * channels * sizeof(float));
        return;
    }
    if (!m_finalConverter) {
        m_outputCallback(reinterpret_cast<const uint8_t*>(src[0]), frames * sizeof(float));
        return;
    }
    // feedPull uses this vector as well. Its push has returned by the time the graph runs, so the
    // pointers can be replaced here.
    m_convertPlanes.resize(src.size());
    for (size_t c = 0; c < src.size(); ++c)
        m_convertPlanes[c] = reinterpret_cast<const uint8_t*>(src[c]);
    m_finalConverter->push(m_convertPlanes.data(), frames);
    m_finalConverter->pull(m_outPlanes.data(), frames, true);
    // The first buffer of the list, as the output unit renders it.
    m_outputCallback(m_outPlanes[0],
                     size_t(frames) * AudioSampleRateConverter::planeFrameBytes(m_outputFormat));
}

// Renders and delivers until the inputs run short.
void QLNAudioEngine::processGraph()
{
    for (;;) {
        const uint64_t available = samplesAvailableForProcessing();
        if (available == 0)
            break;
        const uint32_t n = uint32_t(std::min<uint64_t>(available, kMaximumFramesPerPull));
        const uint32_t made = renderSlice(n);
        // Input can be available while the stretcher has no output yet; stopping here avoids
        // spinning until more is fed.
        if (made == 0)
            break;
        deliver(made);
    }
}

// Fills the device's buffer of interleaved floats with exactly `frames` frames. While the engine
// is stopped it writes silence and leaves both the rings and the sample time untouched.
void QLNAudioEngine::audioOutput(void* data, uint32_t frames, const AudioTimeStamp&)
{
    auto* out = static_cast<float*>(data);
    const uint32_t outs = outputChannels();
    if (!m_isRunning.load(std::memory_order_acquire)) {
        std::memset(out, 0, size_t(frames) * outs * sizeof(float));
        return;
    }
    const float gain = m_deviceGain.load(std::memory_order_relaxed);
    uint32_t done = 0;
    while (done < frames) {
        const uint32_t n = std::min(frames - done, kMaximumFramesPerPull);
        const uint32_t made = renderSlice(n);
        const std::vector<float*>& src = m_stretcher ? m_stretchedPointers : m_mixPointers;
        float* dst = out + size_t(done) * outs;
        // Frames the stretcher could not supply become zeros: if n is 512 and made is 400, the
        // last 112 are silent. `done` still advances by n, so the device gets its full count.
        for (uint32_t k = 0; k < n; ++k)
            for (uint32_t o = 0; o < outs; ++o)
                dst[size_t(k) * outs + o] = k < made ? src[o][k] * gain : 0.0f;
        done += n;
    }
    m_sampleTime += frames;
}
