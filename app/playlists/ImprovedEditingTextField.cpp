#include "app/playlists/ImprovedEditingTextField.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

namespace app
{

ImprovedEditingTextField::ImprovedEditingTextField(QWidget* parent) : QLineEdit(parent)
{
    commonInit();
}

ImprovedEditingTextField::~ImprovedEditingTextField() = default;

void ImprovedEditingTextField::commonInit()
{
    m_isEditing = false;
    // The window's first responder: the application's focus, looked at on every change.
    connect(qApp, &QApplication::focusChanged, this, [this] { firstResponderChanged(); });
}

void ImprovedEditingTextField::firstResponderChanged()
{
    const bool editing = hasFocus() && !isReadOnly();
    if (editing == m_isEditing)
        return;
    if (!editing && !isReadOnly() && m_delegate && !m_delegate->controlTextShouldEndEditing(this)) {
        // A click elsewhere does not end an editing the delegate refuses to end: the focus comes
        // back once the click is over.
        if (!m_refocusing) {
            m_refocusing = true;
            QTimer::singleShot(0, this, [this] {
                m_refocusing = false;
                setFocus(Qt::OtherFocusReason);
            });
        }
        return;
    }
    m_isEditing = editing;
    if (editing) {
        m_stringBefore = text();
        return;
    }
    const bool unchanged = text() == m_stringBefore;
    if (m_delegate)
        m_delegate->textFieldFinishedEditingWithModifications(this, unchanged);
}

void ImprovedEditingTextField::mousePressEvent(QMouseEvent* event)
{
    QLineEdit::mousePressEvent(event);
    if (m_delegate)
        m_delegate->textFieldPushedWithEvent(this, event);
}

void ImprovedEditingTextField::endEditing(bool revert)
{
    if (revert)
        setText(m_stringBefore);
    else if (m_delegate && !m_delegate->controlTextShouldEndEditing(this))
        return; // the delegate beeps; the editing goes on
    // Read-only first, so that losing the focus is the end of an accepted editing.
    setReadOnly(true);
    firstResponderChanged();
    if (m_nextResponder)
        m_nextResponder->setFocus(Qt::OtherFocusReason);
}

void ImprovedEditingTextField::keyPressEvent(QKeyEvent* event)
{
    if (m_isEditing && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        endEditing(false);
        return;
    }
    if (m_isEditing && event->key() == Qt::Key_Escape) {
        endEditing(true);
        return;
    }
    QLineEdit::keyPressEvent(event);
}

} // namespace app
