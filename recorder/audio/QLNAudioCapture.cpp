/*
 * Runs the input stream of one audio device and passes its samples on as 128-frame blocks. Control
 * starts with the listeners: the first one opens the stream, the last one leaving closes it, and a
 * change of the device's connection does the same while listeners exist. Data comes in through
 * audioInput() on the device's thread, which takes a block from the free list, stamps it, checks
 * that its sample time follows the previous block and calls each listener. A block returns to the
 * free list when its last holder gives it back. What the device's thread has to report waits in
 * members until another thread writes it to the log.
 */
#include "recorder/audio/QLNAudioCapture.h"

#include "core/audio/AudioLog.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Function-local statics are built on first use, so a capture can be requested during another
// file's static initialisation.
std::mutex& registryMutex()
{
    static std::mutex m;
    return m;
}
// Holds strong references and entries are not removed, so a registered capture outlives its users.
std::vector<std::shared_ptr<QLNAudioCapture>>& registry()
{
    static std::vector<std::shared_ptr<QLNAudioCapture>> r;
    return r;
}

// The format is non-interleaved, so the byte counts describe a single channel: one 32-bit float is
// 4 bytes per frame, whatever the channel count.
AudioStreamBasicDescription captureFormat(double rate, uint32_t channels)
{
    AudioStreamBasicDescription d;
    d.mSampleRate = rate;
    d.mFormatID = kAudioFormatLinearPCM;
    d.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    d.mBytesPerPacket = 4;
    d.mFramesPerPacket = 1;
    d.mBytesPerFrame = 4;
    d.mChannelsPerFrame = channels;
    d.mBitsPerChannel = 32;
    return d;
}
} // namespace

std::shared_ptr<QLNAudioCapture>
QLNAudioCapture::audioCaptureForAudioDevice(const std::shared_ptr<QLNAudioDevice>& device)
{
    if (!device)
        return nullptr;
    // Held over both the search and the insertion; otherwise two threads asking for the same
    // device could each register a capture. Devices are compared by object, not by device ID.
    std::lock_guard lk(registryMutex());
    for (const auto& c : registry())
        if (c->audioDevice() == device)
            return c;
    auto capture = std::make_shared<QLNAudioCapture>(device);
    registry().push_back(capture);
    return capture;
}

// The 48000 here is only a starting value, replaced in start() when the device reports a rate. The
// channel count is read once and kept, which lets the blocks survive restarts.
QLNAudioCapture::QLNAudioCapture(std::shared_ptr<QLNAudioDevice> device)
    : m_audioDevice(std::move(device)),
      m_requestedAsbd(
          captureFormat(48000, uint32_t(m_audioDevice ? m_audioDevice->numberOfInputChannels() : 0)))
{
    // Up to 16 listeners can be added without reallocating while holding the mutex that the
    // device's thread also takes.
    m_listeners.reserve(16);
    if (!m_audioDevice)
        return;
    m_connection = QObject::connect(m_audioDevice.get(), &QLNAudioDevice::isConnectedChanged,
                                    [this](bool o, bool n) { deviceConnectionChanged(o, n); });
    // The initial observation: a missing old value counts as not connected.
    deviceConnectionChanged(false, m_audioDevice->isConnected());
}

QLNAudioCapture::~QLNAudioCapture()
{
    // The connected lambda holds a plain this, so it is cut off first; a connection change during
    // stop() could otherwise start the stream again.
    QObject::disconnect(m_connection);
    stop();
}

void QLNAudioCapture::addListener(QLNAudioCaptureListener* listener)
{
    bool first = false;
    {
        std::lock_guard lk(m_listenersMutex);
        // Adding the same listener twice has no effect, so one removeListener() is enough to undo
        // it.
        if (std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end())
            return;
        m_listeners.push_back(listener);
        first = m_listeners.size() == 1;
    }
    // Runs after the lock is released. If the start fails the listener stays registered, and the
    // next change to connected tries again.
    if (first)
        start();
}

void QLNAudioCapture::removeListener(QLNAudioCaptureListener* listener)
{
    bool none = false;
    {
        // The device's thread holds this mutex while it calls the listeners, so once removal
        // returns the listener gets no further block. For the same reason a listener must not add
        // or remove listeners from its callback.
        std::lock_guard lk(m_listenersMutex);
        const auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
        if (it == m_listeners.end())
            return;
        m_listeners.erase(it);
        none = m_listeners.empty();
    }
    if (none)
        stop();
}

size_t QLNAudioCapture::listenerCount() const
{
    std::lock_guard lk(m_listenersMutex);
    return m_listeners.size();
}

AudioStreamBasicDescription QLNAudioCapture::requestedAsbd() const
{
    std::lock_guard lk(m_unitMutex);
    return m_requestedAsbd;
}

// Ownership stays here and the stream is destroyed by the next stop(), so the pointer must not be
// kept.
AudioInputStream* QLNAudioCapture::HALAudioUnit() const
{
    std::lock_guard lk(m_unitMutex);
    return m_unit.get();
}

bool QLNAudioCapture::isRunning() const
{
    return HALAudioUnit() != nullptr;
}

// Called with m_unitMutex held, so it must not call anything here that takes that mutex.
void QLNAudioCapture::failStart(const QString& reason)
{
    audiolog::write(QStringLiteral("Error: External Audio: '%1' failed to start audio unit (%2)")
                        .arg(m_audioDevice->name(), reason),
                    0, true);
}

bool QLNAudioCapture::start()
{
    if (!m_audioDevice)
        return false;
    std::lock_guard lk(m_unitMutex);
    if (m_unit)
        return true;
    const std::shared_ptr<AudioDeviceBackend>& backend = m_audioDevice->backend();
    if (!backend) {
        failStart(QStringLiteral("Could not find AudioComponent"));
        return false;
    }
    const uint32_t id = m_audioDevice->audioDeviceID();
    const uint32_t channels = m_requestedAsbd.mChannelsPerFrame;
    // Only the device's rate is taken from the device side; the rest is the capture format.
    if (const double rate = backend->deviceSampleRate(id); rate > 0)
        m_requestedAsbd.mSampleRate = rate;
    // The device's thread reads the rate from this atomic, so it does not have to wait for
    // m_unitMutex, which is held here while the stream opens and starts.
    m_sampleRate.store(m_requestedAsbd.mSampleRate, std::memory_order_release);

    // Blocks are made once and kept across restarts, because listeners may still hold some after a
    // stop. Reserving the free list for all of them means the push in the recycle callback cannot
    // reallocate on the device's thread.
    if (m_blocks.empty()) {
        m_blocks.reserve(kBlockCount);
        m_useableAudioBufferLists.reserve(kBlockCount);
        for (size_t i = 0; i < kBlockCount; ++i) {
            auto block = std::make_unique<QLNAudioBufferList>(
                channels, m_requestedAsbd.mBytesPerPacket * kFramesPerBuffer, kFramesPerBuffer);
            // Runs on whichever thread gives back the last use. It holds a plain this, so every
            // use must be given back before the capture is destroyed.
            block->setRecycleCallback([this](QLNAudioBufferList* b) {
                std::lock_guard ulk(m_useableMutex);
                m_useableAudioBufferLists.push_back(b);
            });
            m_useableAudioBufferLists.push_back(block.get());
            m_blocks.push_back(std::move(block));
        }
    }

    int status = 0;
    std::unique_ptr<AudioInputStream> unit =
        backend->openInputStream(id, channels, m_requestedAsbd.mSampleRate, kFramesPerBuffer, this, &status);
    if (!unit) {
        failStart(QStringLiteral("Could not set current device (%1)").arg(status));
        return false;
    }
    // Must come before start(): from then on the field belongs to the device's thread, and -1
    // tells it there is no earlier block to compare with.
    m_lastReceivedAudioSampleTime = -1;
    if (const int st = unit->start()) {
        failStart(QStringLiteral("Could not start audio unit (%1)").arg(st));
        return false;
    }
    // Stored only after a successful start, so isRunning() stays false on failure and the local
    // pointer destroys the stream.
    m_unit = std::move(unit);
    return true;
}

void QLNAudioCapture::stop()
{
    std::unique_ptr<AudioInputStream> unit;
    {
        // The stream is moved out under the lock but stopped outside it, since stopping waits for
        // the device's thread. A second stop() finds nothing and returns.
        std::lock_guard lk(m_unitMutex);
        unit = std::move(m_unit);
    }
    if (!unit)
        return;
    unit->stop();
    unit.reset();
    // The device's thread is quiet now.
    releaseCurrentBlock();
    m_lastReceivedAudioSampleTime = -1;
    logDeferredMessages();
}

void QLNAudioCapture::releaseCurrentBlock()
{
    // Clears the member before giving the use back, so a block that has gone to the free list is
    // no longer referenced here.
    if (QLNAudioBufferList* previous = std::exchange(m_currentAudioBufferList, nullptr))
        previous->decrementUseCount();
}

QLNAudioBufferList* QLNAudioCapture::createOrReuseAudioBufferList()
{
    // The previous block goes back first, so if no listener kept it, it can be the very block
    // taken below.
    releaseCurrentBlock();
    QLNAudioBufferList* block = nullptr;
    {
        std::lock_guard lk(m_useableMutex);
        if (!m_useableAudioBufferLists.empty()) {
            block = m_useableAudioBufferLists.back();
            m_useableAudioBufferLists.pop_back();
        }
    }
    if (block) {
        block->incrementUseCount(); // the capture's own hold until the next block
        m_currentAudioBufferList = block;
    }
    return block;
}

void QLNAudioCapture::audioInput(const float* const* channels, uint32_t frames,
                                 const AudioTimeStamp& timeStamp)
{
    const double rate = m_sampleRate.load(std::memory_order_relaxed);
    // The host time is in nanoseconds and is taken as the moment the last frame of the call ended.
    const double endOfCall = double(timeStamp.mHostTime) * 1e-9;
    // A stream that delivers more than one block per call is cut into blocks.
    for (uint32_t offset = 0; offset < frames; offset += kFramesPerBuffer) {
        const uint32_t n = std::min(kFramesPerBuffer, frames - offset);
        QLNAudioBufferList* block = createOrReuseAudioBufferList();
        if (!block) {
            m_lostBuffers.fetch_add(1, std::memory_order_relaxed);
            // The sample time still moves on with the offset, so the next delivered block shows
            // the loss as a gap.
            continue;
        }
        for (uint32_t c = 0; c < block->numberOfChannels(); ++c)
            std::memcpy(block->channel(c), channels[c] + offset, n * sizeof(float));
        AudioTimeStamp ts = timeStamp;
        ts.mSampleTime += offset;
        // Counts back from the end of the call. With 300 frames at 48000 the blocks hold 128, 128
        // and 44 frames, and the first ends 172 / 48000 s, about 3.6 ms, before the call's end.
        const double end = endOfCall - double(frames - offset - n) / rate;
        ts.mHostTime = uint64_t(std::llround(end * 1e9));
        block->setTimestamp(ts);
        block->setEndTime(end);
        block->setStartTime(end - double(n) / rate);
        block->setSamplesPerChannels(n);
        processCurrentAudioBufferList();
    }
}

void QLNAudioCapture::processCurrentAudioBufferList()
{
    QLNAudioBufferList* block = m_currentAudioBufferList;
    if (!block)
        return;
    const double sampleTime = block->timestamp().mSampleTime;
    if (m_lastReceivedAudioSampleTime != -1) {
        // Rounding up absorbs fractional sample times. After a 128-frame block at 1000 the next is
        // due at 1128; if it comes at 1256 the gap is 256 and 128 samples are reported as dropped.
        const double gap = std::ceil(sampleTime - m_lastReceivedAudioSampleTime);
        if (gap != double(m_lastReceivedFrames)) {
            if (!m_dropPending.load(std::memory_order_acquire)) {
                m_dropGap = int32_t(gap - double(m_lastReceivedFrames));
                m_dropFrom = m_lastReceivedAudioSampleTime;
                m_dropTo = sampleTime;
                // The release store publishes the three fields above. While the flag is set they
                // belong to the reader, so further drops are only counted.
                m_dropPending.store(true, std::memory_order_release);
            } else {
                m_dropsNotReported.fetch_add(1, std::memory_order_relaxed);
            }
            // The measured rate would be wrong across a hole, so measuring starts afresh.
            m_samplesStatistics.reset();
        }
    }
    m_lastReceivedAudioSampleTime = sampleTime;
    m_lastReceivedFrames = block->samplesPerChannels();
    m_samplesStatistics.append(int32_t(block->samplesPerChannels()), block->endTime());

    std::lock_guard lk(m_listenersMutex);
    for (QLNAudioCaptureListener* l : m_listeners)
        l->processAudioBufferList(block);
}

void QLNAudioCapture::logDeferredMessages()
{
    if (!m_dropPending.load(std::memory_order_acquire))
        return;
    // Copied before the flag is cleared, because the device's thread may overwrite the fields as
    // soon as it sees false.
    const int32_t gap = m_dropGap;
    const double from = m_dropFrom, to = m_dropTo;
    m_dropPending.store(false, std::memory_order_release);
    audiolog::write(QStringLiteral("Error: External audio: '%1' dropped %2 audio samples (%3 to %4)")
                        .arg(m_audioDevice->name())
                        .arg(gap)
                        .arg(from, 0, 'f', 6)
                        .arg(to, 0, 'f', 6),
                    0, true);
    if (const uint32_t more = m_dropsNotReported.exchange(0))
        audiolog::write(QStringLiteral("Error: External audio: '%1' dropped audio samples %2 more times")
                            .arg(m_audioDevice->name())
                            .arg(more),
                        0, true);
}

void QLNAudioCapture::deviceConnectionChanged(bool oldValue, bool newValue)
{
    // Without listeners a change is only logged. That also covers the call from the constructor,
    // when no listener can exist yet.
    const bool hasListeners = listenerCount() > 0;
    if (hasListeners) {
        if (!oldValue && newValue) {
            start();
        } else if (oldValue && !newValue) {
            stop();
            m_samplesStatistics.reset();
        }
    }
    if (oldValue != newValue)
        audiolog::write(
            QStringLiteral("External Audio: '%1' is %2connected")
                .arg(m_audioDevice->name(), m_audioDevice->isConnected() ? QString() : QStringLiteral("dis")),
            0, hasListeners);
}
