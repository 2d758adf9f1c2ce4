/*
 * Wraps each registered closure in a command on a QUndoStack and gathers the commands of one
 * gesture in a macro. The first registration opens the macro and queues a checkpoint that closes
 * it. When a command is undone or redone, m_capture points at a local list, so closures registered
 * by the running ones become that command's inverse instead of new steps. The stack refuses to
 * undo while a macro is open, so undo and redo go through checkpoint first.
 */
#include "platform/foundation/UndoManager.h"

#include <QMetaObject>

class UndoManager::Command : public QUndoCommand
{
public:
    Command(UndoManager* manager, Action action) : m_manager(manager) { m_undo.push_back(std::move(action)); }
    void undo() override { run(m_undo, m_redo, true); }
    void redo() override
    {
        // Pushing a command redoes it: the change it records has already been made.
        if (m_pushed) {
            m_pushed = false;
            return;
        }
        run(m_redo, m_undo, false);
    }

private:
    void run(std::vector<Action>& actions, std::vector<Action>& inverse, bool undoing)
    {
        // The inverse is rebuilt on each run and replaces the old list. Closures run last to
        // first: if undoing registers r1 then r2, redoing runs r2 then r1. The earlier capture
        // target and flag are put back afterwards.
        std::vector<Action> captured;
        std::vector<Action>* previous = m_manager->m_capture;
        m_manager->m_capture = &captured;
        bool& flag = undoing ? m_manager->m_undoing : m_manager->m_redoing;
        const bool before = flag;
        flag = true;
        for (auto it = actions.rbegin(); it != actions.rend(); ++it)
            (*it)();
        flag = before;
        m_manager->m_capture = previous;
        inverse = std::move(captured);
    }

    UndoManager* m_manager;
    std::vector<Action> m_undo;
    std::vector<Action> m_redo;
    bool m_pushed = true;
};

UndoManager::UndoManager(QObject* parent) : QObject(parent)
{
    m_stack.setUndoLimit(0);
}

UndoManager::~UndoManager() = default;

void UndoManager::openGroup()
{
    if (m_groupOpen)
        return;
    m_groupOpen = true;
    m_groupHasActions = false;
    m_stack.beginMacro(QString());
    // One queued checkpoint serves the whole turn, even if the group closes and another opens
    // before it runs.
    if (!m_checkpointQueued) {
        m_checkpointQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_checkpointQueued = false;
                checkpoint();
            },
            Qt::QueuedConnection);
    }
}

void UndoManager::registerUndo(Action action)
{
    // This also holds during an undo: with registration disabled, the step is left without a redo.
    if (!action || !isUndoRegistrationEnabled())
        return;
    if (m_capture) {
        m_capture->push_back(std::move(action));
        return;
    }
    openGroup();
    m_groupHasActions = true;
    m_stack.push(new Command(this, std::move(action)));
}

void UndoManager::setActionName(const QString& name)
{
    if (m_undoing || m_redoing)
        return;
    if (m_groupOpen || m_explicitLevel > 0) {
        m_pendingName = name;
        return;
    }
    // The command below the index is the one undo would run next, which after some undos is not
    // the newest. The stack hands it out as const, hence the cast.
    if (m_stack.index() > 0)
        const_cast<QUndoCommand*>(m_stack.command(m_stack.index() - 1))->setText(name);
}

QString UndoManager::undoActionName() const
{
    return m_groupOpen ? m_pendingName : m_stack.undoText();
}

QString UndoManager::redoActionName() const
{
    return m_stack.redoText();
}

bool UndoManager::canUndo() const
{
    return m_groupOpen || m_stack.canUndo();
}

bool UndoManager::canRedo() const
{
    return !m_groupOpen && m_stack.canRedo();
}

void UndoManager::closeGroup()
{
    if (!m_groupOpen)
        return;
    m_stack.endMacro();
    m_groupOpen = false;
    const bool changed = m_groupHasActions;
    m_groupHasActions = false;
    // The macro can be named only now: endMacro has just made it the command below the index.
    if (changed && m_stack.index() > 0)
        const_cast<QUndoCommand*>(m_stack.command(m_stack.index() - 1))->setText(m_pendingName);
    m_pendingName.clear();
    if (changed)
        emit didCloseUndoGroup();
}

void UndoManager::checkpoint()
{
    if (m_explicitLevel == 0)
        closeGroup();
    emit didCheckpoint();
}

void UndoManager::beginUndoGrouping()
{
    // Both grouping calls are ignored during a replay, so a balanced pair inside a closure leaves
    // the level alone.
    if (m_capture)
        return;
    // The group itself opens with its first registration, so an empty one leaves no step.
    if (m_explicitLevel++ == 0)
        closeGroup();
}

void UndoManager::endUndoGrouping()
{
    if (m_capture || m_explicitLevel == 0)
        return;
    if (--m_explicitLevel == 0)
        closeGroup();
}

// A checkpoint already queued still runs later; it finds no group to close and just emits
// didCheckpoint.
void UndoManager::removeAllActions()
{
    if (m_groupOpen) {
        m_stack.endMacro();
        m_groupOpen = false;
        m_groupHasActions = false;
    }
    m_explicitLevel = 0;
    m_pendingName.clear();
    m_stack.clear();
}

void UndoManager::undo()
{
    // Dropping the explicit level lets checkpoint close a group still held open; endUndoGrouping
    // calls that come later find level 0 and do nothing.
    m_explicitLevel = 0;
    checkpoint();
    if (!m_stack.canUndo())
        return;
    m_stack.undo();
    emit didUndoChange();
    emit didCheckpoint();
}

void UndoManager::redo()
{
    m_explicitLevel = 0;
    checkpoint();
    if (!m_stack.canRedo())
        return;
    m_stack.redo();
    emit didRedoChange();
    emit didCheckpoint();
}
