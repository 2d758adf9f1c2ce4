#pragma once
// A text field that tells its delegate when it is clicked and when an editing of it ends, with
// whether the text came out as it went in. It edits while it holds the focus and is not read-only
// (the platform's field editor being the window's first responder). Main thread only.
#include <QLineEdit>
#include <QString>

class QMouseEvent;

namespace app
{

class ImprovedEditingTextField;

class ImprovedEditingTextFieldDelegate
{
public:
    virtual ~ImprovedEditingTextFieldDelegate() = default;
    virtual void textFieldPushedWithEvent(ImprovedEditingTextField*, QMouseEvent*) {}
    // unchanged: the text equals the one editing began with.
    virtual void textFieldFinishedEditingWithModifications(ImprovedEditingTextField*, bool /*unchanged*/) {}
    // Whether the editing may end with the current text (the delegate's textShouldEndEditing).
    virtual bool controlTextShouldEndEditing(ImprovedEditingTextField*) { return true; }
};

class ImprovedEditingTextField : public QLineEdit
{
    Q_OBJECT

public:
    explicit ImprovedEditingTextField(QWidget* parent = nullptr);
    ~ImprovedEditingTextField() override;

    void setDelegate(ImprovedEditingTextFieldDelegate* delegate) { m_delegate = delegate; }
    ImprovedEditingTextFieldDelegate* delegate() const { return m_delegate; }
    QString stringValueBeforeBecomingFirstResponder() const { return m_stringBefore; }
    bool isEditing() const { return m_isEditing; }
    // Where the focus goes when an editing ends with Return or Escape (the next responder).
    void setNextResponder(QWidget* widget) { m_nextResponder = widget; }
    // Looks again whether it edits, after read-only changed while it holds the focus.
    void editableChanged() { firstResponderChanged(); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void commonInit();
    void firstResponderChanged();
    void endEditing(bool revert);

    ImprovedEditingTextFieldDelegate* m_delegate = nullptr;
    QWidget* m_nextResponder = nullptr;
    QString m_stringBefore;
    bool m_isEditing = false;
    bool m_refocusing = false;
};

} // namespace app
