/*
 * Draws one pad with its page and turns a page dropped on it into an undoable change of the pad. A
 * drag is judged once, on entry, and the result is kept in m_isSelected, which draws the ring and
 * answers the later moves; the drop reads the data again and hands the page to the controller. The
 * controller wraps it in a command that the window's undo stack runs, or runs the command itself
 * when there is no stack. The view repaints on the device's actionPageChanged signal.
 */
#include "streamdeck/ui/QLNStreamDeckDeviceViewController.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUndoStack>

#include "streamdeck/QLNStreamDeckController.h"
#include "streamdeck/QLNStreamDeckKeyLayout.h"
#include "streamdeck/ui/QLNStreamDeckWindowController.h"

namespace
{
const QColor kDeviceViewBlue(0, 122, 255);

// The pad and its use flag before and after; the pad is held weakly (it may go away).
class SetActionPageCommand : public QUndoCommand
{
public:
    // Reads the pad's present page and flag as the state to go back to, so it needs a non-null pad
    // and must be built before anything on the pad changes.
    SetActionPageCommand(const std::shared_ptr<QLNStreamDeckDevice>& device,
                         std::shared_ptr<QLNStreamDeckActionPage> page, bool use)
        : QUndoCommand(QStringLiteral("Set Action Page")), m_device(device), m_before(device->actionPage()),
          m_useBefore(device->shouldUseDevice()), m_after(std::move(page)), m_useAfter(use)
    {
    }
    // QUndoStack::push calls this too, so the first change and every later redo take the same
    // path.
    void redo() override { apply(m_after, m_useAfter); }
    void undo() override { apply(m_before, m_useBefore); }

private:
    void apply(const std::shared_ptr<QLNStreamDeckActionPage>& page, bool use)
    {
        // Once the pad is gone the command may stay on the stack, but its undo and redo do
        // nothing.
        const auto device = m_device.lock();
        if (!device)
            return;
        device->setActionPage(page);
        // The pad already has the page when the change is posted. Undoing to a pad that had no
        // page posts nothing, but still puts the use flag back.
        if (page)
            QLNStreamDeckController::postPageNotification(QLNStreamDeckActionPageDidChangeNotification, page);
        device->setShouldUseDevice(use);
    }
    std::weak_ptr<QLNStreamDeckDevice> m_device;
    // Strong references keep both pages alive for as long as the command can be undone or redone.
    std::shared_ptr<QLNStreamDeckActionPage> m_before;
    bool m_useBefore;
    std::shared_ptr<QLNStreamDeckActionPage> m_after;
    bool m_useAfter;
};
} // namespace

QLNStreamDeckDeviceView::QLNStreamDeckDeviceView(QLNStreamDeckDeviceViewController* controller,
                                                 QWidget* parent)
    : QWidget(parent), m_viewController(controller)
{
    setObjectName(QStringLiteral("deviceView"));
    setFixedSize(kSize);
    setAcceptDrops(true);
}

std::shared_ptr<QLNStreamDeckActionPage>
QLNStreamDeckDeviceView::actionPageFromPasteboard(const QMimeData* data) const
{
    // The controller is null once clearViewController has run; without a controller or a pad no
    // drag is accepted.
    if (!m_viewController || !m_viewController->device())
        return nullptr;
    return QLNStreamDeckKeyLayout::pageForDeviceDrop(data, m_viewController->device().get());
}

void QLNStreamDeckDeviceView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds = rect();
    QPainterPath path;
    path.addRoundedRect(bounds, 8, 8);
    painter.fillPath(path, QColor::fromRgbF(0.1f, 0.1f, 0.1f));
    const auto device = m_viewController ? m_viewController->device() : nullptr;
    const double h = height();
    if (device) {
        const QImage picture = device->deviceImage();
        if (!picture.isNull() && picture.height() > 0) {
            // 140 high, centred, its bottom 9 above the middle's (bottom-left origin as laid out).
            const double w = 140.0 * picture.width() / picture.height();
            // At the view's height of 180 this is 20 + 9 = 29, so the picture runs from 180 - 29 -
            // 140 = 11 down to 151. A 300 × 200 picture becomes 210 wide and starts at x = 55.
            const double yBottomLeft = (h - 140) / 2 + 9;
            painter.drawImage(QRectF((width() - w) / 2, h - yBottomLeft - 140, w, 140), picture);
            if (const auto page = device->actionPage()) {
                for (size_t i = 0; i < page->actions.size(); ++i) {
                    // A key without an action, or whose action has no image, shows the pad's
                    // picture unchanged.
                    if (!page->actions[i])
                        continue;
                    const QImage image = page->actions[i]->imageWithEnabled(true, true, page->deviceType);
                    if (image.isNull())
                        continue;
                    // The origin is the key's bottom-left corner with y counted upward, while
                    // QPainter wants the top with y counted downward. A key at y = 100 is drawn
                    // from 180 - 100 - 18 = 62 to 80.
                    const QPointF o = QLNStreamDeckKeyLayout::deviceViewKeyOrigin(int(i), page->deviceType);
                    painter.drawImage(QRectF(o.x(), h - o.y() - 18, 18, 18), image);
                }
            }
        }
        painter.setPen(QColor(230, 230, 230));
        painter.drawText(QRectF(8, 4, width() - 16, 18), Qt::AlignLeft | Qt::AlignVCenter,
                         device->actionPage() ? device->description() + QStringLiteral(" \u2014 ") +
                                                    device->actionPage()->displayName
                                              : device->description());
    }
    if (m_isSelected) {
        QPainterPath ring;
        // The pen is 3 wide and centred on the path, so the inset of 2 keeps the whole stroke
        // inside the view, from 0.5 to 3.5 off its edge.
        ring.addRoundedRect(bounds.adjusted(2, 2, -2, -2), 4, 4);
        painter.setPen(QPen(kDeviceViewBlue, 3));
        painter.drawPath(ring);
    }
}

void QLNStreamDeckDeviceView::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
}

void QLNStreamDeckDeviceView::mouseDoubleClickEvent(QMouseEvent* event)
{
    QWidget::mouseDoubleClickEvent(event);
    if (m_viewController)
        m_viewController->doubleClick();
}

void QLNStreamDeckDeviceView::dragEnterEvent(QDragEnterEvent* event)
{
    if (actionPageFromPasteboard(event->mimeData())) {
        m_isSelected = true;
        update();
        event->acceptProposedAction();
        return;
    }
    m_isSelected = false;
    update();
    event->ignore();
}

// Answers from the flag set on entry, so the pasteboard is not parsed again at every move.
void QLNStreamDeckDeviceView::dragMoveEvent(QDragMoveEvent* event)
{
    if (m_isSelected)
        event->acceptProposedAction();
    else
        event->ignore();
}

void QLNStreamDeckDeviceView::dragLeaveEvent(QDragLeaveEvent*)
{
    m_isSelected = false;
    update();
}

// Qt sends no leave event after a drop, so the ring is cleared here, before the page is looked at,
// and goes even when the drop is refused.
void QLNStreamDeckDeviceView::dropEvent(QDropEvent* event)
{
    m_isSelected = false;
    update();
    const auto page = actionPageFromPasteboard(event->mimeData());
    if (!page || !m_viewController) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // A dropped page also sets the pad's use flag, whatever it was before; undo brings back the
    // old flag with the old page.
    m_viewController->setActionPage(page, true);
}

// The controller is a child of the window, but the view starts without a parent. It is held in a
// QPointer because a parent given to it later may delete it first.
QLNStreamDeckDeviceViewController::QLNStreamDeckDeviceViewController(const DevicePtr& device,
                                                                     QLNStreamDeckWindowController* window)
    : QObject(window), m_device(device), m_window(window), m_view(new QLNStreamDeckDeviceView(this))
{
    if (m_device)
        m_pageObservation = connect(m_device.get(), &QLNStreamDeckDevice::actionPageChanged, m_view.data(),
                                    qOverload<>(&QWidget::update));
}

QLNStreamDeckDeviceViewController::~QLNStreamDeckDeviceViewController()
{
    disconnect(m_pageObservation);
    if (m_view) {
        // Cuts the view's way back before deleting it, so that nothing it does while going away
        // reaches a half-destroyed controller.
        m_view->clearViewController();
        delete m_view;
    }
}

void QLNStreamDeckDeviceViewController::setActionPage(const PagePtr& page, bool useDevice)
{
    if (!m_device)
        return;
    // push takes ownership of the command and runs its redo at once. Without a stack the command
    // is run once and deleted here, and the change cannot be undone.
    auto* command = new SetActionPageCommand(m_device, page, useDevice);
    if (QUndoStack* stack = m_window ? m_window->undoManager() : nullptr)
        stack->push(command);
    else {
        command->redo();
        delete command;
    }
}

void QLNStreamDeckDeviceViewController::doubleClick()
{
    if (m_window && m_device && m_device->actionPage())
        m_window->editPage(m_device->actionPage());
}
