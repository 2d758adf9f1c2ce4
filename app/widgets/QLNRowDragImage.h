#pragma once
// The drag picture the lists share: every dragged row's own picture, without its outer 2 points
// at the top and the bottom, stacked from the top in row order on dark grey, with a grey line on
// the boundary between two rows. As wide as the first row's picture and as tall as it times the
// count, so rows of other heights may leave a dark band at the bottom or be cut off.
#include <QColor>
#include <QList>
#include <QPixmap>

class QWidget;

namespace QLNRowDragImage
{

// Calibrated grey 0.13 behind the rows.
QColor backgroundColor();
// The system grey of the separators.
QColor separatorColor();
// A view's picture of its bounds less 2 points at the top and the bottom; null when nothing is
// left.
QPixmap imageOfView(QWidget* view);
// The same trim of a picture already taken of a whole row.
QPixmap trimmed(const QPixmap& picture);
// The stacked picture of the rows' trimmed pictures, in the order given; null without rows or
// when the first has no picture.
QPixmap stackedRows(const QList<QPixmap>& rows);

} // namespace QLNRowDragImage
