#pragma once
// The root view of a pod: it turns mouse events into the pod's selection, resize and menu
// requests, starts the drag that swaps two pods after more than 4 points, and takes drops of
// engines and pods, leaving every decision to its delegate (the pod, and through it the grid).
#include <QPointF>
#include <QStringList>
#include <QWidget>
#include <functional>

class QDragEnterEvent;
class QDragMoveEvent;
class QDragLeaveEvent;
class QDropEvent;
class QMenu;
class QMimeData;

namespace app
{

inline const QString kInputPasteboardType =
    QStringLiteral("application/x-com.quillonmedia.vantrel.inputType");
inline const QString kOutputPasteboardType =
    QStringLiteral("application/x-com.quillonmedia.vantrel.outputType");
inline const QString kPodSwappingPasteboardDataType =
    QStringLiteral("application/x-com.quillonmedia.vantrel.podSwappingPasteboardDataType");

class PodViewDelegate
{
public:
    virtual ~PodViewDelegate() = default;
    virtual void mouseExited() = 0;
    virtual void mouseEntered() = 0;
    virtual void mouseDragged(QMouseEvent* event) = 0;
    virtual void mouseUp() = 0;
    virtual void mouseDown(QMouseEvent* event) = 0;
    virtual bool hasSelectedSource() const = 0;
    virtual bool selectedSourceIsLocal() const { return true; }
    virtual void updateLockUnlockContextualMenu() {}
    virtual void doubleClickPerformed() {}
    virtual QStringList draggingTypesToRegister() const = 0;
    virtual bool performDragOperation(QDropEvent* event) = 0;
    virtual QByteArray podSwappingPasteboardData() const = 0;
    virtual bool shouldStartPodSwappingDraggingSource() const = 0;
    virtual Qt::DropAction draggingEntered(QDragEnterEvent* event) = 0;
    virtual void draggingExited(QDragLeaveEvent* event) = 0;
    virtual Qt::DropAction draggingUpdated(QDragMoveEvent* event) = 0;
    virtual void draggingEnded() = 0;
};

class PodView : public QWidget
{
    Q_OBJECT

public:
    explicit PodView(QWidget* parent = nullptr);
    void setDelegate(PodViewDelegate* delegate);
    PodViewDelegate* delegate() const { return m_delegate; }
    void setShowResizableCursor(bool show) { m_showResizableCursor = show, update(); }
    bool showResizableCursor() const { return m_showResizableCursor; }
    bool podSwapDraggingSessionStarted() const { return m_podSwapDraggingSessionStarted; }
    QPointF initialDraggingPoint() const { return m_initialDraggingPoint; }
    // The drag a mouse move would start, without running it (QDrag::exec blocks); the tests
    // and the view use it.
    bool shouldStartDrag(QPointF location) const;
    // Starts the swap drag (blocks until it ends); a runner set here takes the data instead (the
    // tests, which cannot run the platform's drag loop).
    void beginDraggingSession(QMimeData* data);
    void setDragRunner(std::function<void(QMimeData*)> runner) { m_dragRunner = std::move(runner); }
    // The drop rules by the drag's source (a pod dropped on itself does nothing).
    bool performDragOperation(QDropEvent* event, const QObject* source);
    Qt::DropAction draggingUpdated(QDragMoveEvent* event, const QObject* source);
    QMenu* contextMenu() const { return m_menu; }
    // How many times the context menu was asked for.
    int contextMenuRequests() const { return m_menuRequests; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool isPodSource(const QObject* source) const;
    PodViewDelegate* m_delegate = nullptr;
    std::function<void(QMimeData*)> m_dragRunner;
    QMenu* m_menu = nullptr;
    int m_menuRequests = 0;
    bool m_showResizableCursor = false;
    bool m_mouseInThePlace = false;
    bool m_podSwapDraggingSessionStarted = false;
    QPointF m_initialDraggingPoint;
};

} // namespace app
