// One drag with the X server's own pointer (the XTest extension of the virtual server): the key's
// drag runs through the platform's drag and drop, not the test's drop, from press to release.
#include <QPushButton>
#include <QUndoStack>
#include <atomic>
#include <dlfcn.h>
#include <functional>
#include <thread>

#include "StreamDeckWindowTestSupport.h"
#include "streamdeck/ui/QLNStreamDeckCustomTableView.h"
#include "streamdeck/ui/QLNStreamDeckDeviceEditingViewController.h"
#include "streamdeck/ui/QLNStreamDeckDeviceViewController.h"
#include "streamdeck/ui/QLNStreamDeckDragging.h"
#include "streamdeck/ui/QLNStreamDeckPageEditingViewController.h"
#include "streamdeck/ui/QLNStreamDeckWindowController.h"

namespace
{
// The few calls of libX11 and libXtst the pointer needs, opened at run time (no headers).
struct FakePointer {
    using OpenDisplay = void* (*)(const char*);
    using CloseDisplay = int (*)(void*);
    using Flush = int (*)(void*);
    using Motion = int (*)(void*, int, int, int, unsigned long);
    using Button = int (*)(void*, unsigned int, int, unsigned long);
    // Members are initialised in this order, so the two handles must come first and the display
    // last. A library that is missing leaves its handle null, and the calls looked up in it stay
    // null too.
    void* x11 = dlopen("libX11.so.6", RTLD_NOW);
    void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
    OpenDisplay open = x11 ? OpenDisplay(dlsym(x11, "XOpenDisplay")) : nullptr;
    CloseDisplay close = x11 ? CloseDisplay(dlsym(x11, "XCloseDisplay")) : nullptr;
    Flush flush = x11 ? Flush(dlsym(x11, "XFlush")) : nullptr;
    Motion motion = xtst ? Motion(dlsym(xtst, "XTestFakeMotionEvent")) : nullptr;
    Button button = xtst ? Button(dlsym(xtst, "XTestFakeButtonEvent")) : nullptr;
    // A connection of its own to the server the environment names, apart from the one Qt holds. It
    // stays null when a needed call is missing or the server can't be reached. moveTo() and
    // press() don't check it, so a test has to look at it before using them.
    void* display = open && motion && button && flush ? open(nullptr) : nullptr;
    ~FakePointer()
    {
        if (display)
            close(display);
    }
    void moveTo(const QPoint& p)
    {
        // Screen -1 means the one the pointer is on, and the last 0 asks for no delay.
        motion(display, -1, p.x(), p.y(), 0);
        // Xlib buffers requests. Without the flush the move could wait in the buffer and lose its
        // place among the pauses of the drag.
        flush(display);
    }
    void press(bool down)
    {
        // Button 1 is the left one.
        button(display, 1, down ? 1 : 0, 0);
        flush(display);
    }
};

// Press at a, move to b in twenty steps and let go, from a thread of its own (the drag's loop holds
// the main thread); true when landed() held within the deadline.
bool dragWithPointer(FakePointer& pointer, const QPoint& a, const QPoint& b,
                     const std::function<bool()>& landed)
{
    // Written by the pointer's thread and read by the main thread, hence atomic.
    std::atomic<bool> done{false};
    std::thread hand([&] {
        pointer.moveTo(a);
        // The pauses let the main thread handle the move before the press, and the press before
        // the first step.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pointer.press(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (int step = 1; step <= 20; ++step) {
            // Multiplying before dividing keeps short distances from rounding away: 100 pixels
            // give 5, 10, 15 and so on, and step 20 is exactly b.
            pointer.moveTo(a + (b - a) * step / 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pointer.press(false);
        done = true;
    });
    // landed() runs on the main thread, and only after the button is up. The script sleeps for
    // 1400 ms in all (200 + 200 + 20 * 40 + 200), so the deadline leaves it ample room.
    const bool ok = waitFor([&] { return done && landed(); }, 15000);
    // Also needed after a timeout: the thread uses this function's locals by reference, and
    // destroying a thread that was not joined ends the program.
    hand.join();
    return ok;
}
} // namespace

TEST(StreamDeckRealPointer, MovingAKeysActionWithThePointerChangesBothKeysInOneStep)
{
    world();
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs the X server";
    FakePointer pointer;
    if (!pointer.display)
        GTEST_SKIP() << "no XTest on this display";
    // With the window fixture's runner in place the test itself would deliver the drop, and the
    // pointer would prove nothing.
    QLNStreamDeckDragging::setRunner(nullptr);
    auto& wc = QLNStreamDeckController::sharedController().windowController();
    wc.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wc.window()));
    wc.window()->activateWindow();
    const auto page = QLNStreamDeckController::sharedController().actionPageWithName("Second", 1);
    ASSERT_TRUE(page);
    wc.closeEditPane();
    wc.editPage(page);
    // The pane slides in; key positions taken before it rests would send the pointer to the wrong
    // place.
    QTest::qWait(400);
    const auto keys =
        wc.pageEditingViewController()->deviceEditingViewController()->view()->deviceButtonViews();
    ASSERT_EQ(keys.size(), 15u);
    // Holding the actions themselves lets the checks below compare identity: a changed key has
    // another object, and undo must bring back this very one.
    const auto key0 = page->actions[0], key4 = page->actions[4];
    const QPoint from = keys[0]->mapToGlobal(keys[0]->rect().center());
    const QPoint to = keys[4]->mapToGlobal(keys[4]->rect().center());

    ASSERT_TRUE(dragWithPointer(pointer, from, to, [&] { return page->actions[4] != key4; }));
    EXPECT_EQ(page->actions[4]->selectorName, key0->selectorName);
    // A cleared key still has an action, one with an empty selector name.
    EXPECT_TRUE(page->actions[0]->selectorName.isEmpty());
    EXPECT_EQ(wc.undoManager()->undoText(), "Remove Action");
    wc.undoManager()->undo();
    EXPECT_EQ(page->actions[0], key0);
    EXPECT_EQ(page->actions[4], key4);

    // Let go beside the pad: nothing takes it, and the key is cleared.
    const auto key1 = page->actions[1];
    QWidget* container = wc.pageEditingViewController()->streamDeckDeviceContainerView();
    // Near the lower left corner: 20 pixels in and 10 up from the bottom edge, so y is 290 in a
    // container 300 high.
    const QPoint beside = container->mapToGlobal(QPoint(20, container->height() - 10));
    ASSERT_TRUE(dragWithPointer(pointer, keys[1]->mapToGlobal(keys[1]->rect().center()), beside,
                                [&] { return page->actions[1] != key1; }));
    EXPECT_TRUE(page->actions[1]->selectorName.isEmpty());
    wc.undoManager()->undo();
    EXPECT_EQ(page->actions[1], key1);
    // The window controller is shared by the tests, so no step may be left for the next one.
    wc.undoManager()->clear();
    wc.closeEditPane();
}

TEST(StreamDeckRealPointer, APageDraggedFromTheListOntoItsPadGoesOnThePad)
{
    world();
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs the X server";
    FakePointer pointer;
    if (!pointer.display)
        GTEST_SKIP() << "no XTest on this display";
    QLNStreamDeckDragging::setRunner(nullptr);
    auto& deck = QLNStreamDeckController::sharedController();
    auto& wc = deck.windowController();
    wc.closeEditPane();
    // Type 0 shows every model's pages; a filter left on another model would hide "Third".
    wc.filterDeviceTypesWithType(0);
    wc.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wc.window()));
    QTest::qWait(400);

    const QString path = "/dev/fake-pointer-deck";
    QByteArray answer(17, '\0');
    answer[0] = 3;
    // The serial's 12 characters fill bytes 5 to 16 and end exactly at the answer's 17 bytes.
    answer.replace(5, 12, "POINTERDECK1");
    // Settings are keyed by serial. The pad starts unused, so the drop can be seen to switch it
    // on.
    world().defaults->setValue("POINTERDECK1_Settings", QVariantMap{{"shouldUse", false}});
    world().backend->attach(FakeHIDBackend::device(path, 0x0FD9, 0x60, 0x100, true));
    world().backend->setFeatureAnswer(path, 3, answer);
    ASSERT_TRUE(waitFor([&] { return wc.deviceViewControllers().size() == 1; }));
    const auto pad = wc.deviceViewControllers()[0]->device();
    QWidget* padView = wc.deviceViewControllers()[0]->view();

    auto* table = wc.pagesTableView();
    const auto arranged = wc.arrangedPages();
    const auto third = deck.actionPageWithName("Third", 1);
    const int row = int(std::find(arranged.begin(), arranged.end(), third) - arranged.begin());
    // A page that isn't found gives a row equal to the size, which must not reach the model.
    ASSERT_LT(row, int(arranged.size()));
    // visualRect() is in the viewport's coordinates, so the viewport does the mapping, not the
    // table.
    const QPoint from = table->viewport()->mapToGlobal(
        table->visualRect(table->model()->index(row, 0)).center() - QPoint(30, 0));
    const QPoint to = padView->mapToGlobal(padView->rect().center());
    ASSERT_TRUE(dragWithPointer(pointer, from, to, [&] { return pad->actionPage() != nullptr; }));
    EXPECT_EQ(pad->actionPage()->displayName, "Third");
    // The drop sets the page and switches the pad on in one step; the single undo below takes back
    // both.
    EXPECT_TRUE(pad->shouldUseDevice());
    EXPECT_EQ(wc.undoManager()->undoText(), "Set Action Page");
    wc.undoManager()->undo();
    EXPECT_FALSE(pad->actionPage());
    EXPECT_FALSE(pad->shouldUseDevice());
    wc.undoManager()->clear();
    world().backend->detach(path);
    // Waiting until the pad has gone keeps it out of the next test's count.
    EXPECT_TRUE(waitFor([&] { return wc.deviceViewControllers().empty(); }));
}
