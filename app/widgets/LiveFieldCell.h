#pragma once
// The red "live" label: its text on a rounded red plate.
#include <QLabel>

class LiveFieldCell : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override;
};
