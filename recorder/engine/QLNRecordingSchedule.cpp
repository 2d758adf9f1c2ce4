/*
 * Decides, frame by frame, when the host starts or stops a recording, from planned dates, a list
 * of events sorted by next occurrence and a list of capture items. A frame first meets the stop
 * check, then the start check, and both work on state shared under one semaphore. Starts of every
 * kind meet in startPlannedLocked, which uses the single preparation slot filled earlier by
 * prepareLocked. An event or item stays at the head of its list while it records, because the stop
 * check needs it there, and is removed or rescheduled when it ends.
 */
#include "recorder/engine/QLNRecordingSchedule.h"

#include <QSet>

#include "recorder/engine/QLNRecordingSettingsKeys.h"
#include "recorder/engine/QLNScheduleKeys.h"
#include "recorder/engine/QLNScheduledEvent.h"

namespace
{

// The origin tells which kind of identifier goes with a log line: the host's input ID, an event's
// unique ID or a capture item's unique ID, in this order.
constexpr int32_t kOriginInput = 1;
constexpr int32_t kOriginScheduledEvent = 4;
constexpr int32_t kOriginCaptureItem = 5;

QString timecodeText(const std::optional<QLNTimeValue>& tc)
{
    return tc ? tc->string() : QStringLiteral("(null)");
}

QString eventID(const QVariantMap& event)
{
    return event.value(ScheduledEventUniqueID).toString();
}

// The three key functions use different first words, so a timed start, an event and a capture item
// never share a key. The start is part of the key: moving a timed start from 08:00 to 08:01 gives
// another key, and the preparation made for 08:00 is not used for it.
QString timedStartKey(const QDateTime& date)
{
    return QStringLiteral("timed %1").arg(date.toMSecsSinceEpoch());
}

QString eventStartKey(const QString& id, const QDateTime& occurrence)
{
    return QStringLiteral("event %1 %2").arg(occurrence.toMSecsSinceEpoch()).arg(id);
}

QString captureStartKey(const QLNCaptureItem& item)
{
    return QStringLiteral("capture %1 %2").arg(item.startFrame()).arg(item.uniqueID());
}

// Also true once start has passed, as the difference is then negative; callers deal with a due
// start first. With a lead of 5 s, a frame at 07:59:55.000 is just within the lead of an
// 08:00:00.000 start (5000 <= 5000), one at 07:59:54.960 is not.
bool withinLead(const QDateTime& frameDate, const QDateTime& start)
{
    return frameDate.msecsTo(start) <= qint64(QLNRecordingSchedule::kPrepareLeadSeconds) * 1000;
}

} // namespace

// m_clock is never null after this or after setClock, so the other methods use it unchecked.
QLNRecordingSchedule::QLNRecordingSchedule(QLNRecordingScheduleHost& host,
                                           dispatch::Semaphore& schedulingSemaphore,
                                           std::shared_ptr<const QLNScheduleClock> clock)
    : m_host(host), m_schedulingSemaphore(schedulingSemaphore),
      m_clock(clock ? std::move(clock) : std::make_shared<const QLNScheduleClock>())
{
}

// The worker blocks capture this and use m_host and m_preparationWorkers, so they must have
// finished before the members go.
QLNRecordingSchedule::~QLNRecordingSchedule()
{
    discardPreparations();
}

// Dropping the preparation enters the worker group before the wait begins, so the wait covers the
// undoing too. The semaphore is given back first: a slow worker then holds up only this caller and
// not the thread that checks frames.
void QLNRecordingSchedule::discardPreparations()
{
    {
        Locker l(m_schedulingSemaphore);
        dropPreparationLocked();
    }
    m_preparationWorkers.wait();
}

bool QLNRecordingSchedule::hasReadyPreparation() const
{
    Locker l(m_schedulingSemaphore);
    // Ready means that the worker has finished; prepared may still be null if nothing could be set
    // up.
    return m_preparation && m_preparation->ready.load(std::memory_order_acquire);
}

// Occurrences already stored in the schedule are not computed again; the new clock counts from the
// next computation on.
void QLNRecordingSchedule::setClock(std::shared_ptr<const QLNScheduleClock> clock)
{
    Locker l(m_schedulingSemaphore);
    m_clock = clock ? std::move(clock) : std::make_shared<const QLNScheduleClock>();
}

// The +0000 is fixed text in the format, so the date has to be converted to UTC first.
QString QLNRecordingSchedule::dateDescription(const QDateTime& date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"));
}

// Mostly called with the scheduling semaphore held, so the host's logMessage must not call back
// into a method here that takes it.
void QLNRecordingSchedule::log(const QString& text, int32_t origin, const QString& identifier, int64_t level,
                               bool show) const
{
    m_host.logMessage(text, origin, identifier, level, show);
}

// --- timed start and stop ---

void QLNRecordingSchedule::startRecordingAtDate(const QDateTime& date)
{
    Locker l(m_schedulingSemaphore);
    // An invalid date cancels the timed start, since checkWhileNotRecording looks only at a valid
    // one.
    m_plannedStartRecordingDate = date;
    log(QStringLiteral("Received date to start record: %1").arg(dateDescription(date)), kOriginInput,
        m_host.inputUniqueID(), 3, false);
}

void QLNRecordingSchedule::stopRecordingAtDate(const QDateTime& date)
{
    Locker l(m_schedulingSemaphore);
    // A non-empty current event is the sign that an event is being recorded. Moving its end leaves
    // a timed stop as it is, and checkWhileRecording looks at the timed stop first, so an earlier
    // one still ends the recording.
    if (!m_currentScheduleEvent.isEmpty()) {
        m_currentEventEndDate = date;
        log(QStringLiteral("Current Schedule Event will now end on: %1").arg(dateDescription(date)),
            kOriginScheduledEvent, eventID(m_currentScheduleEvent), 2, false);
    } else {
        m_plannedStopRecordingDate = date;
        log(QStringLiteral("Recording will finish on: %1").arg(dateDescription(date)), kOriginInput,
            m_host.inputUniqueID(), 2, false);
    }
}

QDateTime QLNRecordingSchedule::plannedStartRecordingDate() const
{
    Locker l(m_schedulingSemaphore);
    return m_plannedStartRecordingDate;
}

QDateTime QLNRecordingSchedule::plannedStopRecordingDate() const
{
    Locker l(m_schedulingSemaphore);
    return m_plannedStopRecordingDate;
}

void QLNRecordingSchedule::setPlannedStopRecordingDate(const QDateTime& date)
{
    Locker l(m_schedulingSemaphore);
    m_plannedStopRecordingDate = date;
}

QDateTime QLNRecordingSchedule::plannedEndRecordingDate() const
{
    Locker l(m_schedulingSemaphore);
    return m_plannedStopRecordingDate.isValid() ? m_plannedStopRecordingDate : m_currentEventEndDate;
}

// --- schedule ---

QDateTime QLNRecordingSchedule::nowNotBefore(const QDateTime& notBefore) const
{
    // The result is the later of the two dates. An invalid notBefore means no lower bound, which
    // is how callers ask for plain now.
    const QDateTime now = m_clock->now();
    return notBefore.isValid() && notBefore > now ? notBefore : now;
}

std::optional<QDateTime> QLNRecordingSchedule::nextOccurrenceLocked(QVariantMap& event, bool ongoing,
                                                                    const QDateTime& now) const
{
    // The computed keys of an earlier run go first, so an event that turns out malformed or
    // without occurrence carries no stale date that would sort it or make it due.
    event.remove(ScheduledEventNextOccurrence);
    event.remove(ScheduledEventEndDate);
    const std::optional<QLNScheduledEvent> e = QLNScheduledEvent::fromDictionary(event, nullptr);
    if (!e)
        return std::nullopt;
    const std::optional<QLNScheduledEvent::Occurrence> o =
        e->nextOccurrence(now, m_clock->timeZone(), ongoing, [this, &e](const QString& text) {
            log(text, kOriginScheduledEvent, e->uniqueID(), 2, false);
        });
    if (!o)
        return std::nullopt;
    event.insert(ScheduledEventNextOccurrence, o->start);
    event.insert(ScheduledEventEndDate, o->end);
    return o->start;
}

std::optional<QDateTime> QLNRecordingSchedule::nextOccurrenceForEvent(const QVariantMap& event, bool ongoing,
                                                                      QDateTime* endDate) const
{
    Locker l(m_schedulingSemaphore);
    // The computed keys are written into a copy; neither the caller's event nor the schedule
    // changes.
    QVariantMap copy = event;
    const std::optional<QDateTime> start = nextOccurrenceLocked(copy, ongoing, m_clock->now());
    if (endDate)
        *endDate = start ? copy.value(ScheduledEventEndDate).toDateTime() : QDateTime();
    return start;
}

// Keeps m_scheduleEvents sorted by next occurrence, which lets the other methods look at the head
// alone. The event goes before the first strictly later one, so equal starts keep their order of
// insertion: 09:00 put into 08:00, 09:00, 10:00 lands at index 2. Without an occurrence it goes to
// the end.
void QLNRecordingSchedule::insertComputedLocked(const QVariantMap& event)
{
    const QDateTime next = event.value(ScheduledEventNextOccurrence).toDateTime();
    if (next.isValid()) {
        for (qsizetype i = 0; i < m_scheduleEvents.size(); ++i) {
            // An entry without occurrence counts as later than any.
            const QDateTime other =
                m_scheduleEvents.at(i).toMap().value(ScheduledEventNextOccurrence).toDateTime();
            if (!other.isValid() || other > next) {
                m_scheduleEvents.insert(i, event);
                return;
            }
        }
    }
    m_scheduleEvents.append(event);
}

// Takes the event by value, because the computed keys are written into it. A well-formed event
// without a next occurrence is still inserted, at the end, and the result is true.
bool QLNRecordingSchedule::insertLocked(QVariantMap event, const QDateTime& notBefore)
{
    QString reason;
    if (!QLNScheduledEvent::fromDictionary(event, &reason)) {
        log(QStringLiteral("Error: Schedule Event %1 ignored because it is malformed: %2")
                .arg(eventID(event), reason),
            kOriginScheduledEvent, eventID(event), 0, true);
        return false;
    }
    // Not ongoing: an event put in here, or put back after it ran, is not asked for the occurrence
    // already under way, unlike in setScheduleEvents.
    nextOccurrenceLocked(event, false, nowNotBefore(notBefore));
    insertComputedLocked(event);
    return true;
}

bool QLNRecordingSchedule::insertScheduleEvent(const QVariantMap& event)
{
    Locker l(m_schedulingSemaphore);
    return insertLocked(event, QDateTime());
}

void QLNRecordingSchedule::setScheduleEvents(const QVariantList& events, bool /*startOngoingEvent*/)
{
    Locker l(m_schedulingSemaphore);
    // Read once, so that all events of the list are measured against the same moment.
    const QDateTime now = m_clock->now();
    const QTimeZone zone = m_clock->timeZone();
    m_scheduleEvents.clear();
    for (const QVariant& value : events) {
        QVariantMap event = value.toMap();
        QString reason;
        const std::optional<QLNScheduledEvent> e = QLNScheduledEvent::fromDictionary(event, &reason);
        if (!e) {
            // A value of another type becomes an empty map, for which the parser's reason would
            // mislead, so it is replaced.
            if (value.typeId() != QMetaType::QVariantMap)
                reason = QStringLiteral("it is not a dictionary");
            log(QStringLiteral("Error: Schedule Event %1 ignored because it is malformed: %2")
                    .arg(eventID(event), reason),
                kOriginScheduledEvent, eventID(event), 0, true);
            continue;
        }
        // A current event without any occurrence is passed over here, and so keeps the end date it
        // had. The same holds for a current event that is not in the new list.
        const std::optional<QDateTime> next = nextOccurrenceLocked(event, true, now);
        if (!next)
            continue;
        const QDateTime end = event.value(ScheduledEventEndDate).toDateTime();
        if (!m_currentScheduleEvent.isEmpty() && eventID(m_currentScheduleEvent) == e->uniqueID()) {
            // The occurrence under way keeps its end; an edited event no longer under way ends at
            // today's wall-clock end.
            if (*next <= now) {
                m_currentEventEndDate = end;
            } else {
                const QDate today = now.toTimeZone(zone).date();
                QDateTime gap;
                // Seconds to milliseconds of wall-clock time: a start of 28800 s and a duration of
                // 3600 s give 32400000 ms.
                const qint64 endMs = qint64((e->startTime() + e->duration()) * 1000.0);
                const std::optional<QDateTime> wallEnd =
                    QLNScheduledEvent::instantForWallClock(today, endMs, zone, &gap);
                m_currentEventEndDate = wallEnd ? *wallEnd : gap;
            }
        }
        // The current event's end is updated above this test, so it follows the edit even when the
        // event itself is not put into the list again.
        if ((e->isWeekly() || end > now) && !e->isStoppedByUser())
            insertComputedLocked(event);
    }
}

QVariantList QLNRecordingSchedule::scheduleEvents() const
{
    Locker l(m_schedulingSemaphore);
    return m_scheduleEvents;
}

// Clears the head of the schedule of events that start before date. With date Monday 10:00, a
// one-time event of 09:00 is dropped, a weekly one of Monday 08:00 is put back at a later
// occurrence, and one starting at exactly 10:00 stays. The loop ends at the first event not before
// date or without occurrence, as the list is sorted.
void QLNRecordingSchedule::reorderLocked(const QDateTime& date, const QString& skipReason)
{
    while (!m_scheduleEvents.isEmpty()) {
        const QVariantMap first = m_scheduleEvents.first().toMap();
        const QDateTime next = first.value(ScheduledEventNextOccurrence).toDateTime();
        if (!next.isValid() || !(next < date))
            break;
        m_scheduleEvents.removeFirst();
        // Looked for after date, so that the event cannot come back due.
        if (first.value(ScheduledEventWeeklyRepeated).toBool())
            insertLocked(first, date);
        log(QStringLiteral("Error: Schedule Event %1 skipped because of %2").arg(eventID(first), skipReason),
            kOriginScheduledEvent, eventID(first), 2, false);
    }
}

void QLNRecordingSchedule::reorderScheduleUntilDate(const QDateTime& date, const QString& skipReason)
{
    Locker l(m_schedulingSemaphore);
    reorderLocked(date, skipReason);
}

// Looks only at the head, where the recorded event has stayed since it started. If another event
// stands there, nothing is removed, so a different event is not lost by mistake. A one-time event
// is gone afterwards.
void QLNRecordingSchedule::retireEventLocked(const QString& uniqueID, const QDateTime& notBefore)
{
    if (m_scheduleEvents.isEmpty())
        return;
    const QVariantMap first = m_scheduleEvents.first().toMap();
    if (eventID(first) != uniqueID)
        return;
    m_scheduleEvents.removeFirst();
    if (first.value(ScheduledEventWeeklyRepeated).toBool())
        insertLocked(first, notBefore);
}

QVariantMap QLNRecordingSchedule::currentScheduleEvent() const
{
    Locker l(m_schedulingSemaphore);
    return m_currentScheduleEvent;
}

void QLNRecordingSchedule::setCurrentScheduleEvent(const QVariantMap& event)
{
    Locker l(m_schedulingSemaphore);
    // Only the event is replaced; m_currentEventEndDate keeps its value.
    m_currentScheduleEvent = event;
}

QDateTime QLNRecordingSchedule::currentEventEndDate() const
{
    Locker l(m_schedulingSemaphore);
    return m_currentEventEndDate;
}

// --- capture list ---

void QLNRecordingSchedule::setCaptureList(const QVariantList& items)
{
    Locker l(m_schedulingSemaphore);
    m_captureList.clear();
    // Reset before the loop, so the error tells about this list alone. One malformed item sets it,
    // while the well-formed ones are still taken, in the order given.
    m_lastCaptureError = CaptureErrorNone;
    for (const QVariant& value : items) {
        const QVariantMap dictionary = value.toMap();
        QString reason;
        if (std::optional<QLNCaptureItem> item = QLNCaptureItem::fromDictionary(dictionary, &reason)) {
            m_captureList.push_back(std::move(*item));
            continue;
        }
        const QString id = dictionary.value(CaptureUniqueID).toString();
        log(QStringLiteral("Error: Capture %1 ignored because %2").arg(id, reason), kOriginCaptureItem, id, 0,
            true);
        m_lastCaptureError = CaptureErrorCouldNotStart;
    }
}

QVariantList QLNRecordingSchedule::captureList() const
{
    Locker l(m_schedulingSemaphore);
    QVariantList list;
    for (const QLNCaptureItem& item : m_captureList)
        list.append(item.dictionary());
    return list;
}

void QLNRecordingSchedule::setInCaptureMode(bool on)
{
    Locker l(m_schedulingSemaphore);
    // Capture mode makes both checks return before they read any date or event. Those stay stored
    // and count again once the mode is off.
    m_inCaptureMode = on;
}

bool QLNRecordingSchedule::inCaptureMode() const
{
    Locker l(m_schedulingSemaphore);
    return m_inCaptureMode;
}

int32_t QLNRecordingSchedule::lastCaptureError() const
{
    Locker l(m_schedulingSemaphore);
    return m_lastCaptureError;
}

void QLNRecordingSchedule::setLastCaptureError(int32_t error)
{
    Locker l(m_schedulingSemaphore);
    m_lastCaptureError = error;
}

QVariantMap QLNRecordingSchedule::currentCaptureItem() const
{
    Locker l(m_schedulingSemaphore);
    return m_currentCaptureItem;
}

void QLNRecordingSchedule::setCurrentCaptureItem(const QVariantMap& item)
{
    Locker l(m_schedulingSemaphore);
    m_currentCaptureItem = item;
}

// --- the host's operations ---

void QLNRecordingSchedule::stopRecording()
{
    Locker l(m_schedulingSemaphore);
    // Without a recording nothing is touched, so a timed stop set in advance survives a stop
    // request. A planned start is not cleared in either case.
    if (!m_host.isRecording())
        return;
    m_plannedStopRecordingDate = QDateTime();
    m_currentEventEndDate = QDateTime();
    m_host.internalStopRecording();
    if (!m_currentScheduleEvent.isEmpty()) {
        // Needs the current event's ID, so it comes before the clear. No lower bound is given: a
        // weekly event is looked for from the clock's now.
        retireEventLocked(eventID(m_currentScheduleEvent), QDateTime());
        m_currentScheduleEvent.clear();
    }
}

void QLNRecordingSchedule::recordingEndedByDestinationFailure()
{
    Locker l(m_schedulingSemaphore);
    if (m_plannedStopRecordingDate.isValid())
        m_plannedStopRecordingDate = QDateTime();
    else
        m_currentEventEndDate = QDateTime();
    // The event that was recording is still at the head with its start in the past, so this call
    // also removes it or puts it back; no separate retireEventLocked is needed.
    reorderLocked(m_clock->now(), QStringLiteral("destination error"));
    m_currentScheduleEvent.clear();
    if (m_inCaptureMode) {
        m_lastCaptureError = CaptureErrorCouldNotStart;
        m_currentCaptureItem.clear();
        m_captureList.clear();
    }
}

void QLNRecordingSchedule::checkFrame(const QDateTime& frameDate, const std::optional<QLNTimeValue>& timecode)
{
    Locker l(m_schedulingSemaphore);
    // The order lets one frame end a recording and start the next. With one item ending at frame
    // 99 and the next starting at 100, frame 100 stops the first and then matches the start of the
    // second; the other way round, frame 100 would be missed for the start.
    checkWhileRecording(frameDate, timecode);
    checkWhileNotRecording(frameDate, timecode);
}

void QLNRecordingSchedule::checkWhileRecording(const QDateTime& frameDate,
                                               const std::optional<QLNTimeValue>& timecode)
{
    if (!m_host.isRecording())
        return;
    if (m_inCaptureMode) {
        // An empty list gives no end frame, so a recording made in capture mode without items is
        // not stopped from here.
        if (m_captureList.empty())
            return;
        // A reference into the deque: the log lines below need it, so pop_front has to come after
        // them.
        const QLNCaptureItem& item = m_captureList.front();
        const uint32_t frame = timecode ? uint32_t(timecode->frameNumber()) : 0;
        // The end frame itself is still recorded. With an end of 100, frame 101 stops the item
        // without a warning, while 103 stops it with one because frames were skipped.
        if (frame <= item.endFrame())
            return;
        m_host.internalStopRecording();
        if (frame != item.endFrame() + 1)
            log(QStringLiteral("Capture went past the requested end timecode (%1 instead of %2)")
                    .arg(timecodeText(timecode), item.endTimecode().string()),
                kOriginCaptureItem, item.uniqueID(), 1, true);
        log(QStringLiteral("Capture from %1 to %2 finished recording")
                .arg(item.startTimecode().string(), item.endTimecode().string()),
            kOriginCaptureItem, item.uniqueID(), 2, false);
        m_captureList.pop_front();
        m_currentCaptureItem.clear();
        return;
    }
    // A strict comparison, so a frame dated exactly at the stop still belongs to the recording.
    // The timed stop is checked before the event's end and wins when both have passed.
    if (m_plannedStopRecordingDate.isValid() && m_plannedStopRecordingDate < frameDate) {
        m_host.internalStopRecording();
        log(QStringLiteral("Timer reached: stopped recording"), kOriginInput, m_host.inputUniqueID(), 2,
            false);
        m_plannedStopRecordingDate = QDateTime();
        // An event this recording was serving has ended with it.
        m_currentScheduleEvent.clear();
        m_currentEventEndDate = QDateTime();
        // Any event that came due during the recording is skipped, including the one just served,
        // which was still at the head. Otherwise it would start again in the check that follows.
        reorderLocked(frameDate, QStringLiteral("timer"));
        return;
    }
    if (m_currentEventEndDate.isValid() && m_currentEventEndDate < frameDate) {
        m_host.internalStopRecording();
        const QString id = eventID(m_currentScheduleEvent);
        log(QStringLiteral("Scheduled Event %1 finished recording").arg(id), kOriginScheduledEvent, id, 2,
            false);
        // Retired from frameDate on, so a weekly event cannot return with the occurrence that just
        // ended.
        retireEventLocked(id, frameDate);
        m_currentEventEndDate = QDateTime();
        m_currentScheduleEvent.clear();
    }
}

void QLNRecordingSchedule::checkWhileNotRecording(const QDateTime& frameDate,
                                                  const std::optional<QLNTimeValue>& timecode)
{
    if (m_host.isRecording())
        return;
    if (m_inCaptureMode) {
        checkCaptureWhileNotRecording(timecode ? uint32_t(timecode->frameNumber()) : 0, timecode);
        return;
    }
    if (m_plannedStartRecordingDate.isValid()) {
        const QString key = timedStartKey(m_plannedStartRecordingDate);
        const SettingsSource settings = [this] { return timedStartSettingsLocked(); };
        // A timed start that is due comes before the schedule: until it has started, each frame
        // returns here and no event is looked at. One still ahead does not hold back an event that
        // is due.
        if (m_plannedStartRecordingDate < frameDate) {
            // Tried again with the next frame until it starts.
            if (startPlannedLocked(key, false, settings) == StartResult::Started)
                m_plannedStartRecordingDate = QDateTime();
            return;
        }
        if (withinLead(frameDate, m_plannedStartRecordingDate))
            prepareLocked(key, settings);
    }
    checkEventWhileNotRecording(frameDate);
}

std::optional<QLNRecordingSchedule::StartSettings> QLNRecordingSchedule::timedStartSettingsLocked() const
{
    QLNRecorderEngineDelegate* delegate = m_host.delegate();
    StartSettings s;
    std::optional<QVariantList> settings =
        delegate ? delegate->recordingSettingsWithMetadata(&s.metadata) : std::nullopt;
    if (!settings)
        return std::nullopt;
    s.settings = std::move(*settings);
    return s;
}

std::optional<QLNRecordingSchedule::StartSettings>
QLNRecordingSchedule::captureStartSettingsLocked(const QLNCaptureItem& item) const
{
    std::optional<StartSettings> s = timedStartSettingsLocked();
    if (!s)
        return std::nullopt;
    // The delegate's settings are kept except for the file name, which is the item's in every
    // destination.
    for (QVariant& destination : s->settings) {
        QVariantMap d = destination.toMap();
        d.insert(fileName, item.recordingName());
        destination = d;
    }
    return s;
}

std::optional<QLNRecordingSchedule::StartSettings>
QLNRecordingSchedule::eventStartSettingsLocked(const QVariantMap& event) const
{
    const std::optional<QLNScheduledEvent> e = QLNScheduledEvent::fromDictionary(event, nullptr);
    QLNRecorderEngineDelegate* delegate = m_host.delegate();
    if (!e || !delegate)
        return std::nullopt;
    StartSettings s;
    std::optional<QVariantList> settings = delegate->recordingSettingsForDestinationUniqueIDs(
        e->destinationUniqueIDs(), e->recordingName(), &s.metadata);
    if (!settings)
        return std::nullopt;
    for (QVariant& destination : *settings) {
        QVariantMap d = destination.toMap();
        d.insert(fileName, e->recordingName());
        // The event's length is passed on only for destinations that do not switch files.
        if (!d.value(DestinationQTIsSwitchFileEnabled).toBool())
            d.insert(DestinationQTEditWhileIngestDuration, e->duration());
        destination = d;
    }
    s.settings = std::move(*settings);
    return s;
}

// Called for each frame within the lead time, so the key test is what keeps one start from being
// prepared again and again. There is a single slot: another key replaces what is in it. If no
// settings are to be had the slot stays empty, and the next frame tries again.
void QLNRecordingSchedule::prepareLocked(const QString& key, const SettingsSource& settings)
{
    if (!m_host.preparesRecordings() || (m_preparation && m_preparation->key == key))
        return;
    dropPreparationLocked();
    // The source runs here, on the calling thread, and its result is moved to the worker. That is
    // why callers may capture local variables by reference in it.
    std::optional<StartSettings> s = settings();
    if (!s)
        return;
    auto preparation = std::make_shared<Preparation>();
    preparation->key = key;
    m_preparation = preparation;
    // Entered before the block is queued; entering inside it would let discardPreparations finish
    // waiting while the block had not yet begun.
    m_preparationWorkers.enter();
    dispatch::global()->async([this, preparation, s = std::move(*s)]() mutable {
        preparation->prepared = m_host.prepareRecording(s.settings, s.metadata);
        // The release store pairs with the acquire load in startPlannedLocked: whoever sees ready
        // as true also sees prepared as written above. Nothing may be written to the preparation
        // after this.
        preparation->ready.store(true, std::memory_order_release);
        // Dropped before leaving: a preparation abandoned meanwhile is undone here, while the
        // host still waits for this worker.
        preparation.reset();
        m_preparationWorkers.leave();
    });
}

// Failed is final for an event, which is retired, and for a capture list, which is cleared, while
// a timed start is tried again with the next frame. Waiting therefore has to be kept apart from
// it: it leaves the plan as it is, and the caller asks again with the next frame.
QLNRecordingSchedule::StartResult
QLNRecordingSchedule::startPlannedLocked(const QString& key, bool exactFrame, const SettingsSource& settings)
{
    if (m_host.preparesRecordings()) {
        if (m_preparation && m_preparation->key == key) {
            if (m_preparation->ready.load(std::memory_order_acquire)) {
                // Moving empties the slot whether or not the start succeeds, so a later try
                // prepares anew and a used preparation is not started twice.
                std::shared_ptr<Preparation> preparation = std::move(m_preparation);
                // None: no destination could be set up; the preparation logged why.
                const bool started =
                    preparation->prepared && m_host.startPreparedRecording(preparation->prepared);
                releaseOffThread(std::move(preparation));
                return started ? StartResult::Started : StartResult::Failed;
            }
            if (!exactFrame)
                return StartResult::Waiting;
        } else if (!exactFrame) {
            // Due without a preparation, such as a start planned for a moment already past. The
            // slot is still empty afterwards only if there were no settings, and that counts as
            // failed.
            prepareLocked(key, settings);
            return m_preparation ? StartResult::Waiting : StartResult::Failed;
        }
        // Reached only for an exact frame, which cannot wait: an unfinished preparation or one for
        // another start is let go, and the recording is set up on this thread below.
        dropPreparationLocked();
    }
    const std::optional<StartSettings> s = settings();
    return s && m_host.startRecording(s->settings, s->metadata) ? StartResult::Started : StartResult::Failed;
}

// Does not stop a worker that is still preparing; that worker holds its own reference and
// finishes, and the last holder to let go undoes the result.
void QLNRecordingSchedule::dropPreparationLocked()
{
    releaseOffThread(std::move(m_preparation));
    m_preparation.reset();
}

void QLNRecordingSchedule::releaseOffThread(std::shared_ptr<Preparation> preparation)
{
    if (!preparation)
        return;
    m_preparationWorkers.enter();
    dispatch::global()->async([this, preparation = std::move(preparation)]() mutable {
        // Released before leave, so that a wait on the group returns only after this reference is
        // gone.
        preparation.reset();
        m_preparationWorkers.leave();
    });
}

void QLNRecordingSchedule::checkCaptureWhileNotRecording(uint32_t frame,
                                                         const std::optional<QLNTimeValue>& timecode)
{
    if (m_captureList.empty())
        return;
    // A copy, so that item and the settings source that refers to it do not depend on the list,
    // which is changed below.
    const QLNCaptureItem item = m_captureList.front();
    const QString start = item.startTimecode().string();
    const QString end = item.endTimecode().string();
    const QString key = captureStartKey(item);
    const SettingsSource settings = [this, &item] { return captureStartSettingsLocked(item); };
    if (frame == item.startFrame()) {
        // Set before the start, so it is already in place while the host sets up the recording,
        // and taken back if that fails. After a successful start the item stays at the head of the
        // list, where checkWhileRecording reads its end frame.
        m_currentCaptureItem = item.dictionary();
        const bool started = startPlannedLocked(key, true, settings) == StartResult::Started;
        if (started) {
            log(QStringLiteral("Capture from %1 to %2 started recording").arg(start, end), kOriginCaptureItem,
                item.uniqueID(), 2, false);
            m_lastCaptureError = CaptureErrorNone;
        } else {
            log(QStringLiteral("Error: Capture from %1 to %2 could not start recording").arg(start, end),
                kOriginCaptureItem, item.uniqueID(), 0, true);
            m_lastCaptureError = CaptureErrorCouldNotStart;
            m_currentCaptureItem.clear();
            // A failed start gives up the whole list, whereas a start frame that was passed costs
            // only that item, and the next one is looked at with the next frame.
            m_captureList.clear();
        }
    } else if (frame > item.startFrame()) {
        log(QStringLiteral(
                "Error: Could not record because we went past the requested start timecode (%1 while "
                "looking for %2)")
                .arg(timecodeText(timecode), start),
            kOriginCaptureItem, item.uniqueID(), 0, true);
        m_lastCaptureError = CaptureErrorPassedStart;
        m_captureList.pop_front();
    } else if (timecode && timecode->framesPerSecond() > 0 &&
               double(item.startFrame() - frame) <= timecode->framesPerSecond() * kPrepareLeadSeconds) {
        prepareLocked(key, settings);
    }
}

void QLNRecordingSchedule::checkEventWhileNotRecording(const QDateTime& frameDate)
{
    if (m_scheduleEvents.isEmpty())
        return;
    const QVariantMap event = m_scheduleEvents.first().toMap();
    const QDateTime next = event.value(ScheduledEventNextOccurrence).toDateTime();
    // The list is sorted with undated events last, so a head without occurrence means that no
    // event has one.
    if (!next.isValid())
        return;
    const std::optional<QLNScheduledEvent> e = QLNScheduledEvent::fromDictionary(event, nullptr);
    if (!e)
        return; // not inserted malformed; an owner editing the list under us is not trusted either
    const QString key = eventStartKey(e->uniqueID(), next);
    const SettingsSource settings = [this, &event] { return eventStartSettingsLocked(event); };
    if (!(next < frameDate)) {
        // A timed start waited for keeps its own preparation.
        if (!m_plannedStartRecordingDate.isValid() && withinLead(frameDate, next))
            prepareLocked(key, settings);
        return;
    }

    const StartResult result = startPlannedLocked(key, false, settings);
    if (result == StartResult::Waiting)
        return;
    if (result == StartResult::Started) {
        // The event is also left at the head of the schedule; retireEventLocked or reorderLocked
        // takes it away when the recording ends.
        m_currentScheduleEvent = event;
        m_currentEventEndDate = event.value(ScheduledEventEndDate).toDateTime();
        log(QStringLiteral("Scheduled Event %1 started recording").arg(e->uniqueID()), kOriginScheduledEvent,
            e->uniqueID(), 2, false);
        const QStringList recording = m_host.recordingDestinations();
        // Compared as sets, so the order of the destinations does not matter. A difference is only
        // logged, and the recording goes on with the destinations that did start.
        if (QSet<QString>(e->destinationUniqueIDs().begin(), e->destinationUniqueIDs().end()) !=
            QSet<QString>(recording.begin(), recording.end()))
            log(QStringLiteral("Error: Not all the destinations could be started for Scheduled Event %1")
                    .arg(e->uniqueID()),
                kOriginScheduledEvent, e->uniqueID(), 0, true);
        return;
    }
    m_currentScheduleEvent.clear();
    // Taken from the head so that the next frame does not try it again; a weekly event comes back
    // with an occurrence looked for from frameDate on.
    retireEventLocked(e->uniqueID(), frameDate);
    log(QStringLiteral("Error: Scheduled Event %1 could not start").arg(e->uniqueID()), kOriginScheduledEvent,
        e->uniqueID(), 0, true);
}
