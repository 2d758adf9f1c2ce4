#pragma once
// The pages window: the list of every page (or one model's), where pages are made, renamed,
// duplicated, deleted, reordered by dragging and reset to the defaults; the connected pads, onto
// which a page of their model is dropped; and the page editor, which takes the pads' place while a
// page is edited. The Stream Deck controller makes it on first request and tells it of the pads
// that come and go. Main thread only; its undo stack is its own.
#include <QAbstractTableModel>
#include <QObject>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <memory>
#include <vector>

#include "streamdeck/QLNStreamDeckActionPage.h"
#include "streamdeck/QLNStreamDeckDevice.h"
#include "streamdeck/QLNStreamDeckExport.h"
#include "streamdeck/ui/QLNStreamDeckTableCellViews.h"

class QAction;
class QComboBox;
class QMenu;
class QPushButton;
class QUndoStack;
class QWidget;
class QLNStreamDeckController;
class QLNStreamDeckCustomTableView;
class QLNStreamDeckDeviceViewController;
class QLNStreamDeckPageEditingViewController;

// The controller's pages as a table: adding to and removing from it changes the controller's list.
class QLN_STREAMDECK_EXPORT QLNStreamDeckPagesModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit QLNStreamDeckPagesModel(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    std::shared_ptr<QLNStreamDeckActionPage> pageAt(int row) const;
};

// Sorted by sort order, then model, then name (case-insensitively), and filtered by model.
class QLN_STREAMDECK_EXPORT QLNStreamDeckPagesProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    int deviceTypeFilter() const { return m_type; }
    void setDeviceTypeFilter(int type);

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    int m_type = 0;
};

class QLN_STREAMDECK_EXPORT QLNStreamDeckWindowController
    : public QObject,
      public QLNStreamDeckActionPageTableCellViewDelegate
{
    Q_OBJECT

public:
    using PagePtr = std::shared_ptr<QLNStreamDeckActionPage>;
    using DevicePtr = std::shared_ptr<QLNStreamDeckDevice>;

    explicit QLNStreamDeckWindowController(QObject* parent = nullptr);
    ~QLNStreamDeckWindowController() override;

    // The window, loaded on first use.
    QWidget* window();
    void showWindow();
    QLNStreamDeckController& streamDeckController() const;
    QUndoStack* undoManager() const { return m_undoManager; }

    const std::vector<QLNStreamDeckDeviceViewController*>& deviceViewControllers() const
    {
        return m_deviceViewControllers;
    }
    PagePtr pageBeingEdited() const { return m_pageBeingEdited; }
    QList<int> rowsBeingDragged() const { return m_rowsBeingDragged; }
    QLNStreamDeckPageEditingViewController* pageEditingViewController();
    QLNStreamDeckCustomTableView* pagesTableView() const { return m_pagesTableView; }
    QLNStreamDeckPagesProxyModel* arrangedPagesModel() const { return m_proxy; }
    QWidget* streamDecksContainerView() const { return m_streamDecksContainerView; }
    QWidget* splitViewRightView() const { return m_splitViewRightView; }
    QWidget* splitViewRightPaneContainerView() const { return m_rightPane; }
    QWidget* deviceSelectionPopover() const { return m_deviceSelectionPopover; }
    QComboBox* deviceTypePopUpButton() const { return m_deviceTypePopUp; }
    QPushButton* createNewPageButton() const { return m_createNewPage; }

    // What the list shows, in its order.
    std::vector<PagePtr> arrangedPages() const;

    void createNewPage();
    PagePtr createPageWithDeviceType(int deviceType);
    void deleteSelectedPages();
    void deletePageContextualAction();
    void duplicatePageContextualAction();
    void editPageContextualAction();
    void resetToDefaultPages();
    void deviceTypePopUpButtonDidChange(int index);
    void doubleClickOnPageTableView(const QModelIndex& index);
    void filterDeviceTypesWithType(int deviceType);
    void editPage(const PagePtr& page) override;
    void openEditPane();
    void closeEditPane();

    void newDeviceViewControllerWithDevice(const DevicePtr& device);
    void removeDeviceViewControllerWithDevice(const QLNStreamDeckDevice* device);
    void removeDeviceViewController(QLNStreamDeckDeviceViewController* controller);
    void updateDeviceViewPositions();
    void positionView(QWidget* view, int column, int row);
    // Top-left coordinates of the pads' container.
    static QPoint viewOriginAtColumn(int column, int row);
    void setContentsOfSplitViewRightPaneToView(QWidget* view);

    // The list's context menu for the row under the click (-1: none), its items enabled as they apply.
    QMenu* contextMenuForRow(int row);
    bool validateMenuItem(const QAction* item) const;

    // The list's drags: one row's page on the pasteboard; a drop between rows (copy or move).
    bool writeRowsWithIndexes(const QList<int>& rows, QMimeData* data);
    bool acceptDrop(const QMimeData* data, int row, bool copy);

private:
    void windowDidLoad();
    void selectPage(const PagePtr& page);
    std::vector<PagePtr> selectedPages() const;
    // The selection when the clicked page is in it, else the clicked page alone.
    std::vector<PagePtr> clickedOrSelectedPages() const;
    void deletePages(const std::vector<PagePtr>& pages);
    void layOutContainer();

    QPointer<QWidget> m_window;
    QUndoStack* m_undoManager;
    std::vector<QLNStreamDeckDeviceViewController*> m_deviceViewControllers;
    QList<int> m_rowsBeingDragged;
    PagePtr m_pageBeingEdited;
    QLNStreamDeckPageEditingViewController* m_pageEditor = nullptr;
    QLNStreamDeckPagesModel* m_model = nullptr;
    QLNStreamDeckPagesProxyModel* m_proxy = nullptr;
    QLNStreamDeckCustomTableView* m_pagesTableView = nullptr;
    QWidget* m_splitViewRightView = nullptr;
    QWidget* m_rightPane = nullptr;
    QWidget* m_streamDecksContainerView = nullptr;
    QWidget* m_deviceSelectionPopover = nullptr;
    QComboBox* m_deviceTypePopUp = nullptr;
    QPushButton* m_createNewPage = nullptr;
    QMenu* m_menu = nullptr;
    int m_clickedRow = -1;
};
