#pragma once
// The recordings a recorder engine starts and stops by itself, driven by the frames it receives:
// a timed start and stop, a schedule of one-time and weekly events (wall-clock times, across
// daylight-saving changes), and a capture list recorded item after item between timecodes
// (capture mode, which replaces the timed and scheduled checks).
//
// A host that prepares recordings gets each start set up on a worker ahead of time (from
// kPrepareLeadSeconds before it), so that the capture thread only switches to the prepared
// recording on the planned frame; a start with less warning than its preparation takes comes as
// soon as the preparation is done (a capture item, whose frame is exact, is then set up on the
// capture thread instead).
//
// Threads: every member is guarded by the host's scheduling semaphore, handed in at
// construction. The operations below take it themselves, except checkWhileRecording and
// checkWhileNotRecording, which run on the capture thread with the caller holding it (so the
// host can run its own limits between the two). The host's startRecording and
// internalStopRecording are called with the semaphore held.
#include <QDateTime>
#include <QVariantList>
#include <QVariantMap>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "platform/devices/QLNTimeValue.h"
#include "platform/foundation/Dispatch.h"
#include "recorder/engine/QLNCaptureItem.h"
#include "recorder/engine/QLNRecordingScheduleHost.h"
#include "recorder/engine/QLNScheduleClock.h"

class QLNRecordingSchedule
{
public:
    // Values of lastCaptureError().
    static constexpr int32_t CaptureErrorNone = 0;
    static constexpr int32_t CaptureErrorCouldNotStart = 1;
    static constexpr int32_t CaptureErrorPassedStart = 2;

    // How long before its start a recording is prepared; a capture item counts the frames of
    // that many seconds at its timecode's rate.
    static constexpr int kPrepareLeadSeconds = 5;

    // host and semaphore outlive the schedule; no clock means the system's.
    QLNRecordingSchedule(QLNRecordingScheduleHost& host, dispatch::Semaphore& schedulingSemaphore,
                         std::shared_ptr<const QLNScheduleClock> clock = nullptr);
    ~QLNRecordingSchedule();
    QLNRecordingSchedule(const QLNRecordingSchedule&) = delete;
    QLNRecordingSchedule& operator=(const QLNRecordingSchedule&) = delete;
    // Lets an unused preparation go and waits for the workers still preparing or undoing one. The
    // host calls it before it goes away (once no frame arrives any more); takes the semaphore.
    void discardPreparations();
    // Whether a start is prepared and ready (for tests and figures).
    bool hasReadyPreparation() const;

    void setClock(std::shared_ptr<const QLNScheduleClock> clock);

    // --- timed start and stop ---
    void startRecordingAtDate(const QDateTime& date);
    // While an event records, moves its end; otherwise sets the timed stop.
    void stopRecordingAtDate(const QDateTime& date);
    QDateTime plannedStartRecordingDate() const;
    QDateTime plannedStopRecordingDate() const;
    void setPlannedStopRecordingDate(const QDateTime& date);
    // The timed stop, else the current event's end, else none.
    QDateTime plannedEndRecordingDate() const;

    // --- schedule ---
    // Rebuilds the schedule from event dictionaries; events under way are always taken, so
    // startOngoingEvent is not read. A malformed event is left out with an error line.
    void setScheduleEvents(const QVariantList& events, bool startOngoingEvent);
    // The pending events in next-occurrence order, with their computed keys.
    QVariantList scheduleEvents() const;
    // The next occurrence (its end in endDate) in the clock's zone; none for a malformed event
    // or one without occurrence.
    std::optional<QDateTime> nextOccurrenceForEvent(const QVariantMap& event, bool ongoing,
                                                    QDateTime* endDate) const;
    // False (and not inserted) for a malformed event.
    bool insertScheduleEvent(const QVariantMap& event);
    void reorderScheduleUntilDate(const QDateTime& date, const QString& skipReason);
    QVariantMap currentScheduleEvent() const;
    void setCurrentScheduleEvent(const QVariantMap& event);
    QDateTime currentEventEndDate() const;

    // --- capture list ---
    // Malformed items (and those ending before they start) are left out with an error line, and
    // lastCaptureError is then 1; otherwise it is 0.
    void setCaptureList(const QVariantList& items);
    QVariantList captureList() const;
    void setInCaptureMode(bool on);
    bool inCaptureMode() const;
    int32_t lastCaptureError() const;
    void setLastCaptureError(int32_t error);
    QVariantMap currentCaptureItem() const;
    void setCurrentCaptureItem(const QVariantMap& item);

    // --- the host's operations ---
    // The operator's stop: ends the recording; an event under way counts as ended.
    void stopRecording();
    // After the last destination failed: clears the timed stop (or else the current event's
    // end), skips the events already due ("destination error"), forgets the current event and,
    // in capture mode, abandons the capture list with lastCaptureError 1.
    void recordingEndedByDestinationFailure();
    // Both checks of one frame under the semaphore, for a host with no limits of its own.
    void checkFrame(const QDateTime& frameDate, const std::optional<QLNTimeValue>& timecode);
    // Caller holds the semaphore. Each does nothing unless the host is (not) recording.
    void checkWhileRecording(const QDateTime& frameDate, const std::optional<QLNTimeValue>& timecode);
    void checkWhileNotRecording(const QDateTime& frameDate, const std::optional<QLNTimeValue>& timecode);

    // A date as log lines show it: "2024-03-31 08:00:00 +0000".
    static QString dateDescription(const QDateTime& date);

private:
    struct StartSettings {
        QVariantList settings;
        QLNMetadataItemList metadata;
    };
    using SettingsSource = std::function<std::optional<StartSettings>()>;
    // A start being prepared on a worker; key names what it is for (the timed date, an event's
    // occurrence, a capture item), so that a changed plan is told apart.
    struct Preparation {
        QString key;
        std::atomic<bool> ready{false};
        std::shared_ptr<QLNPreparedRecording> prepared; // written by the worker before ready
    };
    enum class StartResult { Started, Failed, Waiting };

    struct Locker {
        explicit Locker(dispatch::Semaphore& s) : sem(s) { sem.wait(); }
        ~Locker() { sem.signal(); }
        dispatch::Semaphore& sem;
    };

    void log(const QString& text, int32_t origin, const QString& identifier, int64_t level, bool show) const;
    QDateTime nowNotBefore(const QDateTime& notBefore) const;
    // Stores the computed keys in event (removes them when there is no occurrence).
    std::optional<QDateTime> nextOccurrenceLocked(QVariantMap& event, bool ongoing,
                                                  const QDateTime& now) const;
    // notBefore: the occurrence is looked for after the later of it and the clock's now.
    bool insertLocked(QVariantMap event, const QDateTime& notBefore);
    void insertComputedLocked(const QVariantMap& event);
    void reorderLocked(const QDateTime& date, const QString& skipReason);
    // The current event has ended (or could not start): drop it from the head of the schedule and
    // put a weekly one back for its next week.
    void retireEventLocked(const QString& uniqueID, const QDateTime& notBefore);
    void checkCaptureWhileNotRecording(uint32_t frame, const std::optional<QLNTimeValue>& timecode);
    void checkEventWhileNotRecording(const QDateTime& frameDate);

    // The delegate's settings for each kind of start, as the start uses them; none without them.
    std::optional<StartSettings> timedStartSettingsLocked() const;
    std::optional<StartSettings> eventStartSettingsLocked(const QVariantMap& event) const;
    std::optional<StartSettings> captureStartSettingsLocked(const QLNCaptureItem& item) const;
    // Starts preparing key on a worker unless it is already; any other preparation is dropped.
    void prepareLocked(const QString& key, const SettingsSource& settings);
    // The start planned under key, due now: the prepared recording when it is ready; otherwise
    // Waiting while it is prepared, or, for an exact frame, set up here.
    StartResult startPlannedLocked(const QString& key, bool exactFrame, const SettingsSource& settings);
    void dropPreparationLocked();
    // The last reference of a preparation goes on a worker: undoing one may touch the disk.
    void releaseOffThread(std::shared_ptr<Preparation> preparation);

    QLNRecordingScheduleHost& m_host;
    dispatch::Semaphore& m_schedulingSemaphore;
    std::shared_ptr<const QLNScheduleClock> m_clock;

    QDateTime m_plannedStartRecordingDate;
    QDateTime m_plannedStopRecordingDate;
    QVariantList m_scheduleEvents;
    QVariantMap m_currentScheduleEvent;
    QDateTime m_currentEventEndDate;
    std::deque<QLNCaptureItem> m_captureList;
    QVariantMap m_currentCaptureItem;
    bool m_inCaptureMode = false;
    int32_t m_lastCaptureError = CaptureErrorNone;
    std::shared_ptr<Preparation> m_preparation;
    dispatch::Group m_preparationWorkers; // preparing or undoing a preparation
};
