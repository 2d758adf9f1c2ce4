#pragma once
// The timecode panel's background view. It takes the keyboard while an entry is typed and tells
// its delegate whenever it loses it, so that leaving the panel (a click elsewhere, the window
// taking the keyboard back) applies the entry.
#include <QWidget>

class TimecodeNavigationContentView_Delegate
{
public:
    virtual ~TimecodeNavigationContentView_Delegate() = default;
    virtual void stopEdition(QObject* sender) = 0;
};

class TimecodeNavigationContentView : public QWidget
{
    Q_OBJECT

public:
    explicit TimecodeNavigationContentView(QWidget* parent = nullptr);
    TimecodeNavigationContentView_Delegate* delegate() const { return m_delegate; }
    void setDelegate(TimecodeNavigationContentView_Delegate* delegate) { m_delegate = delegate; }
    // Takes the keyboard (the panel's first responder from now on).
    void becomeFirstResponder();
    // Gives up the keyboard as resigning first responder does: the delegate is told at once,
    // whether or not the platform sends a focus-out (it sends none while the window is inactive).
    void resignFirstResponder();
    bool isFirstResponder() const { return m_firstResponder; }

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    TimecodeNavigationContentView_Delegate* m_delegate = nullptr;
    bool m_firstResponder = false;
};
