#pragma once
// What the inputs and outputs panes share without their widgets: the session and the window
// controller shown (neither held), the tree of engines, the area shortcuts, the selection of a
// new high-frame-rate engine's row once it is listed, and the menu interface the outline's
// events reach. Main thread.
#include <QList>
#include <QModelIndex>
#include <QObject>
#include <QPointer>
#include <memory>

#include "platform/devices/QLNVideoDevice.h"
#include "session/model/QLNSessionNeighbours.h"
#include "session/model/QLNVantrelSession.h"
#include "session/panes/QLNEnginesTreeModel.h"
#include "session/panes/QLNPaneEngines.h"
#include "session/panes/QLNPaneMenu.h"

class QLNVantrelWindowController;

class QLNPaneBase : public QObject
{
    Q_OBJECT

public:
    QLNVantrelSession* session() const { return m_session; }
    virtual void setSession(QLNVantrelSession* session);
    QLNVantrelWindowController* vantrelWindowController() const { return m_windowController; }
    void setVantrelWindowController(QLNVantrelWindowController* controller)
    {
        m_windowController = controller;
    }
    QLNEnginesTreeModel& treeModel() { return m_tree; }

    // --- events the outline forwards ---
    bool handleKeyDown(int key, const QString& text, Qt::KeyboardModifiers modifiers);
    virtual QLNPaneMenu menuForObjects(const QList<QObject*>& objects) const = 0;
    // Runs a menu item's action with its objects.
    virtual void performMenuItem(const QLNPaneMenuItem& item) = 0;

    // A created group whose engine has not appeared yet (the session makes it on the main queue).
    bool hasPendingHFRSelection() const { return !m_pendingHFRMember.expired(); }

    // Layout of an engine row, in points: line 2 at 24 for a high-frame-rate engine, else 5; the
    // source description at 21, or 3 for such an engine without warnings.
    template <typename Engine> static double line2LeadingOf(const Engine* e)
    {
        return QLNPaneEngines::hfrGroup(e) ? 24 : 5;
    }
    template <typename Engine> static double sourceDescriptionLeadingOf(const Engine* e)
    {
        return QLNPaneEngines::hfrGroup(e) && !e->hasWarnings() ? 3 : 21;
    }
    // The engine belongs to the session of the window the row is in.
    template <typename Engine>
    static bool displayNameEditableOf(const Engine* e, const QLNVantrelSession* windowSession)
    {
        return e && windowSession && e->session() == windowSession;
    }

signals:
    // The interface selects this row (a new high-frame-rate engine).
    void selectRowRequested(const QModelIndex& index);

protected:
    QLNPaneBase(QLNEnginesTreeModel::Kind kind, QObject* parent);
    // After grouping devices: the row of the group engine holding this member is asked for once
    // it is listed.
    void selectGroupRowWithMember(const std::shared_ptr<QLNVideoDevice>& member);

    QPointer<QLNVantrelSession> m_session;
    QLNEnginesTreeModel m_tree;

private:
    bool selectPendingHFRRow();

    QPointer<QLNVantrelWindowController> m_windowController;
    std::weak_ptr<QLNVideoDevice> m_pendingHFRMember;
};
