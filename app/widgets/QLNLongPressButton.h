#pragma once
// A button with a second action on a long press: held for longPressDuration it sends the
// long-press action once and nothing more until the next press; a shorter click sends the
// normal action. The actions stand for the target's selectors: an empty one is a selector the
// target does not answer.
#include <QPushButton>
#include <QTimer>
#include <functional>

class QLNLongPressButton : public QPushButton
{
    Q_OBJECT

public:
    using Action = std::function<bool()>;
    explicit QLNLongPressButton(QWidget* parent = nullptr);

    void setAction(Action action) { m_action = std::move(action); }
    void setLongPressSelector(Action action) { m_longPress = std::move(action); }
    bool hasLongPressSelector() const { return bool(m_longPress); }
    void setLongPressDuration(double seconds);
    double longPressDuration() const { return m_duration; }
    bool isContinuous() const { return m_duration > 0; }

    // Sends the press's action: the long-press one once the press is old enough.
    bool sendAction() { return sendAction(false); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // held: the repeat timer fired, so the press has lasted the duration.
    bool sendAction(bool held);
    QTimer m_repeat;
    Action m_action, m_longPress;
    double m_mouseDownTimeStamp = 0;
    double m_duration = 0;
    bool m_cancelNextActions = false;
};
