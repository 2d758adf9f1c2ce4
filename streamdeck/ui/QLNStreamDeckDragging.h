#pragma once
// What the pages window and the page editor share for drags: the one place a drag session runs
// (a test runs its drops there without a pointer), the dragging picture of a list cell and the
// fade that shows an action dragged off its key.
#include <QDrag>
#include <QPixmap>
#include <functional>

#include "streamdeck/QLNStreamDeckExport.h"

class QAbstractItemView;
class QModelIndex;
class QWidget;

QLN_STREAMDECK_EXPORT extern const QString QLNStreamDeckOriginButtonIndexMimeType;

namespace QLNStreamDeckDragging
{
// Runs the drag and answers the operation the destination took (IgnoreAction: none took it).
using Runner = std::function<Qt::DropAction(QDrag* drag, Qt::DropActions supported, Qt::DropAction proposed)>;
QLN_STREAMDECK_EXPORT void setRunner(Runner runner);
QLN_STREAMDECK_EXPORT Qt::DropAction run(QDrag* drag, Qt::DropActions supported, Qt::DropAction proposed);

// A list cell's dragging picture: its bounds in a rounded rectangle of radius 2, white at level
// 0.85 (0.25 in a dark palette), under the cell as the list draws it.
QLN_STREAMDECK_EXPORT QPixmap cellDraggingImage(QAbstractItemView* view, const QModelIndex& index);

// A picture of size size at the global point that fades out over a quarter second.
QLN_STREAMDECK_EXPORT void poof(QWidget* window, const QPoint& globalPoint, const QSize& size,
                                const QPixmap& picture);
} // namespace QLNStreamDeckDragging
