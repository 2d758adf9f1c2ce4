#pragma once
// A painted background: the control background colour with a separator-coloured border.
#include <QWidget>

class NavigationContentView : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One autoresizing mask, kept for interface files that name it.
struct QLNAutoresizingMaskItem {
    uint64_t myAutoresizingMask = 0;
};
