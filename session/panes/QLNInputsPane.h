#pragma once
// What the inputs pane does, without its widgets: the tree of input engines, the values its rows
// show, its context menu and actions, the area shortcuts and synchronised capture. The interface
// (InputsViewController) shows it and forwards the outline's events. Main thread.
#include <QList>
#include <QModelIndex>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <memory>

#include "session/model/QLNSessionNeighbours.h"
#include "session/model/QLNVantrelSession.h"
#include "session/panes/QLNEnginesTreeModel.h"
#include "session/panes/QLNPaneMenu.h"

class QLNVantrelInputEngine;
class QLNVantrelSession;
class QLNVantrelWindowController;
class QLNVideoInput;

class QLNInputsPane : public QObject
{
    Q_OBJECT

public:
    explicit QLNInputsPane(QObject* parent = nullptr);

    QLNVantrelSession* session() const { return m_session; }
    void setSession(QLNVantrelSession* session);
    QLNVantrelWindowController* vantrelWindowController() const { return m_windowController; }
    void setVantrelWindowController(QLNVantrelWindowController* controller)
    {
        m_windowController = controller;
    }
    QLNEnginesTreeModel& treeModel() { return m_tree; }

    // --- row values (InputEngineTableCellView, VideoInputTableCellView) ---
    static bool inUse(const QLNVantrelInputEngine* engine);
    static bool canEnableDisableInput(const QLNVantrelInputEngine* engine);
    // The engine belongs to the session of the window the row is in.
    static bool displayNameEditable(const QLNVantrelInputEngine* engine,
                                    const QLNVantrelSession* windowSession);
    static bool showMissingTimecode(const QLNVantrelInputEngine* engine);
    static bool showRecordingStatus(const QLNVantrelInputEngine* engine);
    static bool memberShowMissingTimecode(const QLNVideoInput* member);
    // Layout of an engine row, in points.
    static double line2Leading(const QLNVantrelInputEngine* engine);
    static double sourceDescriptionLeading(const QLNVantrelInputEngine* engine);
    // The disclosure triangle's frame for the proposed one (unchanged when empty).
    static QRectF frameOfOutlineCell(const QRectF& proposed);

    // --- events the outline forwards ---
    bool handleKeyDown(int key, const QString& text, Qt::KeyboardModifiers modifiers);
    QLNPaneMenu menuForObjects(const QList<QObject*>& objects) const;
    // Runs a menu item's action with its objects.
    void performMenuItem(const QLNPaneMenuItem& item);

    // --- actions ---
    void inputCheckBoxAction(QLNVantrelInputEngine* engine, bool on);
    void inputDisplayNameFieldAction(QLNVantrelInputEngine* engine, const QString& text);
    void pauseRecordMenuItemAction(const QList<QObject*>& engines);
    void resumeRecordMenuItemAction(const QList<QObject*>& engines);
    // Groups the engines' inputs into one high-frame-rate input and asks for its row.
    void makeHFRInputMenuItemAction(const QList<QObject*>& engines);
    void removeInputsFromHFRInputMenuItemAction(const QList<QObject*>& members);
    void removeMultiDeviceInputEngines(const QList<QObject*>& engines);
    // Starts synchronised capture, then recording, on every enabled grouped engine.
    void startCaptureGroupButtonAction();
    // Test actions no menu offers: simulateReadingIssues to each engine, debugAction to each
    // engine or capture input.
    void simulateReadingIssueMenuItemAction(const QList<QObject*>& objects);
    void debugActionMenuItem(const QList<QObject*>& objects);

    // Created groups whose engine has not appeared yet (the session makes it on the main queue).
    bool hasPendingHFRSelection() const { return !m_pendingHFRMember.expired(); }

signals:
    // The interface selects this row (a new high-frame-rate input).
    void selectRowRequested(const QModelIndex& index);

private:
    QPointer<QLNVantrelSession> m_session;
    QPointer<QLNVantrelWindowController> m_windowController;
    QLNEnginesTreeModel m_tree{QLNEnginesTreeModel::Inputs};
    // Selects the row of the group engine holding this member once it is listed.
    bool selectPendingHFRRow();
    std::weak_ptr<QLNVideoInput> m_pendingHFRMember;
};
