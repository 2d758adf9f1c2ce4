#pragma once
// The page editor's picture of a pad: one 46 × 46 key view per action of the edited page, where
// actions are dropped from the list, moved between keys and dragged off to clear them. Every key
// change goes through setAction on the window's undo stack and is posted at once, so the pads
// showing the page follow; the file is written by the page editor's OK.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "streamdeck/QLNStreamDeckActionPage.h"
#include "streamdeck/QLNStreamDeckExport.h"

class QMimeData;
class QUndoStack;
class QLNStreamDeckDeviceEditingViewController;

class QLN_STREAMDECK_EXPORT QLNStreamDeckDeviceButtonView : public QWidget
{
    Q_OBJECT

public:
    using ActionPtr = std::shared_ptr<QLNStreamDeckAction>;
    QLNStreamDeckDeviceButtonView(const ActionPtr& action,
                                  QLNStreamDeckDeviceEditingViewController* controller, size_t index,
                                  QWidget* parent);

    ActionPtr action() const { return m_action; }
    void setAction(const ActionPtr& action);
    size_t index() const { return m_index; }
    bool isSelected() const { return m_isSelected; }
    // The one action on the pasteboard; none for none or several.
    static ActionPtr actionFromPasteboard(const QMimeData* data);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void mouseDragged();

    ActionPtr m_action;
    QLNStreamDeckDeviceEditingViewController* m_viewController;
    size_t m_index;
    bool m_isSelected = false;
    QPoint m_pressPoint;
    bool m_pressed = false;
};

class QLN_STREAMDECK_EXPORT QLNStreamDeckDeviceEditingView : public QWidget
{
    Q_OBJECT

public:
    explicit QLNStreamDeckDeviceEditingView(QLNStreamDeckDeviceEditingViewController* controller,
                                            QWidget* parent = nullptr);
    QLNStreamDeckDeviceEditingViewController* viewController() const { return m_viewController; }
    const std::vector<QLNStreamDeckDeviceButtonView*>& deviceButtonViews() const { return m_buttons; }

    void createButtonViews();
    void updateButtonAtIndex(size_t index, bool display);
    void updateButtons();
    // Key i's origin for the page type, bottom-left as the layout gives it.
    static QPointF buttonOriginAtIndex(size_t index, int deviceType);

protected:
    void paintEvent(QPaintEvent* event) override;
    // Registered for actions, but a drop between keys is nobody's: the key's drag then clears it.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeButtons();

    QLNStreamDeckDeviceEditingViewController* m_viewController;
    std::vector<QLNStreamDeckDeviceButtonView*> m_buttons;
};

class QLN_STREAMDECK_EXPORT QLNStreamDeckDeviceEditingViewController : public QObject
{
    Q_OBJECT

public:
    using PagePtr = std::shared_ptr<QLNStreamDeckActionPage>;
    using ActionPtr = std::shared_ptr<QLNStreamDeckAction>;

    explicit QLNStreamDeckDeviceEditingViewController(QObject* parent = nullptr);
    ~QLNStreamDeckDeviceEditingViewController() override;

    QLNStreamDeckDeviceEditingView* view() const { return m_view; }
    PagePtr editedPage() const { return m_editedPage; }
    void setEditedPage(const PagePtr& page);
    // The window's undo stack (none: changes are not undoable).
    void setUndoManager(QUndoStack* stack) { m_undoManager = stack; }
    QUndoStack* undoManager() const { return m_undoManager; }

    // The one place keys change: undoable under name, posted as a change of the page.
    void setAction(const ActionPtr& action, size_t index, const QString& undoOperationName);
    void buttonAtIndexDidReceiveAction(std::optional<size_t> index, const ActionPtr& action,
                                       std::optional<size_t> fromButtonAtIndex, bool copy);
    void buttonHasBeenRemovedAtIndex(std::optional<size_t> index);
    // Puts the action on the key and tells the page's followers; what undo and redo run.
    void applyAction(const ActionPtr& action, size_t index);

private:
    QPointer<QLNStreamDeckDeviceEditingView> m_view;
    PagePtr m_editedPage;
    QUndoStack* m_undoManager = nullptr;
};
