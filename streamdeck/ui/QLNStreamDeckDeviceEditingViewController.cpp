/*
 * Shows a page's keys as small views that can be dragged, dropped on and cleared. A drop on a key
 * goes to the controller, which wraps each change in an undo command; the command calls back into
 * the controller to change the page, refresh the key and post the page notification. A key dragged
 * off and taken by nobody is emptied the same way. Key views match the page's actions by index and
 * are rebuilt whenever a page is set, so a key view can vanish while its own drag is still
 * running.
 */
#include "streamdeck/ui/QLNStreamDeckDeviceEditingViewController.h"

#include <QApplication>
#include <QCursor>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUndoStack>

#include "platform/foundation/PropertyList.h"
#include "streamdeck/QLNStreamDeckController.h"
#include "streamdeck/QLNStreamDeckDevice.h"
#include "streamdeck/QLNStreamDeckKeyLayout.h"
#include "streamdeck/ui/QLNStreamDeckDragging.h"

namespace
{
constexpr int kKeySize = 46;
const QColor kSystemBlue(0, 122, 255);

// One key's change; the page is held so that undo reaches it after the editor moved on.
class SetKeyActionCommand : public QUndoCommand
{
public:
    // Shares both actions, so undo puts back the very object that was there before, not a copy of
    // it.
    SetKeyActionCommand(QLNStreamDeckDeviceEditingViewController* controller,
                        std::shared_ptr<QLNStreamDeckActionPage> page, size_t index,
                        std::shared_ptr<QLNStreamDeckAction> before,
                        std::shared_ptr<QLNStreamDeckAction> after, const QString& name, QUndoCommand* parent)
        : QUndoCommand(name, parent), m_controller(controller), m_page(std::move(page)), m_index(index),
          m_before(std::move(before)), m_after(std::move(after))
    {
    }
    void redo() override { apply(m_after); }
    void undo() override { apply(m_before); }

private:
    // While the page is still being edited, the change goes through the controller so its key view
    // follows. Otherwise, or once the controller is gone, the page is changed directly and the
    // notification is posted here, as applyAction would have done.
    void apply(const std::shared_ptr<QLNStreamDeckAction>& action)
    {
        if (m_controller && m_controller->editedPage() == m_page) {
            m_controller->applyAction(action, m_index);
            return;
        }
        m_page->setAction(action, m_index);
        QLNStreamDeckController::postPageNotification(QLNStreamDeckActionPageDidChangeNotification, m_page);
    }
    QPointer<QLNStreamDeckDeviceEditingViewController> m_controller;
    std::shared_ptr<QLNStreamDeckActionPage> m_page;
    size_t m_index;
    std::shared_ptr<QLNStreamDeckAction> m_before, m_after;
};

QPainterPath roundedPath(const QRectF& rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}
} // namespace

// Key views.

QLNStreamDeckDeviceButtonView::QLNStreamDeckDeviceButtonView(
    const ActionPtr& action, QLNStreamDeckDeviceEditingViewController* controller, size_t index,
    QWidget* parent)
    : QWidget(parent), m_action(action), m_viewController(controller), m_index(index)
{
    setObjectName(QStringLiteral("key%1").arg(index));
    setFixedSize(kKeySize, kKeySize);
    setAcceptDrops(true);
}

// Compares pointers, so an action edited in place counts as unchanged and asks for no repaint
// here.
void QLNStreamDeckDeviceButtonView::setAction(const ActionPtr& action)
{
    if (action == m_action)
        return;
    m_action = action;
    update();
}

QLNStreamDeckDeviceButtonView::ActionPtr
QLNStreamDeckDeviceButtonView::actionFromPasteboard(const QMimeData* data)
{
    // The pasteboard carries one action per drag; anything else is nobody's key.
    return QLNStreamDeckAction::fromMimeData(data);
}

void QLNStreamDeckDeviceButtonView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    const QPainterPath path = roundedPath(bounds, 4);
    painter.fillPath(path, Qt::black);
    // Type 1 stands in when there is no page to ask.
    const int type =
        m_viewController && m_viewController->editedPage() ? m_viewController->editedPage()->deviceType : 1;
    if (m_action) {
        const QImage image = m_action->imageWithEnabled(true, true, type);
        if (!image.isNull()) {
            painter.save();
            // Cuts the image to the rounded key; the restore lifts the clip again before the
            // selection frame is drawn.
            painter.setClipPath(path);
            painter.drawImage(bounds, image);
            painter.restore();
        }
    }
    if (m_isSelected) {
        painter.setPen(QPen(kSystemBlue, 3));
        // A 3 wide pen reaches 1.5 beyond its path, so the inset of 1 keeps 2.5 of it inside the
        // view.
        painter.drawPath(roundedPath(bounds.adjusted(1, 1, -1, -1), 4));
    }
}

void QLNStreamDeckDeviceButtonView::mousePressEvent(QMouseEvent* event)
{
    // Used both to measure the drag distance and as the drag picture's hot spot.
    m_pressPoint = event->position().toPoint();
    m_pressed = event->button() == Qt::LeftButton;
    QWidget::mousePressEvent(event);
}

void QLNStreamDeckDeviceButtonView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_pressed && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - m_pressPoint).manhattanLength() >= QApplication::startDragDistance()) {
        // Cleared before the drag starts, so further moves of the same press do not start a second
        // one.
        m_pressed = false;
        mouseDragged();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void QLNStreamDeckDeviceButtonView::mouseDragged()
{
    if (!m_action)
        return;
    const int type =
        m_viewController && m_viewController->editedPage() ? m_viewController->editedPage()->deviceType : 1;
    auto* data = new QMimeData;
    m_action->writeToMimeData(data);
    // Tells the receiving key where the action came from, so that a move can empty that key.
    data->setData(
        QLNStreamDeckOriginButtonIndexMimeType,
        PropertyList::toXml(QVariantMap{{QStringLiteral("originButtonIndex"), qulonglong(m_index)}}));
    // The drag runs an event loop, and a page set meanwhile deletes the key views. What is needed
    // afterwards is therefore held in locals and guarded pointers rather than read from this view.
    QPointer<QLNStreamDeckDeviceButtonView> self(this);
    QPointer<QLNStreamDeckDeviceEditingViewController> controller(m_viewController);
    const size_t index = m_index;
    QWidget* window = this->window();
    const QImage image = m_action->imageWithEnabled(true, false, type);
    // A black square of the key's size takes the place of a missing image.
    QPixmap picture = image.isNull() ? QPixmap(size()) : QPixmap::fromImage(image).scaled(size());
    if (image.isNull())
        picture.fill(Qt::black);
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(picture);
    drag->setHotSpot(m_pressPoint);
    // A key only moves its action; released where no key took it, the key is cleared.
    const Qt::DropAction result = QLNStreamDeckDragging::run(drag, Qt::MoveAction, Qt::MoveAction);
    if (result == Qt::IgnoreAction && controller) {
        controller->buttonHasBeenRemovedAtIndex(index);
        QLNStreamDeckDragging::poof(window, QCursor::pos(), QSize(kKeySize, kKeySize), picture);
    }
    // The drag is a child of this view, so if the view is gone the drag went with it.
    if (self)
        drag->deleteLater();
}

void QLNStreamDeckDeviceButtonView::dragEnterEvent(QDragEnterEvent* event)
{
    if (!actionFromPasteboard(event->mimeData())) {
        event->ignore();
        return;
    }
    // The selection frame doubles as the mark of the key under the drag.
    m_isSelected = true;
    update();
    event->acceptProposedAction();
}

void QLNStreamDeckDeviceButtonView::dragMoveEvent(QDragMoveEvent* event)
{
    // Moves arrive only after the enter event was accepted, so the data is not read again.
    event->acceptProposedAction();
}

void QLNStreamDeckDeviceButtonView::dragLeaveEvent(QDragLeaveEvent*)
{
    m_isSelected = false;
    update();
}

void QLNStreamDeckDeviceButtonView::dropEvent(QDropEvent* event)
{
    // No leave event follows a drop, so the mark has to be cleared here.
    m_isSelected = false;
    update();
    const ActionPtr action = actionFromPasteboard(event->mimeData());
    if (!action || !m_viewController) {
        event->ignore();
        return;
    }
    // Stays empty for a drag that carries no key index, such as one from a list; then no key is
    // emptied.
    std::optional<size_t> origin;
    if (event->mimeData()->hasFormat(QLNStreamDeckOriginButtonIndexMimeType)) {
        const QVariantMap d =
            PropertyList::fromData(event->mimeData()->data(QLNStreamDeckOriginButtonIndexMimeType)).toMap();
        if (d.contains(QStringLiteral("originButtonIndex")))
            origin = size_t(d.value(QStringLiteral("originButtonIndex")).toULongLong());
    }
    // A copy only if the source does not offer a move: copy and move together count as a move,
    // copy alone as a copy.
    const bool copy = !(event->possibleActions() & Qt::MoveAction);
    event->setDropAction(copy ? Qt::CopyAction : Qt::MoveAction);
    event->accept();
    m_viewController->buttonAtIndexDidReceiveAction(m_index, action, origin, copy);
}

// The device picture.

QLNStreamDeckDeviceEditingView::QLNStreamDeckDeviceEditingView(
    QLNStreamDeckDeviceEditingViewController* controller, QWidget* parent)
    : QWidget(parent), m_viewController(controller)
{
    setObjectName(QStringLiteral("deviceEditingView"));
    setAcceptDrops(true);
}

QPointF QLNStreamDeckDeviceEditingView::buttonOriginAtIndex(size_t index, int deviceType)
{
    return QLNStreamDeckKeyLayout::editingKeyOrigin(int(index), deviceType);
}

// Deletes and remakes the views, so pointers to old keys do not survive this call. Without a page
// the view is left with no keys.
void QLNStreamDeckDeviceEditingView::createButtonViews()
{
    for (QLNStreamDeckDeviceButtonView* b : m_buttons)
        delete b;
    m_buttons.clear();
    const auto page = m_viewController ? m_viewController->editedPage() : nullptr;
    if (page) {
        for (size_t i = 0; i < page->actions.size(); ++i) {
            auto* b = new QLNStreamDeckDeviceButtonView(page->actions[i], m_viewController, i, this);
            m_buttons.push_back(b);
            // A child added to a parent that is already visible stays hidden until shown.
            b->show();
        }
        placeButtons();
    }
    update();
}

void QLNStreamDeckDeviceEditingView::placeButtons()
{
    const auto page = m_viewController ? m_viewController->editedPage() : nullptr;
    if (!page)
        return;
    // The layout's origins count from the bottom-left corner.
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        const QPointF o = buttonOriginAtIndex(i, page->deviceType);
        // Turns the bottom-left origin into Qt's top-left one: in a view 300 high, an origin y of
        // 20 puts the key's top at 300 - 20 - 46 = 234.
        m_buttons[i]->move(int(std::lround(o.x())), height() - int(std::lround(o.y())) - kKeySize);
    }
}

void QLNStreamDeckDeviceEditingView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The keys hang from the bottom edge, so a new height moves them all.
    placeButtons();
}

// Takes the action from the page, so the page has to be changed first. An index without a view is
// ignored.
void QLNStreamDeckDeviceEditingView::updateButtonAtIndex(size_t index, bool display)
{
    const auto page = m_viewController ? m_viewController->editedPage() : nullptr;
    if (!page || index >= m_buttons.size())
        return;
    m_buttons[index]->setAction(page->actionAtIndex(index));
    if (display)
        update();
}

void QLNStreamDeckDeviceEditingView::updateButtons()
{
    const auto page = m_viewController ? m_viewController->editedPage() : nullptr;
    // With fewer views than actions nothing is refreshed; createButtonViews has to make the
    // missing ones first.
    if (!page || m_buttons.size() < page->actions.size())
        return;
    for (size_t i = 0; i < page->actions.size(); ++i)
        updateButtonAtIndex(i, false);
    update();
}

void QLNStreamDeckDeviceEditingView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The pad's body under its keys: the generic picture's plate, fitted around the key views so
    // that every model's keys sit on it.
    QRect keysArea;
    for (const auto* b : m_buttons)
        keysArea = keysArea.united(b->geometry());
    if (keysArea.isEmpty())
        return;
    const QRectF body = QRectF(keysArea).adjusted(-24, -24, 24, 24);
    const QImage picture = QLNStreamDeckDevice::genericDeviceImage();
    // Takes the plate's colour from one pixel near the top centre of the picture. A missing
    // picture or a fully transparent pixel gives the fixed grey instead.
    const QColor plate = picture.isNull() ? QColor(58, 59, 66) : picture.pixelColor(picture.width() / 2, 2);
    painter.fillPath(roundedPath(body, 18), plate.alpha() ? plate : QColor(58, 59, 66));
}

// Refuses drags over the gaps between keys. A key released there ends its drag without a taker,
// unless a parent widget accepts it, and is then cleared.
void QLNStreamDeckDeviceEditingView::dragEnterEvent(QDragEnterEvent* event)
{
    event->ignore();
}

// Its controller.

QLNStreamDeckDeviceEditingViewController::QLNStreamDeckDeviceEditingViewController(QObject* parent)
    : QObject(parent), m_view(new QLNStreamDeckDeviceEditingView(this))
{
}

// A view placed in a window belongs to its parent widget; deleting it here too would free it
// twice.
QLNStreamDeckDeviceEditingViewController::~QLNStreamDeckDeviceEditingViewController()
{
    if (m_view && !m_view->parent())
        delete m_view;
}

void QLNStreamDeckDeviceEditingViewController::setEditedPage(const PagePtr& page)
{
    m_editedPage = page;
    if (m_view)
        m_view->createButtonViews();
}

// The entry for changes that can be undone. The key's present action is read now, as the command's
// way back.
void QLNStreamDeckDeviceEditingViewController::setAction(const ActionPtr& action, size_t index,
                                                         const QString& undoOperationName)
{
    if (!m_editedPage)
        return;
    auto* command = new SetKeyActionCommand(this, m_editedPage, index, m_editedPage->actionAtIndex(index),
                                            action, undoOperationName, nullptr);
    // Pushing runs the command's redo at once and hands it to the stack. Without a stack, the same
    // redo is run by hand and the command thrown away.
    if (m_undoManager)
        m_undoManager->push(command);
    else {
        command->redo();
        delete command;
    }
}

// The step that commands end in. It records no undo, so user edits go through setAction instead.
void QLNStreamDeckDeviceEditingViewController::applyAction(const ActionPtr& action, size_t index)
{
    if (!m_editedPage)
        return;
    m_editedPage->setAction(action, index);
    if (m_view)
        m_view->updateButtonAtIndex(index, true);
    QLNStreamDeckController::postPageNotification(QLNStreamDeckActionPageDidChangeNotification, m_editedPage);
}

void QLNStreamDeckDeviceEditingViewController::buttonAtIndexDidReceiveAction(std::optional<size_t> index,
                                                                             const ActionPtr& action,
                                                                             std::optional<size_t> origin,
                                                                             bool copy)
{
    // A key dropped on itself changes nothing. The drop was already accepted, so the source does
    // not take it for a removal either.
    if (index && origin && *index == *origin)
        return;
    const size_t keys = m_view ? m_view->deviceButtonViews().size() : 0;
    // A move between keys changes both in one step, named after the key it empties.
    const bool move = origin && !copy && *origin < keys;
    // Grouping is needed only when two keys change. With 15 keys, moving key 2 to key 5 sets key 5
    // and then empties key 2, and a single undo restores both.
    const bool macro = move && index && *index < keys && m_undoManager;
    if (macro)
        m_undoManager->beginMacro(QStringLiteral("Remove Action"));
    if (index && *index < keys)
        setAction(action, *index, QStringLiteral("Replace Action"));
    // The origin gets a fresh empty action rather than null.
    if (move)
        setAction(QLNStreamDeckAction::emptyAction(), *origin, QStringLiteral("Remove Action"));
    if (macro)
        m_undoManager->endMacro();
}

void QLNStreamDeckDeviceEditingViewController::buttonHasBeenRemovedAtIndex(std::optional<size_t> index)
{
    const size_t keys = m_view ? m_view->deviceButtonViews().size() : 0;
    // With 6 keys the valid indexes are 0 to 5; index 6 or no index leaves the page alone.
    if (!index || *index >= keys)
        return;
    setAction(QLNStreamDeckAction::emptyAction(), *index, QStringLiteral("Remove Action"));
}
