/*
 * Builds the outputs pane: the shared title bar and outline over a pane object, plus a button row
 * whose enabled states follow the outline's selection and the pane's playback flag. Clicks go to
 * the pane, which does the work; this class converts selected rows into the objects they
 * represent. setPane has to run before watchSelection, because the selection model being watched
 * comes with the outline's model.
 */
#include "session/ui/panes/OutputsViewController.h"

#include <QHBoxLayout>

#include "session/model/QLNVantrelOutputEngine.h"
#include "session/panes/QLNPaneEngines.h"
#include "session/ui/panes/PaneCellViews.h"

OutputsViewController::OutputsViewController(QWidget* parent)
    : PaneViewController(QStringLiteral("Outputs"), parent), m_add(new QToolButton(this)),
      m_remove(new QToolButton(this)),
      m_startSynchronizedPlayback(new QPushButton(QStringLiteral("Start Synchronized Playback"), this))
{
    setPane(&m_pane);
    m_add->setText(QStringLiteral("+"));
    m_add->setToolTip(QStringLiteral("Add Virtual Output"));
    m_remove->setText(QStringLiteral("-"));
    m_remove->setToolTip(QStringLiteral("Remove Output"));
    for (QToolButton* b : {m_add, m_remove})
        b->setFixedSize(24, 22);
    headerView()->setShowResizeCursor(true);
    m_buttons->addWidget(m_add);
    m_buttons->addWidget(m_remove);
    m_buttons->addStretch(1);
    m_buttons->addWidget(m_startSynchronizedPlayback);
    m_remove->setEnabled(false);
    m_startSynchronizedPlayback->setEnabled(m_pane.canStartSynchronizedPlayback());
    connect(m_add, &QToolButton::clicked, &m_pane, [this] { m_pane.addVirtualOutput(); });
    // The selection is read at the moment of the click, so no copy of it has to be kept up to
    // date.
    connect(m_remove, &QToolButton::clicked, this, [this] {
        m_pane.removeOutputButtonAction(
            outlineView()->representedObjectsForRows(outlineView()->selectedRowIndexes()));
    });
    connect(m_startSynchronizedPlayback, &QPushButton::clicked, &m_pane,
            &QLNOutputsPane::startSynchronizedPlaybackButtonAction);
    connect(&m_pane, &QLNOutputsPane::canStartSynchronizedPlaybackChanged, this,
            [this] { m_startSynchronizedPlayback->setEnabled(m_pane.canStartSynchronizedPlayback()); });
    // The selection model is replaced with the model; follow the current one.
    connect(&m_pane.treeModel(), &QLNEnginesTreeModel::modelReset, this,
            &OutputsViewController::watchSelection);
    // The first call makes the connection for the selection model that setPane has just brought
    // in.
    watchSelection();
}

OutputsViewController::~OutputsViewController()
{
    // The outline outlives m_pane, a member of this subclass, so it is detached from the pane's
    // tree first.
    windowWillClose();
}

void OutputsViewController::watchSelection()
{
    // This runs again after each model reset; the unique connection keeps one selection change
    // from calling the slot several times.
    if (QItemSelectionModel* selection = outlineView()->selectionModel())
        connect(selection, &QItemSelectionModel::selectionChanged, this,
                &OutputsViewController::outlineViewSelectionDidChange, Qt::UniqueConnection);
    // A reset clears a Qt selection model without emitting selectionChanged, so the remove button
    // is recomputed here too.
    outlineViewSelectionDidChange();
}

void OutputsViewController::outlineViewSelectionDidChange()
{
    m_remove->setEnabled(QLNOutputsPane::removeOutputButtonEnabled(
        outlineView()->representedObjectsForRows(outlineView()->selectedRowIndexes())));
}

QWidget* OutputsViewController::viewForItem(QObject* object)
{
    if (auto* engine = QLNPaneEngines::asOutputEngine(object)) {
        auto* cell = new OutputEngineTableCellView(&m_pane);
        cell->setObjectName(QStringLiteral("OutputEngineCell"));
        cell->setObjectValue(engine);
        return cell;
    }
    auto* cell = new VideoDeviceTableCellView;
    cell->setObjectName(QStringLiteral("VideoOutputCell"));
    cell->setObjectValue(object);
    return cell;
}
