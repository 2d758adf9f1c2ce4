#pragma once
// A flat progress bar: a dark track with the played fraction filled from the left.
#include <QColor>
#include <QWidget>

class PlaybackProgressionView : public QWidget
{
    Q_OBJECT

public:
    explicit PlaybackProgressionView(QWidget* parent = nullptr);
    explicit PlaybackProgressionView(const QRect& frame, QWidget* parent = nullptr);

    // At most 1 (a value below 0 is kept and fills nothing); redraws only when it changed.
    void setDoubleValue(double v);
    double doubleValue() const { return m_value; }
    double value() const { return m_value; }
    void setValue(double v) { m_value = v; }
    QColor fillColor() const { return m_fillColor; }
    void setFillColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fillColor = QColor::fromRgbF(0.7f, 0.7f, 0.7f);
    double m_value = 0;
    double m_previousValue = 0;
};
