#pragma once
// The striped band a pod shows at the start or the end of a recording: a square tile as wide as
// the view, a dark frame with a rounded hole, repeated along it.
#include <QImage>
#include <QPainterPath>
#include <QWidget>

class QLNMovieLimitView : public QWidget
{
    Q_OBJECT

public:
    explicit QLNMovieLimitView(QWidget* parent = nullptr);
    explicit QLNMovieLimitView(const QRect& frame, QWidget* parent = nullptr);

    static QPainterPath patternImagePathWithRectSize(QSizeF size, double cornerRadius, double dx, double dy);
    static QImage patternImageWithSize(QSizeF size, double cornerRadius, double dx, double dy);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void makePattern(int width);
    QImage m_pattern;
};
