#include "app/widgets/QLNLongPressButton.h"

#include <QMouseEvent>
#include <chrono>

namespace
{
double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

QLNLongPressButton::QLNLongPressButton(QWidget* parent) : QPushButton(parent)
{
    connect(this, &QAbstractButton::clicked, this, [this] { sendAction(false); });
    // The platform's periodic delay: its own precise timer, since a coarse one may fire early.
    m_repeat.setTimerType(Qt::PreciseTimer);
    connect(&m_repeat, &QTimer::timeout, this, [this] {
        m_repeat.setInterval(1000);
        if (isDown())
            sendAction(true);
    });
}

void QLNLongPressButton::setLongPressDuration(double seconds)
{
    m_duration = seconds;
    // Held, the button sends its action again after the duration and then once a second.
    m_repeat.setInterval(int(float(seconds) * 1000));
}

void QLNLongPressButton::mousePressEvent(QMouseEvent* event)
{
    m_mouseDownTimeStamp = now();
    m_cancelNextActions = false;
    QPushButton::mousePressEvent(event);
    if (m_duration > 0 && isDown()) {
        m_repeat.setInterval(int(float(m_duration) * 1000));
        m_repeat.start();
    }
}

void QLNLongPressButton::mouseReleaseEvent(QMouseEvent* event)
{
    m_repeat.stop();
    QPushButton::mouseReleaseEvent(event);
}

bool QLNLongPressButton::sendAction(bool held)
{
    if (m_cancelNextActions)
        return false;
    if (m_longPress && (held || now() - m_mouseDownTimeStamp >= m_duration)) {
        m_cancelNextActions = true;
        return m_longPress();
    }
    return m_action ? m_action() : false;
}
