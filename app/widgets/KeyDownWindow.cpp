/*
 * Ordinary key presses go to the delegate first and reach the base class only when it answers
 * false or nothing. Modifier keys take the opposite order, on press and on release: the base class
 * handles them, then flagsChanged is told and its result is ignored. Without a delegate, keys go
 * straight to QMainWindow.
 */
#include "app/widgets/KeyDownWindow.h"

#include <QKeyEvent>

KeyDownWindow::KeyDownWindow(QWidget* parent) : QMainWindow(parent)
{
    // A plain widget refuses focus by default; this lets the window take it by click or Tab.
    setFocusPolicy(Qt::StrongFocus);
}

bool KeyDownWindow::isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return true;
    default:
        return false;
    }
}

void KeyDownWindow::keyPressEvent(QKeyEvent* event)
{
    if (isModifierKey(event->key())) {
        QMainWindow::keyPressEvent(event);
        if (m_delegate)
            m_delegate->flagsChanged(event);
        return;
    }
    if (m_delegate && m_delegate->handleKeyDown(event).value_or(false)) {
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// Letting a modifier go changes the flags too.
void KeyDownWindow::keyReleaseEvent(QKeyEvent* event)
{
    QMainWindow::keyReleaseEvent(event);
    if (isModifierKey(event->key()) && m_delegate)
        m_delegate->flagsChanged(event);
}
