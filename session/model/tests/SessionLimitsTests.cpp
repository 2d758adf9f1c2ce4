// The session's limits with a scripted clock and volume: warnings before the maximum length,
// the disk-space text and warnings, the automatic stop and the maximum duration.
#include "core/log/QLNScriptedAlertPresenter.h"
#include "platform/testing/PeerTools.h"
#include "session/controller/QLNVantrelSessionsController.h"
#include "session/model/QLNSessionBreadcrumbs.h"
#include "session/model/tests/SessionLimitsSupport.h"
#include "session/model/tests/SessionTestSupport.h"

#include <QPointer>
#include <QSignalSpy>
#include <algorithm>

using namespace limitstest;

namespace
{

// Each test gets a fresh fixture whose volume, clock, alert answers and log folder are scripted.
// The session reaches the volume and clock through static hooks whose callbacks point into this
// object, so the session must never outlive it.
class SessionLimitsTest : public sessiontest::SessionTest
{
protected:
    // Everything scripted is in place before a test can create a session, because creating a
    // package already starts a disk refresh and a timer that read it.
    void SetUp() override
    {
        SessionTest::SetUp();
        volume.install();
        // Warnings quote the end time as a local hour, so the start is given as local date and
        // time. The clock then stands still unless a test moves it, and an expected text such as
        // "14h05" holds in any time zone.
        clock.setLocal(QDate(2026, 3, 10), QTime(13, 5, 30));
        clock.install();
        alerts = QLNScriptedAlertPresenter::install();
        log = std::make_unique<LogLines>(dir.filePath(q("logs")));
    }
    // The session goes first, while the log, the presenter and the volume it may still use exist.
    // Releasing the log puts back the former log folder and level. The presenter and the volume
    // query are then cleared, as both are process-wide and the query points at a member of this
    // fixture.
    void TearDown() override
    {
        session.reset();
        log.reset();
        QLNAlertUtilities::setPresenter({});
        QLNVantrelSession::setFileSystemQuery({});
        SessionTest::TearDown();
    }

    // A live session with a package, its timer stopped so that the test gives the ticks, and
    // one enabled input.
    QLNVantrelSession& liveSession()
    {
        // The two refreshes are awaited before the timer stops, so that neither can finish later
        // and disturb the counts a test takes.
        session = std::make_unique<QLNVantrelSession>();
        Error e;
        EXPECT_TRUE(session->createPackageAtURL(QUrl::fromLocalFile(packagePath()), &e));
        // The refresh of the new URL and the one of the timer's first tick. The timer stops only
        // after its first tick has run: stopped earlier, a loaded machine may cancel that tick.
        EXPECT_TRUE(spinUntil([&] { return session->remainingDiskSpaceUpdateCount() >= 2; }));
        session->stopPerformanceIndicatorTimer();
        drain();
        auto engine = std::make_unique<ScriptedInputEngine>(q("IN-A"));
        // The session takes ownership of the engine, so the raw pointer is kept before the move.
        // It is valid only as long as the session lives and must not be used after
        // session.reset().
        input = engine.get();
        session->addInputEngine(std::move(engine));
        input->setEnabled(true);
        return *session;
    }
    // One tick, and what it queued on the main thread (the disk refresh included).
    void tick()
    {
        // Both counters are read before the tick. The read count tells whether a refresh started,
        // and the refresh count tells when it has finished.
        const uint64_t refreshes = session->remainingDiskSpaceUpdateCount();
        const int reads = volume.reads.load();
        session->performanceIndicatorTick();
        // Most ticks may start no refresh, so a missing read is not a failure: after 0.1 s without
        // one the helper simply returns. The price is that a tick without a refresh costs that
        // whole wait.
        drain();
        // A refresh it started reads the volume on another thread, then finishes on this one.
        if (spinUntil([&] { return volume.reads.load() != reads; }, 0.1)) {
            EXPECT_TRUE(spinUntil([&] { return session->remainingDiskSpaceUpdateCount() > refreshes; }));
        }
    }
    // Runs one refresh to its end, including any alert it raises, since the scripted presenter
    // answers at once. ASSERT_TRUE leaves only this helper on a timeout; the calling test goes on
    // with its next line.
    void refreshDisk()
    {
        const uint64_t before = session->remainingDiskSpaceUpdateCount();
        session->updateRemainingDiskSpace();
        ASSERT_TRUE(spinUntil([&] { return session->remainingDiskSpaceUpdateCount() > before; }));
    }
    // Filters the shown lines by the wording the time warnings share and appends the level, so one
    // string comparison checks both. A warning of level 2 ends in " @2".
    QStringList recordingWarnings() const
    {
        QStringList out;
        for (const auto& [text, level] : log->shownContaining(q("left of recording for your session")))
            out << text + q(" @") + QString::number(level);
        return out;
    }

    ScriptedVolume volume;
    ScriptedClock clock;
    std::shared_ptr<QLNScriptedAlertPresenter> alerts;
    std::unique_ptr<LogLines> log;
    std::unique_ptr<QLNVantrelSession> session;
    // Not owned; set by liveSession() and null before it.
    ScriptedInputEngine* input = nullptr;
};

// Moves the recorded length past the thresholds and compares the warnings shown so far after each
// step. The maximum is 90000 s, which is 25 h.
TEST_F(SessionLimitsTest, TheHourWarningIsShownOnceWithTheEndTimeAndALaterJumpShowsOnlyTheLastOne)
{
    liveSession();
    input->maximumSeconds = 90000;
    // 82800 + 3540 + 30 = 86370 s recorded, so 90000 - 86370 = 3630 s are left, just above the
    // hour. The following tick therefore has a crossing to detect.
    input->recordedSeconds = 23 * 3600 + 59 * 60 + 30; // 1 h 0 min 30 s left
    tick();                                            // the first tick never warns
    EXPECT_TRUE(recordingWarnings().isEmpty());

    // 13:05:30 plus 59:59 is 14:05:29, shown as 14h05 without the seconds.
    input->recordedSeconds = 86401; // 3599 s left: ends 13:05:30 + 59:59
    tick();
    // 3590 s left is still under the hour, but the threshold was already crossed, so two more
    // ticks add no line.
    input->recordedSeconds = 86410;
    tick();
    tick();
    EXPECT_EQ(
        recordingWarnings(),
        QStringList{q("Warning: You have only 1 hour left of recording for your session (max 25h duration). "
                      "Recording will stop at 14h05. @2")});

    // A new recording starts (the time left grows), then 4000 s left drop to 200 in one tick.
    input->recordedSeconds = 90000 - 4000;
    tick();
    // One tick skips from 4000 s to 200 s, past the hour and the five minutes together, and only
    // the nearest limit is announced. The clock has not moved: 13:05:30 plus 200 s is 13:08:50,
    // hence 13h08.
    input->recordedSeconds = 90000 - 200;
    tick();
    const QStringList all = recordingWarnings();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[1],
              q("Warning: You have only 5 minutes left of recording for your session (max 25h duration). "
                "Recording will stop at 13h08. You should close this session and start a new one if you "
                "wish to continue recording. @2"));
    EXPECT_GT(input->updates.load(), 0);
}

// Starts with 200 s left, which would warn on any later tick of a live session, then repeats
// falling times in an archived one. The write-rate signal must still come on the first tick.
TEST_F(SessionLimitsTest, TheFirstTickNeverWarnsAndArchivesOnlyRefreshTheDiskEveryThirtySeconds)
{
    liveSession();
    input->maximumSeconds = 90000;
    input->recordedSeconds = 90000 - 200;
    QSignalSpy changed(session.get(), &QLNVantrelSession::inputsWriteNeededAsStringChanged);
    tick();
    EXPECT_TRUE(recordingWarnings().isEmpty());
    EXPECT_EQ(changed.count(), 1);

    session->stopAndArchive();
    // The count is taken after one tick in the archived state, so a refresh due at that point is
    // not mistaken for one of the loop's.
    input->recordedSeconds = 90000 - 4000;
    tick();
    const uint64_t refreshes = session->remainingDiskSpaceUpdateCount();
    // The time left falls from 4000 s to 3000, 2000 and 1000 s, crossing the hour, yet an archived
    // session must not warn. The clock reaches exactly 30 s in the last pass, which is still too
    // early for a refresh: the interval has to be exceeded.
    for (int seconds : {10, 20, 30}) {
        clock.now = clock.now + 10;
        input->recordedSeconds = 90000 - 4000 + seconds * 100;
        tick();
        EXPECT_EQ(session->remainingDiskSpaceUpdateCount(), refreshes) << seconds;
    }
    clock.now = clock.now + 1; // 31 s after the last refresh
    tick();
    EXPECT_EQ(session->remainingDiskSpaceUpdateCount(), refreshes + 1);
    EXPECT_TRUE(recordingWarnings().isEmpty());
}

// Feeds free and total bytes straight to the display method, so neither the scripted volume nor a
// background refresh takes part.
TEST_F(SessionLimitsTest, TheDiskTextGivesGigabytesTimeLeftAndColour)
{
    QLNVantrelSession& s = liveSession();
    // 2 channels × 2 bytes × 48000 samples is 192000 B/s. With the 808000 B/s of the input that
    // makes 1000000 B/s, so a free size in megabytes is also the time left in seconds.
    s.setNumberOfAudioChannels(2, 16); // 192000 B/s of audio per input
    input->megabytesPerSecond = 0.808; // 1 MB/s with the audio
    const QColor grey = QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1.0f);
    struct Case {
        double free;
        double total;
        const char* text;
        QColor color;
    };
    // The colour follows the share that is free, not the gigabytes: 0.4 of 0.8 GB is 50% and grey,
    // 30 of 200 GB is 15% and orange, 8 of 200 GB is 4% and red. The times are free bytes over the
    // rate: 1.5e9 gives 1500 s, or 00:25:00, and 86401 s is one second over the day, so the text
    // turns to "> 24h".
    const Case cases[] = {
        {0.4e9, 0.8e9, "< 1 GB (00:06:40)", grey},
        {1.5e9, 3e9, "2 GB (00:25:00)", grey},
        {86401e6, 200e9, "86 GB ( > 24h)", grey},
        {30e9, 200e9, "30 GB (08:20:00)", QColor::fromRgbF(1.0f, 0.5f, 0.0f, 1.0f)},
        {8e9, 200e9, "8 GB (02:13:20)", QColor(Qt::red)},
    };
    for (const Case& c : cases) {
        s.displayStorageRemainingInfosWithDict({{NSFileSystemFreeSize, c.free}, {NSFileSystemSize, c.total}});
        EXPECT_EQ(s.remainingSpaceDescription().string, q(c.text));
        EXPECT_EQ(s.remainingSpaceDescription().color, c.color) << c.text;
    }
    input->setEnabled(false); // nothing writes: the gigabytes alone
    s.displayStorageRemainingInfosWithDict({{NSFileSystemFreeSize, 1.5e9}, {NSFileSystemSize, 3e9}});
    EXPECT_EQ(s.remainingSpaceDescription().string, q("2 GB"));
}

// The total is 100e9 bytes, so percent × 1e9 gives the free bytes of each case. Every share falls
// into one band and adds exactly one line, that of the lowest limit it is under.
TEST_F(SessionLimitsTest, LowSpaceWarningsFollowThePercentFree)
{
    QLNVantrelSession& s = liveSession();
    const QString p = s.path();
    struct Case {
        double percent;
        QString text;
        qint64 level;
    };
    // Only the lowest band is logged at level 0, the others at 1. A level of -1 marks the share
    // for which no line may appear.
    const Case cases[] = {
        {4, q("Warning: Disk space under 5% on '%1'. Performance may be decreased.").arg(p), 0},
        {7, q("Warning: Disk space under 10% on' %1'. Performance may be decreased.").arg(p), 1},
        {15, q("Warning: Disk space under 20% on '%1'. Performance may be decreased.").arg(p), 1},
        {25, QString(), -1},
    };
    for (const Case& c : cases) {
        // Lines of earlier cases stay in the log, so each case looks only at the growth and at the
        // last line.
        const qsizetype before = log->shownContaining(q("Disk space under")).size();
        s.displayStorageRemainingInfosWithDict(
            {{NSFileSystemFreeSize, c.percent * 1e9}, {NSFileSystemSize, 100e9}});
        const auto lines = log->shownContaining(q("Disk space under"));
        if (c.level < 0) {
            EXPECT_EQ(lines.size(), before);
            continue;
        }
        ASSERT_EQ(lines.size(), before + 1) << c.percent;
        EXPECT_EQ(lines.last().first, c.text);
        EXPECT_EQ(lines.last().second, c.level);
    }
}

TEST_F(SessionLimitsTest, WriteRatesReadTwoDigitsTowardZeroOrNotAvailable)
{
    QLNVantrelSession& s = liveSession();
    auto other = std::make_unique<ScriptedInputEngine>(q("IN-B"));
    other->megabytesPerSecond = 100; // disabled: not counted
    s.addInputEngine(std::move(other));
    // The enabled input writes nothing yet and the other one is disabled, so the sum is zero,
    // shown as not available rather than as 0 MB/s.
    EXPECT_EQ(s.inputsWriteNeededAsString(), q("N/A"));
    input->megabytesPerSecond = 12.345;
    EXPECT_EQ(s.inputsWriteNeededAsString(), q("12.34 MB/s"));
    // 0.29 × 100 is slightly below 29 in floating point, so cutting it off plainly would give
    // 0.28. This value guards against that, while 12.345 above checks that digits are dropped and
    // not rounded up.
    input->megabytesPerSecond = 0.29;
    EXPECT_EQ(s.inputsWriteNeededAsString(), q("0.29 MB/s"));
    input->megabytesPerSecond = 7;
    EXPECT_EQ(s.inputsWriteNeededAsString(), q("7 MB/s"));
    // 24 bits are 3 bytes, so 16 channels at 48000 samples give 2304000 B/s per input. Only one
    // input is enabled, so the audio counts once and the total is 9304000 B/s.
    s.setNumberOfAudioChannels(16, 24);
    EXPECT_DOUBLE_EQ(s.audioBytesPerSecondPerInput(), 3.0 * 48000 * 16);
    EXPECT_DOUBLE_EQ(s.totalBytesPerSecond(), 3.0 * 48000 * 16 + 7e6);
}

// The minutes read 0 here although the input writes 100 MB/s. The stop must therefore tell an
// unknown volume from a full one and not judge by the minutes alone.
TEST_F(SessionLimitsTest, AnUnreadableVolumeIsNotAvailableInRedWithoutWarningOrStop)
{
    QLNVantrelSession& s = liveSession();
    input->megabytesPerSecond = 100;
    volume.readable = false;
    const qsizetype shownBefore = log->shown().size();
    refreshDisk();
    EXPECT_TRUE(s.attributesOfFileSystem().isEmpty());
    EXPECT_EQ(s.remainingSpaceDescription().string, q("N/A"));
    EXPECT_EQ(s.remainingSpaceDescription().color, QColor(Qt::red));
    EXPECT_EQ(s.remainingDiskSpaceInMinutes(), 0);
    EXPECT_EQ(log->shown().size(), shownBefore);
    EXPECT_EQ(s.mode(), QLNVantrelSession::Live);
    EXPECT_TRUE(alerts->shown().isEmpty());
}

// A presenter that runs a step of the test as each panel shows (the operator freeing space).
class SteppingPresenter : public QLNScriptedAlertPresenter
{
public:
    std::function<void()> onShow;
    // The step runs before the scripted answer is returned, so its effects are in place when the
    // caller of the panel acts on the button.
    qint64 runAlertPanel(QLNAlertUtilities::AlertStyle style, const QString& title, const QString& message,
                         const QStringList& buttons) override
    {
        if (onShow)
            onShow();
        return QLNScriptedAlertPresenter::runAlertPanel(style, title, message, buttons);
    }
};

// Two rounds on the same session: in the first the space stays low and "Resume" is refused, in the
// second it is freed while the alert is open.
TEST_F(SessionLimitsTest, FewMinutesLeftStopAndArchiveAndResumeNeedsSpace)
{
    QLNVantrelSession& s = liveSession();
    s.setNumberOfAudioChannels(2, 16);
    input->megabytesPerSecond = 0.808; // 1 MB/s
    volume.totalBytes = 100'000'000'000;
    // 276000000 bytes at 1000000 B/s last 276 s, or 4.6 minutes, under the limit of 5. The texts
    // round this to 5 min, and 0.276 GB, which is 0.276% of the volume, to 0 GB and 0%.
    volume.freeBytes = 276'000'000; // 4.6 minutes
    alerts->answer(q("Resume"));
    refreshDisk();
    EXPECT_EQ(s.mode(), QLNVantrelSession::Archive);
    const QString p = s.path();
    const auto stop = log->shownContaining(q("Automatic stop"));
    ASSERT_EQ(stop.size(), 1);
    EXPECT_EQ(stop[0].first,
              q("Automatic stop: less than or equal to 5 minutes of recording left (0 GB free, 0% "
                "free, 5 min left) on %1")
                  .arg(p));
    EXPECT_EQ(stop[0].second, 0);
    const auto shown = alerts->shown();
    // The first panel announces the stop; the second follows because "Resume" checks the space
    // again and finds it unchanged.
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].title, q("Recording stopped (\u2264 5 min left) on %1").arg(p));
    EXPECT_EQ(shown[0].message, q("Free up space to resume the session. (0 GB free, 0% free, 5 min left)"));
    EXPECT_EQ(shown[0].buttonTitles, (QStringList{q("Archive"), q("Resume")}));
    EXPECT_EQ(shown[1].title, q("Could not resume session"));
    EXPECT_EQ(shown[1].message, q("Remaining storage still below threshold (0 GB free, 0% free, 5 min left). "
                                  "Could not resume session"));
    EXPECT_EQ(log->shownContaining(q("Could not resume session")).size(), 1);
    EXPECT_TRUE(QLNSessionBreadcrumbs::shared().breadcrumbs().join(q("\n")).contains(q("Automatic stop")));

    // Once space is freed while the alert shows, "Resume" goes live again.
    auto stepping = std::make_shared<SteppingPresenter>();
    QLNAlertUtilities::setPresenter(stepping);
    stepping->answer(q("Resume"));
    // 50 GB is well over the limit, so the check made after the answer passes and no second panel
    // appears.
    stepping->onShow = [&] { volume.freeBytes = 50'000'000'000; };
    // The first round left the session archived; it has to be live again for the next refresh to
    // stop it.
    s.goBackToLive();
    volume.freeBytes = 276'000'000;
    refreshDisk();
    EXPECT_EQ(stepping->shown().size(), 1);
    EXPECT_EQ(s.mode(), QLNVantrelSession::Live);
}

// Zero free bytes alone do not stop a session, because without a write rate there is no recording
// to run out of space. The same volume stops it as soon as an enabled input writes.
TEST_F(SessionLimitsTest, AFullVolumeStopsWhileInputsWriteButNotWithoutData)
{
    QLNVantrelSession& s = liveSession();
    volume.freeBytes = 0;
    input->setEnabled(false); // nothing to write: the minutes are the largest double... or 0 free
    refreshDisk();
    EXPECT_EQ(s.mode(), QLNVantrelSession::Live);

    input->setEnabled(true);
    input->megabytesPerSecond = 20;
    alerts->answer(q("Archive"));
    refreshDisk();
    EXPECT_EQ(s.mode(), QLNVantrelSession::Archive);
    // "Archive" accepts the stop, so no attempt to resume follows and there is no second panel.
    EXPECT_EQ(alerts->shown().size(), 1);
    EXPECT_EQ(log->shownContaining(q("Automatic stop")).size(), 1);
}

// A quit while a stop's alert is open closes the session inside the alert's loop and releases it
// there, then answers the alert with its last button: the stop goes no further with the session,
// neither resuming it nor starting a new one.
TEST_F(SessionLimitsTest, AQuitThatClosesTheSessionDuringAStopsAlertEndsTheStop)
{
    QLNVantrelSessionsController& controller = QLNVantrelSessionsController::sharedController();
    auto stepping = std::make_shared<SteppingPresenter>();
    // Both ways into a stop's alert are tried, each with the button that would carry on: "Resume"
    // for the full volume, "Start a New Session" for the maximum duration.
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "the disk-space stop" : "the maximum duration");
        // The controller owns the session. The QPointer turns null when it is destroyed, which is
        // how the test sees the release.
        QPointer<QLNVantrelSession> s = controller.addSession(std::make_unique<QLNVantrelSession>());
        ASSERT_TRUE(s);
        Error e;
        ASSERT_TRUE(
            s->createPackageAtURL(QUrl::fromLocalFile(packagePath(full ? q("A.rpl") : q("B.rpl"))), &e));
        ASSERT_TRUE(spinUntil([&] { return s->remainingDiskSpaceUpdateCount() >= 2; }));
        s->stopPerformanceIndicatorTimer();
        drain();
        auto engine = std::make_unique<ScriptedInputEngine>(q("IN-A"));
        engine->megabytesPerSecond = 20;
        ScriptedInputEngine* in = engine.get();
        s->addInputEngine(std::move(engine));
        in->setEnabled(true);
        // 0 bytes at 20 MB/s triggers the disk-space stop. The second pass needs ample space, so
        // that its alert can come only from the maximum duration.
        volume.freeBytes = full ? 0 : 500'000'000'000;
        QLNAlertUtilities::setPresenter(stepping);
        stepping->answer(full ? q("Resume") : q("Start a New Session"));
        // Delivering the deferred deletion here destroys the session while its own stop is still
        // waiting for the panel to return. The stop must then touch nothing of the session. The
        // lambda holds this pass's pointer by reference, so it is set anew in each pass.
        stepping->onShow = [&] {
            s->closeSession();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        };
        // The presenter is shared by both passes and keeps its list, so the check is for one more
        // panel, not for one in total.
        const qsizetype shown = stepping->shown().size();
        if (full)
            s->updateRemainingDiskSpace();
        else
            s->maxDurationReachedForEngine(nullptr);
        ASSERT_TRUE(spinUntil([&] { return !s; }));
        drain();
        EXPECT_EQ(stepping->shown().size(), shown + 1);
        // An empty list also proves that "Start a New Session" opened nothing after the close.
        EXPECT_TRUE(controller.sessions().isEmpty());
    }
    volume.freeBytes = 500'000'000'000;
}

// Reaches the maximum three times: live with "OK", archived, and live again with a new session
// asked for.
TEST_F(SessionLimitsTest, TheMaximumDurationStopsAndStartsANewLiveSessionWhenAsked)
{
    QLNVantrelSessionsController& controller = QLNVantrelSessionsController::sharedController();
    controller.startNewLiveSession();
    QPointer<QLNVantrelSession> first = controller.currentSession();
    ASSERT_TRUE(first);
    alerts->answer(q("OK"));
    first->maxDurationReachedForEngine(nullptr);
    EXPECT_EQ(first->mode(), QLNVantrelSession::Archive);
    ASSERT_EQ(alerts->shown().size(), 1);
    EXPECT_EQ(alerts->shown()[0].title, QString());
    EXPECT_EQ(
        alerts->shown()[0].message,
        q("You have reached the max duration for this session (25h). Recording has been stopped. If you want "
          "to continue recording, close the current session and start a new one."));
    EXPECT_EQ(alerts->shown()[0].buttonTitles, (QStringList{q("OK"), q("Start a New Session")}));
    first->maxDurationReachedForEngine(nullptr); // archived: nothing
    EXPECT_EQ(alerts->shown().size(), 1);

    first->goBackToLive();
    alerts->answer(q("Start a New Session"));
    first->maxDurationReachedForEngine(nullptr);
    // The old session is closed and released from the event loop, so its end has to be awaited
    // before the controller's list is checked.
    ASSERT_TRUE(spinUntil([&] { return !first; }));
    ASSERT_EQ(controller.sessions().size(), 1);
    QLNVantrelSession* second = controller.currentSession();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->mode(), QLNVantrelSession::Live);
    EXPECT_TRUE(second->sessionURL().isEmpty());
    // Two lines for three calls: the one made on the archived session writes nothing either.
    EXPECT_EQ(
        log->writtenCount(q("Session: You have reached the max duration for this session (25h). Recording "
                            "has been stopped.")),
        2);
    // The controller is shared by the whole process, so the session is closed here to keep it out
    // of other tests.
    second->closeSession();
    drain();
}

// The engine was added after the timer had stopped, so its update count is made by this test's
// ticks alone.
TEST_F(SessionLimitsTest, TheTimerTicksEverySecondAndStoppingEndsTheTicks)
{
    QLNVantrelSession& s = liveSession();
    s.startPerformanceIndicatorTimer();
    ASSERT_TRUE(spinUntil([&] { return input->updates.load() >= 2; }, 4.0)); // at once, then after 1 s
    EXPECT_TRUE(s.isPerformanceIndicatorTimerRunning());
    s.stopPerformanceIndicatorTimer();
    const int updates = input->updates.load();
    // 1.2 s is longer than the one-second period, so a timer still running would have come due.
    QThread::msleep(1200);
    EXPECT_EQ(input->updates.load(), updates);
    // A session released while its timer runs ends it first.
    s.startPerformanceIndicatorTimer();
    session.reset();
    drain();
}

// The bytes the default query reads for the package folder are df's.
TEST(SessionVolumeTest, TheBytesOfTheVolumeAreDfs)
{
    QTemporaryDir dir;
    QLNVantrelSession::setFileSystemQuery({});
    const QString path = dir.path();
    auto df = [&]() -> std::pair<qint64, qint64> {
        // With -B1 the sizes are plain bytes. The first row is the heading and the second holds
        // the padded figures, which simplified() reduces to single spaces. A failed run gives -1,
        // which the check on the size below catches.
        const peer::ToolRun r = peer::runTool(q("df"), {q("-B1"), q("--output=avail,size"), path});
        const QStringList rows = QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (r.exitCode != 0 || rows.size() < 2)
            return {-1, -1};
        const QStringList cells = rows[1].simplified().split(QLatin1Char(' '));
        return {cells.value(0).toLongLong(), cells.value(1).toLongLong()};
    };
    // Other processes write to the volume meanwhile: our reading must fall between two of df's
    // (give or take what a busy machine writes in a moment, far less than the blocks kept for
    // the superuser that tell available from free).
    const qint64 slack = 64ll << 20;
    bool matched = false;
    // A burst of writing can spoil one comparison, so up to ten are made and one match is enough.
    // If df reads 1000 MiB before and 990 MiB after, any reading from 926 to 1064 MiB is accepted.
    // The total size does not change with writing and must agree exactly each time.
    for (int attempt = 0; attempt < 10 && !matched; ++attempt) {
        const auto before = df();
        const auto ours = QLNVantrelSession::fileSystemSpaceAtPath(path);
        const auto after = df();
        ASSERT_TRUE(ours);
        ASSERT_GT(before.second, 0);
        EXPECT_EQ(ours->totalBytes, before.second);
        matched = ours->freeBytes >= std::min(before.first, after.first) - slack &&
                  ours->freeBytes <= std::max(before.first, after.first) + slack;
    }
    EXPECT_TRUE(matched);
    // A path that does not exist gives no value at all, not zero bytes, which would look like a
    // full volume.
    EXPECT_FALSE(QLNVantrelSession::fileSystemSpaceAtPath(dir.filePath(q("missing/folder"))));
}

} // namespace
