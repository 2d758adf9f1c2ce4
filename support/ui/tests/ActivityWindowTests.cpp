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

TEST(ActivityWindow, ShowsTheLinesLoggedWithTheShowFlagFromEightThreads)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    UserDefaults defaults(tmp.filePath(QStringLiteral("defaults.plist")));
    defaults.setValue(technicalLogFolderPath, tmp.filePath(QStringLiteral("logs")));
    QLNLogController::Options options;
    options.console = [](const QString&) {};
    options.notificationAuthorization = [] { return false; };
    QLNLogController log(defaults, options);
    log.setCanCleanupOldTechnicalLogFiles(false);
    UserDefaults::standardUserDefaults().setValue(QStringLiteral("ShowLogWindowOnError"), QVariant());

    support::QLNActivityWindowController activity;
    QLNLogViewController* view = activity.logViewController();
    log.setLogDelegate(&activity);

    constexpr int kThreads = 8;
    constexpr int kLines = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&log, t] {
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
    log.flush();
}

} // namespace
