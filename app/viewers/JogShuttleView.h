#pragma once
// The jog/shuttle panel's background: a press on it (not on one of its controls) gives the
// keyboard back to the window, so a text field being edited lets go and the rate keys work.
#include <QWidget>

class JogShuttleView : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
