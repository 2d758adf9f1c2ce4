#pragma once
// A popover: a framed popup window of the palette's window colour with a rim that stands out from
// it, shown beside its anchor's window so that it covers none of that window's controls, or below
// the anchor where the screen leaves no room beside. A click outside closes it. Main thread.
#include <QFrame>

class QLNPopover : public QFrame
{
    Q_OBJECT

public:
    explicit QLNPopover(QWidget* parent = nullptr);

    // Sizes the popover to its content and shows it next to anchor.
    void showRelativeToWidget(QWidget* anchor);
    // The colour of the rim.
    QColor rimColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
