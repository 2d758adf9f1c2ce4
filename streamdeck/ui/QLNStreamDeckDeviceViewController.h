#pragma once
// One connected pad in the pages window: its picture with the page it shows, where a page of its
// model is dropped to put it on the pad (undoable), and whose second click opens that page.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "streamdeck/QLNStreamDeckActionPage.h"
#include "streamdeck/QLNStreamDeckDevice.h"
#include "streamdeck/QLNStreamDeckExport.h"

class QUndoStack;
class QLNStreamDeckDeviceViewController;
class QLNStreamDeckWindowController;

class QLN_STREAMDECK_EXPORT QLNStreamDeckDeviceView : public QWidget
{
    Q_OBJECT

public:
    static constexpr QSize kSize{320, 180};
    explicit QLNStreamDeckDeviceView(QLNStreamDeckDeviceViewController* controller,
                                     QWidget* parent = nullptr);
    QLNStreamDeckDeviceViewController* viewController() const { return m_viewController; }
    void clearViewController() { m_viewController = nullptr; }
    bool isSelected() const { return m_isSelected; }
    // The one page on the pasteboard when it is for this view's pad; none otherwise.
    std::shared_ptr<QLNStreamDeckActionPage> actionPageFromPasteboard(const QMimeData* data) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QLNStreamDeckDeviceViewController* m_viewController;
    bool m_isSelected = false;
};

class QLN_STREAMDECK_EXPORT QLNStreamDeckDeviceViewController : public QObject
{
    Q_OBJECT

public:
    using DevicePtr = std::shared_ptr<QLNStreamDeckDevice>;
    using PagePtr = std::shared_ptr<QLNStreamDeckActionPage>;

    QLNStreamDeckDeviceViewController(const DevicePtr& device, QLNStreamDeckWindowController* window);
    ~QLNStreamDeckDeviceViewController() override;

    DevicePtr device() const { return m_device; }
    QLNStreamDeckDeviceView* view() const { return m_view; }
    // Undoable on the window's stack as "Set Action Page".
    void setActionPage(const PagePtr& page, bool useDevice);
    void doubleClick();

private:
    DevicePtr m_device;
    QLNStreamDeckWindowController* m_window;
    QPointer<QLNStreamDeckDeviceView> m_view;
    QMetaObject::Connection m_pageObservation;
};
