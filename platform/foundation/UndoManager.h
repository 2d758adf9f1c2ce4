#pragma once
// Undo as the platform's undo manager gives it, over a QUndoStack: callers register closures
// that undo what they just did; everything registered between two checkpoints forms one group
// (one macro on the stack), so one user gesture is undone as a whole. Closures registered while
// a group is being undone become its redo, and those registered while redoing become its undo
// again. A group opens with the first registration and closes at the checkpoint: at the next
// turn of the event loop, or when checkpoint() is called; undo and redo close an open group
// first. beginUndoGrouping/endUndoGrouping keep a group open across turns of the event loop.
#include <QObject>
#include <QString>
#include <QUndoStack>
#include <functional>
#include <vector>

class UndoManager : public QObject
{
    Q_OBJECT
public:
    using Action = std::function<void()>;

    explicit UndoManager(QObject* parent = nullptr);
    ~UndoManager() override;

    QUndoStack* stack() { return &m_stack; }

    void registerUndo(Action action);
    // The name of the group being recorded (or, when none is open, of the last closed group).
    void setActionName(const QString& name);
    QString undoActionName() const;
    QString redoActionName() const;

    // Registration is off while the count of disable calls exceeds the enable calls.
    void disableUndoRegistration() { ++m_disabled; }
    void enableUndoRegistration()
    {
        if (m_disabled > 0)
            --m_disabled;
    }
    bool isUndoRegistrationEnabled() const { return m_disabled == 0; }
    bool isUndoing() const { return m_undoing; }
    bool isRedoing() const { return m_redoing; }
    bool canUndo() const;
    bool canRedo() const;
    bool groupIsOpen() const { return m_groupOpen; }
    int groupingLevel() const { return m_explicitLevel; }

    // An explicit group: nests; the checkpoint leaves it open until the outermost end.
    void beginUndoGrouping();
    void endUndoGrouping();

    void undo();
    void redo();
    // Closes the open group, if any (not one held open by beginUndoGrouping), and tells the
    // observers.
    void checkpoint();
    // Forgets every group, the open one included.
    void removeAllActions();

signals:
    // After each checkpoint (and after each undo or redo).
    void didCheckpoint();
    // A group holding at least one registration was closed: a change was done.
    void didCloseUndoGroup();
    void didUndoChange();
    void didRedoChange();

private:
    class Command;
    friend class Command;
    void openGroup();
    void closeGroup();

    QUndoStack m_stack;
    int m_disabled = 0;
    int m_explicitLevel = 0;
    bool m_undoing = false;
    bool m_redoing = false;
    bool m_groupOpen = false;
    bool m_groupHasActions = false;
    bool m_checkpointQueued = false;
    QString m_pendingName;
    // Where registrations go while a command undoes or redoes.
    std::vector<Action>* m_capture = nullptr;
};
