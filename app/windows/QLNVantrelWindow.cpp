/*
 * Routes keys and focus changes to an optional controller, held as a plain pointer that the window
 * does not own. Keys arrive by two paths, keyPressEvent for those the focused view ignored and
 * focusNextPrevChild for Tab and Backtab.
 */
#include "app/windows/QLNVantrelWindow.h"

#include <QApplication>
#include <QKeyEvent>

QLNVantrelWindow::QLNVantrelWindow(QWidget* parent) : QMainWindow(parent)
{
    // Without a focus policy the window would fail makeFirstResponder's own NoFocus test when it
    // is the target.
    setFocusPolicy(Qt::StrongFocus);
}

void QLNVantrelWindow::keyPressEvent(QKeyEvent* event)
{
    if (m_controller && m_controller->handleKeyDown(event)) {
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// Qt moves the focus on Tab before any view sees the key: the controller hears it first, as it
// hears every other key.
bool QLNVantrelWindow::focusNextPrevChild(bool next)
{
    if (m_controller) {
        // Qt passes only a direction here, so the key event is rebuilt with the modifiers held
        // now.
        const Qt::KeyboardModifiers modifiers = QApplication::keyboardModifiers();
        QKeyEvent tab(QEvent::KeyPress, next ? Qt::Key_Tab : Qt::Key_Backtab, modifiers,
                      next ? QStringLiteral("\t") : QString());
        if (m_controller->handleKeyDown(&tab))
            return true;
    }
    return QMainWindow::focusNextPrevChild(next);
}

void QLNVantrelWindow::focusInEvent(QFocusEvent* event)
{
    // Runs when the window itself gets the focus, not when a view inside it does.
    QMainWindow::focusInEvent(event);
    if (m_controller)
        m_controller->setIsFirstResponder(true);
}

void QLNVantrelWindow::focusOutEvent(QFocusEvent* event)
{
    QMainWindow::focusOutEvent(event);
    if (m_controller)
        m_controller->setIsFirstResponder(false);
}

bool QLNVantrelWindow::makeFirstResponder(QWidget* responder)
{
    QWidget* target = responder ? responder : this;
    const bool ok = target->window() == this && target->isEnabled() && target->focusPolicy() != Qt::NoFocus;
    if (ok) {
        target->setFocus(Qt::OtherFocusReason);
        if (m_controller)
            m_controller->firstResponderChangedTo(target);
    }
    // Reported even after a refusal. With no focus widget at all, the window counts as the holder
    // only if it was the accepted target.
    if (m_controller)
        m_controller->setIsFirstResponder(focusWidget() == this || (!focusWidget() && ok && target == this));
    return ok;
}

void QLNVantrelWindow::setWindowControllerAsFirstReponder(bool isFirstResponder)
{
    if (m_controller)
        m_controller->setIsFirstResponder(isFirstResponder);
}
