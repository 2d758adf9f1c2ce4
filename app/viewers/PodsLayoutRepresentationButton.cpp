/*
 * Paints a layout dictionary as filled rectangles, taking the geometry from PodsLayoutUtility on
 * every paint, so only the dictionary is stored.
 */
#include "app/viewers/PodsLayoutRepresentationButton.h"

#include <QPainter>
#include <QPalette>

#include "app/viewers/PodsLayoutUtility.h"

namespace app
{

PodsLayoutRepresentationButton::PodsLayoutRepresentationButton(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
}

void PodsLayoutRepresentationButton::setPodsLayoutDictRepresentation(const QVariantMap& d)
{
    m_dict = d;
    update();
}

void PodsLayoutRepresentationButton::drawLayout(QPainter& painter, const QRectF& rect, const QVariantMap& d,
                                                bool on)
{
    if (d.isEmpty())
        return;
    // The geometry call needs these as outputs; drawing uses only the rectangles.
    quint64 rows = 0, columns = 0, minSlot = 0;
    // A minimum pod size of 1 by 1 keeps the smallest pod visible when flooring would shrink its
    // slots to 0.
    const QVariantList infos = PodsLayoutUtility::podInfosWithDictionary(
        d, QSizeF(1, 1), rect, 16.0 / 9.0, 1, 0, 0, 0, rows, columns, minSlot, nullptr);
    const QColor fill = on ? QPalette().color(QPalette::Highlight) : QColor::fromRgbF(0.56f, 0.56f, 0.56f, 1);
    // The pod rectangles ignore where rect lies, hence the shift by its top-left corner.
    for (const QVariant& info : infos)
        painter.fillRect(info.toMap().value(podRectKey).toRectF().translated(rect.topLeft()), fill);
}

void PodsLayoutRepresentationButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawLayout(painter, QRectF(rect()), m_dict, isChecked());
}

} // namespace app
