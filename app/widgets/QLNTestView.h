#pragma once
// A plain container view (it holds a pod's left meter strip).
#include <QWidget>

class QLNTestView : public QWidget
{

public:
    using QWidget::QWidget;
};
