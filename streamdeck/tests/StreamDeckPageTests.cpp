// Actions, pages and their files, checked with Python's plistlib.
#include "StreamDeckTestSupport.h"

#include <QJsonDocument>
#include <QMimeData>

#include "streamdeck/QLNStreamDeckPageListDrop.h"

namespace
{
class StreamDeckPages : public ::testing::Test
{
protected:
    void SetUp() override { world(); }
};

QVariant plistlibJson(const QString& path)
{
    const auto run =
        python(QStringLiteral("import plistlib,json,sys\n"
                              "d=plistlib.load(open(sys.argv[1],'rb'))\n"
                              "def conv(v):\n"
                              "  if isinstance(v,bool): return {'bool':v}\n"
                              "  if isinstance(v,int): return {'int':v}\n"
                              "  if isinstance(v,dict): return {k:conv(x) for k,x in v.items()}\n"
                              "  if isinstance(v,list): return [conv(x) for x in v]\n"
                              "  return v\n"
                              "print(json.dumps(conv(d)))"),
               {path});
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    return QJsonDocument::fromJson(run.out).toVariant();
}
} // namespace

TEST_F(StreamDeckPages, ActionDictionaryRoundTripKeepsFieldsButNotHigherStatuses)
{
    QLNStreamDeckAction action;
    action.selectorName = "markIn:";
    action.parameter = "p";
    action.enabledImageName = "a.png";
    action.activeImageName = "b.png";
    action.displayName = "Mark In";
    action.isUserAction = true;
    for (auto [status, back] : {std::pair{2, 1}, {0, 0}, {1, 1}, {3, 1}}) {
        action.status = status;
        const QVariantMap d = action.dictionary();
        EXPECT_EQ(d.size(), 7);
        QLNStreamDeckAction read(d, nullptr);
        EXPECT_EQ(read.status, back);
        EXPECT_EQ(read.selectorName, "markIn:");
        EXPECT_EQ(read.parameter, "p");
        EXPECT_EQ(read.enabledImageName, "a.png");
        EXPECT_EQ(read.activeImageName, "b.png");
        EXPECT_EQ(read.displayName, "Mark In");
        EXPECT_TRUE(read.isUserAction);
    }
    QLNStreamDeckAction bare(QVariantMap{{"selectorName", "x:"}}, nullptr);
    EXPECT_EQ(bare.status, 0);
    EXPECT_TRUE(bare.enabledImageName.isNull());

    QMimeData mime;
    action.writeToMimeData(&mime);
    EXPECT_TRUE(mime.hasText());
    auto pasted = QLNStreamDeckAction::fromMimeData(&mime);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->selectorName, "markIn:");
}

TEST_F(StreamDeckPages, APagesPasteboardFormsAreItsDictionaryAndFileAndNeedEveryKeyButSortOrder)
{
    QLNStreamDeckActionPage page;
    page.displayName = "Board";
    page.filePath = "/pages/Classic/Board.plist";
    page.deviceType = 1;
    page.sortOrder = 4;
    for (int i = 0; i < 15; ++i)
        page.actions.push_back(QLNStreamDeckAction::emptyAction());
    page.actions[0]->selectorName = "markIn:";
    QMimeData mime;
    page.writeToMimeData(&mime);
    EXPECT_EQ(mime.formats(), (QStringList{"application/x-com.quillonmedia.QLNStreamDeckActionPage",
                                           "text/plain", "text/uri-list"}));
    EXPECT_EQ(mime.urls(), QList<QUrl>{QUrl::fromLocalFile(page.filePath)});
    EXPECT_EQ(PropertyList::fromData(mime.text().toUtf8()).toMap(), page.dictionary());
    auto pasted = QLNStreamDeckActionPage::fromMimeData(&mime);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->dictionary(), page.dictionary());
    EXPECT_FALSE(QFileInfo::exists(page.filePath)); // pasting writes no file

    for (const char* missing : {"displayName", "filePath", "deviceType", "actions", "sortOrder"}) {
        QVariantMap d = page.dictionary();
        d.remove(missing);
        QMimeData lacking;
        lacking.setData("application/x-com.quillonmedia.QLNStreamDeckActionPage", PropertyList::toXml(d));
        EXPECT_EQ(bool(QLNStreamDeckActionPage::fromMimeData(&lacking)), QByteArray(missing) == "sortOrder")
            << missing;
    }
}

TEST_F(StreamDeckPages, NewMiniPageIsUntitledWithSixEmptyActionsOnDisk)
{
    QDir(pagesFolder("Mini")).removeRecursively();
    auto page = QLNStreamDeckActionPage::withDeviceType(2);
    EXPECT_EQ(page->displayName, "Untitled");
    EXPECT_EQ(page->actions.size(), 6u);
    const QVariantMap d = plistlibJson(page->filePath).toMap();
    EXPECT_EQ(d["displayName"].toString(), "Untitled");
    EXPECT_EQ(d["deviceType"].toMap()["int"].toInt(), 2);
    EXPECT_EQ(d["sortOrder"].toMap()["int"].toInt(), 0);
    EXPECT_EQ(d["filePath"].toString(), page->filePath);
    const QVariantList actions = d["actions"].toList();
    ASSERT_EQ(actions.size(), 6);
    for (const QVariant& a : actions) {
        EXPECT_EQ(a.toMap()["selectorName"].toString(), "");
        EXPECT_EQ(a.toMap()["enabled"].toMap()["int"].toInt(), 0); // an integer, not a boolean
    }
    // The next one takes the first free number.
    EXPECT_EQ(QFileInfo(QLNStreamDeckActionPage::filePathForNewUntitledPageWithDeviceType(2)).fileName(),
              "Untitled 1.plist");
    QDir(pagesFolder("Mini")).removeRecursively();
}

TEST_F(StreamDeckPages, OldArrayPageInNeoFolderIsPaddedAndRewrittenAsDictionary)
{
    const QString path =
        QLNStreamDeckController::pathToStreamDeckUserPagesFolderForDeviceWithType(5) + "/Old.plist";
    const auto written =
        python("import plistlib,sys\n"
               "plistlib.dump([dict(selectorName='s%d:'%i,description='D%d'%i) for i in range(8)],"
               "open(sys.argv[1],'wb'))",
               {path});
    ASSERT_EQ(written.exitCode, 0) << written.err.constData();
    auto page = QLNStreamDeckActionPage::withFileAtPath(path, 5);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->deviceType, 5);
    ASSERT_EQ(page->actions.size(), 10u);
    EXPECT_EQ(page->actions[3]->displayName, "D3");
    EXPECT_TRUE(page->actions[9]->selectorName.isNull());
    const QVariantMap d = plistlibJson(path).toMap();
    EXPECT_EQ(d["displayName"].toString(), "Old");
    EXPECT_EQ(d["deviceType"].toMap()["int"].toInt(), 5);
    EXPECT_EQ(d["actions"].toList().size(), 10);
    QFile::remove(path);
}

TEST_F(StreamDeckPages, BadPageFilesGiveNoPageAndStayUntouched)
{
    const QString folder = pagesFolder("Classic");
    const QByteArray good =
        PropertyList::toXml(QVariantMap{{"displayName", "X"}, {"actions", QVariantList{}}});
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"garbage", QByteArray("this is no property list\x01\x02", 26)},
        {"truncated", good.left(good.size() / 2)},
        {"actions not an array",
         PropertyList::toXml(QVariantMap{{"displayName", "X"}, {"actions", QStringLiteral("none")}})},
        {"a string root", PropertyList::toXml(QStringLiteral("hello"))},
        {"empty", QByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder + "/Bad.plist";
        const QString original = world().home.path() + "/Bad.original";
        writeBytes(path, c.bytes);
        writeBytes(original, c.bytes);
        EXPECT_FALSE(QLNStreamDeckActionPage::withFileAtPath(path, 1));
        EXPECT_EQ(peer::runTool("cmp", {path, original}).exitCode, 0);
        // Nor does the folder's listing take it, or touch it.
        for (const auto& listed : QLNStreamDeckController::pagesForDeviceWithType(1))
            EXPECT_NE(listed->displayName, "Bad");
        EXPECT_EQ(peer::runTool("cmp", {path, original}).exitCode, 0);
        QFile::remove(path);
        QFile::remove(original);
    }
}

TEST_F(StreamDeckPages, NonDictionaryActionBecomesTheEmptyActionAtItsIndex)
{
    const QString path = pagesFolder("Classic") + "/Mixed.plist";
    PropertyList::writeFile(path,
                            QVariantMap{{"displayName", "Mixed"},
                                        {"actions", QVariantList{QVariantMap{{"selectorName", "a:"}}, 42,
                                                                 QVariantMap{{"selectorName", "c:"}}}}});
    auto page = QLNStreamDeckActionPage::withFileAtPath(path, 1);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->actions.size(), 3u); // the dictionary form keeps its stored length
    EXPECT_EQ(page->actions[0]->selectorName, "a:");
    EXPECT_TRUE(page->actions[1]->selectorName.isNull());
    EXPECT_EQ(page->actions[2]->selectorName, "c:");
    QFile::remove(path);
}

TEST_F(StreamDeckPages, CopiedFileIsNamedAfterItsFile)
{
    const QString path = pagesFolder("Classic") + "/Copied.plist";
    PropertyList::writeFile(path, QVariantMap{{"displayName", "Original"}, {"actions", QVariantList{}}});
    auto page = QLNStreamDeckActionPage::withFileAtPath(path, 1);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->displayName, "Copied");
    EXPECT_EQ(PropertyList::readFile(path).toMap()["displayName"].toString(), "Copied");
    EXPECT_EQ(page->actionAtIndex(page->actions.size()), nullptr);
    QFile::remove(path);
}

TEST_F(StreamDeckPages, RenameRefusesNamesThatLeaveTheFolder)
{
    const QString folder = pagesFolder("Classic");
    auto page = QLNStreamDeckActionPage::withFileAtPath(
        [&] {
            PropertyList::writeFile(folder + "/Ren.plist", QVariantMap{{"actions", QVariantList{}}});
            return folder + "/Ren.plist";
        }(),
        1);
    ASSERT_TRUE(page);
    PropertyList::writeFile(folder + "/Taken.plist", QVariantMap{{"actions", QVariantList{}}});
    const QString longName(300, QChar('x'));
    for (const QString& bad : {QString("../../Escaped"), QString("a/b"), QString(".hidden"),
                               QString("nul") + QChar(0) + "x", longName, QString("Taken")}) {
        SCOPED_TRACE(bad.left(20).toStdString());
        QString error;
        EXPECT_FALSE(page->setDisplayName(bad, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(page->displayName, "Ren");
        EXPECT_TRUE(QFileInfo::exists(folder + "/Ren.plist"));
    }
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(folder + "/../../Escaped.plist").absoluteFilePath()));
    EXPECT_TRUE(page->setDisplayName("Renamed"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/Renamed.plist"));
    EXPECT_EQ(page->filePath, folder + "/Renamed.plist");
    QFile::remove(folder + "/Renamed.plist");
    QFile::remove(folder + "/Taken.plist");
}

TEST_F(StreamDeckPages, ImageNamesAreLookedUpByFileNameOnly)
{
    // A picture outside the images folders is not reached through a page's image name.
    QImage outside(8, 8, QImage::Format_RGB32);
    outside.fill(Qt::blue);
    outside.save(world().home.path() + "/outside.png");
    EXPECT_TRUE(QLNStreamDeckController::imageWithName("../../../../outside.png", 1).isNull());
    EXPECT_TRUE(QLNStreamDeckController::imageWithName(world().home.path() + "/outside.png", 1).isNull());
    EXPECT_FALSE(QLNStreamDeckController::imageWithName("red.png", 1).isNull());
    EXPECT_FALSE(QLNStreamDeckController::imageWithName("red", 1).isNull());
    // The Studio's own folder, with no fall-back.
    EXPECT_TRUE(QLNStreamDeckController::imageWithName("red.png", 6).isNull());
    // The user's image of that name wins.
    QImage mine(8, 8, QImage::Format_RGB32);
    mine.fill(Qt::white);
    mine.save(QLNStreamDeckController::pathToStreamDeckImagesFolder() + "/red.png");
    EXPECT_EQ(QLNStreamDeckController::imageWithName("red.png", 1).pixel(0, 0), qRgb(255, 255, 255));
    QFile::remove(QLNStreamDeckController::pathToStreamDeckImagesFolder() + "/red.png");
}

TEST_F(StreamDeckPages, FoldersAreTheUsersOwnAndNotWritableByOthers)
{
    const QString root = QLNStreamDeckController::pathToStreamDeckFolder();
    EXPECT_TRUE(root.startsWith(world().home.path())) << root.toStdString();
    EXPECT_TRUE(root.endsWith("/Quillon/StreamDeck"));
    const QString classic = QLNStreamDeckController::pathToStreamDeckUserPagesFolderForDeviceWithType(1);
    ASSERT_FALSE(classic.isEmpty());
    const auto perms = QFileInfo(classic).permissions();
    EXPECT_FALSE(perms & QFileDevice::WriteGroup);
    EXPECT_FALSE(perms & QFileDevice::WriteOther);
    EXPECT_TRUE(perms & QFileDevice::ReadOther);
}

TEST_F(StreamDeckPages, TheLibraryCarriesItsPadPictures)
{
    for (int type : {1, 2, 3, 4, 5, 6})
        EXPECT_FALSE(QLNStreamDeckDevice::deviceImageWithType(type).isNull()) << type;
    EXPECT_EQ(QLNStreamDeckDevice::deviceImageWithType(4), QLNStreamDeckDevice::deviceImageWithType(1));
    EXPECT_TRUE(QLNStreamDeckDevice::deviceImageWithType(9).isNull());
    EXPECT_FALSE(QLNStreamDeckDevice::genericDeviceImage().isNull());
}

TEST_F(StreamDeckPages, CopiesTakeTheFirstFreeCopyNameInTheirTypesFolder)
{
    struct Case {
        QString name;
        QStringList taken;
        bool forCopy;
        QString expected;
    };
    for (const Case& c :
         {Case{"Mark", {"Mark", "Mark copy 1"}, true, "Mark copy 2"}, Case{"Mark", {"Other"}, true, "Mark"},
          Case{"Mark copy 1", {"Mark", "Mark copy 1"}, true, "Mark copy 2"},
          Case{"A copy", {"A copy"}, true, "A copy copy 1"},
          Case{"Page", {"Page", "Page 1"}, false, "Page 2"}})
        EXPECT_EQ(QLNStreamDeckActionPage::uniqueDisplayName(c.name, c.taken, c.forCopy, " "), c.expected)
            << c.name.toStdString();

    const QString folder = pagesFolder("Classic");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    PropertyList::writeFile(folder + "/Mark copy 1.plist", QVariantMap{{"actions", QVariantList{}}});
    auto mark = QLNStreamDeckActionPage::withDeviceType(1);
    ASSERT_TRUE(mark->setDisplayName("Mark"));
    mark->actions[3]->selectorName = "mark";
    mark->writePage();
    EXPECT_EQ(QLNStreamDeckActionPage::pathForCopyOfPage(*mark), folder + "/Mark copy 2.plist");
    auto copy = QLNStreamDeckActionPage::copyOfPage(*mark);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->filePath, folder + "/Mark copy 2.plist");
    EXPECT_EQ(copy->displayName, "Mark copy 2");
    EXPECT_NE(copy->actions[3], mark->actions[3]); // its own actions
    const QVariantMap d = plistlibJson(copy->filePath).toMap();
    EXPECT_EQ(d["displayName"].toString(), "Mark copy 2");
    EXPECT_EQ(d["actions"].toList().at(3).toMap()["selectorName"].toString(), "mark");
    QDir(folder).removeRecursively();
}

TEST_F(StreamDeckPages, ListDropsRenumberThePagesAndNeverWriteAFileTheyDoNotOwn)
{
    const QString folder = pagesFolder("Classic");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    std::vector<QLNStreamDeckPagePtr> pages;
    for (const char* name : {"A", "B", "C"}) {
        auto page = QLNStreamDeckActionPage::withDeviceType(1);
        ASSERT_TRUE(page->setDisplayName(name));
        pages.push_back(page);
    }
    auto names = [](const std::vector<QLNStreamDeckPagePtr>& list) {
        QStringList out;
        for (const auto& p : list)
            out << p->displayName;
        return out;
    };
    auto orders = [&](const std::vector<QLNStreamDeckPagePtr>& list) {
        QList<int> out;
        for (const auto& p : list)
            out << plistlibJson(p->filePath).toMap()["sortOrder"].toMap()["int"].toInt();
        return out;
    };

    // Moving A below C: the row above the drop is taken out first.
    QMimeData dragA;
    pages[0]->writeToMimeData(&dragA);
    auto moved = QLNStreamDeckArrangePagesAfterDrop(pages, &dragA, 3, false, {0});
    EXPECT_EQ(names(moved), (QStringList{"B", "C", "A"}));
    EXPECT_EQ(moved[2], pages[0]); // the same page, on its own file
    EXPECT_EQ(orders(moved), (QList<int>{0, 1, 2}));

    // A copy drop makes a copy on a file of its own.
    QMimeData dragB;
    moved[0]->writeToMimeData(&dragB);
    auto copied = QLNStreamDeckArrangePagesAfterDrop(moved, &dragB, 1, true, {0});
    EXPECT_EQ(names(copied), (QStringList{"B", "B copy 1", "C", "A"}));
    EXPECT_EQ(copied[1]->filePath, folder + "/B copy 1.plist");
    EXPECT_EQ(orders(copied), (QList<int>{0, 1, 2, 3}));

    // A page from elsewhere naming any file: that file is left alone, the page gets its own.
    const QString outside = world().home.path() + "/outside.txt";
    writeBytes(outside, "keep me");
    auto foreign = QLNStreamDeckActionPage::withDeviceType(1);
    ASSERT_TRUE(foreign->setDisplayName("Foreign"));
    foreign->filePath = outside;
    QMimeData dragForeign;
    foreign->writeToMimeData(&dragForeign);
    auto taken = QLNStreamDeckArrangePagesAfterDrop(copied, &dragForeign, 0, false, {});
    EXPECT_EQ(names(taken).first(), "Foreign copy 1"); // its own file is taken by then
    EXPECT_EQ(taken[0]->filePath, folder + "/Foreign copy 1.plist");
    QFile f(outside);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "keep me");
    EXPECT_EQ(taken.size(), 5u);

    // No page on the pasteboard: nothing.
    QMimeData empty;
    empty.setText("not a page");
    EXPECT_TRUE(QLNStreamDeckArrangePagesAfterDrop(taken, &empty, 0, false, {0}).empty());
    QFile::remove(outside);
    QDir(folder).removeRecursively();
}
