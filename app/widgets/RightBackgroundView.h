#pragma once
// A grey background (white 0.2) with an edge on its left: a dark 1-point line 4 points in, a
// 7-point mid-grey band at the edge with a dark 1-point line on it.
#include <QWidget>

class RightBackgroundView : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};
