/*
 * Lays out a title bar, an outline and a button row, and connects the outline to a pane object
 * that owns the tree and the behaviour. Changes in the tree lead to makeCells, which gets row
 * widgets from the subclass through viewForItem. Keys, context menus and focus changes come back
 * through the delegate methods, which forward to the pane or recolour the title bar. setPane must
 * come before any of these events, and windowWillClose before the pane is destroyed.
 */
#include "session/ui/panes/PaneViewController.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QVBoxLayout>

#include "session/panes/QLNEnginesTreeModel.h"

PaneViewController::PaneViewController(const QString& title, QWidget* parent)
    : QWidget(parent), m_buttons(new QHBoxLayout), m_title(new BlackBackgroundTitleBarView(this)),
      m_outline(new VantrelOutlineView(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_title);
    column->addWidget(m_outline, 1);
    column->addLayout(m_buttons);
    m_buttons->setContentsMargins(4, 3, 4, 3);
    m_buttons->setSpacing(4);
    m_title->setTitle(title);
    m_title->setDelegate(this);
    m_outline->setRepresentedObjectRole(QLNEnginesTreeModel::RepresentedObjectRole);
    m_outline->setUseCustomDragImage(true);
    m_outline->setOutlineDelegate(this);
    // The tree's own indentation is switched off; cells set their distances through their margins.
    m_outline->setIndentation(0);
}

// Call this from the subclass constructor's body or later: it reaches the pure virtual
// viewForItem, and the pane, a subclass member, must already exist. The pane is borrowed, not
// owned.
void PaneViewController::setPane(QLNPaneBase* pane)
{
    m_pane = pane;
    m_model = &pane->treeModel();
    // The model goes in before makeCells, which returns early unless the outline shows m_model.
    m_outline->setModel(m_model);
    connect(m_model, &QLNEnginesTreeModel::arrangedObjectsChanged, this, &PaneViewController::makeCells);
    connect(pane, &QLNPaneBase::selectRowRequested, this, &PaneViewController::selectRow);
    makeCells();
}

std::optional<bool> PaneViewController::outlineViewHandleKeyDown(VantrelOutlineView*, QKeyEvent* event)
{
    return m_pane->handleKeyDown(event->key(), event->text(), event->modifiers());
}

void PaneViewController::windowWillClose()
{
    // The delegate goes first, so that removing the model cannot call back into this object.
    // m_model keeps its value, and the check in makeCells turns later tree changes into no-ops.
    m_outline->setOutlineDelegate(nullptr);
    m_outline->setModel(nullptr);
}

void PaneViewController::makeCells()
{
    if (!m_model || m_outline->model() != m_model)
        return;
    // Rows that moved keep their cells; only rows without one get a new cell.
    const auto cellFor = [this](const QModelIndex& index) {
        QObject* object = m_model->representedObject(index);
        // The object a cell was made for is remembered in a dynamic property. If the row now
        // stands for another object, the cell is rebuilt, and setIndexWidget disposes of the old
        // widget and takes ownership of the new one.
        QWidget* cell = m_outline->indexWidget(index);
        if (cell && cell->property("representedObject").value<QObject*>() == object)
            return;
        cell = viewForItem(object);
        cell->setProperty("representedObject", QVariant::fromValue(object));
        m_outline->setIndexWidget(index, cell);
    };
    // Two levels are enough: engines at the top and their member devices beneath them.
    for (int r = 0; r < m_model->rowCount(); ++r) {
        const QModelIndex row = m_model->index(r, 0);
        cellFor(row);
        for (int c = 0; c < m_model->rowCount(row); ++c)
            cellFor(m_model->index(c, 0, row));
    }
    m_outline->expandAll();
}

bool PaneViewController::outlineViewDidBecomeFirstResponder(VantrelOutlineView*)
{
    m_title->setIsColored(true);
    return true;
}

bool PaneViewController::outlineViewDidResignFirstResponder(VantrelOutlineView*)
{
    m_title->setIsColored(false);
    return true;
}

std::optional<QMenu*> PaneViewController::outlineViewMenuForRows(VantrelOutlineView* view,
                                                                 const QModelIndexList& rows)
{
    const QLNPaneMenu items = m_pane->menuForObjects(view->representedObjectsForRows(rows));
    // This returns an optional that holds a null menu, which is different from an empty optional.
    if (items.isEmpty())
        return nullptr;
    auto* menu = new QMenu(this);
    for (const QLNPaneMenuItem& item : items) {
        QAction* action = menu->addAction(item.title);
        action->setEnabled(item.enabled);
        // The item is captured by value because the list it comes from is gone by the time an
        // action is triggered.
        connect(action, &QAction::triggered, this, [this, item] { m_pane->performMenuItem(item); });
    }
    return menu;
}

std::optional<QRect> PaneViewController::outlineViewFrameOfOutlineCellAtRow(VantrelOutlineView*,
                                                                            const QModelIndex&,
                                                                            const QRect& proposed)
{
    // An empty proposal is passed through, so a row without a disclosure control does not gain
    // one. Otherwise the control has a fixed place in the row: for a row whose proposed top is
    // 100, it is a 12 by 12 square at x 8, y 128.
    if (proposed.isEmpty())
        return proposed;
    // 8.5 and 28.5 points: whole pixels here.
    return QRect(8, proposed.y() + 28, 12, 12);
}

void PaneViewController::titleBarMouseDownPerformed()
{
    m_outline->setFocus(Qt::MouseFocusReason);
}

void PaneViewController::mousePressEvent(QMouseEvent* event)
{
    m_outline->setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

void PaneViewController::selectRow(const QModelIndex& index)
{
    if (!index.isValid() || !m_outline->selectionModel())
        return;
    // Replaces the whole selection with this row; making it current afterwards lets keyboard
    // navigation continue from there.
    m_outline->selectionModel()->select(index,
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_outline->setCurrentIndex(index);
}
