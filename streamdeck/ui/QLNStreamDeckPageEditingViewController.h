#pragma once
// The page editor of the pages window's right-hand pane: the pad picture of the edited page's
// model with its keys, the list of available actions (the program's and the user's own) to drag
// onto them, the action editor for the user's actions, and OK, which writes the page file and
// returns to the pads. Every change of the user's actions is saved to "Custom Actions.plist" at once.
#include <QAbstractListModel>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "streamdeck/QLNStreamDeckActionPage.h"
#include "streamdeck/QLNStreamDeckExport.h"
#include "streamdeck/ui/QLNStreamDeckActionEditingViewController.h"
#include "streamdeck/ui/QLNStreamDeckTableCellViews.h"

class QAction;
class QMenu;
class QPushButton;
class QUndoStack;
class QLNStreamDeckCustomTableView;
class QLNStreamDeckDeviceEditingViewController;
class QLNStreamDeckWindowController;

// The controller's available actions, in its order (an edited action's row is the index it replaces).
class QLN_STREAMDECK_EXPORT QLNStreamDeckActionsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    std::shared_ptr<QLNStreamDeckAction> actionAt(int row) const;
    // Runs the change of the list as one reset of the model.
    void change(const std::function<void()>& change);
};

class QLN_STREAMDECK_EXPORT QLNStreamDeckPageEditingViewController
    : public QWidget,
      public QLNStreamDeckActionEditingViewControllerDelegate,
      public QLNStreamDeckActionTableCellViewDelegate
{
    Q_OBJECT

public:
    using PagePtr = std::shared_ptr<QLNStreamDeckActionPage>;
    using ActionPtr = std::shared_ptr<QLNStreamDeckAction>;

    explicit QLNStreamDeckPageEditingViewController(QWidget* parent = nullptr);
    ~QLNStreamDeckPageEditingViewController() override;

    PagePtr editedPage() const { return m_editedPage; }
    void setEditedPage(const PagePtr& page);
    const std::vector<ActionPtr>& availableActions() const;
    std::optional<size_t> indexOfEditedAction() const { return m_indexOfEditedAction; }
    QLNStreamDeckWindowController* windowController() const { return m_windowController; }
    void setWindowController(QLNStreamDeckWindowController* controller) { m_windowController = controller; }
    void setUndoManager(QUndoStack* stack);

    QLNStreamDeckDeviceEditingViewController* deviceEditingViewController() const { return m_deviceEditing; }
    QLNStreamDeckActionEditingViewController* actionEditingViewController() const { return m_actionEditing; }
    QLNStreamDeckCustomTableView* availableActionsTableView() const { return m_table; }
    QWidget* streamDeckDeviceContainerView() const { return m_container; }
    QPushButton* newActionButton() const { return m_newActionButton; }
    QPushButton* okButton() const { return m_okButton; }

    void createNewAction();
    void editAction(const ActionPtr& action, QWidget* fromView) override;
    void editActionContextualAction();
    void doubleClickOnAvailableActionsTableView(const QModelIndex& index);
    void duplicateAction();
    void deleteActionContextualAction();
    void deleteAction();
    void deleteActionAtIndex(int index);
    void applyActionChangesForAction(const ActionPtr& action) override;
    void okButtonPushed();

    // The list's context menu for the row under the click (-1: none), its items enabled as they apply.
    QMenu* contextMenuForRow(int row);
    bool validateMenuItem(const QAction* item) const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void changeAvailableActions(const std::function<void()>& change);
    ActionPtr clickedAction() const;

    PagePtr m_editedPage;
    QLNStreamDeckDeviceEditingViewController* m_deviceEditing;
    QLNStreamDeckActionEditingViewController* m_actionEditing;
    QLNStreamDeckActionsModel* m_actionsModel;
    QLNStreamDeckCustomTableView* m_table;
    QWidget* m_container;
    QPushButton* m_newActionButton;
    QPushButton* m_okButton;
    QMenu* m_menu = nullptr;
    int m_clickedRow = -1;
    std::optional<size_t> m_indexOfEditedAction;
    QLNStreamDeckWindowController* m_windowController = nullptr;
    bool m_observing = false;
};
