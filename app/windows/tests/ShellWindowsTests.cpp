/*
 * Tests four pieces of the interface: the about panel, dark menus, the session window's key and
 * focus routing, and the session list cell. Each one works on real widgets and ends or continues
 * with a picture checked for darkness and legibility. The window test records what its controller
 * hears, and the cell test compares the background size with the sum that the find program gives
 * for the same folder.
 */
#include "app/application/VantrelApplication.h"
#include "app/windows/AboutPanelWindowController.h"
#include "app/windows/MenuDarkAdditions.h"
#include "app/windows/QLNSessionTableCellView.h"
#include "app/windows/QLNVantrelWindow.h"
#include "platform/testing/PeerTools.h"
#include "platform/testing/Screenshots.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace
{

// A caller may hand in a picture it already has; otherwise the widget is grabbed here. A failed
// ASSERT ends the helper, not the test that called it.
void expectDarkAndLegible(QWidget& w, const QString& shot, QImage picture = {})
{
    if (picture.isNull())
        picture = Screenshots::grab(w);
    ASSERT_FALSE(picture.isNull());
    Screenshots::save(picture, shot);
    EXPECT_LT(Screenshots::meanLuminance(picture), 0.25) << shot.toStdString();
    const QStringList problems = Screenshots::checkLegibility(w, 4.5, picture);
    EXPECT_TRUE(problems.isEmpty()) << shot.toStdString() << ": " << problems.join(u'\n').toStdString();
}

TEST(AboutPanel, ShowsNameVersionAndNotice)
{
    AboutPanelWindowController about;
    about.setDelegate(app::VantrelApplication::sharedApplication());
    about.displayPanel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about.window()));
    EXPECT_EQ(about.aboutApplicationName()->text(), QStringLiteral("Vantrel"));
    // The expected version is asked of the application, the panel's delegate, so the test needs no
    // change when the version does.
    EXPECT_EQ(about.aboutVersionField()->text(),
              QStringLiteral("version ") +
                  app::VantrelApplication::sharedApplication()->applicationBundleVersionString());
    EXPECT_TRUE(about.additionalLicenseInfoField()->text().contains(QStringLiteral("FFmpeg")));
    EXPECT_TRUE(about.additionalLicenseInfoField()->isVisible());
    expectDarkAndLegible(*about.window(), QStringLiteral("about_panel"));
}

TEST(DarkMenus, MenusAndSubmenusAreDarkAndLegible)
{
    // A light palette on the widget the menu belongs to: the menu is dark all the same.
    QWidget owner;
    owner.setPalette(Screenshots::lightPalette());
    // Declared after its parent, so it is destroyed first and leaves the parent's child list
    // before the parent would delete it.
    QMenu menu(&owner);
    menu.addAction(QStringLiteral("New Live Session"));
    menu.addAction(QStringLiteral("Open Session\u2026"));
    QMenu* recent = menu.addMenu(QStringLiteral("Open Recent"));
    recent->addAction(QStringLiteral("Match day.rpl"));
    recent->addAction(QStringLiteral("Rehearsal.rpl"));
    menu.addSeparator();
    menu.addAction(QStringLiteral("Quit"));
    setDark(&menu, true);
    EXPECT_TRUE(isDark(&menu));
    // Marking the menu has to reach submenus it already holds.
    EXPECT_TRUE(isDark(recent));
    // A submenu added after the menu was made dark is dark when it opens.
    QMenu* later = menu.addMenu(QStringLiteral("Export"));
    later->addAction(QStringLiteral("Clips\u2026"));
    // The light palette is set on the submenu itself, so it would open light unless opening it
    // made it dark again.
    later->setPalette(Screenshots::lightPalette());

    // popup() returns at once, where exec() would block until the menu closed.
    menu.popup(QPoint(100, 100));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    expectDarkAndLegible(menu, QStringLiteral("dark_menu"));
    for (QMenu* sub : {recent, later}) {
        sub->popup(QPoint(400, 120));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sub));
        // The title without its spaces names the picture: "Open Recent" gives
        // dark_submenu_OpenRecent.
        expectDarkAndLegible(*sub, QStringLiteral("dark_submenu_") + sub->title().remove(u' '));
        sub->hide();
    }
    menu.hide();
    setDark(&menu, false);
    EXPECT_FALSE(isDark(&menu));
}

// Records what the window reports, in order, and answers each key with the value of handle, so a
// test can switch between taking and declining keys.
class KeyController : public QLNVantrelWindowDelegate
{
public:
    QList<int> keys;
    bool handle = true;
    QList<bool> firstResponder;
    QList<QWidget*> responders;
    bool handleKeyDown(QKeyEvent* event) override
    {
        keys << event->key();
        return handle;
    }
    void setIsFirstResponder(bool is) override { firstResponder << is; }
    void firstResponderChangedTo(QWidget* r) override { responders << r; }
};

TEST(VantrelWindow, KeysTabIncludedGoToTheControllerFirst)
{
    QLNVantrelWindow window;
    KeyController controller;
    window.setWindowController(&controller);
    auto* central = new QWidget(&window);
    auto* layout = new QVBoxLayout(central);
    auto* a = new QLineEdit(central);
    auto* b = new QLineEdit(central);
    layout->addWidget(a);
    layout->addWidget(b);
    window.setCentralWidget(central);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(window.makeFirstResponder(a));
    // value() gives a default for a missing index, so a report that never came fails the
    // comparison instead of stopping the program.
    EXPECT_EQ(controller.responders.value(0), a);
    // The line edit holds the keyboard, so the last report says that the window itself does not.
    EXPECT_EQ(controller.firstResponder.value(controller.firstResponder.size() - 1), false);

    // Handled: the focus stays; declined: Tab moves it as usual.
    QTest::keyClick(a, Qt::Key_Tab);
    EXPECT_EQ(controller.keys, QList<int>{Qt::Key_Tab});
    EXPECT_EQ(window.focusWidget(), a);
    controller.handle = false;
    QTest::keyClick(a, Qt::Key_Tab);
    // The second press adds one entry, so a declined Tab is offered to the controller once and not
    // repeated.
    EXPECT_EQ(controller.keys.size(), 2);
    EXPECT_EQ(window.focusWidget(), b);
    // A key no view takes reaches the controller through the window.
    window.makeFirstResponder(nullptr);
    QTest::keyClick(&window, Qt::Key_J);
    EXPECT_EQ(controller.keys.last(), int(Qt::Key_J));
    EXPECT_EQ(controller.firstResponder.last(), true);
    a->setText(QStringLiteral("Match day"));
    expectDarkAndLegible(window, QStringLiteral("session_window"));
}

TEST(SessionCell, SizeIsFindsSumAndLinksAreNotFollowed)
{
    if (!peer::havePrograms({"find"}))
        GTEST_SKIP();
    QTemporaryDir dir, big;
    const QString package = dir.filePath(QStringLiteral("Match day.rpl"));
    // The dotted folder checks that hidden items are walked as well.
    QDir().mkpath(package + QStringLiteral("/Media/.thumbs"));
    auto write = [](const QString& path, qsizetype bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file is closed when the lambda returns, so its bytes are on record before anything
        // measures them.
        f.write(QByteArray(bytes, 'x'));
    };
    write(package + QStringLiteral("/VantrelSession.plist"), 1234);
    write(package + QStringLiteral("/Media/CAM A.mov"), 100000);
    write(package + QStringLiteral("/Media/.thumbs/a.jpg"), 777);
    write(big.filePath(QStringLiteral("huge.bin")), 3000000);
    // Points at a folder with a 3000000-byte file outside the package; the link should add only
    // its own small size.
    ASSERT_TRUE(QFile::link(big.path(), package + QStringLiteral("/Media/elsewhere")));

    // find does not follow links by default, and -mindepth 1 leaves out the package folder itself,
    // just as the cell's walk does. The doubled backslash lets find, not C++, turn \n into a line
    // end.
    const peer::ToolRun find = peer::runTool(QStandardPaths::findExecutable(QStringLiteral("find")),
                                             {package, QStringLiteral("-mindepth"), QStringLiteral("1"),
                                              QStringLiteral("-printf"), QStringLiteral("%s\\n")});
    ASSERT_EQ(find.exitCode, 0);
    quint64 expected = 0;
    for (const QByteArray& line : find.out.split('\n'))
        expected += line.trimmed().toULongLong();
    // The three files make 102011 bytes, and folders and the link add a little. A sum that took in
    // the linked file would pass 3000000, so this guards the reference value itself.
    ASSERT_LT(expected, 3000000u);

    QLNSessionTableCellView cell;
    QSignalSpy sized(&cell, &QLNSessionTableCellView::sizeInBytesChanged);
    cell.setObjectValue(package);
    EXPECT_EQ(cell.displayName(), QStringLiteral("Match day"));
    EXPECT_EQ(cell.dirPath(), dir.path());
    // The size goes back to 0 when the path is set, so any other value means the background sum
    // has arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cell.sizeInBytes() != 0; }, 10000));
    EXPECT_EQ(cell.sizeInBytes(), expected);
    cell.resize(420, 44);
    expectDarkAndLegible(cell, QStringLiteral("session_cell"));

    // Reused before the first sum ends: only the second package's size is shown.
    QTemporaryDir second;
    write(second.filePath(QStringLiteral("one.plist")), 42);
    // No events run between the two calls, so results for the first path cannot be delivered
    // before the second replaces it.
    cell.setObjectValue(package);
    cell.setObjectValue(second.path());
    // Long enough for a late result of the first package to show up if it were not dropped.
    QTest::qWait(300);
    EXPECT_EQ(cell.sizeInBytes(), 42u);
    // An empty path clears the row and starts no background work, so the values can be checked
    // without waiting.
    cell.setObjectValue(QString());
    EXPECT_EQ(cell.sizeInBytes(), 0u);
    EXPECT_TRUE(cell.displayName().isEmpty());
}

} // namespace
