// The Stream Deck library on the program's stores: one settings store, one notification centre.
#include "app/commands/QLNOperatorCommandRegistry.h"
#include "app/delegate/QLNStreamDeckProgramEnvironment.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/PeerTools.h"
#include "streamdeck/QLNStreamDeckController.h"

#include <gtest/gtest.h>

// One shared controller goes through settings, notifications, actions and pages in turn, so
// startStreamDeck has to come before everything else. The test key and the observer are removed
// again because the defaults and the notification centre belong to the whole process.
TEST(StreamDeckEnvironment, TheLibrarySharesTheProgramsStoresAndResources)
{
    app::QLNStreamDeckProgramEnvironment::startStreamDeck();
    auto& controller = QLNStreamDeckController::sharedController();
    // The shared controller outlives a single test, so a close done by an earlier one still holds
    // here. The outcome would then depend on the order of the tests, hence a skip and not a
    // failure.
    if (controller.isClosed())
        GTEST_SKIP() << "an earlier test quit the program";

    // A setting written through the library is the program's at once, and in its defaults file.
    QLNStreamDeckController::environment().setSettingValue(QStringLiteral("TESTSERIAL_Settings"),
                                                           QVariantMap{{QStringLiteral("shouldUse"), true}});
    auto& defaults = UserDefaults::standardUserDefaults();
    EXPECT_TRUE(defaults.dictionaryForKey(QStringLiteral("TESTSERIAL_Settings"))[QStringLiteral("shouldUse")]
                    .toBool());
    // The reader below is another process and sees only the file, so the defaults have to be
    // written out before it starts.
    ASSERT_TRUE(defaults.synchronize());
    // A missing key raises an exception in Python and gives a non-zero exit code. A boolean prints
    // as True, while a stored integer 1 would print as 1 and fail, so the type is checked along
    // with the value.
    const auto run = peer::runTool(QStringLiteral("/usr/bin/python3"),
                                   {QStringLiteral("-c"),
                                    QStringLiteral("import plistlib,sys\n"
                                                   "print(plistlib.load(open(sys.argv[1],'rb'))"
                                                   "['TESTSERIAL_Settings']['shouldUse'])"),
                                    defaults.storePath()});
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_EQ(run.out.trimmed(), "True");
    defaults.remove(QStringLiteral("TESTSERIAL_Settings"));

    // Its notifications go through the program's centre.
    int heard = 0;
    // The lambda holds heard by reference, so the token has to be removed before heard goes out of
    // scope.
    const auto token = NotificationCenter::defaultCenter().addObserver(
        QLNStreamDeckActionStatusDidChangeNotification, nullptr, [&](const Notification&) { ++heard; });
    controller.setKeyStatus(2, QStringLiteral("gotoLive"));
    // The count is read straight after the call, which requires the notification to be delivered
    // before setKeyStatus returns.
    EXPECT_GT(heard, 0);
    controller.setKeyStatus(1, QStringLiteral("gotoLive"));
    NotificationCenter::defaultCenter().removeObserver(token);

    // The program's actions are commands of its registry; its default pages are installed.
    ASSERT_FALSE(controller.availableApplicationActions().empty());
    // The assertion above keeps this loop from passing on an empty list. User actions are left
    // out: their selectorName is not held to the registry.
    for (const auto& action : controller.availableApplicationActions())
        if (!action->isUserAction) {
            EXPECT_TRUE(QLNOperatorCommandRegistry::commandNamed(action->selectorName))
                << action->selectorName.toStdString();
            // Its parameter fits the command's kind, and its key has both images.
            const bool hasParameter = QLNOperatorCommandRegistry::commandNamed(action->selectorName) &&
                                      QLNOperatorCommandRegistry::commandNamed(action->selectorName)->kind !=
                                          QLNOperatorCommandRegistry::ParameterKind::None;
            // An unknown command gives false for hasParameter without being dereferenced. A
            // command of kind None whose action carries a parameter compares false with true and
            // fails.
            EXPECT_EQ(hasParameter, !action->parameter.isEmpty()) << action->selectorName.toStdString();
            EXPECT_FALSE(action->imageWithEnabled(true, false, 1).isNull())
                << action->selectorName.toStdString();
            EXPECT_FALSE(action->imageWithEnabled(true, true, 1).isNull())
                << action->selectorName.toStdString();
        }
    auto main = controller.actionPageWithName(QStringLiteral("Main"), 1);
    // The lines below dereference the page, so a missing one has to end the test here.
    ASSERT_TRUE(main);
    EXPECT_EQ(main->actions.size(), 15u);
    EXPECT_FALSE(main->actions[0]->imageWithEnabled(true, false, 1).isNull());
    ASSERT_TRUE(controller.actionPageWithName(QStringLiteral("Main"), 2));
}
