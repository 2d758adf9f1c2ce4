// The technical log's files read back byte for byte, with a fixed clock, locale and zone.
#include "core/log/QLNLogController.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestStrings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUuid>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace
{

// What the log's console and notifier callbacks received. The callbacks lock the mutex because the
// log may call them from another thread; once flush() has returned, tests read the lists without
// it.
struct Observed {
    std::mutex mutex;
    QStringList console;
    QList<QLNLogController::UserNotification> notifications;
};

// A delegate that records what it is given. With answersInfoDict false it refuses the dictionary,
// and the log then falls back to displayLogMessage; with true it takes the dictionary and
// displayed stays empty.
struct RecordingDelegate : QLNLogControllerDelegate {
    std::mutex mutex;
    std::optional<QString> initial;
    bool answersInfoDict = false;
    QList<QVariantMap> infos;
    QStringList displayed;

    // While initial is unset the log writes no opening line, so tests that leave it alone find
    // only their own lines in the file.
    std::optional<QString> initialLogMessage() override { return initial; }
    bool displayLogWithInfoDict(const QVariantMap& info) override
    {
        if (!answersInfoDict)
            return false;
        std::lock_guard lock(mutex);
        infos.append(info);
        return true;
    }
    bool displayLogMessage(const QString& text, qint64 level) override
    {
        std::lock_guard lock(mutex);
        // Level and text are kept as one string, so "detail 3" at level 3 becomes "3:detail 3" and
        // one list comparison checks both.
        displayed.append(QStringLiteral("%1:%2").arg(level).arg(text));
        return true;
    }
};

// One daily-file line as the log writes it on 5 March 2024 (a Tuesday).
QByteArray line(const char* time, const QString& text, bool problem = false,
                const char* day = "2024-03-05\t%1\tTuesday")
{
    // A problem line has "!" before its first tab, any other line begins with the tab.
    // line("10:00:00", "A") gives "\t2024-03-05\t10:00:00\tTuesday\t\tA\r\n". The text is joined
    // on after arg() has run, so a percent sign in it is left alone.
    return ((problem ? QStringLiteral("!") : QString()) + QLatin1Char('\t') +
            QString::fromLatin1(day).arg(QLatin1String(time)) + QStringLiteral("\t\t") + text +
            QStringLiteral("\r\n"))
        .toUtf8();
}

// The line that closes a run of equal messages. Its time is that of the message which ended the
// run, and its tail counts only the repeats left out: a message written once and then repeated
// twice gives "2 times".
QByteArray repeatLine(const char* time, const char* tail, const char* day = "2024-03-05\t%1\tTuesday")
{
    return QStringLiteral("\t%1\t\t--- last message repeated %2 ---\r\n")
        .arg(QString::fromLatin1(day).arg(QLatin1String(time)), QLatin1String(tail))
        .toUtf8();
}

// Gives each test its own temporary folder, defaults file and hand-set clock. A test calls
// makeLog(), usually sets the delegate, logs, and calls flush() before it reads files or recorded
// calls, because lines may still be on their way until then.
class LogControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        folder = tmp.filePath(QStringLiteral("logs"));
        ASSERT_TRUE(QDir().mkpath(folder));
        // The defaults file lies beside the log folder, not in it, so tests that list or count the
        // folder's files see logs only.
        defaults = std::make_unique<UserDefaults>(tmp.filePath(QStringLiteral("defaults.plist")));
        defaults->setValue(technicalLogFolderPath, folder);
        setNow(utc(2024, 3, 5, 10, 0, 0));
    }

    // Makes a log on the fixture's defaults and clock, with callbacks that record into observed. A
    // second call replaces the first log, so a reference from an earlier call must not be used
    // afterwards.
    QLNLogController& makeLog(bool authorized = true)
    {
        QLNLogController::Options o;
        // The clock is read under a lock because the log may ask for the time on another thread
        // while a test moves it with setNow().
        o.clock = [this] {
            std::lock_guard lock(clockMutex);
            return clockNow;
        };
        o.notifier = [obs = observed](const QLNLogController::UserNotification& n) {
            std::lock_guard lock(obs->mutex);
            obs->notifications.append(n);
        };
        o.notificationAuthorization = [authorized] { return authorized; };
        o.console = [obs = observed](const QString& text) {
            std::lock_guard lock(obs->mutex);
            obs->console.append(text);
        };
        // Weekday names and times depend on locale and zone; fixing both makes the expected bytes
        // the same on every machine.
        o.localeName = QStringLiteral("en_US");
        o.timeZoneId = QStringLiteral("UTC");
        // The new log is built before the assignment destroys the old one, so in a loop both exist
        // for a moment on the same defaults and delegate.
        log = std::make_unique<QLNLogController>(*defaults, o);
        log->setCanCleanupOldTechnicalLogFiles(false);
        return *log;
    }

    void setNow(const QDateTime& t)
    {
        std::lock_guard lock(clockMutex);
        clockNow = t;
    }

    // A file that cannot be opened reads as "<missing>", so a failed comparison tells an absent
    // file from an empty one.
    QByteArray read(const QString& name) const
    {
        QFile f(QDir(folder).filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir tmp;
    QString folder;
    std::unique_ptr<UserDefaults> defaults;
    std::mutex clockMutex;
    QDateTime clockNow;
    // Shared with the callbacks, which capture the pointer by value and so keep the lists alive
    // for as long as they exist themselves.
    std::shared_ptr<Observed> observed = std::make_shared<Observed>();
    RecordingDelegate delegate;
    // Declared last so that it is destroyed first, while the defaults, the clock and the delegate
    // it uses still exist.
    std::unique_ptr<QLNLogController> log;
};

// The daily file for the date that SetUp() puts on the clock. A test that moves the clock to
// another day must spell out that day's file name.
const QString kDay = QStringLiteral("Vantrel 2024-03-05.log");

// A run is folded differently right after the opening line. A, A, A there gives two written lines
// and "1 time", while C, C, C further down gives one written line and "2 times". B and the last
// line are needed to end the two runs, since the count is written when a different message
// arrives.
TEST_F(LogControllerTest, FoldsRepeatsAtFileStartAndMidFile)
{
    auto& l = makeLog();
    delegate.initial = QStringLiteral("Vantrel 0.1 started");
    l.setLogDelegate(&delegate);
    for (const char* t : {"A", "A", "A", "B", "C", "C", "C", "Caméra 1 — OK"})
        l.logMessage(QString::fromUtf8(t), 2, false);
    l.flush();

    const QByteArray expected = line("10:00:00", QStringLiteral("Vantrel 0.1 started")) //
                                + line("10:00:00", QStringLiteral("A")) +
                                line("10:00:00", QStringLiteral("A")) + repeatLine("10:00:00", "1 time") +
                                line("10:00:00", QStringLiteral("B")) +
                                line("10:00:00", QStringLiteral("C")) + repeatLine("10:00:00", "2 times") +
                                line("10:00:00", QString::fromUtf8("Caméra 1 — OK"));
    EXPECT_EQ(read(kDay), expected);
    EXPECT_EQ(QFileInfo(QDir(folder).filePath(kDay)).permissions() & QFile::WriteGroup, QFile::WriteGroup);
}

// Without a stored level the file takes levels 0 to 2, so "detail 3" is missing from it although
// the delegate displays it. Levels 0 and 1 carry the problem mark.
TEST_F(LogControllerTest, LevelLimitsFileButNotDisplayAndMarksProblems)
{
    auto& l = makeLog();
    l.setLogDelegate(&delegate);
    l.logMessage(QStringLiteral("detail 3"), 3, true);
    l.logMessage(QStringLiteral("warning"), 1, false);
    l.logMessage(QStringLiteral("error"), 0, false);
    l.logMessage(QStringLiteral("detail 2"), 2, true);
    l.flush(); // the limit applies when the line is written
    defaults->setValue(technicalLogLevel, 3);
    l.logMessage(QStringLiteral("detail 3 now written"), 3, false);
    l.flush();

    EXPECT_EQ(read(kDay), line("10:00:00", QStringLiteral("warning"), true) +
                              line("10:00:00", QStringLiteral("error"), true) +
                              line("10:00:00", QStringLiteral("detail 2")) +
                              line("10:00:00", QStringLiteral("detail 3 now written")));
    // Display follows the show flag alone: the two lines logged with true arrive in order, and the
    // warning and the error, logged with false, do not.
    EXPECT_EQ(delegate.displayed, (QStringList{QStringLiteral("3:detail 3"), QStringLiteral("2:detail 2")}));
    EXPECT_TRUE(observed->console.contains(QStringLiteral("New Technical Log level 3")));
}

// Callers skip composing costly lines that would reach nothing; every line reaching something
// must still be composed.
TEST_F(LogControllerTest, TellsWhichLinesWouldReachNothing)
{
    auto& l = makeLog();
    EXPECT_TRUE(l.wouldKeepLine(3, false)) << "before a delegate the console takes every line";
    l.setLogDelegate(&delegate);
    // A line is kept if the display or the file takes it. At the default limit of 2, level 3
    // unshown reaches neither, level 3 shown reaches the display, and levels 2 and 0 reach the
    // file.
    struct Case {
        qint64 level;
        bool show;
        bool kept;
    } cases[] = {{3, false, false}, {3, true, true}, {2, false, true}, {0, false, true}};
    for (const Case& c : cases)
        EXPECT_EQ(l.wouldKeepLine(c.level, c.show), c.kept) << c.level << " " << c.show;
    defaults->setValue(technicalLogLevel, 3);
    // The question is asked after a flush, by which time the changed limit must have been taken
    // up.
    l.flush();
    EXPECT_TRUE(l.wouldKeepLine(3, false));
}

// Of the three lines only the one with show set may reach the delegate as a dictionary; the other
// two go to the file without being offered to it.
TEST_F(LogControllerTest, InfoDictionaryDelegateGetsShownLinesOnly)
{
    auto& l = makeLog();
    delegate.answersInfoDict = true;
    l.setLogDelegate(&delegate);
    l.logMessage(QStringLiteral("hidden"), 2, false);
    l.logMessage(QStringLiteral("shown"), 1, QStringLiteral("Title"), QString(), true);
    l.logMessage(QStringLiteral("doc line"), QStringLiteral("Day 1"), 2, false);
    l.flush();

    ASSERT_EQ(delegate.infos.size(), 1);
    // The whole map is compared, so an added, missing or renamed key fails. This one spells
    // source_unique_id, while the failed-write notice tested further down has sourceUniqueID and
    // an identifier; a delegate that reads both must know both forms.
    EXPECT_EQ(delegate.infos[0], (QVariantMap{{"message", "shown"},
                                              {"origin", 7},
                                              {"level", qint64(1)},
                                              {"show", true},
                                              {"notifyRemotes", true},
                                              {"source_unique_id", ""},
                                              {"userNotificationTitle", "Title"}}));
    EXPECT_TRUE(delegate.displayed.isEmpty());
    // A document name is added to the end of the text in brackets, so it also counts when two
    // lines are compared.
    EXPECT_TRUE(read(kDay).endsWith(line("10:00:00", QStringLiteral("doc line (Document: Day 1)"))));
}

TEST_F(LogControllerTest, PendingLinesReplayLastTwentyOnce)
{
    auto& l = makeLog();
    for (int i = 0; i < 25; ++i)
        l.logMessage(QStringLiteral("early %1").arg(i), 2, false);
    l.flush();
    // No delegate has been set yet, so there must be no daily file, though all 25 lines have
    // reached the console.
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath(kDay)));
    EXPECT_EQ(observed->console.filter(QStringLiteral("early ")).size(), 25);

    l.setLogDelegate(&delegate);
    l.setLogDelegate(&delegate); // the list is gone: nothing replays twice
    l.logMessage(QStringLiteral("after"), 2, false);
    // Taking the delegate away sends later lines to the console only. The expected file therefore
    // ends with "after".
    l.setLogDelegate(nullptr);
    l.logMessage(QStringLiteral("console only"), 2, false);
    l.flush();

    QByteArray expected;
    for (int i = 5; i < 25; ++i)
        expected += line("10:00:00", QStringLiteral("early %1").arg(i));
    expected += line("10:00:00", QStringLiteral("after"));
    EXPECT_EQ(read(kDay), expected);
    EXPECT_EQ(observed->console.last(), QStringLiteral("console only"));
}

// A notification needs level 0, the show flag and permission all together; each of the last three
// cases lacks just one of them. An empty title becomes "Critical Error" and an empty category
// "WarningNotification".
TEST_F(LogControllerTest, LevelZeroShownLinesRaiseNotifications)
{
    struct Case {
        qint64 level;
        bool show;
        bool authorized;
        QString title, category;
        QString wantTitle, wantCategory; // empty: no notification
    };
    const QList<Case> cases{
        {0, true, true, {}, {}, "Critical Error", "WarningNotification"},
        {0, true, true, "Disk full", "DiskNotification", "Disk full", "DiskNotification"},
        {0, false, true, {}, {}, {}, {}},
        {1, true, true, {}, {}, {}, {}},
        {0, true, false, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        // The lists are shared by all logs of this fixture, so what the previous case left must go
        // before the next one is counted.
        observed->notifications.clear();
        auto& l = makeLog(c.authorized);
        l.setLogDelegate(&delegate);
        l.logMessage(QStringLiteral("recording stopped"), c.level, c.title, c.category, c.show);
        l.flush();
        SCOPED_TRACE(c.wantTitle.toStdString() + " level " + std::to_string(c.level));
        if (c.wantTitle.isEmpty()) {
            EXPECT_TRUE(observed->notifications.isEmpty());
            continue;
        }
        ASSERT_EQ(observed->notifications.size(), 1);
        const auto& n = observed->notifications[0];
        EXPECT_EQ(n.title, c.wantTitle);
        EXPECT_EQ(n.body, QStringLiteral("recording stopped"));
        EXPECT_EQ(n.category, c.wantCategory);
        // fromString() gives a null id for text that is not a UUID, so this checks the form of the
        // identifier without fixing its value.
        EXPECT_FALSE(QUuid::fromString(n.identifier).isNull());
    }
}

// The notification server's answer may take a second: the log is made without waiting for it,
// and a notification raised before it comes goes out once the answer allows it.
TEST_F(LogControllerTest, NotificationCheckRunsOffTheMakingThreadAndHoldsEarlyNotifications)
{
    // The test plays the notification server: the permission callback blocks on this promise until
    // the test has seen that nothing was sent early.
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    std::atomic<bool> askedOnMakingThread{false};
    const std::thread::id maker = std::this_thread::get_id();
    QLNLogController::Options o;
    o.notificationAuthorization = [&, answered] {
        askedOnMakingThread = std::this_thread::get_id() == maker;
        // The wait is bounded so that a log which asked on the making thread would fail the check
        // below instead of hanging the test, as the promise is only kept later on that same
        // thread.
        answered.wait_for(std::chrono::seconds(10));
        return true;
    };
    o.notifier = [obs = observed](const QLNLogController::UserNotification& n) {
        std::lock_guard lock(obs->mutex);
        obs->notifications.append(n);
    };
    o.console = [](const QString&) {};
    // Made after the flag and the future that its callback uses, so it is destroyed before them.
    QLNLogController l(*defaults, o);
    l.setCanCleanupOldTechnicalLogFiles(false);
    l.setLogDelegate(&delegate);
    l.logMessage(QStringLiteral("disk full"), 0, true);
    EXPECT_FALSE(askedOnMakingThread.load());
    {
        std::lock_guard lock(observed->mutex);
        EXPECT_TRUE(observed->notifications.isEmpty());
    }
    // From here the held notification may go out, and flush() must not return before it has been
    // handed to the notifier.
    answer.set_value();
    l.flush();
    std::lock_guard lock(observed->mutex);
    ASSERT_EQ(observed->notifications.size(), 1);
    EXPECT_EQ(observed->notifications[0].body, QStringLiteral("disk full"));
}

// One notice is due per unwritable folder, not per lost line: three lines lost in the first folder
// give one, and two lost in the next give one more.
TEST_F(LogControllerTest, UnwritableFolderNoticesOnceUntilFolderChanges)
{
    const QString missing = tmp.filePath(QStringLiteral("missing"));
    defaults->setValue(technicalLogFolderPath, missing);
    auto& l = makeLog();
    delegate.answersInfoDict = true;
    l.setLogDelegate(&delegate);
    for (int i = 0; i < 3; ++i)
        l.logMessage(QStringLiteral("lost %1").arg(i), 2, false);
    l.flush();

    const QString notice = QStringLiteral("Error: Failed to write technical logs to '%1'").arg(missing);
    ASSERT_EQ(delegate.infos.size(), 1);
    // The notice reaches the delegate even though its own show entry is false, unlike an ordinary
    // line with show false.
    EXPECT_EQ(delegate.infos[0], (QVariantMap{{"message", notice},
                                              {"origin", 7},
                                              {"identifier", ""},
                                              {"level", 0},
                                              {"show", false},
                                              {"notifyRemotes", false},
                                              {"sourceUniqueID", ""}}));
    EXPECT_EQ(observed->console.count(notice), 1);

    const QString other = tmp.filePath(QStringLiteral("also-missing"));
    defaults->setValue(technicalLogFolderPath, other);
    l.logMessage(QStringLiteral("lost again"), 2, false);
    l.logMessage(QStringLiteral("and again"), 2, false);
    l.flush();
    ASSERT_EQ(delegate.infos.size(), 2);
    EXPECT_EQ(delegate.infos[1].value("message"),
              QStringLiteral("Error: Failed to write technical logs to '%1'").arg(other));
    EXPECT_TRUE(observed->console.contains(QStringLiteral("New technical log path %1").arg(other)));

    defaults->setValue(technicalLogFolderPath, folder);
    l.logMessage(QStringLiteral("written"), 2, false);
    l.flush(); // the folder is read when the line is written
    // An empty path means that no file is wanted. The line is dropped and the count of notices
    // stays at two.
    defaults->setValue(technicalLogFolderPath, QString());
    l.logMessage(QStringLiteral("no folder: dropped without notice"), 2, false);
    l.flush();
    EXPECT_EQ(read(kDay), line("10:00:00", QStringLiteral("written")));
    EXPECT_EQ(delegate.infos.size(), 2);
}

TEST_F(LogControllerTest, PathsOverLimitAreNotWritten)
{
    QString deep = folder;
    // Each round adds 201 bytes, a slash and a 200-letter name, until the path has at least 1000.
    // Single names stay short enough for the file system, so the folder itself can be made and
    // only the log's own path limit keeps the files away.
    while (QFile::encodeName(deep).size() < 1000)
        deep += QLatin1Char('/') + QString(200, QLatin1Char('d'));
    ASSERT_TRUE(QDir().mkpath(deep));
    defaults->setValue(technicalLogFolderPath, deep);
    auto& l = makeLog();
    l.setLogDelegate(&delegate);
    l.logMessage(QStringLiteral("too deep"), 2, false);
    l.logSimpleMessage(QStringLiteral("too deep"), QStringLiteral("S-HTTP"));
    l.flush();
    EXPECT_TRUE(QDir(deep).entryList(QDir::Files).isEmpty());
    // Lines skipped because of the path length must not make this answer true.
    EXPECT_FALSE(l.logIfLogFailedToBeWritten());
}

// The run of Y is still open when the day changes. Its closing line goes into the old file, though
// stamped with the new day and time, and the new file begins with the initial message again before
// Z.
TEST_F(LogControllerTest, MidnightClosesRunInOldFileAndStartsNewFile)
{
    setNow(utc(2024, 3, 5, 23, 59, 58));
    auto& l = makeLog();
    delegate.initial = QStringLiteral("start");
    l.setLogDelegate(&delegate);
    for (const char* t : {"X", "Y", "Y", "Y"})
        l.logMessage(QString::fromLatin1(t), 2, false);
    // Nothing is flushed before the clock moves, so the 23:59:58 stamps expected below need the
    // time to be taken in the call to logMessage, not when the line is written.
    setNow(utc(2024, 3, 6, 0, 0, 1));
    l.logMessage(QStringLiteral("Z"), 2, false);
    l.flush();

    const char* wed = "2024-03-06\t%1\tWednesday";
    EXPECT_EQ(read(kDay), line("23:59:58", QStringLiteral("start")) + line("23:59:58", QStringLiteral("X")) +
                              line("23:59:58", QStringLiteral("Y")) + repeatLine("00:00:01", "2 times", wed));
    EXPECT_EQ(read(QStringLiteral("Vantrel 2024-03-06.log")),
              line("00:00:01", QStringLiteral("start"), false, wed) +
                  line("00:00:01", QStringLiteral("Z"), false, wed));
}

// Side logs are written with no delegate set and with the level limit at 0. Equal lines are not
// folded, and the format differs from the daily file: no leading tab, no weekday, and "\n" alone
// at the end.
TEST_F(LogControllerTest, SideLogsAreDailyUnfoldedAndStayInFolder)
{
    auto& l = makeLog();
    defaults->setValue(technicalLogLevel, 0);
    l.logSimpleMessage(QStringLiteral("GET /status"), QStringLiteral("S-HTTP"));
    l.logSimpleMessage(QStringLiteral("GET /status"), QStringLiteral("S-HTTP"));
    // With this folder in place, "Vantrel 2024-03-05_x/../../outside.log" would resolve to a file
    // beside the log folder. Without it the path could not be opened anyway, and the check at the
    // end would prove nothing.
    ASSERT_TRUE(QDir().mkpath(QDir(folder).filePath(QStringLiteral("Vantrel 2024-03-05_x"))));
    l.logSimpleMessage(QStringLiteral("escape"), QStringLiteral("x/../../outside"));
    l.logSimpleMessage(QStringLiteral("nameless"), QString());
    setNow(utc(2024, 3, 6, 8, 30, 0));
    l.logSimpleMessage(QStringLiteral("next day"), QStringLiteral("S-HTTP"));
    l.flush();

    EXPECT_EQ(read(QStringLiteral("Vantrel 2024-03-05_S-HTTP.log")),
              QByteArray("2024-03-05\t10:00:00\t\tGET /status\n"
                         "2024-03-05\t10:00:00\t\tGET /status\n"));
    EXPECT_EQ(read(QStringLiteral("Vantrel 2024-03-06_S-HTTP.log")),
              QByteArray("2024-03-06\t08:30:00\t\tnext day\n"));
    // Only the two S-HTTP files may exist: neither the name with slashes nor the empty name gets a
    // file of its own.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);
    EXPECT_FALSE(QFile::exists(tmp.filePath(QStringLiteral("outside.log"))));
}

TEST_F(LogControllerTest, LinesFromManyThreadsAreAllWrittenOnce)
{
    auto& l = makeLog();
    l.setLogDelegate(&delegate);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&l, t] {
            // Every text is unique through its thread and line number, so no two neighbours are
            // equal and folding cannot change the count.
            for (int i = 0; i < 250; ++i)
                l.logMessage(QStringLiteral("t%1 #%2").arg(t).arg(i), 2, false);
        });
    for (auto& th : threads)
        th.join();
    l.flush();
    const QList<QByteArray> lines = read(kDay).split('\n');
    // Four threads with 250 lines each give 1000 lines, and the split adds an empty piece after
    // the last line break.
    EXPECT_EQ(lines.size(), 1001); // the last split is empty
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(lines.count(line("10:00:00", QStringLiteral("t%1 #%2").arg(t).arg(249)).chopped(1)), 1);
}

// Opening for reading and writing creates the file if it is not there, so this both makes a file
// and sets its modification time back by the given days.
void age(const QString& path, int days)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite)) << path.toStdString();
    ASSERT_TRUE(
        f.setFileTime(QDateTime::currentDateTime().addDays(-days), QFileDevice::FileModificationTime));
}

TEST_F(LogControllerTest, CleanupDeletesOnlyOldLogsOfThisLog)
{
    struct Entry {
        const char* name;
        int ageDays;
        bool deleted;
    };
    // A file goes only if it is old enough and its whole name fits: "Vantrel", a date, perhaps a
    // side-log suffix, then ".log". Age is the modification time, not the date in the name, so the
    // entry aged 10 days stays and its like at 40 days goes.
    const QList<Entry> entries{
        {"Vantrel 2024-01-01.log", 40, true},      {"Vantrel 2024-01-01_S-HTTP.log", 40, true},
        {"Vantrel 2024-02-20.log", 10, false},     {"Vantrel settings.plist", 40, false},
        {"Vantrel 2024-01-01.log.bak", 40, false}, {"Vantrel 2024-01-01.mov", 40, false},
        {"Vantrel notes.log", 40, false},          {"Other 2024-01-01.log", 40, false},
    };
    for (const Entry& e : entries)
        age(QDir(folder).filePath(QLatin1String(e.name)), e.ageDays);
    // A folder named like an old log, holding an old log: the clean-up must neither remove the
    // folder nor look inside it.
    const QString sub = QDir(folder).filePath(QStringLiteral("Vantrel 2024-01-02.log"));
    ASSERT_TRUE(QDir().mkpath(sub));
    age(sub + QStringLiteral("/Vantrel 2023-12-01.log"), 60);

    QLNLogController::Options o; // the real clock: ages are relative to now
    o.notificationAuthorization = [] { return false; };
    o.console = [](const QString&) {};
    QLNLogController l(*defaults, o);
    l.setCanCleanupOldTechnicalLogFiles(true);
    l.setLogDelegate(&delegate);
    l.logMessage(QStringLiteral("a new daily file starts the clean-up"), 2, false);
    // The files are checked right after this, so flush() must also wait for the clean-up.
    l.flush();

    for (const Entry& e : entries)
        EXPECT_EQ(QFile::exists(QDir(folder).filePath(QLatin1String(e.name))), !e.deleted) << e.name;
    EXPECT_TRUE(QFile::exists(sub + QStringLiteral("/Vantrel 2023-12-01.log")));
}

} // namespace
