#pragma once
// The dark, inner-shadowed container the previews sit in.
#include <QColor>
#include <QWidget>

namespace app
{

class RecordViewContainerView : public QWidget
{
public:
    explicit RecordViewContainerView(QWidget* parent = nullptr);
    QColor color() const { return m_color; }
    QColor shadowColor() const { return m_shadowColor; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color = QColor::fromRgbF(0.1f, 0.1f, 0.1f, 1.0f);
    QColor m_shadowColor = QColor::fromRgbF(0.05f, 0.05f, 0.05f, 1.0f);
    QPointF m_shadowOffset{0.1, -1.5}; // y up, as the shadow is specified
    double m_shadowBlurRadius = 3;
};

} // namespace app
