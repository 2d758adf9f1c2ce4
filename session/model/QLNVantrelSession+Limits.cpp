// The session's limits: the one-second performance tick, the warnings before the maximum
// recording length, the free space of the package's volume and the automatic stop.
#include "session/model/QLNVantrelSession.h"

#include "core/log/QLNAlertUtilities.h"
#include "core/log/QLNLogController.h"
#include "platform/foundation/DateFormatter.h"
#include "session/destinations/Destination.h"
#include "session/model/QLNSessionBreadcrumbs.h"

#include <QDateTime>
#include <QFile>
#include <QPointer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <sys/statvfs.h>

namespace
{

// Seconds between 1 January 1970 and 1 January 2001 (UTC). The wall clock used here counts from
// 2001 while QDateTime counts from 1970, so this is added before a time is converted.
constexpr double kLimitsSecondsFrom1970To2001 = 978307200.0;
constexpr auto kTickInterval = std::chrono::seconds(1);
// Wall-clock seconds between two disk-space refreshes.
constexpr double kDiskSpaceRefreshSeconds = 30.0;

void limitsLog(const QString& text, qint64 level, bool show)
{
    QLNLogController::sharedLogController().logMessage(text, level, show);
}

// A function-local static is built on first use, so a query can be installed during static
// initialization without depending on the order of source files.
std::mutex& fileSystemQueryLock()
{
    static std::mutex m;
    return m;
}

// Read or write this only with fileSystemQueryLock() held. While it is empty,
// fileSystemSpaceAtPath falls back to statvfs.
QLNVantrelSession::FileSystemQuery& installedFileSystemQuery()
{
    static QLNVantrelSession::FileSystemQuery q;
    return q;
}

std::optional<QLNVantrelSession::FileSystemSpace> statvfsSpace(const QString& path)
{
    struct statvfs st {
    };
    // A failed call and an empty path both give no value, which callers keep apart from a volume
    // with 0 bytes free. The encoded temporary lives until the end of the whole expression, so its
    // pointer stays valid during the call.
    if (path.isEmpty() || ::statvfs(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    // What this user may still write (as df's "avail"), and the size of the volume.
    return QLNVantrelSession::FileSystemSpace{qint64(st.f_bavail) * qint64(st.f_frsize),
                                              qint64(st.f_blocks) * qint64(st.f_frsize)};
}

struct SpaceFigures {
    qint64 gigabytes;
    int percent;
};

// Rounded figures for the log and alert texts: 12.4e9 bytes free of 500e9 gives 12 GB and 2%.
// Missing keys read as 0, so an empty map gives 0 GB and 0%.
SpaceFigures spaceFigures(const QVariantMap& attributes)
{
    const double free = attributes.value(NSFileSystemFreeSize).toDouble();
    const double total = attributes.value(NSFileSystemSize).toDouble();
    return {qint64(std::round(free / 1e9)), total > 0 ? int(std::lround(free * 100.0 / total)) : 0};
}

// The log and alert argument of a minutes figure (the largest double stays printable).
int roundedMinutes(double minutes)
{
    // Written as a negation so that NaN is caught as well. Values too large for an int, such as
    // the largest double that remainingDiskSpaceInMinutes returns for "no limit", are capped
    // before lround could overflow.
    if (!(minutes < double(std::numeric_limits<int>::max())))
        return std::numeric_limits<int>::max();
    return int(std::lround(minutes));
}

} // namespace

// The session holds the owning pointer and queued ticks hold weak ones, so a tick waiting in the
// queue does not keep the timer alive. The flag is atomic because the stopping thread sets it
// while the queue reads it.
struct QLNVantrelSession::PerformanceTimer {
    dispatch::QueuePtr queue;
    std::atomic<bool> cancelled{false};
};

namespace
{

// Arms the next tick of the timer at `due` (the interval is kept from tick to tick; a timer
// that fell behind starts again from now rather than catching up).
void armPerformanceTick(const std::weak_ptr<QLNVantrelSession::PerformanceTimer>& weak,
                        QLNVantrelSession* session, std::chrono::steady_clock::time_point due)
{
    const auto timer = weak.lock();
    if (!timer || timer->cancelled.load())
        return;
    const auto now = std::chrono::steady_clock::now();
    // With due at 10.0 s and now at 10.4 s, the tick runs at once and the next stays due at 11.0
    // s. With now at 12.5 s, due moves to 12.5 s and the next tick is due at 13.5 s, so missed
    // ticks are dropped.
    if (due < now - kTickInterval)
        due = now;
    // The session is captured as a raw pointer. That holds only because
    // stopPerformanceIndicatorTimer waits for this queue, so the timer must be stopped before the
    // session is destroyed.
    timer->queue->after(std::max<dispatch::Duration>(due - now, dispatch::Duration::zero()),
                        [weak, session, due] {
                            // Checked again because the timer may have been stopped between arming
                            // and firing. The strong reference also keeps the timer and its queue
                            // alive while the tick runs.
                            const auto running = weak.lock();
                            if (!running || running->cancelled.load())
                                return;
                            // The next tick is armed only after this one has finished, so ticks
                            // never overlap, however long one takes.
                            session->performanceIndicatorTick();
                            armPerformanceTick(weak, session, due + kTickInterval);
                        });
}

} // namespace

void QLNVantrelSession::setFileSystemQuery(FileSystemQuery query)
{
    // Passing an empty query brings back the statvfs reading.
    std::lock_guard g(fileSystemQueryLock());
    installedFileSystemQuery() = std::move(query);
}

std::optional<QLNVantrelSession::FileSystemSpace>
QLNVantrelSession::fileSystemSpaceAtPath(const QString& path)
{
    // The query is copied out and run after the lock is released, so a slow volume does not block
    // other callers and a query may itself call setFileSystemQuery.
    FileSystemQuery query;
    {
        std::lock_guard g(fileSystemQueryLock());
        query = installedFileSystemQuery();
    }
    return query ? query(path) : statvfsSpace(path);
}

std::optional<QLNVantrelSession::FileSystemSpace> QLNVantrelSession::readFileSystemSpace() const
{
    if (m_sessionURL.isEmpty())
        return std::nullopt;
    return fileSystemSpaceAtPath(path());
}

void QLNVantrelSession::startPerformanceIndicatorTimer()
{
    // Stopping first means that a second start replaces the timer instead of leaving two of them
    // ticking.
    stopPerformanceIndicatorTimer();
    // With 0 as the previous value no warning limit counts as crossed on the first live tick,
    // which only records the time left. A session started with 4 minutes left therefore gets no
    // 5-minute warning.
    m_previousTimeLeft = 0;
    auto timer = std::make_shared<PerformanceTimer>();
    timer->queue = dispatch::createSerial(QStringLiteral("com.quillonmedia.PerformanceIndicatorQueue"));
    m_performanceIndicatorTimer = timer;
    armPerformanceTick(timer, this, std::chrono::steady_clock::now());
}

void QLNVantrelSession::stopPerformanceIndicatorTimer()
{
    // Moving the pointer out makes the timer count as not running at once, and makes a second stop
    // return early.
    const std::shared_ptr<PerformanceTimer> timer = std::move(m_performanceIndicatorTimer);
    if (!timer)
        return;
    // The flag is set before the wait, so a tick that is still running does not arm another. Do
    // not call this from within a tick: sync would then wait for its own queue.
    timer->cancelled.store(true);
    // A tick under way ends before the session may go; later ones see the flag, or the timer gone.
    timer->queue->sync([] {});
}

bool QLNVantrelSession::isPerformanceIndicatorTimerRunning() const
{
    return m_performanceIndicatorTimer != nullptr;
}

void QLNVantrelSession::performanceIndicatorTick()
{
    // Stays 0 when no enabled engine reports a numeric limit; tickOnMainThread then skips the
    // duration warnings.
    double maximum = 0;
    double recorded = 0;
    {
        // Taken before the lock, so the stored nanoseconds cover the wait for the lock as well as
        // the loop.
        const auto start = std::chrono::steady_clock::now();
        std::lock_guard g(m_enginesLock);
        for (const auto& engine : m_inputEngines) {
            // Comes before the enabled check, so disabled inputs get their indicators refreshed
            // too.
            engine->updatePerformanceIndicatorValues();
            if (!engine->isEnabled())
                continue;
            // The first enabled engine with a usable limit supplies the maximum, while the
            // recorded time is the longest of all enabled engines. The time left thus follows the
            // input that has recorded most.
            if (maximum == 0) {
                const MediaTime m = engine->maximalRecordingDuration();
                if (m.isNumeric())
                    maximum = m.seconds();
            }
            const MediaTime t = engine->totalTimeRecorded();
            if (t.isNumeric())
                recorded = std::max(recorded, t.seconds());
        }
        m_lastTickInputLockHoldNs.store(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                .count());
    }
    {
        // The input lock has been released by now, so the two engine locks are never held together
        // here.
        std::lock_guard g(m_outputEnginesLock);
        for (const auto& engine : m_outputEngines)
            engine->updatePerformanceValues();
    }
    // Posted with both locks released and with the figures copied, so the main-thread part can
    // take the engine locks again, as inputsWriteNeeded does.
    postToMainQueue(
        [maximum, recorded](QLNVantrelSession& self) { self.tickOnMainThread(maximum, recorded); });
}

void QLNVantrelSession::tickOnMainThread(double maximum, double recorded)
{
    const double now = wallClockNow();
    if (m_mode == Live && maximum != 0) {
        const double left = maximum - recorded;
        // A warning needs the time left to cross its limit between two ticks: going from 301 to
        // 300 seconds warns, from 300 to 299 does not. The smallest limit is tested first, so a
        // jump from 3700 to 290 seconds gives only the 5-minute warning.
        const double previous = m_previousTimeLeft;
        QString message;
        if (previous > 300 && left <= 300)
            message = QStringLiteral(
                "Warning: You have only 5 minutes left of recording for your session (max 25h duration). "
                "Recording will stop at %1. You should close this session and start a new one if you wish "
                "to continue recording.");
        else if (previous > 900 && left <= 900)
            message = QStringLiteral("Warning: You have only 15 minutes left of recording for your session "
                                     "(max 25h duration). Recording will stop at %1.");
        else if (previous > 1800 && left <= 1800)
            message = QStringLiteral("Warning: You have only 30 minutes left of recording for your session "
                                     "(max 25h duration). Recording will stop at %1.");
        else if (previous > 3600 && left <= 3600)
            message = QStringLiteral("Warning: You have only 1 hour left of recording for your session "
                                     "(max 25h duration). Recording will stop at %1.");
        if (!message.isEmpty()) {
            static const DateFormatter endFormat(QStringLiteral("HH'h'mm"));
            // The stop time is now plus the time left: with 900 seconds left at 14:20 the text
            // says 14h35.
            const QDateTime end = QDateTime::fromMSecsSinceEpoch(
                qint64(std::llround((now + left + kLimitsSecondsFrom1970To2001) * 1000.0)));
            limitsLog(message.arg(endFormat.stringFromDate(end)), 2, true);
        }
        // Not updated outside Live mode or without a limit, so the next live tick compares with
        // the last live value.
        m_previousTimeLeft = left;
    }
    if (now - m_lastRemainingDiskSpaceUpdate > kDiskSpaceRefreshSeconds) {
        // Stamped before the refresh starts, since its result arrives later; otherwise each tick
        // in between would start another one.
        m_lastRemainingDiskSpaceUpdate = now;
        updateRemainingDiskSpace();
    }
    emit inputsWriteNeededAsStringChanged();
}

void QLNVantrelSession::updateRemainingDiskSpace()
{
    // The path is read here, so the background block works on a copy and never touches the
    // session.
    const QString packagePath = m_sessionURL.isEmpty() ? QString() : path();
    const MainQueuePoster post = mainQueuePoster();
    dispatch::global(dispatch::Priority::Background)->async([packagePath, post] {
        std::optional<FileSystemSpace> space;
        if (!packagePath.isEmpty())
            space = fileSystemSpaceAtPath(packagePath);
        post([space](QLNVantrelSession& self) {
            QVariantMap attributes;
            // No reading leaves the map empty, which means "unknown": the display shows N/A and
            // checkSpaceLeft returns early, so a failed query does not stop a recording.
            if (space)
                attributes = {{NSFileSystemSize, space->totalBytes},
                              {NSFileSystemFreeSize, space->freeBytes}};
            // Must come first, because the calls below read the stored map and not the local one.
            self.setAttributesOfFileSystem(attributes);
            self.displayStorageRemainingInfosWithDict(self.attributesOfFileSystem());
            self.m_diskSpaceUpdates.fetch_add(1);
            self.checkSpaceLeft(); // last: its alert may see the session closed and released
        });
    });
}

void QLNVantrelSession::displayStorageRemainingInfosWithDict(const QVariantMap& attributes)
{
    if (attributes.isEmpty()) {
        setRemainingSpaceDescription({QStringLiteral("N/A"), QColor(Qt::red)});
        return;
    }
    const double free = attributes.value(NSFileSystemFreeSize).toDouble();
    const double total = attributes.value(NSFileSystemSize).toDouble();
    // Decimal gigabytes, rounded: 0.4e9 bytes show as "< 1 GB" and 0.6e9 as "1 GB".
    const qint64 gigabytes = qint64(std::round(free / 1e9));
    QString text = gigabytes < 1 ? QStringLiteral("< 1 GB") : QStringLiteral("%1 GB").arg(gigabytes);
    const double percentFree = total > 0 ? 100.0 / total * free : 0;
    QColor color = QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1.0f);
    if (percentFree <= 10)
        color = QColor(Qt::red);
    else if (percentFree <= 20)
        color = QColor::fromRgbF(1.0f, 0.5f, 0.0f, 1.0f);

    const double rate = totalBytesPerSecond();
    // 0 stands for "no estimate" and adds no suffix. At 1e6 bytes per second, 50e9 free bytes give
    // 50000 seconds, shown as a duration, while 100e9 give 100000 seconds, shown as "> 24h".
    const double secondsLeft = free > 0 && rate > 0 ? free / rate : 0;
    if (secondsLeft > 86400) {
        text += QStringLiteral(" ( > 24h)");
    } else if (secondsLeft > 0) {
        QLNTimeFormatter formatter;
        formatter.setFormat(QLNTimeFormatter::Duration);
        text += QStringLiteral(" (%1)").arg(formatter.stringForSeconds(secondsLeft));
    }
    setRemainingSpaceDescription({text, color});

    // Nothing here clears the flag, so while it is set each refresh at or below 20% logs again.
    // The tests run from the lowest limit up, so only one line is logged per call.
    if (!m_warnAboutRemainingDiskSpace)
        return;
    const QString where = path();
    if (percentFree <= 5)
        limitsLog(
            QStringLiteral("Warning: Disk space under 5% on '%1'. Performance may be decreased.").arg(where),
            0, true);
    else if (percentFree <= 10)
        limitsLog(
            QStringLiteral("Warning: Disk space under 10% on' %1'. Performance may be decreased.").arg(where),
            1, true);
    else if (percentFree <= 20)
        limitsLog(
            QStringLiteral("Warning: Disk space under 20% on '%1'. Performance may be decreased.").arg(where),
            1, true);
}

void QLNVantrelSession::checkSpaceLeft()
{
    const QVariantMap attributes = attributesOfFileSystem();
    if (attributes.isEmpty() || m_mode != Live)
        return;
    const double threshold = VantrelApplication::autoStopThresholdInMinutes();
    // Worked out from the stored attributes. With a threshold of 5, 30e9 free bytes at 100e6 bytes
    // per second last 300 seconds, which is 5 minutes, and that already stops the session.
    const double minutes = remainingDiskSpaceInMinutes();
    // A full volume gives 0 minutes: it stops too, as long as the inputs write at all (without
    // data to write the minutes are the largest double and nothing stops).
    if (!(totalBytesPerSecond() > 0) || !(minutes <= threshold))
        return;

    QLNSessionBreadcrumbs::shared().leaveBreadcrumb(
        QStringLiteral("Automatic stop of session \"%1\"").arg(m_sessionDisplayName), breadCrumbMetadata());
    // Stops before the alert opens, so nothing more is recorded while the panel waits for an
    // answer.
    stopAndArchive();
    const SpaceFigures f = spaceFigures(attributes);
    const int thresholdMinutes = int(threshold);
    limitsLog(
        QStringLiteral("Automatic stop: less than or equal to %1 minutes of recording left (%2 GB free, "
                       "%3% free, %4 min left) on %5")
            .arg(thresholdMinutes)
            .arg(f.gigabytes)
            .arg(f.percent)
            .arg(roundedMinutes(minutes))
            .arg(path()),
        0, true);
    // The alert's loop may run a quit, which closes the session there (and may release it) and
    // answers with the last button: the closed session is neither resumed nor touched again.
    const QPointer<QLNVantrelSession> alive(this);
    const qint64 answer = QLNAlertUtilities::runAlertPanelWithStyle(
        QLNAlertUtilities::Warning,
        QStringLiteral("Recording stopped (\u2264 %1 min left) on %2").arg(thresholdMinutes).arg(path()),
        QStringLiteral("Free up space to resume the session. (%1 GB free, %2% free, %3 min left)")
            .arg(f.gigabytes)
            .arg(f.percent)
            .arg(roundedMinutes(minutes)),
        {QStringLiteral("Archive"), QStringLiteral("Resume")});
    if (!alive || m_closingSession)
        return;
    // FirstButtonReturn + 1 is the second button in the list, "Resume".
    if (answer != QLNAlertUtilities::FirstButtonReturn + 1)
        return; // "Archive": the session stays archived

    // The volume is read again, because the user may have freed space while the alert was open and
    // the stored figures date from before it.
    QVariantMap now;
    if (const auto space = readFileSystemSpace())
        now = {{NSFileSystemSize, space->totalBytes}, {NSFileSystemFreeSize, space->freeBytes}};
    // Stored before the minutes are computed, since remainingDiskSpaceInMinutes reads the stored
    // map.
    setAttributesOfFileSystem(now);
    const double minutesNow = remainingDiskSpaceInMinutes();
    // Strictly greater, the exact opposite of the stop condition: resuming at the threshold itself
    // would stop the session again at the next check.
    if (!now.isEmpty() && minutesNow > threshold) {
        goBackToLive();
        return;
    }
    const SpaceFigures g = spaceFigures(now);
    const QString text =
        QStringLiteral("Remaining storage still below threshold (%1 GB free, %2% free, %3 min "
                       "left). Could not resume session")
            .arg(g.gigabytes)
            .arg(g.percent)
            .arg(roundedMinutes(minutesNow));
    limitsLog(text, 0, true);
    QLNAlertUtilities::runAlertPanelWithStyle(
        QLNAlertUtilities::Warning, QStringLiteral("Could not resume session"), text, {QStringLiteral("OK")});
}

// The engine argument is not used: whichever input reaches its limit, the whole session is
// stopped.
void QLNVantrelSession::maxDurationReachedForEngine(QLNVantrelInputEngine*)
{
    if (m_mode != Live)
        return;
    stopAndArchive();
    limitsLog(
        QStringLiteral("Session: You have reached the max duration for this session (25h). Recording has "
                       "been stopped."),
        2, false);
    const QPointer<QLNVantrelSession> alive(this); // as in checkSpaceLeft: a quit in the alert's loop
    const qint64 answer = QLNAlertUtilities::runAlertPanelWithStyle(
        QLNAlertUtilities::Warning, QString(),
        QStringLiteral(
            "You have reached the max duration for this session (25h). Recording has been stopped. If "
            "you want to continue recording, close the current session and start a new one."),
        {QStringLiteral("OK"), QStringLiteral("Start a New Session")});
    if (!alive || m_closingSession)
        return;
    if (answer != QLNAlertUtilities::FirstButtonReturn + 1)
        return;
    // Posted so that the session is not closed inside this call, which an engine's notice may
    // still have on the stack.
    postToMainQueue([](QLNVantrelSession& self) {
        // Fetched before closing, so that self is not needed once closeSession has run.
        SessionsController& controller = QLNSessionObjectFactory::shared().sessionsController();
        self.closeSession();
        controller.startNewLiveSession();
    });
}

QVariantMap QLNVantrelSession::attributesOfFileSystem() const
{
    std::lock_guard g(m_limitsLock);
    return m_attributesOfFileSystem;
}

void QLNVantrelSession::setAttributesOfFileSystem(const QVariantMap& attributes)
{
    std::lock_guard g(m_limitsLock);
    m_attributesOfFileSystem = attributes;
}

QLNVantrelSession::RemainingSpaceDescription QLNVantrelSession::remainingSpaceDescription() const
{
    std::lock_guard g(m_limitsLock);
    return m_remainingSpaceDescription;
}

void QLNVantrelSession::setRemainingSpaceDescription(const RemainingSpaceDescription& description)
{
    // Swapped in rather than assigned: the text it replaces, whose characters a reader on another
    // thread (REST) may still share, is released here, past the lock, by this code's own
    // reference count, which the thread sanitizer follows; Qt's out-of-line assignment would free
    // it where the sanitizer sees no ordering.
    RemainingSpaceDescription replaced = description;
    {
        std::lock_guard g(m_limitsLock);
        std::swap(m_remainingSpaceDescription, replaced);
    }
    // Emitted after the lock is released, so a directly connected slot can call
    // remainingSpaceDescription().
    emit remainingSpaceDescriptionChanged();
}

// Sum over the enabled inputs in megabytes per second; totalBytesPerSecond relies on that unit. It
// takes m_enginesLock itself, so call it without holding that lock.
double QLNVantrelSession::inputsWriteNeeded() const
{
    double sum = 0;
    std::lock_guard g(m_enginesLock);
    for (const auto& engine : m_inputEngines)
        if (engine->isEnabled())
            sum += engine->writeNeeded();
    return sum;
}

QString QLNVantrelSession::inputsWriteNeededAsString() const
{
    const double sum = inputsWriteNeeded();
    if (!(sum > 0))
        return QStringLiteral("N/A");
    return Destination::requiredSpeedText(sum);
}

double QLNVantrelSession::audioBytesPerSecondPerInput() const
{
    const AudioStreamBasicDescription a = asbd();
    // An audio format that is not filled in counts as no data, so it adds nothing to the rate.
    if (a.mChannelsPerFrame == 0 || a.mBitsPerChannel == 0 || !(a.mSampleRate > 0))
        return 0;
    // Bits become bytes: 24 bits at 48000 Hz with 2 channels make 3 * 48000 * 2 = 288000 bytes per
    // second.
    return double(a.mBitsPerChannel) / 8.0 * a.mSampleRate * double(a.mChannelsPerFrame);
}

double QLNVantrelSession::totalBytesPerSecond() const
{
    // Two enabled inputs with 288000 bytes of audio each and 25 MB/s of writes together give
    // 576000 + 25000000 = 25576000 bytes per second.
    return double(enabledInputEnginesCount()) * audioBytesPerSecondPerInput() +
           inputsWriteNeeded() * 1000000.0;
}

double QLNVantrelSession::remainingDiskSpaceInMinutes() const
{
    const QVariantMap attributes = attributesOfFileSystem();
    const double free = attributes.value(NSFileSystemFreeSize).toDouble();
    // 0 is returned both for a full volume and for unknown attributes, so a caller that must tell
    // them apart checks the map itself, as checkSpaceLeft does.
    if (attributes.isEmpty() || !(free > 0))
        return 0;
    const double rate = totalBytesPerSecond();
    if (!(rate > 0))
        return std::numeric_limits<double>::max();
    // For example, 60e9 free bytes at 25e6 bytes per second last 2400 seconds, which is 40
    // minutes.
    return free / rate / 60.0;
}
