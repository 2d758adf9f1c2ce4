/*
 * Runs the pages window: a sortable, filterable page list on the left, and on the right either the
 * connected pads or the page editor. The shared controller owns the list of pages; changes are
 * made to a copy of it and handed back through setPages, and its pagesChanged signal resets the
 * table model. Rows seen by the user are proxy rows, so commands translate them through
 * arrangedPages before touching a page. The window is built on first use, and m_pageBeingEdited,
 * set by editPage and cleared by closeEditPane, keeps a second page from being opened meanwhile.
 */
#include "streamdeck/ui/QLNStreamDeckWindowController.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QUndoStack>
#include <QVBoxLayout>
#include <cstdio>

#include "streamdeck/QLNStreamDeckController.h"
#include "streamdeck/QLNStreamDeckPageListDrop.h"
#include "streamdeck/ui/QLNStreamDeckCustomTableView.h"
#include "streamdeck/ui/QLNStreamDeckDeviceViewController.h"
#include "streamdeck/ui/QLNStreamDeckPageEditingViewController.h"

namespace
{
QLNStreamDeckController& sharedController()
{
    return QLNStreamDeckController::sharedController();
}

// The right-hand pane: its one shown view always fills it.
class RightPane : public QWidget
{
public:
    using QWidget::QWidget;
    // A QPointer, so that a resize after the shown view was destroyed finds null and not a
    // dangling pointer.
    QPointer<QWidget> current;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // The pane has no layout, so the geometry has to be passed on by hand at every resize.
        if (current)
            current->setGeometry(rect());
    }
};

// Names with their device type numbers, shared by the filter pop-up and the chooser for new pages.
// 0 must stay free here, as the filter takes it for all models.
const std::pair<const char*, int> kModels[] = {
    {"Classic", 1}, {"Mini", 2}, {"XL", 3}, {"Neo", 5}, {"Studio", 6}};
} // namespace

// The pages model.

QLNStreamDeckPagesModel::QLNStreamDeckPagesModel(QObject* parent) : QAbstractTableModel(parent)
{
    // The signal's handler gets no detail of what changed, so the whole model is reset; views then
    // drop their selection and indexes.
    connect(&sharedController(), &QLNStreamDeckController::pagesChanged, this, [this] {
        beginResetModel();
        endResetModel();
    });
}

int QLNStreamDeckPagesModel::rowCount(const QModelIndex& parent) const
{
    // A table has no child rows, so a valid parent has to answer 0.
    return parent.isValid() ? 0 : int(sharedController().pages().size());
}

int QLNStreamDeckPagesModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2;
}

std::shared_ptr<QLNStreamDeckActionPage> QLNStreamDeckPagesModel::pageAt(int row) const
{
    const auto& pages = sharedController().pages();
    // Row -1, which an invalid index gives, and rows past the end yield null, so callers can pass
    // on a mapped row unchecked.
    return row >= 0 && size_t(row) < pages.size() ? pages[size_t(row)] : nullptr;
}

QVariant QLNStreamDeckPagesModel::data(const QModelIndex& index, int role) const
{
    const auto page = pageAt(index.row());
    if (!page)
        return {};
    // EditRole gives the same text, so the in-place editor opens with the current name.
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return index.column() == 0 ? page->displayName : page->deviceTypeName();
    if (role == Qt::ToolTipRole)
        return page->filePath;
    if (role == Qt::TextAlignmentRole && index.column() == 1)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

bool QLNStreamDeckPagesModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    const auto page = pageAt(index.row());
    // Column 1 shows the model's name, which can't be changed here.
    if (!page || role != Qt::EditRole || index.column() != 0)
        return false;
    // The page moves its file and reports a failure itself.
    if (!page->setDisplayName(value.toString()))
        return false;
    // Besides the repaint, this lets the proxy move the renamed row to its new place, since it
    // sorts dynamically.
    emit dataChanged(index, index);
    return true;
}

Qt::ItemFlags QLNStreamDeckPagesModel::flags(const QModelIndex& index) const
{
    // The invalid index stands for the space outside the rows. Since it accepts drops and the rows
    // don't, a drop lands between rows and never on a page.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    if (index.column() == 0)
        f |= Qt::ItemIsEditable;
    return f;
}

// Sorting and filtering.

void QLNStreamDeckPagesProxyModel::setDeviceTypeFilter(int type)
{
    m_type = type;
    // The rows already filtered were judged by the old type, so they must be tested again.
    invalidateFilter();
}

bool QLNStreamDeckPagesProxyModel::filterAcceptsRow(int row, const QModelIndex&) const
{
    if (m_type == 0)
        return true;
    // The cast is unchecked: this proxy must be given a QLNStreamDeckPagesModel as its source, as
    // windowDidLoad does.
    const auto* model = static_cast<const QLNStreamDeckPagesModel*>(sourceModel());
    const auto page = model->pageAt(row);
    return page && page->deviceType == m_type;
}

bool QLNStreamDeckPagesProxyModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const auto* model = static_cast<const QLNStreamDeckPagesModel*>(sourceModel());
    const auto a = model->pageAt(left.row());
    const auto b = model->pageAt(right.row());
    // A missing page sorts before a present one, and two missing ones are equal, which keeps the
    // ordering consistent.
    if (!a || !b)
        return bool(b);
    // The order set by dragging counts first, then the model, then the name. With equal orders, a
    // page of type 1 comes before one of type 3 whatever their names.
    if (a->sortOrder != b->sortOrder)
        return a->sortOrder < b->sortOrder;
    if (a->deviceType != b->deviceType)
        return a->deviceType < b->deviceType;
    // Case folding makes "Game" and "game" equal for sorting.
    return QString::localeAwareCompare(a->displayName.toCaseFolded(), b->displayName.toCaseFolded()) < 0;
}

// The window controller.

QLNStreamDeckWindowController::QLNStreamDeckWindowController(QObject* parent)
    : QObject(parent), m_undoManager(new QUndoStack(this))
{
}

QLNStreamDeckWindowController::~QLNStreamDeckWindowController()
{
    // The device controllers take their views with them, so they have to go before the window that
    // holds those views.
    for (auto* c : m_deviceViewControllers)
        delete c;
    m_deviceViewControllers.clear();
    delete m_window;
}

QLNStreamDeckController& QLNStreamDeckWindowController::streamDeckController() const
{
    return sharedController();
}

QWidget* QLNStreamDeckWindowController::window()
{
    // Built at the first request; methods that need the widgets call window() first for this
    // effect.
    if (!m_window)
        windowDidLoad();
    return m_window;
}

void QLNStreamDeckWindowController::showWindow()
{
    QWidget* w = window();
    w->show();
    w->raise();
    w->activateWindow();
}

QLNStreamDeckPageEditingViewController* QLNStreamDeckWindowController::pageEditingViewController()
{
    // Called for its side effect: m_pageEditor exists only once the window is built.
    window();
    return m_pageEditor;
}

void QLNStreamDeckWindowController::windowDidLoad()
{
    auto* w = new QWidget(nullptr, Qt::Window);
    // Set early because newDeviceViewControllerWithDevice, called at the end of this method, does
    // nothing while m_window is null.
    m_window = w;
    w->setObjectName(QStringLiteral("QLNStreamDeckWindowController"));
    w->setWindowTitle(QStringLiteral("Stream Deck"));
    w->resize(1060, 660);
    // Closing just hides the window, so the widget pointers kept here stay valid and showWindow
    // can bring it back.
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* splitView = new QSplitter(Qt::Horizontal, w);
    splitView->setObjectName(QStringLiteral("splitView"));
    splitView->setChildrenCollapsible(false);
    layout->addWidget(splitView);

    // The page list.
    auto* left = new QWidget(splitView);
    auto* leftLayout = new QVBoxLayout(left);
    m_deviceTypePopUp = new QComboBox(left);
    m_deviceTypePopUp->setObjectName(QStringLiteral("deviceTypePopUpButton"));
    m_deviceTypePopUp->addItem(QStringLiteral("All Models"), 0);
    for (const auto& [name, type] : kModels)
        m_deviceTypePopUp->addItem(QString::fromLatin1(name), type);
    // activated is sent for a choice by the user and not for setCurrentIndex, so
    // filterDeviceTypesWithType can set the pop-up without being called back.
    connect(m_deviceTypePopUp, &QComboBox::activated, this,
            &QLNStreamDeckWindowController::deviceTypePopUpButtonDidChange);
    leftLayout->addWidget(m_deviceTypePopUp);

    m_model = new QLNStreamDeckPagesModel(this);
    m_proxy = new QLNStreamDeckPagesProxyModel(this);
    m_proxy->setSourceModel(m_model);
    // Keeps rows sorted and filtered as the source reports changes, for example after a rename.
    m_proxy->setDynamicSortFilter(true);
    m_pagesTableView = new QLNStreamDeckCustomTableView(left);
    m_pagesTableView->setObjectName(QStringLiteral("pagesTableView"));
    m_pagesTableView->setModel(m_proxy);
    m_pagesTableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Double click is left out of the edit triggers because it opens the page in the editor; a
    // rename starts with the edit key or a click on a selected row.
    m_pagesTableView->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    m_pagesTableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_pagesTableView->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_pagesTableView->horizontalHeader()->setStretchLastSection(false);
    m_pagesTableView->verticalHeader()->setDefaultSectionSize(26);
    m_pagesTableView->setContextMenuPolicy(Qt::CustomContextMenu);
    // The cell gets proxy indexes, whose rows differ from the source's once the list is sorted or
    // filtered, so they are mapped first.
    auto* cells = new QLNStreamDeckActionPageTableCellView(
        [this](const QModelIndex& i) { return m_model->pageAt(m_proxy->mapToSource(i).row()); }, this);
    cells->setDelegate(this);
    m_pagesTableView->setItemDelegateForColumn(0, cells);
    m_pagesTableView->writeRows = [this](const QList<int>& rows, QMimeData* data) {
        return writeRowsWithIndexes(rows, data);
    };
    // Judges by format alone; the content is looked at in acceptDrop.
    m_pagesTableView->acceptsDrop = [](const QMimeData* data) {
        return data && data->hasFormat(QLNStreamDeckActionPageMimeType);
    };
    m_pagesTableView->acceptDrop = [this](const QMimeData* data, int row, bool copy) {
        return acceptDrop(data, row, copy);
    };
    // Forgets the rows, so that a later drop isn't taken for a move of these.
    m_pagesTableView->dragFinished = [this] { m_rowsBeingDragged.clear(); };
    connect(m_pagesTableView, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex index = m_pagesTableView->indexAt(pos);
        // Space below the rows gives -1, which still opens the menu but leaves just the commands
        // that need no row.
        contextMenuForRow(index.isValid() ? index.row() : -1)
            ->popup(m_pagesTableView->viewport()->mapToGlobal(pos));
    });
    connect(m_pagesTableView, &QAbstractItemView::doubleClicked, this,
            &QLNStreamDeckWindowController::doubleClickOnPageTableView);
    auto* deleteKey = new QAction(m_pagesTableView);
    deleteKey->setShortcuts({QKeySequence::Delete, QKeySequence(Qt::Key_Backspace)});
    // The keys work while the table itself has the focus. With a wider context, Backspace in the
    // name editor could delete pages instead of a letter.
    deleteKey->setShortcutContext(Qt::WidgetShortcut);
    connect(deleteKey, &QAction::triggered, this, &QLNStreamDeckWindowController::deleteSelectedPages);
    m_pagesTableView->addAction(deleteKey);
    leftLayout->addWidget(m_pagesTableView, 1);

    auto* buttons = new QHBoxLayout;
    m_createNewPage = new QPushButton(QStringLiteral("+"), left);
    m_createNewPage->setObjectName(QStringLiteral("createNewPage"));
    m_createNewPage->setToolTip(QStringLiteral("New Page"));
    auto* deleteButton = new QPushButton(QStringLiteral("\u2212"), left);
    deleteButton->setObjectName(QStringLiteral("deleteSelectedPages"));
    deleteButton->setToolTip(QStringLiteral("Delete the Selected Pages"));
    auto* resetButton = new QPushButton(QStringLiteral("Reset\u2026"), left);
    resetButton->setObjectName(QStringLiteral("resetToDefaultPages"));
    buttons->addWidget(m_createNewPage);
    buttons->addWidget(deleteButton);
    buttons->addStretch();
    buttons->addWidget(resetButton);
    leftLayout->addLayout(buttons);
    connect(m_createNewPage, &QPushButton::clicked, this, &QLNStreamDeckWindowController::createNewPage);
    connect(deleteButton, &QPushButton::clicked, this, &QLNStreamDeckWindowController::deleteSelectedPages);
    connect(resetButton, &QPushButton::clicked, this, &QLNStreamDeckWindowController::resetToDefaultPages);
    left->setMinimumWidth(240);

    // The right-hand pane and the pads' overview.
    auto* pane = new RightPane(splitView);
    pane->setObjectName(QStringLiteral("splitViewRightPaneContainerView"));
    pane->setMinimumSize(760, 420);
    m_rightPane = pane;
    // Created without a parent; setContentsOfSplitViewRightPaneToView puts it into the pane
    // further down.
    auto* overview = new QScrollArea;
    overview->setObjectName(QStringLiteral("splitViewRightView"));
    overview->setFrameShape(QFrame::NoFrame);
    // The container keeps the size that layOutContainer gives it, and the area scrolls when the
    // pads need more room.
    overview->setWidgetResizable(false);
    m_streamDecksContainerView = new QWidget;
    m_streamDecksContainerView->setObjectName(QStringLiteral("streamDecksContainerView"));
    overview->setWidget(m_streamDecksContainerView);
    m_splitViewRightView = overview;
    splitView->addWidget(left);
    splitView->addWidget(pane);
    // Extra width goes to the right-hand pane, while the list keeps its own.
    splitView->setStretchFactor(1, 1);

    // The model chooser of a new page.
    m_deviceSelectionPopover = new QWidget(w, Qt::Popup);
    m_deviceSelectionPopover->setObjectName(QStringLiteral("deviceSelectionPopover"));
    auto* popLayout = new QHBoxLayout(m_deviceSelectionPopover);
    for (const auto& [name, type] : kModels) {
        auto* b = new QPushButton(QString::fromLatin1(name), m_deviceSelectionPopover);
        b->setObjectName(QStringLiteral("createNew%1PageButton").arg(QString::fromLatin1(name)));
        popLayout->addWidget(b);
        // The lambda needs its own copy of the number, since the loop variable is gone when the
        // button is clicked.
        const int t = type;
        connect(b, &QPushButton::clicked, this, [this, t] { createPageWithDeviceType(t); });
    }

    // Undo and redo of the window's own stack.
    QAction* undo = m_undoManager->createUndoAction(w, QStringLiteral("Undo"));
    undo->setShortcut(QKeySequence::Undo);
    QAction* redo = m_undoManager->createRedoAction(w, QStringLiteral("Redo"));
    redo->setShortcut(QKeySequence::Redo);
    // The actions are in no menu; adding them to the window is what makes their shortcuts work.
    w->addAction(undo);
    w->addAction(redo);

    // 1. The page editor, and the overview in the pane.
    m_pageEditor = new QLNStreamDeckPageEditingViewController;
    m_pageEditor->setWindowController(this);
    m_pageEditor->setUndoManager(m_undoManager);
    // Hidden explicitly, so that showing the pane later doesn't show the editor along with it.
    m_pageEditor->hide();
    m_pageEditor->setParent(pane);
    m_pageEditor->hide();
    setContentsOfSplitViewRightPaneToView(m_splitViewRightView);
    // 3. Sorted by order, model and name.
    m_proxy->sort(0, Qt::AscendingOrder);
    // 4. The container is 700 wide from the origin.
    layOutContainer();
    // 5. The pads already there.
    for (const auto& device : sharedController().connectedDevices())
        newDeviceViewControllerWithDevice(device);
}

void QLNStreamDeckWindowController::layOutContainer()
{
    if (!m_streamDecksContainerView)
        return;
    // Two pads to a row, rounded up. Three pads take 2 rows and a height of 20 + 200 * 2 = 420,
    // the minimum; five take 3 rows and 620.
    const int rows = int((m_deviceViewControllers.size() + 1) / 2);
    const int height = std::max(420, viewOriginAtColumn(0, rows).y());
    m_streamDecksContainerView->setGeometry(0, 0, 700, height);
}

std::vector<QLNStreamDeckWindowController::PagePtr> QLNStreamDeckWindowController::arrangedPages() const
{
    std::vector<PagePtr> pages;
    if (!m_proxy)
        return pages;
    // Walks the proxy, so the result is in the order on screen and lacks the pages the filter
    // hides. Callers use a table row directly as an index into it.
    for (int r = 0; r < m_proxy->rowCount(); ++r)
        if (auto page = m_model->pageAt(m_proxy->mapToSource(m_proxy->index(r, 0)).row()))
            pages.push_back(page);
    return pages;
}

void QLNStreamDeckWindowController::createNewPage()
{
    window();
    // The popup hasn't been laid out before its first showing, so it is sized here before it is
    // placed under the button.
    m_deviceSelectionPopover->adjustSize();
    const QPoint below = m_createNewPage->mapToGlobal(QPoint(0, m_createNewPage->height()));
    m_deviceSelectionPopover->move(below);
    m_deviceSelectionPopover->show();
}

QLNStreamDeckWindowController::PagePtr QLNStreamDeckWindowController::createPageWithDeviceType(int deviceType)
{
    window();
    auto page = QLNStreamDeckActionPage::withDeviceType(deviceType);
    m_deviceSelectionPopover->hide();
    // No page could be made for this type, so the list stays as it was and the caller gets null.
    if (!page)
        return nullptr;
    // A copy, so that the shared list changes in one step through setPages.
    auto pages = sharedController().pages();
    pages.push_back(page);
    sharedController().setPages(pages);
    // Does nothing while another page is being edited; the new page is in the list all the same.
    editPage(page);
    return page;
}

std::vector<QLNStreamDeckWindowController::PagePtr> QLNStreamDeckWindowController::selectedPages() const
{
    std::vector<PagePtr> pages;
    if (!m_pagesTableView)
        return pages;
    QModelIndexList rows = m_pagesTableView->selectionModel()->selectedRows();
    // selectedRows promises no order, so the rows are sorted to return the pages from top to
    // bottom.
    std::sort(rows.begin(), rows.end());
    const auto arranged = arrangedPages();
    for (const QModelIndex& i : rows)
        if (i.row() >= 0 && size_t(i.row()) < arranged.size())
            pages.push_back(arranged[size_t(i.row())]);
    return pages;
}

std::vector<QLNStreamDeckWindowController::PagePtr>
QLNStreamDeckWindowController::clickedOrSelectedPages() const
{
    const auto arranged = arrangedPages();
    // Guards against a row number kept from an earlier click, when the list may have been longer.
    if (m_clickedRow < 0 || size_t(m_clickedRow) >= arranged.size())
        return {};
    const PagePtr clicked = arranged[size_t(m_clickedRow)];
    const auto selection = selectedPages();
    // A click inside the selection means the whole selection, one outside it just the clicked
    // page. With rows 2 and 3 selected, a click on 3 gives both and a click on 5 gives 5 alone.
    if (std::find(selection.begin(), selection.end(), clicked) != selection.end())
        return selection;
    return {clicked};
}

void QLNStreamDeckWindowController::deletePages(const std::vector<PagePtr>& pages)
{
    if (pages.empty())
        return;
    const qint64 answer = QLNStreamDeckController::environment().runAlert(
        QStringLiteral("Warning !"),
        QStringLiteral("Deleting these pages cannot be undone. Are you sure you want to do this ?"),
        {QStringLiteral("Cancel"), QStringLiteral("Delete")});
    // Anything but 1001 counts as a refusal, and nothing has been touched by then.
    if (answer != 1001) {
        std::fprintf(stderr, "Deletion Cancelled\n");
        return;
    }
    auto list = sharedController().pages();
    for (const auto& page : pages) {
        page->deletePageFile();
        // The page object survives this, as the caller's vector still holds a reference to it.
        std::erase(list, page);
    }
    // Set once after the loop, so a deletion of several pages hands over one finished list.
    sharedController().setPages(list);
}

void QLNStreamDeckWindowController::deleteSelectedPages()
{
    deletePages(selectedPages());
}

void QLNStreamDeckWindowController::deletePageContextualAction()
{
    deletePages(clickedOrSelectedPages());
}

void QLNStreamDeckWindowController::duplicatePageContextualAction()
{
    auto list = sharedController().pages();
    bool added = false;
    for (const auto& page : clickedOrSelectedPages()) {
        const QString path = QLNStreamDeckActionPage::pathForCopyOfPage(*page);
        // An empty path means there is no place for a copy; this page is skipped and the others go
        // on.
        if (path.isEmpty())
            continue;
        // A failed copy is read as a missing file, which gives no page.
        QFile::copy(page->filePath, path);
        if (auto copy = QLNStreamDeckActionPage::withFileAtPath(path, page->deviceType)) {
            list.push_back(copy);
            added = true;
        }
    }
    // If no copy came about, the shared list is left alone.
    if (added)
        sharedController().setPages(list);
}

void QLNStreamDeckWindowController::editPageContextualAction()
{
    const auto arranged = arrangedPages();
    // Edits the clicked page alone, even when it is part of a selection; validateMenuItem disables
    // the command for a selection of several.
    if (m_clickedRow >= 0 && size_t(m_clickedRow) < arranged.size())
        editPage(arranged[size_t(m_clickedRow)]);
}

void QLNStreamDeckWindowController::resetToDefaultPages()
{
    const qint64 answer = QLNStreamDeckController::environment().runAlert(
        QStringLiteral("Warning !"),
        QStringLiteral("Reset pages cannot be undone. Are you sure you want to do this ?"),
        {QStringLiteral("Cancel"), QStringLiteral("Reset")});
    if (answer != 1001)
        return;
    auto list = sharedController().pages();
    // Goes by the list on screen: with a model chosen in the pop-up, the pages of the other models
    // keep their files.
    for (const auto& page : arrangedPages()) {
        page->deletePageFile();
        std::erase(list, page);
    }
    sharedController().setPages(list);
    // The installation has to follow the deletions, which could otherwise remove files it has just
    // put in place; the pages are loaded last.
    QLNStreamDeckController::installOrUpdateStreamDeckDefaultActionPages();
    sharedController().loadActionPages();
}

void QLNStreamDeckWindowController::deviceTypePopUpButtonDidChange(int index)
{
    // The item's data is the device type and not its position: Neo is the fifth entry (index 4)
    // but has type 5, and All Models has 0.
    filterDeviceTypesWithType(m_deviceTypePopUp->itemData(index).toInt());
}

void QLNStreamDeckWindowController::doubleClickOnPageTableView(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    const auto arranged = arrangedPages();
    if (size_t(index.row()) < arranged.size())
        editPage(arranged[size_t(index.row())]);
}

void QLNStreamDeckWindowController::filterDeviceTypesWithType(int deviceType)
{
    window();
    m_proxy->setDeviceTypeFilter(deviceType);
    // A type that isn't in the pop-up leaves its entry unchanged, though the filter has already
    // been applied.
    const int at = m_deviceTypePopUp->findData(deviceType);
    if (at >= 0)
        m_deviceTypePopUp->setCurrentIndex(at);
}

void QLNStreamDeckWindowController::selectPage(const PagePtr& page)
{
    const auto arranged = arrangedPages();
    const auto it = std::find(arranged.begin(), arranged.end(), page);
    // A page hidden by the filter can't be selected, so the list then ends up with no selection.
    m_pagesTableView->clearSelection();
    if (it != arranged.end())
        m_pagesTableView->selectionModel()->select(m_proxy->index(int(it - arranged.begin()), 0),
                                                   QItemSelectionModel::ClearAndSelect |
                                                       QItemSelectionModel::Rows);
}

void QLNStreamDeckWindowController::editPage(const PagePtr& page)
{
    window();
    // One page at a time.
    if (m_pageBeingEdited || !page)
        return;
    m_pageBeingEdited = page;
    selectPage(page);
    openEditPane();
}

void QLNStreamDeckWindowController::openEditPane()
{
    // The editor gets its page before it is shown, so it never slides in with the previous
    // content.
    m_pageEditor->setEditedPage(m_pageBeingEdited);
    setContentsOfSplitViewRightPaneToView(m_pageEditor);
}

void QLNStreamDeckWindowController::closeEditPane()
{
    if (!m_pageEditor)
        return;
    // The reverse of opening: the editor lets go of the page first, and clearing m_pageBeingEdited
    // at the end allows editPage again.
    m_pageEditor->setEditedPage(nullptr);
    setContentsOfSplitViewRightPaneToView(m_splitViewRightView);
    m_pageBeingEdited.reset();
}

void QLNStreamDeckWindowController::setContentsOfSplitViewRightPaneToView(QWidget* view)
{
    auto* pane = static_cast<RightPane*>(m_rightPane);
    if (!pane || !view)
        return;
    // The views not shown are hidden, not deleted, because the editor and the overview take turns
    // in the pane.
    for (QObject* child : pane->children())
        if (auto* w = qobject_cast<QWidget*>(child); w && w != view && !w->isWindow())
            w->hide();
    // A change of parent hides a widget, so show() has to come after it.
    view->setParent(pane);
    pane->current = view;
    view->setGeometry(pane->rect());
    view->show();
    // A 0.2 s slide: the editor comes in from the left, the pads come back from the right.
    if (pane->isVisible() && pane->width() > 0) {
        // In a pane 760 wide the editor starts at x -760 and the pads at 760; both end at 0. No
        // slide runs while the window is being built, as the pane isn't visible yet.
        const bool editorComesIn = view == m_pageEditor;
        // The view is the animation's parent, so the animation can't outlive the widget it moves.
        auto* slide = new QPropertyAnimation(view, "pos", view);
        slide->setDuration(200);
        slide->setStartValue(QPoint(editorComesIn ? -pane->width() : pane->width(), 0));
        slide->setEndValue(QPoint(0, 0));
        slide->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

void QLNStreamDeckWindowController::newDeviceViewControllerWithDevice(const DevicePtr& device)
{
    if (!device || !m_window)
        return;
    // The number of pads so far is the new one's slot: the third pad has count 2, so column 0, row
    // 1, at (20, 220).
    const int count = int(m_deviceViewControllers.size());
    auto* controller = new QLNStreamDeckDeviceViewController(device, this);
    controller->view()->setParent(m_streamDecksContainerView);
    positionView(controller->view(), count % 2, count / 2);
    controller->view()->show();
    m_deviceViewControllers.push_back(controller);
    layOutContainer();
}

void QLNStreamDeckWindowController::removeDeviceViewControllerWithDevice(const QLNStreamDeckDevice* device)
{
    for (auto* c : m_deviceViewControllers)
        if (c->device().get() == device) {
            // The call erases from the vector this loop walks, so the method must return right
            // after it.
            removeDeviceViewController(c);
            return;
        }
}

void QLNStreamDeckWindowController::removeDeviceViewController(QLNStreamDeckDeviceViewController* controller)
{
    const auto it = std::find(m_deviceViewControllers.begin(), m_deviceViewControllers.end(), controller);
    if (it == m_deviceViewControllers.end())
        return;
    // Taken out before the deletion, so that updateDeviceViewPositions doesn't meet a dead
    // pointer.
    m_deviceViewControllers.erase(it);
    // Its view goes with it, its reference to the controller cleared first.
    delete controller;
    updateDeviceViewPositions();
}

void QLNStreamDeckWindowController::updateDeviceViewPositions()
{
    // Gives every remaining pad the slot of its present index, which closes the gap: after the
    // first of three is removed, the others move to slots 0 and 1.
    for (size_t i = 0; i < m_deviceViewControllers.size(); ++i)
        positionView(m_deviceViewControllers[i]->view(), int(i % 2), int(i / 2));
    layOutContainer();
    if (m_streamDecksContainerView)
        m_streamDecksContainerView->update();
}

void QLNStreamDeckWindowController::positionView(QWidget* view, int column, int row)
{
    if (view)
        view->move(viewOriginAtColumn(column, row));
}

QPoint QLNStreamDeckWindowController::viewOriginAtColumn(int column, int row)
{
    // Slots are 340 by 200 with a margin of 20. The second column starts at 360 and so ends at
    // 700, the container's width; a change here has to be matched in layOutContainer.
    return {20 + 340 * column, 20 + 200 * row};
}

QMenu* QLNStreamDeckWindowController::contextMenuForRow(int row)
{
    window();
    // Kept beyond this call, because the menu's actions run later and read the row from here.
    m_clickedRow = row;
    if (!m_menu) {
        m_menu = new QMenu(m_window);
        const auto add = [this](const QString& id, const QString& title,
                                void (QLNStreamDeckWindowController::*slot)()) {
            QAction* a = m_menu->addAction(title);
            // validateMenuItem recognises the commands by this name, so the titles can change
            // freely.
            a->setObjectName(id);
            connect(a, &QAction::triggered, this, slot);
        };
        add(QStringLiteral("new"), QStringLiteral("New Page\u2026"),
            &QLNStreamDeckWindowController::createNewPage);
        add(QStringLiteral("edit"), QStringLiteral("Edit"),
            &QLNStreamDeckWindowController::editPageContextualAction);
        add(QStringLiteral("duplicate"), QStringLiteral("Duplicate"),
            &QLNStreamDeckWindowController::duplicatePageContextualAction);
        m_menu->addSeparator();
        add(QStringLiteral("delete"), QStringLiteral("Delete"),
            &QLNStreamDeckWindowController::deletePageContextualAction);
    }
    // The menu is built once but checked at every opening, since the row, the selection and the
    // edited page may have changed.
    for (QAction* a : m_menu->actions())
        if (!a->isSeparator())
            a->setEnabled(validateMenuItem(a));
    return m_menu;
}

bool QLNStreamDeckWindowController::validateMenuItem(const QAction* item) const
{
    // While a page is open in the editor, the whole menu is disabled, New Page included.
    if (m_pageBeingEdited)
        return false;
    const QString id = item->objectName();
    // This check also covers the use of m_clickedRow as an index into the arranged pages further
    // down.
    const bool clicked = m_clickedRow >= 0 && m_proxy && m_clickedRow < m_proxy->rowCount();
    if (id == QLatin1String("edit")) {
        if (!clicked)
            return false;
        const auto selection = selectedPages();
        const auto arranged = arrangedPages();
        const bool clickedIsSelected =
            std::find(selection.begin(), selection.end(), arranged[size_t(m_clickedRow)]) != selection.end();
        // Edit takes one page, so it is off for a click on a selection of two or more; a click
        // outside the selection concerns just that row.
        return !clickedIsSelected || selection.size() < 2;
    }
    if (id == QLatin1String("duplicate") || id == QLatin1String("delete"))
        return clicked;
    return id == QLatin1String("new");
}

bool QLNStreamDeckWindowController::writeRowsWithIndexes(const QList<int>& rows, QMimeData* data)
{
    const auto arranged = arrangedPages();
    // One page can be dragged at a time; several selected rows give no drag data.
    if (rows.size() != 1 || rows.first() < 0 || size_t(rows.first()) >= arranged.size())
        return false;
    arranged[size_t(rows.first())]->writeToMimeData(data);
    // acceptDrop passes these rows on, which lets a drop be matched with the drag that began in
    // this list.
    m_rowsBeingDragged = rows;
    return true;
}

bool QLNStreamDeckWindowController::acceptDrop(const QMimeData* data, int row, bool copy)
{
    const auto arranged =
        QLNStreamDeckArrangePagesAfterDrop(arrangedPages(), data, row, copy, m_rowsBeingDragged);
    // An empty arrangement means the drop was refused, and neither the list nor the dragged rows
    // are changed.
    if (arranged.empty())
        return false;
    m_rowsBeingDragged.clear();
    // A page new to the list joins the controller's pages; the rest keep their place there, and
    // the list sorts by the orders just written.
    auto list = sharedController().pages();
    for (const auto& page : arranged)
        if (std::find(list.begin(), list.end(), page) == list.end())
            list.push_back(page);
    sharedController().setPages(list);
    // The orders were written to the pages directly, with no dataChanged from the model, so the
    // proxy must be told to sort again.
    m_proxy->invalidate();
    return true;
}
