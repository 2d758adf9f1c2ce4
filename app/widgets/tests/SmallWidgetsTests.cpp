// The small window and view classes of the interface files: the key window that asks its
// delegate first and tells it of modifier changes, and the view that forwards presses and frames.
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "app/widgets/KeyDownWindow.h"
#include "app/widgets/MouseEventForwardingView.h"

namespace
{

class KeyDelegate : public KeyDownWindowDelegate
{
public:
    std::optional<bool> answer;
    QList<int> keys, flags;
    std::optional<bool> handleKeyDown(QKeyEvent* e) override
    {
        keys << e->key();
        return answer;
    }
    bool flagsChanged(QKeyEvent* e) override
    {
        flags << e->key();
        return true;
    }
};

class ForwardingController : public MouseEventForwardingViewController
{
public:
    int presses = 0, frames = 0;
    bool mouseDown(QMouseEvent*) override { return ++presses, true; }
    bool frameDidChange(QWidget*) override { return ++frames, true; }
};

} // namespace

TEST(KeyDownWindow, TheDelegateSeesKeysFirstAndHearsEveryModifierChange)
{
    KeyDownWindow window;
    KeyDelegate delegate;
    window.setDelegate(&delegate);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // A delegate that does not answer, one that declines and one that takes the key.
    QTest::keyClick(&window, Qt::Key_A);
    delegate.answer = false;
    QTest::keyClick(&window, Qt::Key_B);
    delegate.answer = true;
    QKeyEvent c(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier, QStringLiteral("c"));
    c.ignore();
    QApplication::sendEvent(&window, &c);
    EXPECT_TRUE(c.isAccepted()) << "a key the delegate handled is used up";
    EXPECT_EQ(delegate.keys, (QList<int>{Qt::Key_A, Qt::Key_B, Qt::Key_C}));

    // Modifiers going down and up are flag changes, never keys.
    QTest::keyPress(&window, Qt::Key_Shift);
    QTest::keyRelease(&window, Qt::Key_Shift);
    EXPECT_EQ(delegate.flags, (QList<int>{Qt::Key_Shift, Qt::Key_Shift}));
    EXPECT_EQ(delegate.keys.size(), 3);

    window.setDelegate(nullptr);
    QTest::keyClick(&window, Qt::Key_D);
    EXPECT_EQ(delegate.keys.size(), 3);
}

TEST(MouseEventForwardingView, PressesAndFrameChangesReachTheController)
{
    MouseEventForwardingView view;
    ForwardingController controller;
    view.resize(100, 80);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.setViewController(&controller);
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(controller.presses, 1);
    const int before = controller.frames;
    view.resize(120, 90);
    QTest::qWait(20);
    EXPECT_GT(controller.frames, before);
    view.setViewController(nullptr);
    QTest::mouseClick(&view, Qt::LeftButton);
    EXPECT_EQ(controller.presses, 1);
}
