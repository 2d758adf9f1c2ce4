#pragma once
// The dark row behind the cells of the panes' lists; a custom colour replaces the default.
#include <QColor>
#include <QWidget>

class QLNBlackTableRowView : public QWidget
{
    Q_OBJECT

public:
    static inline const QColor kDefaultBackgroundColor = QColor::fromRgbF(0.13f, 0.13f, 0.13f);

    explicit QLNBlackTableRowView(QWidget* parent = nullptr);
    QColor customBackgroundColor() const { return m_color; }
    void setCustomBackgroundColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color = kDefaultBackgroundColor;
};
