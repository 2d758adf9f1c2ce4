/*
 * Fits the audio of an external device to the clock of the frames being rendered. The device's
 * thread only adds blocks to a bounded ring, guarded by a mutex. For each request copyAudioInto()
 * sets the wanted capture time, adjusts the resampler's rate from the two measured clocks and
 * renders in chunks. The resampler pulls its input through feed(), which on the first pull of a
 * request compares the current block's position with the wanted time and jumps if they are too far
 * apart. Missing samples become silence that is owed before the next block, and whatever cannot be
 * rendered is zeroed.
 */
#include "recorder/audio/QLNAudioCaptureSynchronizer.h"

#include "core/audio/AudioLog.h"
#include "platform/foundation/Dispatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr uint32_t kRenderFrames = 128;
} // namespace

QLNAudioCaptureSynchronizer::QLNAudioCaptureSynchronizer()
    : m_pending(kPendingCapacity, nullptr), m_lastLogTime(dispatch::hostTimeSeconds())
{
}

QLNAudioCaptureSynchronizer::~QLNAudioCaptureSynchronizer()
{
    // Leaving the capture first means no block can be added while the ring is emptied. stop()
    // itself does not touch the ring, so its uses are given back here, while m_audioCapture still
    // keeps the blocks alive.
    stop();
    std::lock_guard lk(m_audioBufferListsMutex);
    while (QLNAudioBufferList* b = popPendingLocked())
        b->decrementUseCount();
}

QString QLNAudioCaptureSynchronizer::deviceName() const
{
    return m_audioCapture ? m_audioCapture->audioDevice()->name() : QString();
}

uint32_t QLNAudioCaptureSynchronizer::incomingBytesPerSample() const
{
    // Bytes per frame serve as bytes per sample because the capture format is non-interleaved.
    return m_audioCapture ? m_audioCapture->requestedAsbd().mBytesPerFrame : 0;
}

uint32_t QLNAudioCaptureSynchronizer::outgoingBytesPerSample() const
{
    return incomingBytesPerSample();
}

size_t QLNAudioCaptureSynchronizer::pendingBufferCount() const
{
    std::lock_guard lk(m_audioBufferListsMutex);
    return m_pendingCount;
}

bool QLNAudioCaptureSynchronizer::setupWithAudioDevice(const std::shared_ptr<QLNAudioDevice>& device)
{
    auto fail = [&](const QString& reason) {
        audiolog::write(QStringLiteral("Error: External Audio: '%1' Synchronizer error (%2)")
                            .arg(device ? device->name() : QString(), reason),
                        1, true);
        return false;
    };
    // Audio is asked for one frame interval in the past, for example 16.7 ms at 60 fps, so that
    // the device has had time to deliver it.
    if (m_engineFPS > 0)
        m_frameTimeShift = 1.0 / m_engineFPS;
    m_audioCapture = QLNAudioCapture::audioCaptureForAudioDevice(device);
    if (!m_audioCapture)
        return fail(QStringLiteral("Could not find AudioComponent"));
    // Must come before the format is read, since the first listener starts the capture and that is
    // when the device's rate enters the format. Blocks may arrive from here on; they only go into
    // the ring and need nothing that is set up below.
    m_audioCapture->addListener(this);

    const AudioStreamBasicDescription in = m_audioCapture->requestedAsbd();
    // Nominal rate of the capture. It turns times into block offsets and is the reference for the
    // measured device rate.
    m_captureRate = in.mSampleRate > 0 ? in.mSampleRate : 48000;
    m_channels = in.mChannelsPerFrame;
    if (m_channels == 0)
        return fail(QStringLiteral("Could not set format (%1)").arg(-1));
    m_varispeedAudioUnit = std::make_unique<QLNVarispeedResampler>(m_channels, m_captureRate,
                                                                   kOutputSampleRate, kRenderFrames, this);
    // The resampler writes one buffer per channel. The pointers stay valid because the buffers are
    // not resized after this.
    m_renderBuffers.assign(m_channels, std::vector<float>(kRenderFrames));
    m_renderPointers.resize(m_channels);
    for (uint32_t c = 0; c < m_channels; ++c)
        m_renderPointers[c] = m_renderBuffers[c].data();

    // The output is interleaved, unlike the capture, so a packet now covers all channels: stereo
    // goes from 4 to 8 bytes per frame.
    AudioStreamBasicDescription out = in;
    out.mFormatFlags &= ~kAudioFormatFlagIsNonInterleaved;
    out.mBytesPerPacket *= m_channels;
    out.mBytesPerFrame *= m_channels;
    out.mSampleRate = kOutputSampleRate;
    OSStatus status = 0;
    m_audioFormatDescription = FormatDescription::createAudio(out, nullptr, {}, {}, &status);
    if (!m_audioFormatDescription)
        return fail(QStringLiteral("Could not create audio format description (%1)").arg(status));
    return true;
}

// Once removeListener() returns, the device's thread no longer calls in. The current block and the
// resampler are used without a lock by copyAudioInto(), so the two must not overlap.
void QLNAudioCaptureSynchronizer::stop()
{
    if (m_audioCapture)
        m_audioCapture->removeListener(this);
    setCurrentAudioBufferList(nullptr);
    m_varispeedAudioUnit.reset();
    m_audioFormatDescription.reset();
}

void QLNAudioCaptureSynchronizer::setVarispeedValue(double value)
{
    if (!m_varispeedAudioUnit || !m_varispeedAudioUnit->setRate(value)) {
        audiolog::write(QStringLiteral("Error: External Audio: '%1' Can not set Varispeed to %2")
                            .arg(deviceName())
                            .arg(value, 0, 'f', 9),
                        2, false);
        return;
    }
    // Reached only when the resampler took the rate; after a failure the old value stays and the
    // next request tries again.
    m_varispeedValue = value;
    // Called with nearly every request, so small corrections stay out of the log: 1.001 is silent,
    // 1.003 is written.
    if (std::fabs(1.0 - value) > 0.002)
        audiolog::write(QStringLiteral("External Audio: '%1' Varispeed now set to %2")
                            .arg(deviceName())
                            .arg(value, 0, 'f', 6),
                        2, false);
}

void QLNAudioCaptureSynchronizer::processAudioBufferList(QLNAudioBufferList* audioBufferList)
{
    // The use is taken before the block enters the ring, because the frame thread may pop it and
    // give it back as soon as the lock is free.
    audioBufferList->incrementUseCount();
    // A fixed array, as this runs on the real-time thread and must not allocate. Should more than
    // eight blocks be dropped at once, the rest are given back under the lock.
    QLNAudioBufferList* dropped[8];
    size_t droppedCount = 0;
    {
        std::lock_guard lk(m_audioBufferListsMutex);
        // Drops the oldest blocks while more than kOutputSampleRate samples would still remain, or
        // while the ring is full. If that rate is 48000 and blocks have 128 frames, 48128 pending
        // samples are kept but 48256 lose one block. It also ensures a free slot for the store
        // below.
        while (m_pendingCount > 0 && (m_audioBufferListsTotalSamples - pendingAt(0)->samplesPerChannels() >
                                          uint64_t(kOutputSampleRate) ||
                                      m_pendingCount == kPendingCapacity)) {
            QLNAudioBufferList* b = popPendingLocked();
            if (droppedCount < std::size(dropped))
                dropped[droppedCount++] = b;
            else
                b->decrementUseCount();
        }
        m_pending[(m_pendingHead + m_pendingCount) % kPendingCapacity] = audioBufferList;
        ++m_pendingCount;
        m_audioBufferListsTotalSamples += audioBufferList->samplesPerChannels();
    }
    // Given back outside the lock: recycling takes the capture's free-list lock.
    for (size_t i = 0; i < droppedCount; ++i)
        dropped[i]->decrementUseCount();
}

// The caller must hold m_audioBufferListsMutex. The ring's use of the block passes to the caller,
// who has to give it back.
QLNAudioBufferList* QLNAudioCaptureSynchronizer::popPendingLocked()
{
    if (m_pendingCount == 0)
        return nullptr;
    QLNAudioBufferList* b = m_pending[m_pendingHead];
    m_pending[m_pendingHead] = nullptr;
    m_pendingHead = (m_pendingHead + 1) % kPendingCapacity;
    --m_pendingCount;
    m_audioBufferListsTotalSamples -= b->samplesPerChannels();
    return b;
}

void QLNAudioCaptureSynchronizer::setCurrentAudioBufferList(QLNAudioBufferList* audioBufferList)
{
    // The new use is taken before the old one is given back, so setting the same block again
    // cannot drop it to zero uses and recycle it. Owed silence is left alone; callers set it
    // themselves.
    if (audioBufferList)
        audioBufferList->incrementUseCount();
    if (m_currentAudioBufferList)
        m_currentAudioBufferList->decrementUseCount();
    m_currentAudioBufferList = audioBufferList;
    m_currentAudioBufferListOffset = 0;
}

// Fills destination with numberOfSamples interleaved frames, in silence where no audio can be
// rendered. absoluteTime drives the synchronisation, while time appears only in the log.
void QLNAudioCaptureSynchronizer::copyAudioInto(void* destination, uint64_t numberOfSamples, double time,
                                                double absoluteTime)
{
    const double started = dispatch::hostTimeSeconds();
    if (m_audioCapture)
        m_audioCapture->logDeferredMessages();
    float* dest = static_cast<float*>(destination);
    const uint64_t n = numberOfSamples;

    const double newFrameTime = absoluteTime - m_frameTimeShift;
    // A jump of three frames or more, 50 ms at 60 fps, means requests paused or skipped, which
    // would falsify the measured request rate.
    if (m_engineFPS != 0 && std::fabs(newFrameTime - m_frameTime) >= 3.0 / m_engineFPS)
        m_engineRequestStatistics.reset();
    m_frameTime = newFrameTime;
    m_engineRequestStatistics.append(int32_t(n), absoluteTime);

    // Rate control, once ten seconds of both rates have been measured.
    if (m_audioCapture && m_varispeedAudioUnit &&
        m_audioCapture->samplesStatistics().totalEnqueuedSamples() >= uint64_t(10 * m_captureRate) &&
        m_engineRequestStatistics.totalEnqueuedSamples() >= 480000) {
        const double externalRate = m_audioCapture->samplesStatistics().samplesPerSeconds();
        const double sourceRate = m_engineRequestStatistics.samplesPerSeconds();
        if (externalRate > 0 && sourceRate > 0) {
            // Each measured rate is divided by its nominal one, so only the drift of the clocks
            // remains. A 44100 Hz device measured at 44144.1 against requests at exactly the
            // output rate gives 1.001.
            const double ratio = (externalRate / m_captureRate) / (sourceRate / kOutputSampleRate);
            if (dispatch::hostTimeSeconds() - m_lastLogTime > 1.0) {
                audiolog::write(
                    QStringLiteral("External Audio: '%1' - Source audio fps %2 - External audio fps %3 - "
                                   "Ratio  %4")
                        .arg(deviceName())
                        .arg(sourceRate, 0, 'f', 6)
                        .arg(externalRate, 0, 'f', 6)
                        .arg(ratio, 0, 'f', 6),
                    3, false);
                m_lastLogTime = dispatch::hostTimeSeconds();
            }
            // Limits the correction to five percent, so a measured 1.2 is applied as 1.05. Larger
            // errors are left to the resync.
            setVarispeedValue(std::clamp(ratio, 0.95, 1.05));
        }
    } else if (m_varispeedValue != 1.0) {
        // Either count can fall below ten seconds again after a statistics reset; the old
        // correction is then dropped until a new measurement is ready.
        setVarispeedValue(1.0);
    }

    // Makes the first feed of this request check the position. Later feeds must not, because
    // m_frameTime stays fixed while the position moves on with each copied block.
    m_isFirstFeedRequestForCurrentFrame = true;

    uint64_t written = 0;
    const bool connected = m_audioCapture && m_audioCapture->audioDevice()->isConnected();
    if (connected && m_varispeedAudioUnit && n > 0) {
        while (written < n) {
            // A render buffer holds 128 frames, so a request for 800 takes six full chunks and one
            // of 32.
            const uint32_t chunk = uint32_t(std::min<uint64_t>(n - written, kRenderFrames));
            const uint32_t rendered = m_varispeedAudioUnit->render(m_renderPointers.data(), chunk);
            // Without this exit a resampler that yields nothing would keep the loop running
            // forever.
            if (rendered == 0) {
                audiolog::write(QStringLiteral("Error: External Audio: '%1' Failed to fill buffer (%2)")
                                    .arg(deviceName())
                                    .arg(-1),
                                0, true);
                break;
            }
            m_renderSampleTime += rendered;
            // Interleaves the channel buffers, starting behind the frames already written. A
            // render may return fewer frames than asked, so progress counts rendered, not chunk.
            float* d = dest + written * m_channels;
            for (uint32_t f = 0; f < rendered; ++f)
                for (uint32_t c = 0; c < m_channels; ++c)
                    *d++ = m_renderBuffers[c][f];
            written += rendered;
        }
    }

    const double took = dispatch::hostTimeSeconds() - started;
    if (took > 0.0005)
        audiolog::write(
            QStringLiteral("Warning: External Audio: '%1' Took %2 to render %3 samples using varispeed "
                           "value of %4")
                .arg(deviceName())
                .arg(took, 0, 'f', 6)
                .arg(n)
                .arg(m_varispeedValue, 0, 'f', 6),
            2, false);
    if (written < n) {
        // Clears at least one channel's worth when the channel count is zero.
        const uint32_t channels = std::max<uint32_t>(m_channels, 1);
        if (dest)
            std::memset(dest + written * channels, 0, size_t(n - written) * channels * sizeof(float));
        // A disconnected device gives silence on every request, so only a connected one is
        // reported.
        if (connected)
            audiolog::write(
                QStringLiteral("Error: External Audio: '%1' Filling frame at time %2 with silence (%3/%4)")
                    .arg(deviceName())
                    .arg(time, 0, 'f', 3)
                    .arg(n - written)
                    .arg(n),
                0, true);
    }
}

void QLNAudioCaptureSynchronizer::feed(uint32_t frames, float* const* buffers)
{
    bool silence = false;
    feedVarispeedWithNumberOfFrames(frames, buffers, &silence);
}

// Moves the current position to m_frameTime. Runs with m_audioBufferListsMutex held, so it
// collects its messages for the caller to write after unlocking.
void QLNAudioCaptureSynchronizer::resyncLocked(QStringList& messages)
{
    const double r = m_captureRate;
    ++m_resyncCount;
    messages << QStringLiteral("External Audio: '%1' Resync").arg(deviceName());
    size_t found = m_pendingCount;
    for (size_t i = 0; i < m_pendingCount; ++i) {
        // The first block that ends after the wanted time either contains it or starts later, with
        // the difference filled by silence.
        if (pendingAt(i)->endTime() > m_frameTime) {
            found = i;
            break;
        }
    }
    // An empty ring ends up here too, since both values are then zero.
    if (found == m_pendingCount) {
        // All pending audio is older than the frame.
        while (QLNAudioBufferList* b = popPendingLocked())
            b->decrementUseCount();
        return;
    }
    QLNAudioBufferList* block = pendingAt(found);
    setCurrentAudioBufferList(block);
    // Frames from the block's start to the wanted time. At 48000 a time 1.01 ms after the start
    // gives 48.48, so 48 frames are skipped; 1.01 ms before it gives -48.48, rounded down to 49
    // samples of silence.
    const double n = std::floor((m_frameTime - block->startTime()) * r);
    if (n >= 0) {
        m_silenceSampleCountBeforeCurrentABL = 0;
        m_currentAudioBufferListOffset =
            uint32_t(std::min<double>(n, double(block->samplesPerChannels()) - 1));
    } else {
        m_silenceSampleCountBeforeCurrentABL = int32_t(-n);
        m_currentAudioBufferListOffset = 0;
        messages << QStringLiteral("External Audio: '%1' Adding %2 samples for missing external audio data")
                        .arg(deviceName())
                        .arg(m_silenceSampleCountBeforeCurrentABL);
    }
    uint64_t available = block->samplesPerChannels() - m_currentAudioBufferListOffset;
    for (size_t i = found + 1; i < m_pendingCount; ++i)
        available += pendingAt(i)->samplesPerChannels();
    const double position =
        block->startTime() +
        (double(m_currentAudioBufferListOffset) - double(m_silenceSampleCountBeforeCurrentABL)) / r;
    messages << QStringLiteral("External Audio: '%1' Resync: asking for %2 going to %3 available samples %4")
                    .arg(deviceName())
                    .arg(m_frameTime, 0, 'f', 6)
                    .arg(position, 0, 'f', 6)
                    .arg(available);
    // Gives back the ring's uses of the older blocks and of the chosen one. The chosen block
    // survives because setCurrentAudioBufferList() already took a use of its own.
    for (size_t i = 0; i <= found; ++i)
        popPendingLocked()->decrementUseCount();
}

// Fills every channel buffer with frames samples at the capture's rate. isSilence is only ever set
// to true, when the whole buffer is silence owed or no block is current, so the caller must
// initialise it.
void QLNAudioCaptureSynchronizer::feedVarispeedWithNumberOfFrames(uint32_t frames, float* const* buffers,
                                                                  bool* isSilence)
{
    const double r = m_captureRate;
    if (m_isFirstFeedRequestForCurrentFrame) {
        m_isFirstFeedRequestForCurrentFrame = false;
        QStringList messages;
        {
            std::lock_guard lk(m_audioBufferListsMutex);
            auto positionNow = [&] {
                // Owed silence comes before the block's next frame, so it moves the position back.
                return (m_currentAudioBufferList ? m_currentAudioBufferList->startTime() : 0.0) +
                       (double(m_currentAudioBufferListOffset) -
                        double(m_silenceSampleCountBeforeCurrentABL)) /
                           r;
            };
            // Positive when the next sample is later than the wanted time. Without a current block
            // the position is about zero, far from any normal host time, so a resync follows.
            const double desync = positionNow() - m_frameTime;
            if (std::fabs(desync) > m_maxDesyncBeforeResync)
                resyncLocked(messages);
            const double now = dispatch::hostTimeSeconds();
            // Limits this message to five a second, however often frames are requested.
            if (now - m_lastSyncLogTime >= 0.2) {
                const double position = positionNow();
                uint64_t available =
                    m_currentAudioBufferList
                        ? m_currentAudioBufferList->samplesPerChannels() - m_currentAudioBufferListOffset
                        : 0;
                for (size_t i = 0; i < m_pendingCount; ++i)
                    available += pendingAt(i)->samplesPerChannels();
                messages << QStringLiteral("External Audio: '%1' Asking for %2 going to %3 delay %4 samples "
                                           "(available samples %5)")
                                .arg(deviceName())
                                .arg(m_frameTime, 0, 'f', 6)
                                .arg(position, 0, 'f', 6)
                                .arg((m_frameTime - position) * kOutputSampleRate, 0, 'f', 9)
                                .arg(available + uint64_t(std::max(0, m_silenceSampleCountBeforeCurrentABL)));
                m_lastSyncLogTime = now;
            }
        }
        // Written after the lock is released, so the device's thread does not wait for the log. A
        // resync puts its short message first, and only that one gets level 1.
        for (qsizetype i = 0; i < messages.size(); ++i)
            audiolog::write(messages[i], i == 0 && messages[i].endsWith(QLatin1String("Resync")) ? 1 : 3,
                            false);
    }

    const uint32_t channels = m_channels;
    // Handles a buffer that is silence throughout. With 300 samples owed and 128 asked, 172 and
    // then 44 remain; the third call goes on to the loop and writes 44 zeros followed by 84
    // samples of audio.
    if (!m_currentAudioBufferList || m_silenceSampleCountBeforeCurrentABL > int32_t(frames)) {
        if (isSilence)
            *isSilence = true;
        for (uint32_t c = 0; c < channels; ++c)
            std::memset(buffers[c], 0, frames * sizeof(float));
        m_silenceSampleCountBeforeCurrentABL =
            std::max(0, m_silenceSampleCountBeforeCurrentABL - int32_t(frames));
        return;
    }

    uint32_t done = 0;
    while (done < frames) {
        const uint32_t remaining = frames - done;
        // Owed silence is checked before the block, because it stands for time that lies before
        // the block's next frame.
        if (m_silenceSampleCountBeforeCurrentABL > 0) {
            const uint32_t k = std::min<uint32_t>(remaining, uint32_t(m_silenceSampleCountBeforeCurrentABL));
            for (uint32_t c = 0; c < channels; ++c)
                std::memset(buffers[c] + done, 0, k * sizeof(float));
            m_silenceSampleCountBeforeCurrentABL -= int32_t(k);
            done += k;
        } else if (QLNAudioBufferList* block = m_currentAudioBufferList) {
            const uint32_t k =
                std::min(remaining, block->samplesPerChannels() - m_currentAudioBufferListOffset);
            for (uint32_t c = 0; c < channels; ++c)
                std::memcpy(buffers[c] + done, block->channel(c) + m_currentAudioBufferListOffset,
                            k * sizeof(float));
            m_currentAudioBufferListOffset += k;
            done += k;
            if (m_currentAudioBufferListOffset >= block->samplesPerChannels()) {
                QLNAudioBufferList* next = nullptr;
                {
                    // Only the pop needs the lock. Copying goes on without it, as the use on the
                    // current block keeps it from being recycled.
                    std::lock_guard lk(m_audioBufferListsMutex);
                    next = popPendingLocked();
                }
                if (next) {
                    // Compares the next sample time with where this block ends. A 128-frame block
                    // at 1000 ends at 1128, so a next block at 1384 leaves 256 samples to fill. It
                    // has to be computed before the current block is given back, after which the
                    // device's thread may refill it.
                    const double gap =
                        std::trunc(next->timestamp().mSampleTime -
                                   (block->timestamp().mSampleTime + block->samplesPerChannels()));
                    setCurrentAudioBufferList(next); // takes its use before the list's is given back
                    next->decrementUseCount();
                    // Overlaps and gaps of less than one sample add no silence; the next block
                    // then simply follows on.
                    if (gap > 0) {
                        m_silenceSampleCountBeforeCurrentABL = int32_t(gap);
                        audiolog::write(QStringLiteral("External Audio: '%1' Adding %2 samples of silence to "
                                                       "compensate missing audio from external output")
                                            .arg(deviceName())
                                            .arg(int32_t(gap)),
                                        3, false);
                    }
                } else {
                    // The rest of this buffer falls to the last branch. With no current block, the
                    // next request's first feed starts with a resync.
                    setCurrentAudioBufferList(nullptr);
                    audiolog::write(
                        QStringLiteral("External Audio: '%1' No more audio available").arg(deviceName()), 0,
                        true);
                }
            }
        } else {
            // Nothing is left to copy, so the whole remainder is zeroed and the loop ends without
            // advancing done.
            for (uint32_t c = 0; c < channels; ++c)
                std::memset(buffers[c] + done, 0, remaining * sizeof(float));
            audiolog::write(QStringLiteral("External Audio: '%1' adding %2 silence samples to feed varispeed")
                                .arg(deviceName())
                                .arg(remaining),
                            0, false);
            break;
        }
    }
}
