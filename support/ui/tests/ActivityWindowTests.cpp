// The activity window as the technical log's delegate: shown lines logged from many threads
// reach its log view, and it shows itself behind the operator's windows on an error.
#include <gtest/gtest.h>

#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <thread>
#include <vector>

#include "app/log/QLNLogViewController.h"
#include "core/log/QLNLogController.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/Screenshots.h"
#include "support/ui/QLNActivityWindowController.h"

namespace
{

constexpr int kThreads = 8;

// A technical log of its own (its files in a temporary folder) with the activity window as its
// delegate.
class ActivityWindow : public ::testing::Test
{
protected:
    ActivityWindow() : defaults(tmp.filePath(QStringLiteral("defaults.plist")))
    {
        defaults.setValue(technicalLogFolderPath, tmp.filePath(QStringLiteral("logs")));
        UserDefaults::standardUserDefaults().setValue(QStringLiteral("ShowLogWindowOnError"), QVariant());
        log.setCanCleanupOldTechnicalLogFiles(false);
        log.setLogDelegate(&activity);
    }
    ~ActivityWindow() override
    {
        log.setLogDelegate(nullptr);
        log.flush();
    }
    static QLNLogController::Options quiet()
    {
        QLNLogController::Options options;
        options.console = [](const QString&) {};
        options.notificationAuthorization = [] { return false; };
        return options;
    }

    QTemporaryDir tmp;
    UserDefaults defaults;
    QLNLogController log{defaults, quiet()};
    support::QLNActivityWindowController activity;
    QLNLogViewController* view = activity.logViewController();
};

TEST_F(ActivityWindow, ShowsTheLinesLoggedWithTheShowFlagFromEightThreads)
{
    ASSERT_TRUE(tmp.isValid());
    constexpr int kLines = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < kLines; ++i) {
                log.logMessage(QStringLiteral("thread %1 line %2").arg(t).arg(i), 2, true);
                log.logMessage(QStringLiteral("thread %1 detail %2, not shown").arg(t).arg(i), 2, false);
            }
        });
    for (std::thread& t : threads)
        t.join();
    log.logMessage(QStringLiteral("input 3 stopped recording"), 0, true);
    EXPECT_FALSE(activity.window()->isVisible());

    // The view's own once-a-second flush shows them; the error brings the window on screen.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return view->queuedLogCount() == 0 && !view->logsAll().isEmpty(); }, 10000));
    const QList<QLNLogEntry>& all = view->logsAll();
    ASSERT_EQ(all.size(), kThreads * kLines + 1);
    QSet<QString> messages;
    for (const QLNLogEntry& e : all) {
        messages.insert(e.message);
        EXPECT_FALSE(e.date.isEmpty());
    }
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; i += 7)
            EXPECT_TRUE(messages.contains(QStringLiteral("thread %1 line %2").arg(t).arg(i)));
    EXPECT_EQ(all.last().message, QStringLiteral("!\tinput 3 stopped recording"));
    EXPECT_TRUE(activity.window()->isVisible());

    log.setLogDelegate(nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(activity.window(), 5000));
    view->logsTableView()->scrollToBottom();
    const QImage shot = Screenshots::grab(*activity.window());
    ASSERT_FALSE(shot.isNull());
    Screenshots::save(shot, QStringLiteral("ActivityWindow_Logs"));
    EXPECT_EQ(Screenshots::checkLegibility(*activity.window(), 4.5, shot), QStringList());
}

// The log hands the window one line at a time whatever thread logs it, so the same line from
// eight threads at once folds into one count; the error of the same text stays a line of its own.
TEST_F(ActivityWindow, OneLineFromEightThreadsAtOnceFoldsIntoOneCount)
{
    view->stopTimer(); // flushed below
    const QString lost = QStringLiteral("input 3 lost its signal");
    constexpr int kRepeats = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRepeats; ++i)
                log.logMessage(lost, 2, true);
        });
    for (std::thread& t : threads)
        t.join();
    log.logMessage(lost, 1, true);
    log.logMessage(lost, 1, true);
    log.logMessage(QStringLiteral("input 3 signal back"), 2, true);
    view->timerAction();
    QStringList shown;
    for (const QLNLogEntry& e : view->logsAll())
        shown << e.message;
    EXPECT_EQ(shown,
              (QStringList{
                  lost, QStringLiteral("--- last message repeated %1 times ---").arg(kThreads * kRepeats - 1),
                  QStringLiteral("!\t") + lost, QStringLiteral("--- last message repeated 1 time ---"),
                  QStringLiteral("input 3 signal back")}));
}

} // namespace
