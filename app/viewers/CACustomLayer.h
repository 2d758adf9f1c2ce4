#pragma once
// A border drawn over a pod: it always covers its parent whole (a frame given while it has a
// parent is ignored), lets the mouse through, and paints a rounded rectangle's rim.
#include <QColor>
#include <QWidget>

namespace app
{

class CACustomLayer : public QWidget
{
    Q_OBJECT

public:
    explicit CACustomLayer(QWidget* parent = nullptr);
    void setFrame(const QRect& frame);
    void setBorderColor(const QColor& colour);
    QColor borderColor() const { return m_colour; }
    void setBorderWidth(double width);
    double borderWidth() const { return m_width; }
    void setCornerRadius(double radius) { m_radius = radius, update(); }
    double cornerRadius() const { return m_radius; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_colour = Qt::transparent;
    double m_width = 0;
    double m_radius = 0;
};

} // namespace app
