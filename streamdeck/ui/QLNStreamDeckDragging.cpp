/*
 * Keeps one process-wide runner that, when set, takes the place of QDrag::exec for drags started
 * through run, and makes the pictures that go with dragging.
 */
#include "streamdeck/ui/QLNStreamDeckDragging.h"

#include <QAbstractItemView>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

const QString QLNStreamDeckOriginButtonIndexMimeType =
    QStringLiteral("application/x-com.quillonmedia.StreamDeck.originButtonIndex");

namespace
{
// A function-local static is built on first use, so it does not depend on the order in which files
// initialise their globals.
QLNStreamDeckDragging::Runner& runner()
{
    static QLNStreamDeckDragging::Runner r;
    return r;
}
} // namespace

namespace QLNStreamDeckDragging
{
// An empty runner brings back the normal drag, since run tests it before calling.
void setRunner(Runner r)
{
    runner() = std::move(r);
}

Qt::DropAction run(QDrag* drag, Qt::DropActions supported, Qt::DropAction proposed)
{
    if (runner())
        return runner()(drag, supported, proposed);
    return drag->exec(supported, proposed);
}

QPixmap cellDraggingImage(QAbstractItemView* view, const QModelIndex& index)
{
    const QRect rect = view->visualRect(index);
    // An invalid index has an empty rectangle and gets a null pixmap.
    if (rect.isEmpty())
        return {};
    const bool dark = view->palette().color(QPalette::Window).lightnessF() < 0.5;
    QPixmap picture(rect.size());
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(rect.size())), 2, 2);
    painter.fillPath(path,
                     QColor::fromRgbF(dark ? 0.25f : 0.85f, dark ? 0.25f : 0.85f, dark ? 0.25f : 0.85f));
    // Only one painter may be active on a pixmap, so this one must end before render paints on it.
    painter.end();
    // Without DrawWindowBackground the viewport does not cover the rounded rectangle just filled;
    // the region moves the cell to the pixmap's origin.
    view->viewport()->render(&picture, QPoint(), QRegion(rect), QWidget::DrawChildren);
    return picture;
}

void poof(QWidget* window, const QPoint& globalPoint, const QSize& size, const QPixmap& picture)
{
    if (!window)
        return;
    auto* label = new QLabel(window);
    label->setObjectName(QStringLiteral("poof"));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setPixmap(picture.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    label->resize(size);
    // Centres the label on the point: a 46 × 46 size moves it 23 left and 23 up.
    label->move(window->mapFromGlobal(globalPoint) - QPoint(size.width() / 2, size.height() / 2));
    auto* effect = new QGraphicsOpacityEffect(label);
    label->setGraphicsEffect(effect);
    label->show();
    label->raise();
    auto* fade = new QPropertyAnimation(effect, "opacity", label);
    fade->setDuration(250);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    // The effect and the animation are children of the label, so deleting it after the fade frees
    // all three.
    QObject::connect(fade, &QPropertyAnimation::finished, label, &QObject::deleteLater);
    fade->start();
}
} // namespace QLNStreamDeckDragging
