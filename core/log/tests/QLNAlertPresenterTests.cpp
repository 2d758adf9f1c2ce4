// The alert seam: panels go to the installed presenter, on the main thread, and a run without one
// answers the first button instead of waiting for an operator who is not there.
#include "core/log/QLNAlertUtilities.h"
#include "core/log/QLNScriptedAlertPresenter.h"
#include "platform/foundation/Dispatch.h"

#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

TEST(AlertPresenter, PanelsReachThePresenterAndPostedOnesRunOnTheMainThread)
{
    const QStringList buttons{QStringLiteral("Cancel"), QStringLiteral("Close Open Session")};

    QLNAlertUtilities::setPresenter({});
    EXPECT_EQ(
        QLNAlertUtilities::runWarningAlertPanelWithTitle(QStringLiteral("t"), QStringLiteral("m"), buttons),
        QLNAlertUtilities::FirstButtonReturn);

    auto scripted = QLNScriptedAlertPresenter::install();
    scripted->answer(QStringLiteral("Close Open Session"));
    scripted->answer(QStringLiteral("Not a button"));
    EXPECT_EQ(
        QLNAlertUtilities::runCriticalAlertPanelWithTitle(QStringLiteral("a"), QStringLiteral("b"), buttons),
        QLNAlertUtilities::FirstButtonReturn + 1);
    EXPECT_EQ(
        QLNAlertUtilities::runInformationalAlertPanelWithTitle(QStringLiteral("c"), QStringLiteral("d"), {}),
        QLNAlertUtilities::FirstButtonReturn);

    // Posted from a thread holding a lock: the panel waits for the main queue, the caller does not.
    scripted->answer(QStringLiteral("Close Open Session"));
    std::atomic<qint64> response{0};
    std::thread poster([&] {
        QLNAlertUtilities::postAlertPanelWithStyle(
            QLNAlertUtilities::Warning, QStringLiteral("posted"), QStringLiteral("m"), buttons,
            [&](qint64 r) { response = dispatch::isMainThread() ? r : -1; });
    });
    poster.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return response.load() != 0; }, 5000));
    EXPECT_EQ(response.load(), QLNAlertUtilities::FirstButtonReturn + 1);

    const auto shown = scripted->shown();
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown[0].style, QLNAlertUtilities::Critical);
    EXPECT_EQ(shown[0].title, QStringLiteral("a"));
    EXPECT_EQ(shown[2].title, QStringLiteral("posted"));
    EXPECT_EQ(shown[2].buttonTitles, buttons);
    EXPECT_TRUE(shown[2].onMainThread);
    QLNAlertUtilities::setPresenter({});
}
