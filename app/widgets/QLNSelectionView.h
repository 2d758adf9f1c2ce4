#pragma once
// A rubber-band selection drawn while the mouse is dragged over the view.
#include <QWidget>

class QLNSelectionView : public QWidget
{
    Q_OBJECT

public:
    explicit QLNSelectionView(QWidget* parent = nullptr);
    bool isDragging() const { return m_dragging; }
    QRectF selectionRect() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPointF m_mouseDownPoint, m_lastKnownMousePoint;
    bool m_dragging = false;
};
