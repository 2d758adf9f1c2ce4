#pragma once
// A playout device. The subclass runs the device's output thread and calls pullNextFrame() once
// per frame; the delegate lock contract is the input's (see QLNVideoInput.h).
#include <QObject>
#include <QVariantMap>
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/devices/QLNDeviceType.h"
#include "platform/devices/QLNDisplayMode.h"
#include "platform/devices/QLNVideoDevice.h"
#include "platform/devices/QLNVideoOutputDelegate.h"
#include "platform/foundation/Error.h"
#include "platform/media/AudioStreamBasicDescription.h"
#include "platform/media/PixelFormat.h"

class QLNMultiDevicesOutput;

// Device statuses the interface shows.
enum QLNVideoOutputStatus : int {
    QLNVideoOutputStatusStopped = 5,
    QLNVideoOutputStatusReady = 6,
    QLNVideoOutputStatusPlaying = 7
};

class QLNVideoOutput : public QLNVideoDevice
{
    Q_OBJECT

public:
    QLNVideoOutput(QString name, QString uniqueID, int64_t deviceType, QObject* parent = nullptr);
    ~QLNVideoOutput() override;

    // Frames a card buffers ahead for a mode: 3 up to 30 fps, 4 up to 60, 6 above.
    static int recommendedVideoCardBufferSizeForDisplayMode(const QLNDisplayModeRef& mode);

    bool outputConnectionAvailable() const { return canBeEnabled(); }
    int videoCardBufferSize() const;
    void setVideoCardBufferSize(int frames);
    bool premultipliedAlpha() const;
    void setPremultipliedAlpha(bool premultiplied);
    int keyingMode() const;
    void setKeyingMode(int mode);
    // Which source feeds the audio in key mode (0 fill, 1 key).
    bool supportsKeyModeAudioSource() const { return false; }
    int keyModeAudioSource() const;
    void setKeyModeAudioSource(int source);
    // Whether the engine may switch that source per item while keying, and the source it falls
    // back to for an item that names none.
    virtual bool supportsAudioRoutingDuringKey() const { return false; }
    virtual int defaultKeyModeAudioSource() const { return 0; }
    // Standard-definition pictures are shown 16:9 (anamorphic) rather than 4:3.
    bool force169() const;
    void setForce169(bool force169);

    // Interleaved 48 kHz PCM of numberOfChannels × bitsPerChannel.
    AudioStreamBasicDescription audioStreamBasicDescription() const;
    int numberOfChannels() const;
    int bitsPerChannel() const;
    virtual bool setNumberOfChannels(int channels);
    virtual bool setBitsPerChannel(int bits);

    QLNVideoOutputDelegate* delegate() const { return m_delegate.load(std::memory_order_acquire); }
    void setDelegate(QLNVideoOutputDelegate* delegate);
    QVariantMap settingsDictionary() const;
    virtual void setSettingsDictionary(const QVariantMap& settings);
    virtual QString settingsDescription() const;
    virtual QString settingsShortDescription() const { return settingsDescription(); }
    // Delivered frames over wanted frames in the last seconds (1 when nothing was missed).
    double transferPerformanceRatio() const { return m_transferRatio.load(); }

    // NO with an error when the device cannot start.
    virtual bool startPlayback(Error* error = nullptr) = 0;
    virtual void stopPlaybackWithReason(const QString& reason) = 0;
    // The push side, for outputs fed by an owner rather than pulling from their delegate (the
    // auxiliary outputs of an engine). The pointers are valid for the call only; audioBuffer holds
    // audioBufferLength sample frames in audioFormat, or is null. Devices that pull ignore it.
    virtual void sendFrame(const PixelBufferRef& pixelBuffer, const void* audioBuffer,
                           uint64_t audioBufferLength, const SampleBufferRef& closedCaptionBuffer,
                           const SampleBufferRef& timecodeSampleBuffer,
                           const std::vector<QLNVANCPacketRef>& additionalVANCPackets,
                           const AudioStreamBasicDescription& audioFormat);
    virtual bool supportsSynchronizedPlaybackGroup() const { return false; }
    int synchronizedPlaybackGroup() const;
    void setSynchronizedPlaybackGroup(int group);
    virtual bool prepareForSynchronizedPlayback(Error* error = nullptr);
    virtual bool startSynchronizedPlayback(Error* error = nullptr);
    // Debugging hook (the interface's test action): a stopped device (status 5 or below) reports
    // itself ready (6).
    virtual void simulateReadyToStart()
    {
        if (status() <= 5)
            setStatus(6);
    }

    // The group this output is a member of, or null; multiDevicesOutputChanged follows every
    // change, on the changing thread.
    QLNMultiDevicesOutput* multiDevicesOutput() const
    {
        return m_multiDevicesOutput.load(std::memory_order_acquire);
    }
    void setMultiDevicesOutput(QLNMultiDevicesOutput* group);

signals:
    // Emitted on the thread that changed the group.
    void synchronizedPlaybackGroupChanged();
    void multiDevicesOutputChanged(QLNMultiDevicesOutput* previous, QLNMultiDevicesOutput* current);

protected:
    struct PulledFrame {
        PixelBufferRef pixelBuffer;
        const void* audioSamples = nullptr;
        SampleBufferRef closedCaptionBuffer;
        SampleBufferRef timecodeSampleBuffer;
        std::vector<QLNVANCPacketRef> vancPackets;
    };
    // The per-frame pull from the device thread; false without a delegate or when it handed back
    // no picture (logged once per run of misses).
    bool pullNextFrame(PulledFrame* frame, uint64_t numberOfSamples, bool preroll, uint64_t outputPTS,
                       uint64_t streamTimeInFrames);
    void setTransferPerformanceRatio(double ratio) { m_transferRatio.store(ratio); }
    void logMessage(const QString& text, int level, bool show);
    // For outputs that take layouts the setters refuse (a direct link fed by an owner without a
    // configured output has 0 channels).
    void storeNumberOfChannels(int channels) { assign(m_channels, channels); }
    void storeBitsPerChannel(int bits) { assign(m_bits, bits); }

private:
    int m_cardBufferSize = 4;
    bool m_premultiplied = false;
    int m_keyingMode = 0;
    int m_keyModeAudioSource = 0;
    bool m_force169 = false;
    int m_channels = 16;
    int m_bits = 32;
    QVariantMap m_settings;
    int m_syncGroup = 0;
    bool m_missing = false;
    std::atomic<double> m_transferRatio{1.0};
    std::atomic<QLNMultiDevicesOutput*> m_multiDevicesOutput{nullptr};

    std::recursive_mutex m_delegateLock;
    std::atomic<QLNVideoOutputDelegate*> m_delegate{nullptr};
};

using QLNVideoOutputRef = std::shared_ptr<QLNVideoOutput>;
