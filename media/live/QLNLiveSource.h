#pragma once
// A named, persistent choice of one capture input and the settings to capture with. The source
// owns the capture: it starts and stops the device, receives every frame as the device's delegate
// and hands it to each live input session that plays it, turns SCTE trigger packets of the frame's
// ancillary data into notifications, and keeps the display state a list of sources shows.
//
// Threads and locks: setInput, setIsEnabled and the capture operations run under m_lock (recursive:
// they call each other). The device is stopped under it, which waits for the capture thread, so
// nothing the capture thread does may take m_lock: frame delivery takes m_sessionsLock only, and
// input() reads the pointer under m_inputLock, a leaf. The display state (warning, display mode,
// running state, description) and the connection alert change on the main queue; the device's
// change signals are followed there. Lock order: m_lock, then m_sessionsLock; m_inputLock and
// m_stateLock are leaves. Made with std::make_shared: the main-queue blocks hold it weakly.
#include <QImage>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/devices/QLNDisplayMode.h"
#include "platform/devices/QLNVideoInput.h"
#include "platform/devices/QLNVideoInputDelegate.h"

class QLNLiveInputSession;
class QLNLiveSourceDelegate;

// Posted on the default centre from the capture thread; the object is the QLNVANCPacket.
inline const QString LiveSourceDidReceiveSCTEPacket = QStringLiteral("LiveSourceDidReceiveSCTEPacket");

// User defaults the live input sessions read.
inline const QString liveInputBufferSize = QStringLiteral("liveInputBufferSize");
inline const QString actionWaitTimeout = QStringLiteral("actionWaitTimeout");

class QLNLiveSource : public QObject,
                      public QLNVideoInputDelegate,
                      public std::enable_shared_from_this<QLNLiveSource>
{
    Q_OBJECT

public:
    // Registers liveInputBufferSize = 5 and actionWaitTimeout = 1.0 (once; the constructor calls it).
    static void initialize();

    QLNLiveSource();
    // None when the dictionary is not one (the entry is skipped); keys of the wrong type are ignored.
    static std::shared_ptr<QLNLiveSource> sourceWithDictionary(const QVariantMap& dictionary);
    static std::shared_ptr<QLNLiveSource> sourceWithJSONDictionary(const QVariantMap& json);
    ~QLNLiveSource() override;

    QVariantMap dictionaryRepresentation() const;
    void updateWithJSONDictionary(const QVariantMap& json);
    QVariantMap JSONDictionary() const;
    static QSet<QString> keysForValuesToObserveForRemote();
    // Texts of the validation reasons 12 to 15; empty for any other code.
    static QString stringFromValidationErrorReason(int32_t reason);

    // The device and its settings (Algorithms of the registry: connecting an input).
    void setInput(const QLNVideoInputRef& input, const QVariantMap& inputSettings);
    QLNVideoInputRef input() const;
    bool isEnabled() const { return m_isEnabled.load(); }
    void setIsEnabled(bool enabled);

    bool startCapture();
    void stopCaptureWithReason(const QString& reason);
    void restartCapture();

    // The sessions that receive the frames; after removeLiveSession returns the session is not
    // called again.
    void addLiveSession(const std::shared_ptr<QLNLiveInputSession>& session);
    void removeLiveSession(const QLNLiveInputSession* session);
    int liveSessionCount() const;

    void updateInputDescription();
    void checkIfConnectionDescriptionChanged();
    void processVANCsFromCCSampleBuffer(const SampleBufferRef& sampleBuffer);
    void logMessage(const QString& text, int level, bool show);

    // --- QLNVideoInputDelegate (capture thread) ---
    void videoInputDidProduceVideoBuffer(QLNVideoInput* input, const SampleBufferRef& videoBuffer,
                                         const SampleBufferRef& audioBuffer,
                                         const SampleBufferRef& closedCaptionBuffer,
                                         const QLNTimeValue* timecode, double systemTime,
                                         double frameAbsoluteTime, uint64_t frameIndex) override;
    void videoInputLogMessage(QLNVideoInput* input, const QString& text, int level, bool show) override;
    void videoInputDisplayModeDidChange(QLNVideoInput* input, const QLNDisplayModeRef& mode) override;
    void videoInputAudioFormatWillChange(QLNVideoInput* input, const FormatDescriptionRef& format) override;
    void videoInputAudioFormatDidChange(QLNVideoInput* input, const FormatDescriptionRef& format) override;

    // --- fields ---
    QLNLiveSourceDelegate* delegate() const { return m_delegate.load(); }
    void setDelegate(QLNLiveSourceDelegate* delegate) { m_delegate.store(delegate); }
    QString displayName() const;
    void setDisplayName(const QString& name);
    QString readOnlyDisplayName() const { return displayName(); }
    void setReadOnlyDisplayName(const QString&) {}
    QString inputUniqueID() const;
    void setInputUniqueID(const QString& uniqueID);
    QString inputDisplayName() const;
    void setInputDisplayName(const QString& name);
    int64_t deviceType() const { return m_deviceType.load(); }
    void setDeviceType(int64_t type);
    QImage inputDeviceLogoImage() const;
    QVariantMap inputSettings() const;
    void setInputSettings(const QVariantMap& settings);
    QString lastWarningMessage() const;
    void setLastWarningMessage(const QString& message); // null: none
    bool hasWarning() const { return !lastWarningMessage().isNull(); }
    QString warningToolTip() const { return lastWarningMessage(); }
    QLNDisplayModeRef inputDisplayMode() const;
    bool shouldProcessVANCTriggers() const { return m_shouldProcessVANCTriggers.load(); }
    void setShouldProcessVANCTriggers(bool process) { m_shouldProcessVANCTriggers.store(process); }
    QString inputDescription() const;
    void setInputDescription(const QString& description);
    QString lastKnownConnectionDescription() const;
    void setLastKnownConnectionDescription(const QString& description);
    // Host clock (CLOCK_MONOTONIC seconds) of the last frame; 0 before the first.
    double lastReceivedFrameTime() const { return m_lastReceivedFrameTime.load(); }
    bool inputIsRunning() const { return m_inputIsRunning.load(); }
    QString errorString() const;
    void setErrorString(const QString& text);

signals:
    void displayNameChanged();
    void readOnlyDisplayNameChanged();
    void inputUniqueIDChanged();
    void inputDisplayNameChanged();
    void deviceTypeChanged();
    void inputDeviceLogoImageChanged();
    void inputChanged();
    void inputSettingsChanged();
    void isEnabledChanged();
    void lastWarningMessageChanged();
    void hasWarningChanged();
    void warningToolTipChanged();
    void inputDisplayModeChanged();
    void inputDescriptionChanged();
    void lastKnownConnectionDescriptionChanged();
    void inputIsRunningChanged();

protected:
    // The technical log (tests catch the lines).
    virtual void writeTechnicalLog(const QString& text, int level, bool show);

private:
    void applyDictionary(const QVariantMap& dictionary);
    // Follows the device's change signals on the main queue.
    void observeInput(const QLNVideoInputRef& input);
    void inputRunningDidChange();
    void inputDisplayModeDidChange();
    void inputConnectionDescriptionDidChange();
    void postToMain(std::function<void(QLNLiveSource&)> block);
    void setInputDisplayMode(const QLNDisplayModeRef& mode);
    void setInputIsRunning(bool running);

    std::atomic<QLNLiveSourceDelegate*> m_delegate{nullptr};
    mutable std::recursive_mutex m_lock;

    mutable std::mutex m_inputLock; // leaf: guards m_input
    QLNVideoInputRef m_input;
    std::vector<QMetaObject::Connection> m_inputObservations; // under m_lock

    mutable std::mutex m_stateLock; // leaf: guards the texts and values below
    QString m_displayName{QLatin1String("")};
    QString m_inputUniqueID{QLatin1String("")};
    QString m_inputDisplayName{QLatin1String("")};
    QVariantMap m_inputSettings; // empty: none
    QString m_lastWarningMessage;
    QLNDisplayModeRef m_inputDisplayMode;
    QString m_inputDescription;
    QString m_lastKnownConnectionDescription{QLatin1String("")};
    QString m_errorString;

    std::atomic<int64_t> m_deviceType{3};
    std::atomic<bool> m_isEnabled{false};
    std::atomic<bool> m_shouldProcessVANCTriggers{false};
    std::atomic<double> m_lastReceivedFrameTime{0};
    std::atomic<bool> m_inputIsRunning{false};

    mutable std::mutex m_sessionsLock; // held while frames are handed over
    std::vector<std::shared_ptr<QLNLiveInputSession>> m_inputSessions;
};

using QLNLiveSourceRef = std::shared_ptr<QLNLiveSource>;
