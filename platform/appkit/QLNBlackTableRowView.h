#pragma once
// The row behind the cells of the panes' lists: it paints the palette's base colour, the colour of
// the list it sits in (dark in the application's appearance), so that its fields and labels, which
// draw with the same palette, stay legible in any palette; a custom colour replaces it.
#include <QColor>
#include <QWidget>

class QLNBlackTableRowView : public QWidget
{
    Q_OBJECT

public:
    explicit QLNBlackTableRowView(QWidget* parent = nullptr);
    // Invalid when the row follows the palette.
    QColor customBackgroundColor() const { return m_color; }
    void setCustomBackgroundColor(const QColor& color);
    // What the row paints: the custom colour or the palette's base.
    QColor backgroundColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};
