#pragma once
// A capture device (one input of a card, a test signal, a group). The observable properties have
// change signals, which may be emitted from any thread (connect with queued connections where it
// matters). A plug-in subclasses it and implements the start and stop operations; frames go to
// the delegate from the device's capture thread through deliverFrame().
//
// Delegate contract: after setDelegate() returns, no call to the previous delegate is running or
// will start (delivery holds the delegate lock, which setDelegate takes), so the old delegate may
// be destroyed at once. Do not call setDelegate() while waiting for a capture-thread callback to
// finish on another thread.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/devices/QLNDeviceType.h"
#include "platform/devices/QLNDisplayMode.h"
#include "platform/devices/QLNTimecodeSourceProtocol.h"
#include "platform/devices/QLNVideoDevice.h"
#include "platform/devices/QLNVideoInputDelegate.h"
#include "platform/foundation/Error.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/PixelFormat.h"

class QLNMultiDevicesInput;

// Settings keys every input reads.
inline const QString QLNVideoInputAutoDetectInputFormatKey = QStringLiteral("autoDetectInputFormat");
inline const QString QLNVideoInputDisplayModeNameKey = QStringLiteral("displayModeName");

class QLNVideoInput : public QLNVideoDevice
{
    Q_OBJECT

public:
    using CompletionHandler = std::function<void(bool success, const QString& errorText)>;

    QLNVideoInput(QString name, QString uniqueID, int64_t deviceType, QObject* parent = nullptr);
    ~QLNVideoInput() override;

    // Video (the selected mode and buffer format are the device's).
    // Pixel buffers the device keeps in flight (pool size).
    int bufferUsage() const;
    void setBufferUsage(int buffers);
    // Frames the user of the device adds to every timecode (the device delivers it unshifted).
    int32_t timecodeOffset() const;
    void setTimecodeOffset(int32_t frames);
    bool autoDetect() const;
    void setAutoDetect(bool autoDetect);
    bool requiresPTSWithoutGapWhenDroppingFrames() const;
    void setRequiresPTSWithoutGapWhenDroppingFrames(bool required);
    bool videoInputHasEmbeddedTimecode() const;

    // Timecode: where the device takes each frame's timecode from. The source is asked on the
    // capture thread; setting it never waits for that thread (the pointer is swapped under a
    // short lock of its own, and a call in flight keeps the old source alive).
    std::shared_ptr<QLNTimecodeSourceProtocol> timecodeSource() const;
    void setTimecodeSource(std::shared_ptr<QLNTimecodeSourceProtocol> source);
    int64_t timecodeSourceType() const { return read(m_timecodeSourceType); }
    void setTimecodeSourceType(int64_t type) { assign(m_timecodeSourceType, type); }
    bool incomingTCIsHalfSourceFrameRate() const { return read(m_halfRateTC); }
    void setIncomingTCIsHalfSourceFrameRate(bool half) { assign(m_halfRateTC, half); }
    // Seconds added to host media times (the session's correction after a restart).
    double CATimeOffset() const { return read(m_CATimeOffset); }
    void setCATimeOffset(double seconds) { assign(m_CATimeOffset, seconds); }
    // A four-character colour-space code forced on captured frames; 'auto' leaves the source's.
    int64_t overridenVideoFrameColorSpace() const { return read(m_overridenColorSpace); }
    void setOverridenVideoFrameColorSpace(int64_t code) { assign(m_overridenColorSpace, code); }

    // Audio.
    FormatDescriptionRef audioFormatDescription() const;
    int numberOfChannels() const;
    int bitsPerChannel() const;
    virtual bool setNumberOfChannels(int channels);
    virtual bool setBitsPerChannel(int bits);

    // Control.
    QLNVideoInputDelegate* delegate() const;
    void setDelegate(QLNVideoInputDelegate* delegate);
    QVariantMap settingsDictionary() const;
    virtual void setSettingsDictionary(const QVariantMap& settings);
    bool ignoreLogs() const;
    void setIgnoreLogs(bool ignore);
    virtual QString settingsShortDescription() const;
    // Sleeps this long in every frame (simulates a slow device); 0 off.
    void setDebugSleepDuration(double seconds);
    double debugSleepDuration() const;
    // A device's own debugging hook (the interface's test action); nothing by default.
    virtual void debugAction() {}

    // Starting and stopping. startCapture reports success or the error; the handler form calls
    // back exactly once, on the thread that finishes the start.
    virtual bool startCapture(Error* error = nullptr) = 0;
    virtual void startCaptureWithCompletionHandler(CompletionHandler handler);
    // Returns once the capture thread has stopped: no frame is delivered afterwards.
    virtual void stopCaptureWithReason(const QString& reason) = 0;
    virtual void stopCaptureWithReasonCompletionHandler(const QString& reason,
                                                        std::function<void()> completion);

    // Synchronized capture (several inputs starting on the same frame).
    virtual bool supportsSynchronizedCaptureGroup() const { return false; }
    int synchronizedCaptureGroup() const;
    void setSynchronizedCaptureGroup(int group);
    virtual bool prepareForSynchronizedCapture(Error* error = nullptr);
    virtual bool startSynchronizedCapture(Error* error = nullptr);

    // The group this input is a member of, or null. Set by the group from the thread that changes
    // it; multiDevicesInputChanged follows every change, on that thread.
    QLNMultiDevicesInput* multiDevicesInput() const
    {
        return m_multiDevicesInput.load(std::memory_order_acquire);
    }
    void setMultiDevicesInput(QLNMultiDevicesInput* group);

signals:
    void audioFormatDescriptionChanged();
    void multiDevicesInputChanged(QLNMultiDevicesInput* previous, QLNMultiDevicesInput* current);

protected:
    // For subclasses: state changes with their signals.
    void setAudioFormatDescription(const FormatDescriptionRef& format, int channels, int bits);
    void setHasEmbeddedTimecode(bool has);

    // Delegate calls under the delegate lock; a no-op without a delegate.
    void deliverFrame(const SampleBufferRef& video, const SampleBufferRef& audio,
                      const SampleBufferRef& captions, const QLNTimeValue* timecode, double systemTime,
                      double frameAbsoluteTime, uint64_t frameIndex);
    void notifyDisplayModeWillChange(const QLNDisplayModeRef& mode);
    void notifyDisplayModeDidChange(const QLNDisplayModeRef& mode);
    void notifyAudioFormatWillChange(const FormatDescriptionRef& format);
    void notifyAudioFormatDidChange(const FormatDescriptionRef& format);
    void notifyDidStart();
    void notifyFailedToStart();
    void notifyUserBitsDidChange(uint32_t bits);
    // Dropped when ignoreLogs is on.
    void logMessage(const QString& text, int level, bool show);

private:
    template <typename F> void withDelegate(F&& f);

    int m_bufferUsage = 8;
    int32_t m_timecodeOffset = 0;
    bool m_autoDetect = false;
    bool m_requiresPTSWithoutGap = false;
    bool m_hasEmbeddedTimecode = true;
    FormatDescriptionRef m_audioFormat;
    int m_channels = 16;
    int m_bits = 16;
    QVariantMap m_settings;
    bool m_ignoreLogs = false;
    double m_debugSleep = 0;
    int m_syncGroup = 0;
    std::atomic<QLNMultiDevicesInput*> m_multiDevicesInput{nullptr};
    int64_t m_timecodeSourceType = 0;
    bool m_halfRateTC = true;
    double m_CATimeOffset = 0;
    int64_t m_overridenColorSpace = 1635087471; // 'auto'
    mutable std::mutex m_timecodeSourceLock;    // guards m_timecodeSource only
    std::shared_ptr<QLNTimecodeSourceProtocol> m_timecodeSource;

    std::recursive_mutex m_delegateLock; // held while the delegate is called
    std::atomic<QLNVideoInputDelegate*> m_delegate{nullptr};
};

using QLNVideoInputRef = std::shared_ptr<QLNVideoInput>;
