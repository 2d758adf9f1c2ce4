#pragma once
// The capture of one audio device, shared by all its users (one per device for the life of the
// process). While it has listeners and its device is connected it runs a 128-frame input
// stream and hands every block to its listeners, counts the samples against the host clock and
// checks that no sample time was skipped.
//
// Real-time rules: the blocks are allocated before the stream starts and recycled through a
// free list; when all are in use a device buffer is lost (and shows up as dropped samples)
// rather than allocating. Messages of the device's thread are kept in atomics and written by
// logDeferredMessages() from another thread (the synchroniser calls it once per video frame).
//
// Lock order: m_unitMutex before m_listenersMutex; m_useableMutex and the statistics lock are
// leaves. start() and stop() never run with m_listenersMutex held, since stopping waits for the
// device's thread, which takes it.
#include "platform/audio/AudioDeviceBackend.h"
#include "platform/media/AudioStreamBasicDescription.h"
#include "recorder/audio/QLNAudioBufferList.h"
#include "recorder/audio/QLNAudioCaptureListener.h"
#include "recorder/audio/QLNAudioDevice.h"
#include "recorder/audio/RecEngineCircularAudioStatistics.h"

#include <QMetaObject>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class QLNAudioCapture : public AudioInputSink
{
public:
    static constexpr uint32_t kFramesPerBuffer = 128;
    // About 1.4 s at 48 kHz: one second pending in each synchroniser plus the blocks in flight.
    static constexpr size_t kBlockCount = 512;

    // The registered capture of that very device object, or a new registered one.
    static std::shared_ptr<QLNAudioCapture>
    audioCaptureForAudioDevice(const std::shared_ptr<QLNAudioDevice>& device);

    explicit QLNAudioCapture(std::shared_ptr<QLNAudioDevice> device);
    ~QLNAudioCapture() override;
    QLNAudioCapture(const QLNAudioCapture&) = delete;
    QLNAudioCapture& operator=(const QLNAudioCapture&) = delete;

    // The first listener starts the capture, the last one leaving stops it.
    void addListener(QLNAudioCaptureListener* listener);
    void removeListener(QLNAudioCaptureListener* listener);
    size_t listenerCount() const;

    bool start();
    void stop();
    bool isRunning() const;

    // Device thread only.
    QLNAudioBufferList* createOrReuseAudioBufferList();
    void processCurrentAudioBufferList();

    const std::shared_ptr<QLNAudioDevice>& audioDevice() const { return m_audioDevice; }
    AudioStreamBasicDescription requestedAsbd() const;
    double sampleRate() const { return m_sampleRate.load(std::memory_order_acquire); }
    RecEngineCircularAudioStatistics& samplesStatistics() { return m_samplesStatistics; }
    AudioInputStream* HALAudioUnit() const;

    void logDeferredMessages();
    // Device buffers lost because every block was still held.
    uint64_t lostBuffers() const { return m_lostBuffers.load(std::memory_order_relaxed); }

    void audioInput(const float* const* channels, uint32_t frames, const AudioTimeStamp& timeStamp) override;

private:
    void deviceConnectionChanged(bool oldValue, bool newValue);
    void failStart(const QString& reason);
    void releaseCurrentBlock();

    const std::shared_ptr<QLNAudioDevice> m_audioDevice;
    QMetaObject::Connection m_connection;

    mutable std::mutex m_unitMutex; // guards m_unit and the format
    std::unique_ptr<AudioInputStream> m_unit;
    AudioStreamBasicDescription m_requestedAsbd;
    std::atomic<double> m_sampleRate{48000};

    mutable std::mutex m_listenersMutex;
    std::vector<QLNAudioCaptureListener*> m_listeners;

    std::vector<std::unique_ptr<QLNAudioBufferList>> m_blocks; // made on the first start
    std::mutex m_useableMutex;
    std::vector<QLNAudioBufferList*> m_useableAudioBufferLists;

    // Device thread only (and stop(), once the thread is quiet).
    QLNAudioBufferList* m_currentAudioBufferList = nullptr;
    double m_lastReceivedAudioSampleTime = -1;
    uint32_t m_lastReceivedFrames = kFramesPerBuffer;

    RecEngineCircularAudioStatistics m_samplesStatistics{2000};

    // One dropped-sample report waiting for logDeferredMessages(); later ones are counted.
    std::atomic<bool> m_dropPending{false};
    int32_t m_dropGap = 0;
    double m_dropFrom = 0;
    double m_dropTo = 0;
    std::atomic<uint32_t> m_dropsNotReported{0};
    std::atomic<uint64_t> m_lostBuffers{0};
};
