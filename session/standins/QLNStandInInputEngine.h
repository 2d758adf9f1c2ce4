#pragma once
// The input engine a session uses until the engines subsystem provides its own: it records its
// device through a recorder engine, names its files after the device, and continues the same
// file when its device comes back. It keeps no frame index, no caches and no viewer.
//
// Dictionary form (the session's "Engines"): InputUniqueID, DisplayName, CustomDisplayName,
// InputDisplayName, InputDeviceType, Enabled, RecordingFilePath, RecordedFrames.
//
// Threads: bound, enabled and named on the main thread; the recorder reports from the capture
// thread, its writers' threads and the main thread. m_lock guards the names and the file to
// resume; it is never held while the recorder or the device is called.
#include <QString>
#include <QVariantMap>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/devices/QLNVideoInput.h"
#include "session/model/QLNVantrelInputEngine.h"
#include "session/model/QLNVantrelSession.h"

class QLNRecorderEngine;

// Keys of the dictionary form.
inline const QString DisplayName = QStringLiteral("DisplayName");
inline const QString CustomDisplayName = QStringLiteral("CustomDisplayName");
inline const QString InputDisplayName = QStringLiteral("InputDisplayName");
inline const QString InputDeviceType = QStringLiteral("InputDeviceType");
inline const QString RecordingFilePath = QStringLiteral("RecordingFilePath");
inline const QString RecordedFrames = QStringLiteral("RecordedFrames");

class QLNStandInInputEngine : public QLNVantrelInputEngine
{
    Q_OBJECT

public:
    // 25 hours, the longest recording of an engine that does not loop.
    static constexpr int64_t kMaximalRecordingSeconds = 90000;

    // For a device that appeared (initWithInput:session:engineController:).
    QLNStandInInputEngine(const QLNVideoInputRef& input, QLNVantrelSession* session);
    // From the session's saved dictionary; unbound until its device appears.
    QLNStandInInputEngine(const QVariantMap& dictionary, QLNVantrelSession* session);
    ~QLNStandInInputEngine() override;

    QString inputUniqueID() const override;
    QString displayName() const override;
    QString customInputDisplayName() const override;
    void setCustomInputDisplayName(const QString& name) override;
    QVariantMap dictionaryRepresentation() const override;
    // The engines' pasteboard form: "com.quillonmedia.vantrel.inputType" with InputUniqueID,
    // DisplayName and Enabled.
    QStringList writableTypesForPasteboard() const override;
    QVariantMap pasteboardPropertyListForType(const QString& type) const override;
    void closeWithReason(const QString& reason) override;

    void setMode(uint64_t mode) override { m_mode = mode; }
    void setLoopDurationInFrames(int64_t frames) override { m_loopDurationInFrames = frames; }
    int64_t loopDurationInFrames() const { return m_loopDurationInFrames; }
    bool readyToBeEnabled() const override;

    int32_t status() const override;
    bool startRecording(const QVariantList& settings) override;
    void stopRecording() override;
    void startInputWithCompletionHandler(QLNVideoInput::CompletionHandler handler) override;
    void stopInputWithReason(const QString& reason) override;
    int32_t synchronizedCaptureGroup() const override;
    bool prepareForSynchronizedCapture(Error* error) override;

    QLNVideoInput* selectedInput() const override;
    QLNVideoInputRef selectedInputRef() const override;
    void setSelectedInput(const QLNVideoInputRef& input) override;
    bool applyDisplayMode(const QLNDisplayModeRef& mode, bool warnAboutUnsupportedFormat) override;

    MediaTime maximalRecordingDuration() const override;
    MediaTime totalTimeRecorded() const override;

    void clearWarnings() override;
    void addWarning(const QString& warning) override;
    bool hasWarnings() const override;
    QStringList warnings() const;

    // Test and tool hooks: the recorder, the last stop reason of the device, the file recorded.
    QLNRecorderEngine& recorder() const;
    QString lastStopReason() const;
    QString recordingFilePath() const;
    // The settings of the last start, as handed to the recorder.
    QVariantMap lastRecordingDictionary() const;

private:
    class Recorder;
    void remember(const QLNVideoInputRef& input);
    // The device became usable: enabled again when that happens before the auto-enable deadline.
    void readinessChanged();
    // The recording under way: its file and, when known, its frame count.
    struct RecordedFile {
        QString path;
        std::optional<uint64_t> frames;
    };
    std::optional<RecordedFile> currentRecordedFile() const;
    // Keeps the recording's file and frame count, so that the next start can append.
    void noteRecordedFile();

    std::unique_ptr<Recorder> m_recorder;
    QMetaObject::Connection m_readiness; // to the bound device, main thread
    uint64_t m_mode = 0;
    int64_t m_loopDurationInFrames = 0;

    mutable std::mutex m_lock; // guards the members below
    QString m_inputUniqueID;
    QString m_inputDisplayName;
    QString m_customInputDisplayName;
    int64_t m_deviceType = 17;
    QStringList m_warnings;
    QString m_lastStopReason;
    QString m_destinationUniqueID;
    QString m_recordingFilePath;
    uint64_t m_recordedFrames = 0;
    QVariantMap m_lastRecordingDictionary;
};
