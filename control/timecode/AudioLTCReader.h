#pragma once
// SMPTE linear timecode read from one channel of an audio input: the channel is captured at
// 48 kHz in 128-frame blocks, made 16-bit, and decoded by a biphase-mark decoder of our own;
// every word adds one value (two above 30 fps when a frame lies between) with the host time of
// the block in which the word ended. Capture inputs find a frame's timecode by host time.
//
// Thread contract: the decoder runs on the device's real-time thread and allocates nothing
// there; its messages (lost samples) wait in atomics until a capture thread's lookup or stop()
// writes them. start() and stop() run on the session's thread.
#include "control/timecode/QLNTimecodeSource.h"
#include "platform/audio/AudioDeviceBackend.h"
#include "recorder/audio/QLNAudioCaptureListener.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>

class QLNAudioCapture;

class AudioLTCReader : public QLNTimecodeSource, public QLNAudioCaptureListener
{
    Q_OBJECT

public:
    static constexpr uint32_t kBufferFrames = 128;
    static constexpr double kSampleRate = 48000;
    // A level change needs the opposite threshold crossed (hysteresis).
    static constexpr int kHighThreshold = 1025;
    // Intervals longer than this many samples are whole bit cells ("0"), shorter ones halves.
    static constexpr int64_t kHalfBitLimit = 14;

    // Where the lost-samples lines go (the system console, standard error, by default).
    using SystemLogSink = std::function<void(const QString& line)>;
    static SystemLogSink setSystemLogSink(SystemLogSink sink);

    AudioLTCReader();
    explicit AudioLTCReader(const QVariantMap& settings);
    ~AudioLTCReader() override;

    void applySettingsFromDictionary(const QVariantMap& settings) override;
    QVariantMap settingsDictionary() const override;
    QString userDescription() const override;
    // Stored as given: the words decide drop frame.
    void setFramesPerSecond(double framesPerSecond) override;
    bool recordsMachAbsoluteTime() const override { return true; }
    QString deviceName() const { return m_deviceName; }
    QString channelName() const { return m_channelName; }
    int64_t channelIndex() const { return m_channelIndex; }

    // Opens the named device (the default input when unknown) on the named channel (0 when
    // unknown); false, logged and shown, when it cannot.
    bool start() override;
    // Ends the capture; the history stays.
    void stop() override;

    void initDecoder();
    // samples: 16-bit, count of them, the device's stamp of the block (sample time, host time).
    void decodeBuffer(const int16_t* samples, uint32_t frameCount, const AudioTimeStamp& timestamp);
    // Writes the lost-samples lines waiting from the device's thread.
    void logDeferredMessages();

    std::optional<QLNTimeValue> timecodeAtMachAbsoluteTime(uint64_t hostTime, double cfAbsoluteTime,
                                                           double fps, bool df) override;

    void processAudioBufferList(QLNAudioBufferList* audioBufferList) override;

private:
    void createTimecodeFromAccumulatedBytes();
    void oneBit(bool one);

    QString m_deviceName;
    QString m_channelName;
    int64_t m_channelIndex = -1;
    std::shared_ptr<QLNAudioCapture> m_capture;

    // Decoder state, device thread only (and initDecoder before the capture starts). The
    // sample counters are 64-bit: 32 bits would wrap after 12.4 hours at 48 kHz.
    std::array<int16_t, kBufferFrames> m_inputBuffer{};
    double m_lastWordTimeStamp = 0;
    int64_t m_sampleIndex = 0;
    int32_t m_accumulatedBitsCounter = 0;
    std::array<uint8_t, 10> m_accumulatedBytes{};
    int32_t m_matchingSyncBitsCounter = 0;
    bool m_readingBits = false;
    bool m_currentState = false;
    int64_t m_lastStateChangeSampleIndex = 0;
    bool m_edgeAlreadyDetected = false;
    double m_lastTimestampSampleTime = 0;
    uint64_t m_lastBufferHostTime = 0;
    std::atomic<uint32_t> m_captureChannel{0};

    // Lost-sample counts from the device's thread, written later in order.
    static constexpr size_t kPendingDrops = 32;
    std::array<int64_t, kPendingDrops> m_pendingDrops{};
    std::atomic<size_t> m_dropsWritten{0};
    std::atomic<size_t> m_dropsRead{0};
    std::atomic<uint32_t> m_dropsNotKept{0};
};
