/*
 * Decodes linear timecode from one channel of a captured audio input. start() resolves the device
 * and channel through the shared controller, resets the decoder and registers as a listener;
 * blocks then arrive on the device's thread. There samples become level changes, the spacing of
 * the changes becomes bits, a sync pattern marks where a word begins, and its 64 data bits become
 * a value for the base class's history. Lost-sample counts leave that thread through a small ring
 * and are written by whoever next looks up a timecode or stops the reader.
 */
#include "control/timecode/AudioLTCReader.h"

#include "control/timecode/AudioLTCDeviceController.h"
#include "core/log/QLNLogController.h"
#include "recorder/audio/QLNAudioBufferList.h"
#include "recorder/audio/QLNAudioCapture.h"
#include "recorder/audio/QLNAudioDevice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{

std::mutex& systemLogLock()
{
    static std::mutex m;
    return m;
}

AudioLTCReader::SystemLogSink& systemLogSink()
{
    static AudioLTCReader::SystemLogSink sink;
    return sink;
}

void systemLog(const QString& line)
{
    // The lock is held while the sink runs, so a sink must not call setSystemLogSink() or cause
    // another line to be written here: the mutex is not recursive.
    std::lock_guard g(systemLogLock());
    if (systemLogSink())
        systemLogSink()(line);
    else
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

void logShown(const QString& text)
{
    QLNLogController::sharedLogController().logMessage(text, 0, true);
}

bool nearly(double a, double b)
{
    // Wide enough for rounding error in a stored rate, narrow enough that 29.97 does not pass for
    // 30.
    return std::fabs(a - b) < 0.0001;
}

// One frame at the rate, as a display mode states it (1001/30000 at 29.97).
MediaTime frameDuration(double fps)
{
    const double whole = std::round(fps);
    if (nearly(fps, whole) && whole > 0)
        return MediaTime::make(1, CMTimeScale(whole));
    // Multiplying by 1.001 recovers the nominal rate: 59.94 gives 59.99994, rounded to 60, so the
    // frame lasts 1001/60000 s. A whole rate such as 25 has already returned 1/25.
    const double nominal = std::round(fps * 1.001);
    return MediaTime::make(1001, CMTimeScale(nominal * 1000));
}

// kAudioHardwareUnsupportedOperationError ('unop'): the hardware keeps its own rate.
constexpr int kUnsupportedOperation = 0x756E6F70;

} // namespace

AudioLTCReader::SystemLogSink AudioLTCReader::setSystemLogSink(SystemLogSink sink)
{
    std::lock_guard g(systemLogLock());
    // The swap leaves the previous sink in the parameter, so the caller can put it back later.
    // Passing an empty function restores standard error.
    std::swap(systemLogSink(), sink);
    return sink;
}

AudioLTCReader::AudioLTCReader()
{
    setSourceType(AudioLTC);
    storeFramesPerSecond(25.0);
    setDropFrame(false);
}

// Delegating first sets the defaults, so keys missing from the settings keep 25 fps and non-drop.
AudioLTCReader::AudioLTCReader(const QVariantMap& settings) : AudioLTCReader()
{
    applySettingsFromDictionary(settings);
}

AudioLTCReader::~AudioLTCReader()
{
    // The listener has to come off the capture before the members go, because the device's thread
    // writes to them. The call is qualified because virtual dispatch in a destructor reaches no
    // further than this class anyway.
    AudioLTCReader::stop();
}

void AudioLTCReader::applySettingsFromDictionary(const QVariantMap& settings)
{
    QLNTimecodeSource::applySettingsFromDictionary(settings);
    const QVariant device = settings.value(TimecodeSettingsAudioLTCInputNameKey);
    // Keys that are missing or of another type leave the current setting alone, so a partial
    // dictionary changes only what it names.
    if (device.typeId() == QMetaType::QString)
        m_deviceName = device.toString();
    const QVariant channel = settings.value(TimecodeSettingsAudioLTCChannelNameKey);
    if (channel.typeId() == QMetaType::QString)
        m_channelName = channel.toString();
    const QVariant rate = settings.value(TimecodeSettingsAudioLTCFrameRateKey);
    switch (rate.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        // Only numeric types get this far: a rate given as the text "25" is ignored, as are zero
        // and negative rates. The frame duration and the frame count both depend on a positive
        // rate.
        if (rate.toDouble() > 0)
            storeFramesPerSecond(rate.toDouble());
        break;
    default:
        break;
    }
}

QVariantMap AudioLTCReader::settingsDictionary() const
{
    QVariantMap d = QLNTimecodeSource::settingsDictionary();
    d.insert(TimecodeSettingsAudioLTCInputNameKey, m_deviceName);
    d.insert(TimecodeSettingsAudioLTCChannelNameKey, m_channelName);
    d.insert(TimecodeSettingsAudioLTCFrameRateKey, framesPerSecond());
    return d;
}

QString AudioLTCReader::userDescription() const
{
    return QStringLiteral("Audio LTC device:'%1' channel:'%2' (fps:%3 %4)")
        .arg(m_deviceName, m_channelName)
        .arg(framesPerSecond(), 0, 'f', 2)
        .arg(dropFrame() ? QStringLiteral("Drop frame") : QStringLiteral("Non drop frame"));
}

void AudioLTCReader::setFramesPerSecond(double framesPerSecond)
{
    storeFramesPerSecond(framesPerSecond);
}

bool AudioLTCReader::start()
{
    // Ends any earlier capture first, so a restart cannot leave this object registered twice and
    // the fields below are no longer in use by the device's thread.
    stop();
    // Zero means no block has been seen yet. Without it, the pause between two captures would be
    // reported as lost samples.
    m_lastTimestampSampleTime = 0;
    AudioLTCDeviceController& devices = AudioLTCDeviceController::sharedDeviceController();
    const QVariantMap device = devices.deviceWithName(m_deviceName);
    m_channelIndex = devices.channelIndexWithName(m_channelName, m_deviceName);
    if (m_channelIndex < 0)
        m_channelIndex = 0;
    const std::shared_ptr<AudioDeviceBackend> hw = devices.backend();
    if (!hw)
        return false;
    uint32_t deviceID = 0;
    // With an unknown device the channel lookup above has failed too, so the default input is read
    // on channel 0.
    if (device.isEmpty()) {
        if (const int st = hw->readDefaultDevice(AudioDeviceBackend::kDefaultInputDevice, deviceID)) {
            logShown(QStringLiteral("Error: AudioHardwareGetProperty failed (err = %1)").arg(st));
            return false;
        }
    } else {
        deviceID = device.value(QStringLiteral("id")).toUInt();
    }
    // A differing rate is only logged and the start goes on; nothing here changes the device's
    // rate. A rate of zero or less is not compared.
    if (const double rate = hw->deviceSampleRate(deviceID); rate > 0 && rate != kSampleRate)
        QLNLogController::sharedLogController().logMessage(
            QStringLiteral(
                "AudioLTCReader Error: AudioObjectSetPropertyData "
                "(kAudioDevicePropertyNominalSampleRate - kAudioDevicePropertyScopeGlobal) Error: %1")
                .arg(kUnsupportedOperation),
            1, false);
    const std::shared_ptr<QLNAudioDevice> record = devices.audioDeviceForID(deviceID);
    if (!record) {
        logShown(
            QStringLiteral("Error: AudioDeviceGetProperty(3) failed (err = %1)").arg(kUnsupportedOperation));
        return false;
    }
    const uint64_t channels = record->numberOfInputChannels();
    // Limits the channel to what the record offers: index 3 on a two-channel device reads index 1.
    // The subtraction cannot wrap, because audioDeviceForID() gives no record for zero channels.
    // m_channelIndex keeps the unclamped number.
    m_captureChannel.store(uint32_t(std::min<uint64_t>(uint64_t(m_channelIndex), channels - 1)),
                           std::memory_order_relaxed);
    // Must come before addListener(): from then on blocks may arrive, and the decoder state
    // belongs to the device's thread.
    initDecoder();
    std::shared_ptr<QLNAudioCapture> capture = QLNAudioCapture::audioCaptureForAudioDevice(record);
    capture->addListener(this);
    // Whether the capture runs is known only after the listener is added. On failure the listener
    // is removed right here, since m_capture is still empty and stop() would have nothing to
    // remove it from.
    if (!capture->isRunning()) {
        capture->removeListener(this);
        logShown(QStringLiteral("AudioOutputUnitStart failed (err = %1)").arg(kUnsupportedOperation));
        return false;
    }
    m_capture = std::move(capture);
    return true;
}

void AudioLTCReader::stop()
{
    // The move empties m_capture, so a second stop(), such as the one from the destructor, only
    // flushes messages.
    if (std::shared_ptr<QLNAudioCapture> capture = std::move(m_capture))
        capture->removeListener(this); // no block of ours is being decoded once it returns
    logDeferredMessages();
}

void AudioLTCReader::processAudioBufferList(QLNAudioBufferList* block)
{
    // m_inputBuffer holds 128 samples and cannot grow on this thread, so the count is capped to
    // its size.
    const uint32_t n = std::min(block->samplesPerChannels(), kBufferFrames);
    // Clamped again for each block, since a block may carry fewer channels than the device
    // reported at start.
    const uint32_t channel =
        std::min(m_captureChannel.load(std::memory_order_relaxed), block->numberOfChannels() - 1);
    const float* in = block->channel(channel);
    for (uint32_t i = 0; i < n; ++i) {
        // Full scale is 32768, so 0.5 becomes 16384, while 1.0 becomes 32768 and is clamped to
        // 32767; without the clamp it would not fit the 16-bit type.
        const float scaled = std::nearbyint(in[i] * 32768.0f);
        m_inputBuffer[i] = int16_t(std::clamp(scaled, -32768.0f, 32767.0f));
    }
    decodeBuffer(m_inputBuffer.data(), n, block->timestamp());
}

// Call only while no capture is delivering blocks, since none of these fields is locked. The last
// sample time is not reset here; start() does that itself.
void AudioLTCReader::initDecoder()
{
    m_accumulatedBytes.fill(0);
    m_accumulatedBitsCounter = 0;
    m_lastStateChangeSampleIndex = 0;
    m_currentState = false;
    m_matchingSyncBitsCounter = 0;
    m_readingBits = false;
    m_sampleIndex = 0;
    m_edgeAlreadyDetected = false;
    m_lastWordTimeStamp = 0;
}

void AudioLTCReader::decodeBuffer(const int16_t* samples, uint32_t frameCount,
                                  const AudioTimeStamp& timestamp)
{
    const double sampleTime = timestamp.mSampleTime;
    // Consecutive blocks should be 128 samples apart. Stamps of 1000 and then 1384 mean that 1384
    // - 128 - 1000 = 256 samples were lost.
    if (m_lastTimestampSampleTime != 0 && sampleTime - m_lastTimestampSampleTime != double(kBufferFrames)) {
        const size_t w = m_dropsWritten.load(std::memory_order_relaxed);
        // The counters run on without being reduced, so their difference is the number of waiting
        // entries, at most 32. The acquire pairs with the reader's release, so a slot is reused
        // only after it has been read.
        if (w - m_dropsRead.load(std::memory_order_acquire) < kPendingDrops) {
            m_pendingDrops[w % kPendingDrops] =
                int64_t(sampleTime - double(kBufferFrames) - m_lastTimestampSampleTime);
            // Published after the slot is filled; the release order makes the count visible to the
            // reader no later than the new index.
            m_dropsWritten.store(w + 1, std::memory_order_release);
        } else {
            m_dropsNotKept.fetch_add(1, std::memory_order_relaxed);
        }
    }
    m_lastTimestampSampleTime = sampleTime;
    m_lastBufferHostTime = timestamp.mHostTime;

    for (uint32_t i = 0; i < frameCount; ++i) {
        ++m_sampleIndex;
        const int16_t v = samples[i];
        // In the high state only a sample at or below -1025 counts as a change, in the low state
        // only one at or above 1025. Noise between the two leaves the state as it is.
        if (m_currentState ? v > -kHighThreshold : v < kHighThreshold)
            continue;
        const int64_t interval = m_sampleIndex - m_lastStateChangeSampleIndex;
        m_lastStateChangeSampleIndex = m_sampleIndex;
        m_currentState = !m_currentState;
        // A word has 80 bits, so at 25 fps a bit lasts 48000 / 2000 = 24 samples and half a bit
        // 12; at 30 fps they last 20 and 10. The limit of 14 lies between whole and half cells at
        // both rates.
        if (interval > kHalfBitLimit) {
            oneBit(false);
        } else if (!m_edgeAlreadyDetected) {
            // The first half of a "1". The bit is passed on only when a second short interval
            // completes it.
            m_edgeAlreadyDetected = true;
        } else {
            oneBit(true);
            m_edgeAlreadyDetected = false;
        }
    }
}

void AudioLTCReader::oneBit(bool one)
{
    if (m_readingBits) {
        // Bits arrive lowest first: bit 10 goes to byte 1 with mask 0x04, which is where the
        // drop-frame flag is read later.
        if (m_accumulatedBitsCounter < 64) {
            if (one)
                m_accumulatedBytes[size_t(m_accumulatedBitsCounter / 8)] |=
                    uint8_t(1u << (m_accumulatedBitsCounter % 8));
            ++m_accumulatedBitsCounter;
        } else {
            // Reached with the 65th bit. That bit is not data but the start of the sync word, so
            // it is not stored and still goes through the matcher below.
            createTimecodeFromAccumulatedBytes();
        }
    }
    // The sync word in its forward order: twelve "1" bits, one "0", one "1". A longer run of
    // ones is still the run; a second "0" is no sync, so words read backwards (which show the
    // twelve ones followed by two zeros) never start a word.
    if (!one) {
        m_matchingSyncBitsCounter = m_matchingSyncBitsCounter == 12 ? 13 : 0;
    } else if (m_matchingSyncBitsCounter < 12) {
        ++m_matchingSyncBitsCounter;
    } else if (m_matchingSyncBitsCounter == 13) {
        m_matchingSyncBitsCounter = 0;
        // The next bit is the first data bit of a word. A sync found while a word is still being
        // collected discards that word and starts afresh.
        m_readingBits = true;
        m_accumulatedBitsCounter = 0;
        m_accumulatedBytes.fill(0);
        // The timestamp belongs to the start of the word, less a fixed 0.00108 s, whereas the host
        // time is taken from the block in which the word ends.
        m_lastWordTimeStamp = currentAbsoluteTime() - 0.00108;
    }
}

void AudioLTCReader::createTimecodeFromAccumulatedBytes()
{
    m_readingBits = false;
    const auto& b = m_accumulatedBytes;
    const double fps = framesPerSecond();
    const bool wordDropFrame = (b[1] & 0x04) != 0;
    const bool whole = nearly(fps, std::round(fps));
    // At 30, 60 and fractional rates the flag in the word decides; at other whole rates, such as
    // 24 or 25, drop frame is forced off whatever the word says.
    if (nearly(fps, 60) || nearly(fps, 30) || !whole) {
        if (dropFrame() != wordDropFrame)
            setDropFrame(wordDropFrame);
    } else if (dropFrame()) {
        setDropFrame(false);
    }
    const bool drop = dropFrame();
    SMPTETime t;
    t.mType = QLNTimeValue::typeWithFramesPerSecond(fps, drop);
    // Each field is a units digit in one byte and a tens digit in the next; the masks strip the
    // other bits sharing those bytes. b[0] = 0x04 and b[1] = 0x02 give 2 * 10 + 4 = frame 24.
    t.mFrames = int16_t((b[1] & 0x03) * 10 + (b[0] & 0x0F));
    t.mSeconds = int16_t((b[3] & 0x07) * 10 + (b[2] & 0x0F));
    t.mMinutes = int16_t((b[5] & 0x07) * 10 + (b[4] & 0x0F));
    t.mHours = int16_t((b[7] & 0x03) * 10 + (b[6] & 0x0F));
    // Above 30 fps a word covers two frames and counts at half the rate, so frame 12 in the word
    // is frame 24 here.
    if (fps > 30)
        t.mFrames = int16_t((t.mFrames * 2) & 0xFF);
    m_accumulatedBytes.fill(0);
    m_accumulatedBitsCounter = 0;

    std::optional<QLNTimeValue> value = QLNTimeValue::fromSMPTETime(t, m_lastWordTimeStamp);
    if (!value)
        return; // fields no timecode has (noise that looked like a word)
    value->setHostTime(m_lastBufferHostTime + uint64_t(CATimeOffset() * 1e9));
    if (fps > 30) {
        const std::optional<QLNTimeValue> current = currentTimeCodeValue();
        // Fills in the skipped frame only when the words follow on directly: 100 and then 102
        // yields 101, halfway in timestamp and host time. After a jump, or on the first word,
        // nothing is invented.
        if (current && int64_t(current->frameNumber()) == int64_t(value->frameNumber()) - 2) {
            QLNTimeValue between(current->frameNumber() + 1, fps, drop,
                                 current->timestamp() + (value->timestamp() - current->timestamp()) * 0.5,
                                 current->hostTime() + (value->hostTime() - current->hostTime()) / 2);
            between.setPTS(current->PTS() + frameDuration(fps));
            // Added before the word's own value, so the history receives the frames in order.
            addSMPTEValue(between);
        }
    }
    addSMPTEValue(value);
}

void AudioLTCReader::logDeferredMessages()
{
    static std::mutex drainLock; // one writer at a time keeps the lines in order
    // A caller that finds another thread writing returns at once, so a timecode lookup does not
    // wait for log output.
    std::unique_lock g(drainLock, std::try_to_lock);
    if (!g.owns_lock())
        return;
    for (;;) {
        const size_t r = m_dropsRead.load(std::memory_order_relaxed);
        if (r == m_dropsWritten.load(std::memory_order_acquire))
            break;
        const int64_t dropped = m_pendingDrops[r % kPendingDrops];
        // The slot is copied out before the index moves on, because the device's thread may
        // overwrite it from then on.
        m_dropsRead.store(r + 1, std::memory_order_release);
        systemLog(QStringLiteral("Error: Timecode: AudioLTCReader: Dropped %1 audio samples").arg(dropped));
    }
    // The exchange reads and clears the overflow count in one step, so a loss counted at the same
    // moment is neither missed nor reported twice.
    if (const uint32_t more = m_dropsNotKept.exchange(0))
        systemLog(
            QStringLiteral("Error: Timecode: AudioLTCReader: Dropped audio samples %1 more times").arg(more));
}

std::optional<QLNTimeValue>
AudioLTCReader::timecodeAtMachAbsoluteTime(uint64_t hostTime, double cfAbsoluteTime, double fps, bool df)
{
    logDeferredMessages();
    return QLNTimecodeSource::timecodeAtMachAbsoluteTime(hostTime, cfAbsoluteTime, fps, df);
}
