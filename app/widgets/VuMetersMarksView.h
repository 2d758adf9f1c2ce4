#pragma once
// The background of one group of level bars, with the dB marks beside the bars when it is tall
// enough (left of them for a right-hand strip).
#include <QRectF>
#include <QWidget>

class VuMetersMarksView : public QWidget
{
    Q_OBJECT

public:
    explicit VuMetersMarksView(QWidget* parent = nullptr);

    int alignment() const { return m_alignment; }
    void setAlignement(int alignment);
    bool showDecibelLabels() const { return m_showDecibelLabels; }
    void setShowDecibelLabels(bool show);

    void setFrame(const QRectF& frame);
    QRectF frame() const { return m_frame; }

    // The labels in drawing order, and where label k's baseline box starts (top-down y).
    QStringList labels() const;
    QPointF labelPoint(int k) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_alignment = 0;
    bool m_showDecibelLabels = false;
    QRectF m_frame;
};
