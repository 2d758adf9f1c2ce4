#pragma once
// A view that tells its view controller of mouse presses (before its own handling) and of every
// change of its frame.
#include <QWidget>

class MouseEventForwardingViewController
{
public:
    virtual ~MouseEventForwardingViewController() = default;
    // False: the controller does not answer this.
    virtual bool mouseDown(QMouseEvent* event)
    {
        (void)event;
        return false;
    }
    virtual bool frameDidChange(QWidget* view)
    {
        (void)view;
        return false;
    }
};

class MouseEventForwardingView : public QWidget
{
    Q_OBJECT

public:
    explicit MouseEventForwardingView(QWidget* parent = nullptr);
    MouseEventForwardingViewController* viewController() const { return m_controller; }
    void setViewController(MouseEventForwardingViewController* controller) { m_controller = controller; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    MouseEventForwardingViewController* m_controller = nullptr;
};
