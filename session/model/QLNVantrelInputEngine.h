#pragma once
// What the session calls on an input engine. The engines subsystem implements it; the defaults
// are those of an engine without a device or a recording.
//
// Threads: the session calls the enabling, binding and naming operations on the main thread;
// the render loop and the performance timer read isEnabled, usedByAnOutput, pod and
// oldestWrittenTimeStamp from their own threads, so implementations keep those cheap and
// thread-safe. enabledChanged and displayNameChanged are emitted on the thread that made the
// change.
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "platform/devices/QLNDisplayMode.h"
#include "platform/devices/QLNVideoInput.h"
#include "platform/foundation/Error.h"
#include "platform/media/MediaTime.h"
#include "session/model/QLNTimeStampedFrame.h"

class PodViewController;
class QLNEngineFileReader;
class QLNVantrelSession;

class QLNVantrelInputEngine : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ isEnabled NOTIFY enabledChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY displayNameChanged)

public:
    using QObject::QObject;

    virtual QString inputUniqueID() const = 0;
    QString inputOrOutputUniqueIDPrefixedByDirection() const
    {
        return QStringLiteral("IN-") + inputUniqueID();
    }
    // The name shown: the operator's, else the device's; the unique ID when it has neither.
    virtual QString displayName() const { return inputUniqueID(); }
    virtual QVariantMap dictionaryRepresentation() const = 0;
    // The pasteboard form a drag of the engine carries: its types, and each one's property list
    // (none: the engine does not write itself).
    virtual QStringList writableTypesForPasteboard() const { return {}; }
    virtual QVariantMap pasteboardPropertyListForType(const QString& /*type*/) const { return {}; }
    // Debugging hooks the interface's test actions call.
    virtual void simulateReadingIssues() {}
    virtual void debugAction() {}
    // Whether the session settings list the engine (inputs copied from a template are not). The
    // engine's work queue sets it when its writer starts a file, while main may be saving.
    virtual bool shouldBeSavedInSession() const
    {
        return m_shouldBeSavedInSession.load(std::memory_order_acquire);
    }
    void setShouldBeSavedInSession(bool saved)
    {
        m_shouldBeSavedInSession.store(saved, std::memory_order_release);
    }
    // The keys of an engine dictionary that a session template carries over.
    static QStringList templateRestorableDictionaryKeys()
    {
        return {QStringLiteral("DisplayName"), QStringLiteral("CustomDisplayName"),
                QStringLiteral("InputDisplayName"), QStringLiteral("InputUniqueID"),
                QStringLiteral("InputDeviceType")};
    }
    // The engine's queues read the session, and the engine may outlive it (a viewer or the render
    // loop holds it): the session clears it before it goes, then drains those queues.
    virtual void setSession(QLNVantrelSession* session)
    {
        m_session.store(session, std::memory_order_release);
    }
    QLNVantrelSession* session() const { return m_session.load(std::memory_order_acquire); }
    // Waits for what the engine's own queues have been given so far.
    virtual void syncWithWorkQueue() const {}
    // The engine controller goes with its session, which may not be closed first: the engine
    // lets go of it before (closing lets go too).
    virtual void forgetEngineController() {}
    // Its place in the session's list of inputs (the largest number outside one), which the
    // session keeps, for threads that may not take the list's lock.
    uint32_t sessionIndex() const { return m_sessionIndex.load(std::memory_order_relaxed); }
    void setSessionIndex(uint32_t index) { m_sessionIndex.store(index, std::memory_order_relaxed); }
    virtual void closeWithReason(const QString&) {}

    virtual void setMode(uint64_t) {}
    virtual void setLoopDurationInFrames(int64_t) {}
    bool isEnabled() const { return m_enabled.load(std::memory_order_acquire); }
    virtual void setEnabled(bool enabled)
    {
        if (m_enabled.exchange(enabled, std::memory_order_acq_rel) != enabled)
            emit enabledChanged();
    }
    // YES once the device can be used.
    virtual bool readyToBeEnabled() const { return selectedInput() != nullptr; }
    // Host media time before which a device becoming ready enables the engine (on the main queue).
    virtual void setAutoEnableTimeOut(double hostTime) { m_autoEnableTimeOut = hostTime; }
    double autoEnableTimeOut() const { return m_autoEnableTimeOut; }

    // The recorder's status: 0 not recording, 1 recording, 2 paused.
    virtual int32_t status() const { return 0; }
    bool isRecording() const { return status() != 0; }
    // The first dictionary of the array records; false when nothing started.
    virtual bool startRecording(const QVariantList& /*settings*/) { return false; }
    virtual void stopRecording() {}
    // Starts the device; the handler may run on a thread of the engine.
    virtual void startInputWithCompletionHandler(QLNVideoInput::CompletionHandler handler)
    {
        handler(false, QStringLiteral("no device"));
    }
    virtual void stopInputWithReason(const QString&) {}
    virtual int32_t synchronizedCaptureGroup() const { return 0; }
    virtual bool prepareForSynchronizedCapture(Error* /*error*/) { return false; }
    // Starts the device's synchronised capture; NO with an error when it cannot.
    virtual bool startSynchronizedCapture(Error* error);
    // The operator's name (empty: the device's); setting it renames the engine.
    virtual QString customInputDisplayName() const { return QString(); }
    virtual void setCustomInputDisplayName(const QString&) {}

    // The device the engine is bound to, or null; binding null unbinds it.
    virtual QLNVideoInput* selectedInput() const { return nullptr; }
    virtual QLNVideoInputRef selectedInputRef() const { return nullptr; }
    virtual void setSelectedInput(const QLNVideoInputRef&) {}
    virtual bool applyDisplayMode(const QLNDisplayModeRef&, bool /*warnAboutUnsupportedFormat*/)
    {
        return true;
    }

    // Warnings the panes show.
    virtual void clearWarnings() {}
    virtual void addWarning(const QString&) {}
    virtual bool hasWarnings() const { return false; }
    // A technical-log line on the engine's behalf.
    virtual void logMessage(const QString& text, int32_t origin, const QString& identifier, int64_t level,
                            bool show);

    // Shown in a viewer, or taken by an output: the render loop renders only these.
    virtual PodViewController* pod() const { return nullptr; }
    virtual bool usedByAnOutput() const { return false; }
    // Oldest session time stamp still in the recording (loop recording overwrites older ones).
    virtual double oldestWrittenTimeStamp() const { return std::numeric_limits<double>::max(); }

    // The frame index: loading may convert or move the file, after which the URL differs.
    virtual QUrl timeStampedFramesURL() const { return {}; }
    virtual void loadTimeStampedFramesFromFile() {}
    virtual std::vector<QLNTimeStampedFrame> timeStampeFrames() const { return {}; }
    virtual std::optional<QLNTimeStampedFrame> lastFrame() const { return std::nullopt; }
    virtual QDateTime recordedFileLastModificationDate() const { return {}; }

    // Performance and limits, read by the session's one-second tick on its own queue (under the
    // input-engines lock, which the render loop also takes: keep them short).
    bool isInput() const { return true; }
    virtual void updatePerformanceIndicatorValues() {}
    // Megabytes per second its recording writes.
    virtual double writeNeeded() const { return 0; }
    // Zero when unset (loop recording).
    virtual MediaTime maximalRecordingDuration() const { return MediaTime::zero(); }
    // The length of the current recording.
    virtual MediaTime totalTimeRecorded() const { return MediaTime::zero(); }

    // Export: the recording's reader (null without a recording file) and writer (null once the
    // recording ended); the file offset of the first recorded frame at or after a session time
    // stamp, or of the last at or before it, with its frame number in the recording (invalid
    // when there is none).
    virtual QLNEngineFileReader* fileReader() const { return nullptr; }
    virtual QObject* fileWriter() const { return nullptr; }
    virtual MediaTime
    fileOffsetInSecondsFrameGreaterOrEqualToTimeStamp(double /*timeStamp*/,
                                                      int64_t* /*outFileRecordingFrameNumber*/) const
    {
        return MediaTime::invalid();
    }
    virtual MediaTime
    fileOffsetInSecondsFrameLessOrEqualToTimeStamp(double /*timeStamp*/,
                                                   int64_t* /*outFileRecordingFrameNumber*/) const
    {
        return MediaTime::invalid();
    }

    // Seconds into the movie of the recorded frame nearest a session time stamp (recorded-clip
    // playlist items); without an engine's own answer, the first frame at or after it, else the
    // last before it, else 0.
    virtual double fileOffsetInSecondsForTimeStamp(double timeStamp) const
    {
        MediaTime t = fileOffsetInSecondsFrameGreaterOrEqualToTimeStamp(timeStamp, nullptr);
        if (!t.isValid())
            t = fileOffsetInSecondsFrameLessOrEqualToTimeStamp(timeStamp, nullptr);
        return t.isValid() ? t.seconds() : 0;
    }

signals:
    void enabledChanged();
    void displayNameChanged();
    void hasWarningsChanged();
    // The recorder's status.
    void statusChanged();

private:
    std::atomic<QLNVantrelSession*> m_session{nullptr};
    std::atomic<bool> m_shouldBeSavedInSession{true};
    std::atomic<bool> m_enabled{false};
    std::atomic<uint32_t> m_sessionIndex{std::numeric_limits<uint32_t>::max()};
    double m_autoEnableTimeOut = 0;
};

// How the session holds its input engines, and hands them to threads that keep them past a call.
using QLNVantrelInputEngineRef = std::shared_ptr<QLNVantrelInputEngine>;
