// The controller's files: default pages, the page folders' listing, "Custom Actions.plist".
#include "StreamDeckTestSupport.h"

namespace
{
class StreamDeckFiles : public ::testing::Test
{
protected:
    void SetUp() override { world(); }
};
} // namespace

TEST_F(StreamDeckFiles, DeletedDefaultPageReturnsAndAnEditStays)
{
    auto& controller = QLNStreamDeckController::sharedController(); // installs the default pages
    ASSERT_TRUE(controller.actionPageWithName("Main", 1));
    const QString folder = pagesFolder("Classic");
    ASSERT_TRUE(QFile::remove(folder + "/Second.plist"));
    auto main = QLNStreamDeckActionPage::withFileAtPath(folder + "/Main.plist", 1);
    ASSERT_TRUE(main);
    main->actions[0]->selectorName = "edited:";
    ASSERT_TRUE(main->writePage());

    // The next start.
    QLNStreamDeckController::installOrUpdateStreamDeckDefaultActionPages();
    EXPECT_TRUE(QFileInfo::exists(folder + "/Second.plist"));
    auto again = QLNStreamDeckActionPage::withFileAtPath(folder + "/Main.plist", 1);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->actions[0]->selectorName, "edited:");
    again->actions[0]->selectorName = "markIn:";
    again->writePage();
}

TEST_F(StreamDeckFiles, OnlyVisiblePlistFilesAreRead)
{
    const QString folder = pagesFolder("Classic");
    const QVariantMap page{{"actions", QVariantList{}}};
    for (const char* name : {".Hidden.plist", "Upper.PLIST", "Other.txt", "Listed.plist"})
        PropertyList::writeFile(folder + "/" + name, page);
    QStringList names;
    for (const auto& p : QLNStreamDeckController::pagesForDeviceWithType(1))
        names << p->displayName;
    EXPECT_TRUE(names.contains("Listed"));
    EXPECT_FALSE(names.contains(".Hidden"));
    EXPECT_FALSE(names.contains("Upper"));
    EXPECT_FALSE(names.contains("Other"));
    for (const char* name : {".Hidden.plist", "Upper.PLIST", "Other.txt", "Listed.plist"})
        QFile::remove(folder + "/" + name);
}

TEST_F(StreamDeckFiles, ApplicationActionsSkipNonDictionaries)
{
    auto& controller = QLNStreamDeckController::sharedController();
    QStringList names;
    for (const auto& a : controller.availableApplicationActions())
        if (!a->isUserAction)
            names << a->selectorName;
    EXPECT_EQ(names, (QStringList{"markIn:", "markOut:"}));
}

TEST_F(StreamDeckFiles, CustomActionsRoundTripThroughPlistlib)
{
    auto& controller = QLNStreamDeckController::sharedController();
    const QString file = QLNStreamDeckController::pathToStreamDeckUserPagesFolder() + "/Custom Actions.plist";
    auto run = python("import plistlib,sys\n"
                      "a=[dict(selectorName='gotoLive',parameter='',enabled=1,enabledImageName='red.png',"
                      "activeImageName='green.png',displayName='Live',isUserAction=True),"
                      "'skipped',"
                      "dict(selectorName='setPlaybackSpeed:',parameter='0.5',enabled=0,enabledImageName='',"
                      "activeImageName='',displayName='Half',isUserAction=True)]\n"
                      "plistlib.dump(a,open(sys.argv[1],'wb'))",
                      {file});
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    const size_t before = controller.availableApplicationActions().size();
    controller.loadCustomActions();
    ASSERT_EQ(controller.availableApplicationActions().size(), before + 2);
    auto half = controller.availableApplicationActions().back();
    EXPECT_EQ(half->parameter, "0.5");
    EXPECT_TRUE(half->isUserAction);
    ASSERT_TRUE(controller.saveCustomActions());
    run = python("import plistlib,sys\n"
                 "a=plistlib.load(open(sys.argv[1],'rb'))\n"
                 "want=[dict(selectorName='gotoLive',parameter='',enabled=1,enabledImageName='red.png',"
                 "activeImageName='green.png',displayName='Live',isUserAction=True),"
                 "dict(selectorName='setPlaybackSpeed:',parameter='0.5',enabled=0,enabledImageName='',"
                 "activeImageName='',displayName='Half',isUserAction=True)]\n"
                 "assert a==want, a\n"
                 "assert all(type(x['enabled']) is int for x in a)\n"
                 "print('same')",
                 {file});
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_EQ(run.out.trimmed(), "same");
    for (int i = 0; i < 2; ++i)
        controller.removeCustomApplicationAction(controller.availableApplicationActions().back());
    QFile::remove(file);
}
