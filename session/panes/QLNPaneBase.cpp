/*
 * Keeps the tree on the same session as the pane, hands key presses to the shared shortcut
 * handler, and has a new group's row selected. That selection may have to wait, so the member
 * device is remembered weakly. Each rearrangement of the tree then tries again until the row
 * exists or the device is gone.
 */
#include "session/panes/QLNPaneBase.h"

#include "session/panes/QLNPaneKeys.h"

QLNPaneBase::QLNPaneBase(QLNEnginesTreeModel::Kind kind, QObject* parent) : QObject(parent), m_tree(kind)
{
    // The tree is also a member: it is destroyed before QObject deletes its children and leaves
    // the child list then, so it is not deleted twice.
    m_tree.setParent(this);
    connect(&m_tree, &QLNEnginesTreeModel::arrangedObjectsChanged, this, [this] {
        if (hasPendingHFRSelection())
            selectPendingHFRRow();
    });
}

void QLNPaneBase::setSession(QLNVantrelSession* session)
{
    m_session = session;
    m_tree.setSession(session);
}

bool QLNPaneBase::handleKeyDown(int key, const QString& text, Qt::KeyboardModifiers modifiers)
{
    const auto pane =
        m_tree.kind() == QLNEnginesTreeModel::Inputs ? QLNPaneKeys::Pane::Inputs : QLNPaneKeys::Pane::Outputs;
    return QLNPaneKeys::handleKeyDown(pane, m_windowController, this, key, text, modifiers);
}

void QLNPaneBase::selectGroupRowWithMember(const std::shared_ptr<QLNVideoDevice>& member)
{
    // The session makes the group's engine as the group appears, maybe later on the main queue.
    m_pendingHFRMember = member;
    m_tree.rearrangeObjects();
}

bool QLNPaneBase::selectPendingHFRRow()
{
    const QModelIndex row = m_tree.indexOfGroupEngineWithMember(m_pendingHFRMember.lock().get());
    if (!row.isValid())
        return false;
    // Forgotten before the signal goes out, so a rearrangement set off by a slot does not ask for
    // the row again.
    m_pendingHFRMember.reset();
    emit selectRowRequested(row);
    return true;
}
