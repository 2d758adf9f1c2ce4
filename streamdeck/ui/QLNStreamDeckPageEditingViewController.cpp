/*
 * Builds the page editor: the pad's keys on the left, the list of available actions on the right,
 * and a pane for editing one action. The list's model keeps no copy but reads the shared
 * controller at every call, so changes to the list go through changeAvailableActions, which resets
 * the model around them and saves while the editor is shown. The pane works on a new or copied
 * action, and m_indexOfEditedAction remembers which entry it replaces until
 * applyActionChangesForAction runs. The context menu's commands on an existing action use
 * m_clickedRow, set when the menu is prepared.
 */
#include "streamdeck/ui/QLNStreamDeckPageEditingViewController.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QUndoStack>
#include <QVBoxLayout>
#include <cstdio>

#include "streamdeck/QLNStreamDeckController.h"
#include "streamdeck/ui/QLNStreamDeckCustomTableView.h"
#include "streamdeck/ui/QLNStreamDeckDeviceEditingViewController.h"
#include "streamdeck/ui/QLNStreamDeckWindowController.h"

namespace
{
QLNStreamDeckController& controller()
{
    return QLNStreamDeckController::sharedController();
}

constexpr QSize kContainerSize(560, 340);
} // namespace

int QLNStreamDeckActionsModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: rows exist only under the invalid root index, and no action has children.
    return parent.isValid() ? 0 : int(controller().availableApplicationActions().size());
}

// Gives null for any row outside the list. Callers rely on this for -1, the row used when the menu
// is opened over empty space.
std::shared_ptr<QLNStreamDeckAction> QLNStreamDeckActionsModel::actionAt(int row) const
{
    const auto& list = controller().availableApplicationActions();
    return row >= 0 && size_t(row) < list.size() ? list[size_t(row)] : nullptr;
}

QVariant QLNStreamDeckActionsModel::data(const QModelIndex& index, int role) const
{
    const auto action = actionAt(index.row());
    if (!action)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return action->displayName.isEmpty() ? action->selectorName : action->displayName;
    case Qt::DecorationRole: {
        const QImage image = action->imageWithEnabled(true, false, 1);
        // An action without an image answers with an empty variant, so the row shows no icon;
        // otherwise the picture is fitted into the table's 24 × 24 icon size.
        return image.isNull() ? QVariant()
                              : QVariant(image.scaled(24, 24, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    case Qt::ToolTipRole:
        return action->parameter.isEmpty() ? action->selectorName
                                           : action->selectorName + QLatin1Char(' ') + action->parameter;
    case Qt::FontRole:
        // Italics mark the user's own actions, the ones that can be edited and deleted here.
        if (action->isUserAction) {
            QFont f;
            f.setItalic(true);
            return f;
        }
        return {};
    default:
        return {};
    }
}

Qt::ItemFlags QLNStreamDeckActionsModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled
                           : Qt::NoItemFlags;
}

// rowCount and data read the controller live, so the list must change between begin and end;
// otherwise the view would hold rows that no longer match. The reset also drops the view's
// selection.
void QLNStreamDeckActionsModel::change(const std::function<void()>& change)
{
    beginResetModel();
    change();
    endResetModel();
}

QLNStreamDeckPageEditingViewController::QLNStreamDeckPageEditingViewController(QWidget* parent)
    : QWidget(parent), m_deviceEditing(new QLNStreamDeckDeviceEditingViewController(this)),
      m_actionEditing(new QLNStreamDeckActionEditingViewController(this)),
      m_actionsModel(new QLNStreamDeckActionsModel(this))
{
    setObjectName(QStringLiteral("pageEditor"));
    auto* layout = new QHBoxLayout(this);

    auto* left = new QVBoxLayout;
    m_container = new QWidget(this);
    m_container->setObjectName(QStringLiteral("streamDeckDeviceContainerView"));
    m_container->setFixedSize(kContainerSize);
    left->addWidget(m_container);
    left->addStretch();
    layout->addLayout(left, 1);

    // The device editing view: the container's bounds 40 right and 40 down, the same size.
    QWidget* deviceView = m_deviceEditing->view();
    deviceView->setParent(m_container);
    // The container clips its children, so of the 560 × 340 view the first 520 across and 300 down
    // are visible.
    deviceView->setGeometry(QRect(QPoint(40, 40), kContainerSize));

    auto* right = new QVBoxLayout;
    m_table = new QLNStreamDeckCustomTableView(this);
    m_table->setObjectName(QStringLiteral("availableActionsTableView"));
    m_table->setModel(m_actionsModel);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setIconSize(QSize(24, 24));
    m_table->verticalHeader()->setDefaultSectionSize(30);
    m_table->setFixedWidth(211);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* cells = new QLNStreamDeckActionTableCellView(
        [this](const QModelIndex& i) { return m_actionsModel->actionAt(i.row()); }, this);
    cells->setDelegate(this);
    m_table->setItemDelegate(cells);
    // The list only gives actions away; it takes no drop.
    m_table->writeRows = [this](const QList<int>& rows, QMimeData* data) {
        // One row is written per drag; with none or several, nothing is put on the pasteboard and
        // the answer is false.
        const auto action = rows.size() == 1 ? m_actionsModel->actionAt(rows.first()) : nullptr;
        if (!action)
            return false;
        action->writeToMimeData(data);
        return true;
    };
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex index = m_table->indexAt(pos);
        // The position is in viewport coordinates, hence the viewport's mapping. Over empty space
        // the row is -1 and the menu still opens, with only New Action enabled.
        contextMenuForRow(index.isValid() ? index.row() : -1)->popup(m_table->viewport()->mapToGlobal(pos));
    });
    connect(m_table, &QAbstractItemView::doubleClicked, this,
            &QLNStreamDeckPageEditingViewController::doubleClickOnAvailableActionsTableView);
    auto* deleteKey = new QAction(m_table);
    deleteKey->setShortcuts({QKeySequence::Delete, QKeySequence(Qt::Key_Backspace)});
    // The shortcut works only while the table itself has the focus, so Delete and Backspace keep
    // their usual meaning in text fields.
    deleteKey->setShortcutContext(Qt::WidgetShortcut);
    connect(deleteKey, &QAction::triggered, this, &QLNStreamDeckPageEditingViewController::deleteAction);
    m_table->addAction(deleteKey);
    right->addWidget(m_table, 1);

    auto* buttons = new QHBoxLayout;
    m_newActionButton = new QPushButton(QStringLiteral("+"), this);
    m_newActionButton->setObjectName(QStringLiteral("newActionButton"));
    m_newActionButton->setToolTip(QStringLiteral("New Action"));
    m_okButton = new QPushButton(QStringLiteral("OK"), this);
    m_okButton->setObjectName(QStringLiteral("okButton"));
    buttons->addWidget(m_newActionButton);
    buttons->addStretch();
    buttons->addWidget(m_okButton);
    right->addLayout(buttons);
    layout->addLayout(right);
    connect(m_newActionButton, &QPushButton::clicked, this,
            &QLNStreamDeckPageEditingViewController::createNewAction);
    connect(m_okButton, &QPushButton::clicked, this, &QLNStreamDeckPageEditingViewController::okButtonPushed);

    m_actionEditing->setDelegate(this);
    m_actionEditing->hide();
}

QLNStreamDeckPageEditingViewController::~QLNStreamDeckPageEditingViewController()
{
    // The pane was given this widget as its parent and can outlive this destructor's body, so it
    // must not call back into a delegate whose members are gone.
    m_actionEditing->setDelegate(nullptr);
}

// The page is kept here as well, for okButtonPushed to write when there is no window controller.
void QLNStreamDeckPageEditingViewController::setEditedPage(const PagePtr& page)
{
    m_editedPage = page;
    m_deviceEditing->setEditedPage(page);
}

const std::vector<QLNStreamDeckPageEditingViewController::ActionPtr>&
QLNStreamDeckPageEditingViewController::availableActions() const
{
    return controller().availableApplicationActions();
}

void QLNStreamDeckPageEditingViewController::setUndoManager(QUndoStack* stack)
{
    m_deviceEditing->setUndoManager(stack);
}

// Changes to the list are saved only between this event and hideEvent; while the editor is hidden,
// changeAvailableActions alters the list without saving it.
void QLNStreamDeckPageEditingViewController::showEvent(QShowEvent* event)
{
    m_observing = true;
    QWidget::showEvent(event);
}

void QLNStreamDeckPageEditingViewController::hideEvent(QHideEvent* event)
{
    m_observing = false;
    QWidget::hideEvent(event);
}

void QLNStreamDeckPageEditingViewController::changeAvailableActions(const std::function<void()>& change)
{
    // The change runs inside the model's reset and is complete before the save, so the saved list
    // is the new one.
    m_actionsModel->change(change);
    if (m_observing)
        controller().saveCustomActions();
}

void QLNStreamDeckPageEditingViewController::createNewAction()
{
    auto action = std::make_shared<QLNStreamDeckAction>();
    action->isUserAction = true;
    action->status = 0;
    // With no index, applying the pane adds the action instead of replacing one. Until then the
    // new action is not in the list, so giving up the edit leaves nothing behind.
    m_indexOfEditedAction.reset();
    m_actionEditing->editAction(action);
    m_actionEditing->showRelativeToView(m_newActionButton->parentWidget() ? m_newActionButton->parentWidget()
                                                                          : m_newActionButton);
}

void QLNStreamDeckPageEditingViewController::editAction(const ActionPtr& action, QWidget* fromView)
{
    if (!action)
        return;
    const auto& list = availableActions();
    // Finds the entry by pointer, not by content, so two equal actions are told apart. An action
    // that is not in the list leaves the index empty and is added when applied.
    const auto it = std::find(list.begin(), list.end(), action);
    if (it == list.end())
        m_indexOfEditedAction.reset();
    else
        m_indexOfEditedAction = size_t(it - list.begin());
    // The pane edits a copy; the action in the list keeps its values until the changes are
    // applied.
    m_actionEditing->editAction(action->copy());
    m_actionEditing->showRelativeToView(fromView ? fromView : m_table);
}

QLNStreamDeckPageEditingViewController::ActionPtr
QLNStreamDeckPageEditingViewController::clickedAction() const
{
    return m_actionsModel->actionAt(m_clickedRow);
}

void QLNStreamDeckPageEditingViewController::editActionContextualAction()
{
    if (const auto action = clickedAction())
        editAction(action, m_table);
}

void QLNStreamDeckPageEditingViewController::doubleClickOnAvailableActionsTableView(const QModelIndex& index)
{
    const auto action = index.isValid() ? m_actionsModel->actionAt(index.row()) : nullptr;
    // A double click on an action that is not the user's own does nothing, matching the menu,
    // where Edit is disabled for it.
    if (action && action->isUserAction)
        editAction(action, m_table);
}

void QLNStreamDeckPageEditingViewController::duplicateAction()
{
    const auto source = clickedAction();
    if (!source)
        return;
    auto copy = std::make_shared<QLNStreamDeckAction>(source->dictionary(), nullptr);
    // Collects the display names already in the list, so that uniqueDisplayName can choose one for
    // the duplicate that differs from them.
    QStringList names;
    for (const auto& a : availableActions())
        names << a->displayName;
    copy->displayName =
        QLNStreamDeckActionPage::uniqueDisplayName(copy->displayName, names, true, QStringLiteral(" "));
    // The duplicate is the user's own even when its source is not, which makes it editable and
    // deletable.
    copy->isUserAction = true;
    changeAvailableActions([&] { controller().addCustomApplicationAction(copy); });
}

void QLNStreamDeckPageEditingViewController::deleteActionContextualAction()
{
    deleteActionAtIndex(m_clickedRow);
}

void QLNStreamDeckPageEditingViewController::deleteAction()
{
    // Only the user's own actions go, as the list's menu allows.
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    if (rows.size() != 1)
        return;
    const auto action = m_actionsModel->actionAt(rows.first().row());
    // The key shortcut does not pass through validateMenuItem, so the test for the user's own
    // action is made here; deleteActionAtIndex does not make it.
    if (action && action->isUserAction)
        deleteActionAtIndex(rows.first().row());
}

void QLNStreamDeckPageEditingViewController::deleteActionAtIndex(int index)
{
    // The action itself is held while the question is up and is what gets removed afterwards, so
    // the removal does not depend on the row number still being right.
    const auto action = m_actionsModel->actionAt(index);
    if (!action)
        return;
    const qint64 answer = QLNStreamDeckController::environment().runAlert(
        QStringLiteral("Warning !"),
        QStringLiteral("Deleting this action cannot be undone. Are you sure you want to do this ?"),
        {QStringLiteral("Cancel"), QStringLiteral("Delete")});
    // Only the answer 1001 goes on to delete; every other answer leaves the list as it is.
    if (answer != 1001) {
        std::fprintf(stderr, "Deletion Cancelled\n");
        return;
    }
    changeAvailableActions([&] { controller().removeCustomApplicationAction(action); });
}

// A null action closes the pane without touching the list. With an index of 3 the action replaces
// entry 3, and without one it is added. The index is cleared only after the change has used it, so
// that the next edit starts without it.
void QLNStreamDeckPageEditingViewController::applyActionChangesForAction(const ActionPtr& action)
{
    if (action) {
        changeAvailableActions([&] {
            if (m_indexOfEditedAction)
                controller().replaceCustomApplicationAction(action, *m_indexOfEditedAction);
            else
                controller().addCustomApplicationAction(action);
        });
    }
    m_indexOfEditedAction.reset();
    m_actionEditing->hide();
}

void QLNStreamDeckPageEditingViewController::okButtonPushed()
{
    // The window controller, when there is one, decides which page is written; the editor's own
    // page is used only without it. The page is written before the pane is closed, and the local
    // pointer keeps it alive throughout.
    const PagePtr page = m_windowController ? m_windowController->pageBeingEdited() : m_editedPage;
    if (page)
        page->writePage();
    if (m_windowController)
        m_windowController->closeEditPane();
}

QMenu* QLNStreamDeckPageEditingViewController::contextMenuForRow(int row)
{
    // Must be set before the items are validated, since validateMenuItem looks at the clicked
    // action. It also has to outlast this call, because popup returns at once and the chosen
    // command runs later.
    m_clickedRow = row;
    if (!m_menu) {
        m_menu = new QMenu(this);
        const auto add = [this](const QString& id, const QString& title,
                                void (QLNStreamDeckPageEditingViewController::*slot)()) {
            QAction* a = m_menu->addAction(title);
            // The object name is the key that validateMenuItem compares; an item with a name it
            // does not know stays disabled.
            a->setObjectName(id);
            connect(a, &QAction::triggered, this, slot);
        };
        add(QStringLiteral("new"), QStringLiteral("New Action\u2026"),
            &QLNStreamDeckPageEditingViewController::createNewAction);
        add(QStringLiteral("edit"), QStringLiteral("Edit\u2026"),
            &QLNStreamDeckPageEditingViewController::editActionContextualAction);
        add(QStringLiteral("duplicate"), QStringLiteral("Duplicate"),
            &QLNStreamDeckPageEditingViewController::duplicateAction);
        m_menu->addSeparator();
        add(QStringLiteral("delete"), QStringLiteral("Delete"),
            &QLNStreamDeckPageEditingViewController::deleteActionContextualAction);
    }
    // The menu is built once and reused, so the enabled states left from the previous row are
    // worked out afresh on every call.
    for (QAction* a : m_menu->actions())
        if (!a->isSeparator())
            a->setEnabled(validateMenuItem(a));
    return m_menu;
}

// On one of the user's own actions all four items are enabled; on any other action, New Action and
// Duplicate; on row -1, where clickedAction is null, New Action alone.
bool QLNStreamDeckPageEditingViewController::validateMenuItem(const QAction* item) const
{
    const QString id = item->objectName();
    const auto action = clickedAction();
    if (id == QLatin1String("edit") || id == QLatin1String("delete"))
        return action && action->isUserAction;
    if (id == QLatin1String("duplicate"))
        return bool(action);
    return id == QLatin1String("new");
}
