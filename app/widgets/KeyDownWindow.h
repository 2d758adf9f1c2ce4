#pragma once
// A window whose delegate sees its key presses first and hears every change of the modifier
// keys after the window's own handling. Main thread.
#include <QMainWindow>
#include <optional>

class QKeyEvent;

class KeyDownWindowDelegate
{
public:
    virtual ~KeyDownWindowDelegate() = default;
    // Empty: the delegate does not answer keys; true: it handled the key.
    virtual std::optional<bool> handleKeyDown(QKeyEvent* event)
    {
        (void)event;
        return std::nullopt;
    }
    // False: the delegate does not answer modifier changes.
    virtual bool flagsChanged(QKeyEvent* event)
    {
        (void)event;
        return false;
    }
};

class KeyDownWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit KeyDownWindow(QWidget* parent = nullptr);
    KeyDownWindowDelegate* delegate() const { return m_delegate; }
    void setDelegate(KeyDownWindowDelegate* delegate) { m_delegate = delegate; }

    static bool isModifierKey(int key);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    KeyDownWindowDelegate* m_delegate = nullptr;
};
