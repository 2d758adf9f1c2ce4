/*
 * Takes row pictures and stacks them into one drag pixmap. Layout is done in logical points and
 * the canvas is sized in device pixels, so dense screens keep their detail. A null pixmap means no
 * picture throughout.
 */
#include "app/widgets/QLNRowDragImage.h"

#include <QPainter>
#include <QWidget>

namespace QLNRowDragImage
{

QColor backgroundColor()
{
    return QColor::fromRgbF(0.13f, 0.13f, 0.13f, 1.0f);
}

QColor separatorColor()
{
    return QColor(Qt::gray);
}

QPixmap imageOfView(QWidget* view)
{
    if (!view)
        return {};
    const QRect r = view->rect().adjusted(0, 2, 0, -2);
    if (r.height() <= 0 || r.width() <= 0)
        return {};
    return view->grab(r);
}

QPixmap trimmed(const QPixmap& picture)
{
    if (picture.isNull())
        return {};
    const qreal dpr = picture.devicePixelRatio();
    // copy() counts in device pixels, so the 2 points are scaled first: 3 pixels at a ratio of
    // 1.5, 4 at a ratio of 2.
    const int trim = qRound(2 * dpr);
    if (picture.height() <= 2 * trim)
        return {};
    QPixmap cut = picture.copy(0, trim, picture.width(), picture.height() - 2 * trim);
    cut.setDevicePixelRatio(dpr);
    return cut;
}

QPixmap stackedRows(const QList<QPixmap>& rows)
{
    if (rows.isEmpty() || rows.first().isNull())
        return {};
    const QPixmap& first = rows.first();
    const qreal dpr = first.devicePixelRatio();
    // The first row alone sets the canvas: three rows, the first 300 by 20 points at a ratio of 2,
    // give 600 by 120 pixels.
    const QSize firstSize = (QSizeF(first.size()) / dpr).toSize();
    QPixmap image(QSize(firstSize.width(), firstSize.height() * int(rows.size())) * dpr);
    image.setDevicePixelRatio(dpr);
    image.fill(backgroundColor());
    QPainter p(&image);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    int top = 0; // rows stack down from the top, in row order
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QPixmap& picture = rows[i];
        const QSize size = (QSizeF(picture.size()) / picture.devicePixelRatio()).toSize();
        // A null picture after the first draws nothing and adds no height, so the next row takes
        // its place.
        if (!picture.isNull())
            p.drawPixmap(QPoint(0, top), picture);
        if (i > 0) {
            // The boundary with the row above: its last line of pixels.
            p.setPen(QPen(separatorColor(), 0));
            p.drawLine(QPoint(0, top - 1), QPoint(size.width() - 1, top - 1));
        }
        top += size.height();
    }
    return image;
}

} // namespace QLNRowDragImage
