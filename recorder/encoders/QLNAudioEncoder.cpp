/*
 * Turns the PCM buffers of one track into output samples on a continuous clock. encodeSampleBuffer
 * checks a buffer, aligns it to the input timeline and queues it; encode then runs the converter,
 * which pulls the queued samples back through fillAudioConverterBuffer. Three counters tie this
 * together: m_audioReceived grows as input is queued, m_audioSent as the converter takes it, and
 * m_audioConverted as output appears. encode loops while sent is behind received and derives the
 * end trim from converted minus sent. Output times come from m_pts, which is set from the first
 * input buffer and then advances by produced frames. setupWithError must succeed first, since
 * encoding returns at once while m_isSetUp is false.
 */
#include "recorder/encoders/QLNAudioEncoder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/audio/QLNRecorderEngineAudioUtilities.h"

namespace
{
constexpr OSStatus kNoDataYet = -1; // the input callback's answer when nothing is waiting yet
// Sizes both the pool buffers and m_aspd, so a pass must not ask for more AAC packets than this.
constexpr uint32_t kAACPacketsPerPass = 2;
constexpr uint32_t kMaxAACChannels = 8;
constexpr int64_t kMinPCMFrames = 800;
// Also the capacity of a PCM pool buffer in frames; a larger request in encode would not fit the
// memory.
constexpr int64_t kMaxPCMFrames = 2002;
constexpr uint64_t kMinimumPoolBuffers = 3;
// Input timing within this of the audio received so far is rounding (the 1601/1602 split of a
// 29.97 fps cadence, frame times rounded to samples), not missing or repeated audio.
constexpr int64_t kTimelineToleranceDivisor = 1000; // 1 ms
// Takes over at low rates: 48000 Hz gives 48 samples from the divisor, 1000 Hz would give 1 and
// gets 2.
constexpr int64_t kMinimumTimelineTolerance = 2;    // samples
// Beyond these the input's clock has jumped rather than lost or repeated audio: the timeline is
// taken up again from the new time instead of being filled with minutes of silence or dropping
// everything that follows.
constexpr int64_t kMaxFilledGapSeconds = 60;
constexpr int64_t kMaxDroppedOverlapSeconds = 1;

// One frame of silence in the input format: zeros, except the midpoint of unsigned integers.
QByteArray silentFrame(const AudioStreamBasicDescription& d)
{
    QByteArray frame(int(d.mBytesPerFrame), '\0');
    // A channel count of 0 would otherwise divide by zero on the next line.
    const uint32_t channels = std::max<uint32_t>(1, d.mChannelsPerFrame);
    const uint32_t bytes = d.mBytesPerFrame / channels;
    // Signed and float silence is already zero. The size checks keep the shifts below within 32
    // bits and non-negative.
    if ((d.mFormatFlags & (kAudioFormatFlagIsFloat | kAudioFormatFlagIsSignedInteger)) || bytes == 0 ||
        bytes > 4 || d.mBitsPerChannel == 0 || d.mBitsPerChannel > bytes * 8)
        return frame;
    // 16-bit unsigned gives 0x8000, stored as 00 80 in little-endian and 80 00 in big-endian
    // order.
    uint32_t mid = 1u << (d.mBitsPerChannel - 1);
    // Samples in the high bits of a wider container need the midpoint moved up too: 24 bits in 4
    // bytes turns 0x800000 into 0x80000000.
    if (d.mFormatFlags & kAudioFormatFlagIsAlignedHigh)
        mid <<= bytes * 8 - d.mBitsPerChannel;
    const bool big = d.mFormatFlags & kAudioFormatFlagIsBigEndian;
    for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t i = 0; i < bytes; ++i)
            frame[int(c * bytes + i)] = char(mid >> (8 * (big ? bytes - 1 - i : i)));
    return frame;
}

AudioStreamBasicDescription defaultOutputDescription()
{
    AudioStreamBasicDescription d;
    d.mSampleRate = 48000;
    d.mFormatID = kAudioFormatLinearPCM;
    d.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    // 16 channels of 2 bytes each. For linear PCM, setupWithError recomputes the byte counts from
    // the channel map.
    d.mBytesPerPacket = 32;
    d.mFramesPerPacket = 1;
    d.mBytesPerFrame = 32;
    d.mChannelsPerFrame = 16;
    d.mBitsPerChannel = 16;
    return d;
}

// Rounds a sample rate to a whole timescale, so that one tick is one sample. A rate of 0, NaN or
// beyond the maximum fails the range test and yields 48000, which keeps the timescale from being
// zero.
CMTimeScale timescaleOf(double rate)
{
    const double r = std::round(rate);
    return r >= 1 && r <= double(kCMTimeMaxTimescale) ? CMTimeScale(r) : 48000;
}
} // namespace

QLNAudioEncoder::QLNAudioEncoder() : m_output(defaultOutputDescription()) {}

QLNAudioEncoder::~QLNAudioEncoder()
{
    // The encoding loop has to end before the converter and pool it uses are released. Input still
    // waiting is not converted here, unlike in stop().
    QLNBaseEncoder::stop();
    releaseResources();
}

MediaTime QLNAudioEncoder::inputSamples(int64_t n) const
{
    return MediaTime::make(n, timescaleOf(m_input.mSampleRate));
}

MediaTime QLNAudioEncoder::outputSamples(int64_t n) const
{
    return MediaTime::make(n, timescaleOf(m_output.mSampleRate));
}

void QLNAudioEncoder::setChannelMap(const int32_t* map, uint64_t size)
{
    // A null map counts as empty whatever size says. The entries are copied, and they reach the
    // converter at the next setupWithError.
    m_channelMap.assign(map, map + (map ? size : 0));
}

void QLNAudioEncoder::setChannelLayout(const AudioChannelLayout* layout)
{
    if (layout)
        m_audioChannelLayout = *layout;
    else
        m_audioChannelLayout.reset();
}

uint32_t QLNAudioEncoder::maxCompressedFrameSize()
{
    // Zero means not yet known. The value is cached, so setupWithError clears it after creating a
    // new converter.
    if (m_maxCompressedFrameSize == 0) {
        if (m_audioConverter)
            m_maxCompressedFrameSize = m_audioConverter->maximumOutputPacketSize();
        else if (m_output.isLinearPCM())
            m_maxCompressedFrameSize = m_output.mBytesPerFrame;
    }
    return m_maxCompressedFrameSize;
}

void QLNAudioEncoder::releaseResources()
{
    m_audioConverter.reset();
    m_outputAudioFormatDescription.reset();
    if (m_audioBufferPool)
        m_audioBufferPool->stopBufferReclaimation();
    // This is the buffer no output block has taken over yet, so its reference is still held here.
    // Buffers already wrapped give theirs back when their block is freed.
    if (m_currentAudioBuffer) {
        m_currentAudioBuffer->dropRef();
        m_currentAudioBuffer.reset();
    }
    m_audioBufferPool.reset();
    m_aspd.clear();
    m_isSetUp = false;
}

bool QLNAudioEncoder::setupWithError(QString* error)
{
    // Each failure leaves the encoder released and m_isSetUp false, so buffers arriving later are
    // ignored rather than converted with half a setup.
    const auto fail = [&](const QString& text) {
        releaseResources();
        if (error)
            *error = text;
        sendMessage(text, 0, true);
        return false;
    };

    // The map has one entry per output channel, so its size decides the channel count.
    uint32_t channels =
        uint32_t(std::min<uint64_t>(m_channelMap.size(), std::numeric_limits<uint32_t>::max()));
    if (isAAC()) {
        channels = std::min(channels, kMaxAACChannels);
    } else if (m_output.isLinearPCM()) {
        // Bits are rounded up to whole bytes: 24-bit stereo gives 3 bytes per sample and 6 per
        // frame. A linear PCM packet is one frame, hence the shared value.
        const uint32_t bytesPerSample = (m_output.mBitsPerChannel + 7) / 8;
        m_output.mBytesPerFrame = m_output.mBytesPerPacket = channels * bytesPerSample;
    }
    m_output.mChannelsPerFrame = channels;

    OSStatus status = 0;
    m_audioConverter = AudioConverter::create(m_input, m_output, &status);
    if (!m_audioConverter)
        return fail(
            QStringLiteral("Error: Could not create audio converter (error: %1 '%2') from [%3] to [%4]")
                .arg(status)
                .arg(QLNRecorderEngineAudioUtilities::stringFromFourCharCode(uint32_t(status)))
                .arg(QLNRecorderEngineAudioUtilities::stringFromAudioStreamBasicDescription(m_input))
                .arg(QLNRecorderEngineAudioUtilities::stringFromAudioStreamBasicDescription(m_output)));

    m_audioSent = inputSamples(0);
    m_audioReceived = inputSamples(0);
    m_audioConverted = outputSamples(0);
    m_primingFrames = 0;
    if (isAAC()) {
        // The encoder's own priming (libavcodec's AAC primes 1024 frames, not the 2112 of other
        // AAC encoders): trimming any other amount would cut or keep real audio.
        m_primingFrames = m_audioConverter->primingFrames();
        // Starting below zero makes the counter measure real audio: with 1024 priming frames, 2048
        // produced frames bring it to 1024. The end trim depends on this.
        m_audioConverted = outputSamples(-int64_t(m_primingFrames));
        m_shouldAddTrimDurationAtStart = true;
        m_trimTimeLeft = outputSamples(m_primingFrames);
    }

    m_bufferQueue = std::make_unique<BufferQueue>(BufferQueue::Ordering::SortedByOutputPresentationTimeStamp);

    const AudioChannelLayout* layout = nullptr;
    // A layout that describes another channel count would misdescribe the track.
    if (m_audioChannelLayout && m_audioChannelLayout->numberOfChannels() == channels)
        layout = &*m_audioChannelLayout;
    // Made after the converter because the magic cookie comes from it.
    m_outputAudioFormatDescription = FormatDescription::createAudio(
        m_output, layout, m_audioConverter->compressionMagicCookie(), {}, &status);
    if (!m_outputAudioFormatDescription)
        return fail(
            QStringLiteral("Error: Could not create audio format description (error: %1)").arg(status));

    // channels never exceeds the map's size, so the range is valid; for AAC, entries past the
    // eighth are left out.
    std::vector<int32_t> map(m_channelMap.begin(), m_channelMap.begin() + channels);
    for (int32_t& entry : map)
        if (entry < 0 || entry >= int32_t(m_input.mChannelsPerFrame))
            entry = -1;
    status = m_audioConverter->setChannelMap(map);
    if (status != 0)
        return fail(QStringLiteral("Error: Could not set channel map (error: %1)").arg(status));

    m_maxCompressedFrameSize = 0;
    // Room for one full pass of encode. Linear PCM at 32 bytes per frame needs 2002 * 32 = 64064
    // bytes.
    const uint64_t bufferSize =
        uint64_t(maxCompressedFrameSize()) * (isAAC() ? kAACPacketsPerPass : kMaxPCMFrames);
    m_audioBufferPool = std::make_unique<QLNAudioBufferPool>(kMinimumPoolBuffers, bufferSize);
    if (isAAC())
        m_aspd.resize(kAACPacketsPerPass);
    // An invalid time and an empty next sample make the first buffer after setup set both clocks
    // anew. The silence is dropped because its size and format follow the input description.
    m_pts = MediaTime::invalid();
    m_nextInputSample.reset();
    m_silence.reset();
    m_silenceFormat.reset();
    m_isSetUp = true;
    return true;
}

void QLNAudioEncoder::encodeSampleBuffer(const SampleBufferRef& sampleBuffer)
{
    if (!m_isSetUp || !sampleBuffer)
        return;
    const MediaTime pts = sampleBuffer->presentationTimeStamp();
    const MediaTime duration = sampleBuffer->duration();
    const auto data = sampleBuffer->dataBuffer();
    const auto* asbd = sampleBuffer->formatDescription()
                           ? sampleBuffer->formatDescription()->streamBasicDescription()
                           : nullptr;
    // Only buffers in the configured input format with their data and timing can be read in place.
    if (!pts.isNumeric() || !duration.isNumeric() || sampleBuffer->numSamples() <= 0 || !data ||
        data->dataLength() < size_t(sampleBuffer->numSamples()) * m_input.mBytesPerFrame ||
        (asbd && (asbd->mBytesPerFrame != m_input.mBytesPerFrame ||
                  asbd->mChannelsPerFrame != m_input.mChannelsPerFrame))) {
        sendMessage(QStringLiteral(
                        "Error: Audio encoder skipped an audio sample buffer that does not match its input "
                        "format (%1 samples)")
                        .arg(sampleBuffer->numSamples()),
                    0, false);
        return;
    }
    // Taken from the first accepted buffer only; later input times do not move the output clock.
    if (!m_pts.isValid()) {
        m_pts = pts.convertScale(timescaleOf(m_output.mSampleRate), MediaTimeRoundingMethod::QuickTime);
        // The first packets carry priming, so they are stamped earlier. Input starting at sample
        // 48000 with 1024 priming frames gives 46976, and trimming the priming brings real audio
        // back to 48000.
        m_pts -= outputSamples(m_primingFrames);
    }
    const SampleBufferRef aligned = alignToInputTimeline(sampleBuffer);
    // Only audio that entered the queue is counted; otherwise encode would wait for samples the
    // converter can never pull. A null result means the buffer was entirely a repeat.
    if (aligned && m_bufferQueue->enqueue(aligned) == 0) {
        m_audioReceived += aligned == sampleBuffer ? duration : aligned->duration();
        *m_nextInputSample += aligned->numSamples();
    }
    encode();
}

SampleBufferRef QLNAudioEncoder::alignToInputTimeline(const SampleBufferRef& sampleBuffer)
{
    // The output times only count samples, so input that never arrived (frames the capture
    // skipped) would move every later sample early, and repeated input late.
    const CMTimeScale scale = inputSamples(0).timescale;
    const int64_t start =
        sampleBuffer->presentationTimeStamp().convertScale(scale, MediaTimeRoundingMethod::QuickTime).value;
    // The first buffer defines the origin, so there is nothing to compare it with.
    if (!m_nextInputSample) {
        m_nextInputSample = start;
        return sampleBuffer;
    }
    const int64_t expected = *m_nextInputSample;
    int64_t offset = 0;
    // Times far apart can overflow the subtraction, which leaves offset meaningless; the tests
    // below therefore look at overflow first.
    const bool overflow = __builtin_sub_overflow(start, expected, &offset);
    const int64_t tolerance = std::max<int64_t>(kMinimumTimelineTolerance, scale / kTimelineToleranceDivisor);
    const auto ms = [scale](int64_t samples) {
        return QString::number(double(samples) * 1000.0 / scale, 'f', 1);
    };
    // The expected position is not moved to start here. Rounding that cancels out stays unnoticed,
    // while steady drift adds up until it passes the tolerance and is corrected.
    if (!overflow && offset >= -tolerance && offset <= tolerance)
        return sampleBuffer;

    if (overflow || offset > int64_t(scale) * kMaxFilledGapSeconds ||
        offset < -int64_t(scale) * kMaxDroppedOverlapSeconds) {
        sendMessage(
            QStringLiteral("Warning: Audio encoder input time jumped by %1 ms; the audio goes on without "
                           "a gap from there")
                .arg(overflow ? QStringLiteral("(out of range)") : ms(offset)),
            1, false);
        // Only the expected input position jumps. m_pts stays as it is, so the output continues
        // without a gap.
        m_nextInputSample = start;
        return sampleBuffer;
    }
    if (offset > 0) {
        sendMessage(
            QStringLiteral("Audio encoder input is missing %1 ms (%2 samples) at %3 s; filled with silence")
                .arg(ms(offset))
                .arg(offset)
                .arg(QString::number(double(expected) / scale, 'f', 3)),
            2, false);
        // Queued ahead of the caller's own enqueue of sampleBuffer. It also moves the expected
        // position to expected + offset, which is this buffer's start.
        enqueueSilence(expected, offset);
        return sampleBuffer;
    }
    const int64_t overlap = -offset;
    const int64_t count = sampleBuffer->numSamples();
    sendMessage(
        QStringLiteral("Audio encoder input repeats %1 ms (%2 samples) at %3 s; dropped the repeated samples")
            .arg(ms(std::min(overlap, count)))
            .arg(std::min(overlap, count))
            .arg(QString::number(double(start) / scale, 'f', 3)),
        2, false);
    // With 1024 samples, an overlap of 480 keeps the last 544, and an overlap of 1024 or more
    // leaves nothing.
    if (overlap >= count)
        return nullptr;
    OSStatus status = 0;
    // The remainder begins at start + overlap, which equals expected, so m_nextInputSample needs
    // no correction.
    SampleBufferRef rest = sampleBuffer->copyForRange(overlap, count - overlap, &status);
    if (!rest) {
        // Without a way to cut it, the whole buffer is kept: later audio plays late, nothing is lost.
        sendMessage(
            QStringLiteral("Audio encoder could not cut repeated input samples (%1); kept them").arg(status),
            1, false);
        return sampleBuffer;
    }
    return rest;
}

void QLNAudioEncoder::enqueueSilence(int64_t first, int64_t count)
{
    const CMTimeScale scale = inputSamples(0).timescale;
    const size_t frameBytes = m_input.mBytesPerFrame;
    // At most a second (and 4 MiB) per buffer, all over the same silent memory.
    const int64_t chunk =
        std::clamp<int64_t>(int64_t(4 << 20) / int64_t(std::max<size_t>(frameBytes, 1)), 1, scale);
    // Built on first use and kept until the next setup. It holds one chunk, the longest piece the
    // loop below refers to.
    if (!m_silence) {
        const QByteArray frame = silentFrame(m_input);
        m_silence = BlockBuffer::createWithData(frame.repeated(int(chunk)));
        m_silenceFormat = FormatDescription::createAudio(m_input);
    }
    int64_t done = 0;
    while (done < count && m_silence && m_silenceFormat) {
        // With a chunk of 48000, a gap of 100000 samples becomes buffers of 48000, 48000 and 4000.
        const int64_t n = std::min(chunk, count - done);
        SampleBufferRef silence = SampleBuffer::createAudioReadyWithPacketDescriptions(
            BlockBuffer::createReferencing(m_silence, 0, size_t(n) * frameBytes), m_silenceFormat, n,
            MediaTime::make(first + done, scale), {});
        if (!silence || m_bufferQueue->enqueue(silence) != 0)
            break;
        // Silence counts as received input like captured audio, so encode converts it and the
        // output clock advances over the gap.
        m_audioReceived += silence->duration();
        done += n;
    }
    if (done < count)
        sendMessage(
            QStringLiteral("Error: Audio encoder could not fill %1 samples of missing input with silence")
                .arg(count - done),
            0, false);
    // Counted as filled either way: a failure is reported once, not again with every later buffer.
    *m_nextInputSample = first + count;
}

void QLNAudioEncoder::encode()
{
    if (!m_isSetUp)
        return;
    const bool aac = isAAC();
    const uint32_t framesPerPacket = std::max<uint32_t>(1, m_output.mFramesPerPacket);
    const AudioConverter::InputDataProc proc = [this](uint32_t& packets, AudioConverter::InputBuffer& data) {
        return fillAudioConverterBuffer(packets, data);
    };
    // Runs until the converter has taken what was queued, or until a pass fails or yields nothing.
    while (m_audioSent < m_audioReceived) {
        const SampleBufferRef head = m_bufferQueue->head();
        const int64_t n = head ? head->numSamples() : 0;
        // A buffer left from a pass without output is used again instead of taking another from
        // the pool.
        if (!m_currentAudioBuffer)
            m_currentAudioBuffer = m_audioBufferPool->newAudioBuffer();
        // Linear PCM follows the size of the next input buffer within limits: 1601 stays 1601, 512
        // or an empty queue asks for 800, and 4096 asks for 2002 and leaves the rest to later
        // passes.
        uint32_t packets = aac ? kAACPacketsPerPass : uint32_t(std::clamp(n, kMinPCMFrames, kMaxPCMFrames));
        AudioConverter::OutputBuffer out{m_currentAudioBuffer->getMutableBytes(),
                                         uint32_t(m_currentAudioBuffer->size()), m_output.mChannelsPerFrame};
        // packets goes in as the request and comes back as the number produced.
        const OSStatus status =
            m_audioConverter->fillComplexBuffer(proc, packets, out, aac ? m_aspd.data() : nullptr);
        // kNoDataYet is no failure: the converter may still have produced output from the input it
        // got before the queue ran dry.
        if (status != 0 && status != kNoDataYet) {
            sendMessage(QStringLiteral("Error: AudioConverterFillComplexBuffer encountered an error (%1)")
                            .arg(status),
                        0, true);
            break;
        }
        // Without output another pass would spin; the next input buffer calls encode again.
        if (packets == 0)
            break;
        const MediaTime produced = outputSamples(int64_t(packets) * framesPerPacket);
        m_audioConverted += produced;

        // The reference moves out of the member so that the next pass takes fresh memory. From
        // here the block's release callback returns it to the pool, once the consumers of the
        // output let go of the block.
        QLNAudioBufferRef poolBuffer = std::move(m_currentAudioBuffer);
        m_currentAudioBuffer.reset();
        OSStatus blockStatus = 0;
        auto block = BlockBuffer::createWithMemory(
            poolBuffer->getMutableBytes(), out.dataByteSize,
            [poolBuffer](void*, size_t) { poolBuffer->dropRef(); }, &blockStatus);
        if (!block) {
            poolBuffer->dropRef();
            continue;
        }
        std::vector<AudioStreamPacketDescription> descriptions;
        // Copied because the next pass overwrites m_aspd.
        if (aac)
            descriptions.assign(m_aspd.begin(), m_aspd.begin() + packets);
        OSStatus sampleStatus = 0;
        SampleBufferRef sample = SampleBuffer::createAudioReadyWithPacketDescriptions(
            block, m_outputAudioFormatDescription, packets, m_pts, std::move(descriptions), &sampleStatus);
        // Advanced before the check below, so a sample that could not be created leaves a gap
        // instead of shifting later audio early.
        m_pts += produced;
        if (!sample) {
            sendMessage(QStringLiteral("Error: Could not create audio sample buffer (%1)").arg(sampleStatus),
                        0, true);
            continue;
        }
        // Priming can span several outputs: 3000 frames with 2048 produced per pass trims 2048
        // from the first sample and 952 from the second.
        if (m_shouldAddTrimDurationAtStart) {
            if (m_trimTimeLeft > produced) {
                sample->setTrimDurationAtStart(produced);
                m_trimTimeLeft -= produced;
            } else {
                sample->setTrimDurationAtStart(m_trimTimeLeft);
                m_shouldAddTrimDurationAtStart = false;
            }
        }
        // True once the output covers the input sent, so the surplus is padding. With 48000
        // samples sent at 48 kHz and 1024 priming frames, 48 packets of 1024 give 49152 - 1024 =
        // 48128, and the trim is 128.
        if (m_shouldAddTrimDurationAtEnd && m_audioSent <= m_audioConverted) {
            const MediaTime trim =
                (m_audioConverted - m_audioSent)
                    .convertScale(timescaleOf(m_output.mSampleRate), MediaTimeRoundingMethod::QuickTime);
            sample->setTrimDurationAtEnd(trim);
            // Taking the padding back makes converted equal to sent again, up to rounding between
            // the two rates, so it does not build up across segments.
            m_audioConverted -= trim;
            m_pts -= trim;
            m_pts -= outputSamples(m_primingFrames); // the next segment's priming
            m_shouldAddTrimDurationAtEnd = false;
        }
        sendEncodedSampleBuffer(sample);
    }
}

OSStatus QLNAudioEncoder::fillAudioConverterBuffer(uint32_t& ioNumberDataPackets,
                                                   AudioConverter::InputBuffer& data)
{
    const uint32_t wanted = ioNumberDataPackets;
    // Cleared first so that the early returns below report no input.
    ioNumberDataPackets = 0;
    data = {};
    if (m_leftInCurrentSampleBuffer == 0) {
        m_currentSampleBuffer = m_bufferQueue->dequeue();
        // Success with zero packets tells the converter that the input has ended; kNoDataYet tells
        // it that more may follow.
        if (!m_currentSampleBuffer)
            return m_bufferQueue->isAtEndOfData() ? 0 : kNoDataYet;
        m_leftInCurrentSampleBuffer = uint64_t(m_currentSampleBuffer->numSamples());
    }
    // Never more than the converter asked for: what it does not take would be counted as sent.
    const uint32_t n =
        uint32_t(std::min<uint64_t>({m_allowedSamplesToBeSent, m_leftInCurrentSampleBuffer, wanted}));
    // Position of the first unread sample: a buffer of 1024 with 624 left continues at 400.
    const uint64_t first = uint64_t(m_currentSampleBuffer->numSamples()) - m_leftInCurrentSampleBuffer;
    const size_t offset = size_t(first) * m_input.mBytesPerPacket;
    const size_t length = size_t(n) * m_input.mBytesPerPacket;
    BlockBufferRef block = m_currentSampleBuffer->dataBuffer();
    size_t lengthAtOffset = 0;
    uint8_t* pointer = nullptr;
    if (block->dataPointer(offset, &lengthAtOffset, nullptr, &pointer) != 0 || lengthAtOffset < length) {
        // Memory in pieces: read a contiguous copy of the rest of the buffer.
        const size_t rest = block->dataLength() - offset;
        auto contiguous = BlockBuffer::createContiguous(block, offset, rest);
        if (!contiguous || !(pointer = contiguous->contiguousData())) {
            m_leftInCurrentSampleBuffer = 0;
            return kNoDataYet;
        }
        // Keep the copy alive with the current buffer: it becomes the buffer's readable view.
        OSStatus status = 0;
        auto view = SampleBuffer::createReady(contiguous, m_currentSampleBuffer->formatDescription(),
                                              int64_t(m_leftInCurrentSampleBuffer), {}, {}, &status);
        if (!view) {
            m_leftInCurrentSampleBuffer = 0;
            return kNoDataYet;
        }
        // The view holds exactly the unread samples, so numSamples() minus the number left
        // restarts at 0 and matches the copy. Later calls then read the copy directly.
        m_currentSampleBuffer = view;
        pointer = contiguous->contiguousData();
    }
    // The converter reads this memory in place. m_currentSampleBuffer keeps it alive until a later
    // call replaces the buffer.
    data.data = pointer;
    data.dataByteSize = uint32_t(length);
    data.numberChannels = m_input.mChannelsPerFrame;
    ioNumberDataPackets = n;
    m_leftInCurrentSampleBuffer -= n;
    // This count ends the loop in encode and is the reference for the end trim, so it must match
    // what was handed over.
    m_audioSent += inputSamples(n);
    return 0;
}

std::vector<SampleBufferRef> QLNAudioEncoder::takeWaitingBuffers()
{
    std::vector<SampleBufferRef> waiting;
    while (auto buffer = m_uncompressedBufferQueue.dequeue())
        waiting.push_back(std::move(buffer));
    return waiting;
}

void QLNAudioEncoder::stop()
{
    // The loop must have ended first, or two threads would use the converter and the counters at
    // once.
    QLNBaseEncoder::stop();
    // encodeSampleBuffer is virtual, so the remaining buffers pass through a subclass's own
    // handling as well.
    for (const auto& buffer : takeWaitingBuffers())
        encodeSampleBuffer(buffer);
}
