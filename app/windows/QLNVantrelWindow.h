#pragma once
// The window of a session: every key press that no view of the window takes, Tab and Backtab
// included, goes to the window controller first; only keys it declines move the focus or reach
// the window. The controller also hears when the window gains or loses the keyboard and which
// view has it. Main thread.
#include <QMainWindow>

class QKeyEvent;

// What the window asks of its controller (the session's main window controller answers it).
class QLNVantrelWindowDelegate
{
public:
    virtual ~QLNVantrelWindowDelegate() = default;
    // True when the controller handled the key.
    virtual bool handleKeyDown(QKeyEvent* event) = 0;
    virtual void setIsFirstResponder(bool isFirstResponder) = 0;
    virtual void firstResponderChangedTo(QWidget* responder) { (void)responder; }
};

class QLNVantrelWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit QLNVantrelWindow(QWidget* parent = nullptr);

    QLNVantrelWindowDelegate* windowController() const { return m_controller; }
    void setWindowController(QLNVantrelWindowDelegate* controller) { m_controller = controller; }

    // Gives the keyboard to the responder (the window itself when none); true when it took it.
    bool makeFirstResponder(QWidget* responder);
    void setWindowControllerAsFirstReponder(bool isFirstResponder);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QLNVantrelWindowDelegate* m_controller = nullptr;
};
