#pragma once
// What the outputs pane does, without its widgets: the tree of output engines, its rows' values,
// its context menu and actions (direct link, high-frame-rate groups), the remove button and the
// synchronised-playback flags. Main thread.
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

class QLNVantrelOutputEngine;
class QLNVantrelSession;
class QLNVantrelWindowController;
class QLNVideoOutput;

class QLNOutputsPane : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canStartSynchronizedPlayback READ canStartSynchronizedPlayback WRITE
                   setCanStartSynchronizedPlayback NOTIFY canStartSynchronizedPlaybackChanged)
    Q_PROPERTY(bool isSynchronizedPlaybackStarted READ isSynchronizedPlaybackStarted WRITE
                   setIsSynchronizedPlaybackStarted NOTIFY isSynchronizedPlaybackStartedChanged)

public:
    explicit QLNOutputsPane(QObject* parent = nullptr);
    ~QLNOutputsPane() override;

    QLNVantrelSession* session() const { return m_session; }
    void setSession(QLNVantrelSession* session);
    QLNVantrelWindowController* vantrelWindowController() const { return m_windowController; }
    void setVantrelWindowController(QLNVantrelWindowController* controller)
    {
        m_windowController = controller;
    }
    QLNEnginesTreeModel& treeModel() { return m_tree; }

    // --- row values (OutputEngineTableCellView) ---
    static bool inUse(const QLNVantrelOutputEngine* engine, const QLNVantrelSession* windowSession);
    static bool displayNameEditable(const QLNVantrelOutputEngine* engine,
                                    const QLNVantrelSession* windowSession);
    static QString settingsDescription(const QLNVantrelOutputEngine* engine);
    static double line2Leading(const QLNVantrelOutputEngine* engine);
    static double sourceDescriptionLeading(const QLNVantrelOutputEngine* engine);

    // --- events the outline forwards ---
    bool handleKeyDown(int key, const QString& text, Qt::KeyboardModifiers modifiers);
    QLNPaneMenu menuForObjects(const QList<QObject*>& objects) const;
    void performMenuItem(const QLNPaneMenuItem& item);
    // The remove button is enabled for a selection holding a virtual output, a high-frame-rate
    // output or a group member.
    static bool removeOutputButtonEnabled(const QList<QObject*>& selection);

    // --- actions ---
    void outputCheckBoxAction(QLNVantrelOutputEngine* engine, bool on);
    void outputDisplayNameFieldAction(QLNVantrelOutputEngine* engine, const QString& text);
    void enableDirectLinkAction(const QList<QObject*>& engines);
    void disableDirectLinkAction(const QList<QObject*>& engines);
    void makeHFROutputMenuItemAction(const QList<QObject*>& engines);
    void removeOutputsFromHFROutputMenuItemAction(const QList<QObject*>& members);
    void removeMultiDeviceOutputEngines(const QList<QObject*>& engines);
    QLNVantrelOutputEngine* addVirtualOutput();
    // Removes the selected virtual outputs, disabled high-frame-rate outputs and members of
    // disabled groups; enabled groups and their members are left alone.
    void removeOutputButtonAction(const QList<QObject*>& selection);
    void startSynchronizedPlaybackButtonAction();
    // Test actions no menu offers: simulateReadyToStart to each engine or member output.
    void simulateReadyToStartMenuItemAction(const QList<QObject*>& objects);
    // The outputs' debug action does nothing.
    void debugActionMenuItem(const QList<QObject*>&) {}

    // --- synchronised playback ---
    bool canStartSynchronizedPlayback() const { return m_canStart; }
    void setCanStartSynchronizedPlayback(bool can);
    bool isSynchronizedPlaybackStarted() const { return m_started; }
    void setIsSynchronizedPlaybackStarted(bool started);
    // Queues a recomputation of the two flags on the main queue (coalesced).
    void updateOutputStatusRelatedBinding();
    // The recomputation itself.
    void recomputeSynchronizedPlaybackFlags();

signals:
    void selectRowRequested(const QModelIndex& index);
    void canStartSynchronizedPlaybackChanged();
    void isSynchronizedPlaybackStartedChanged();

private:
    // Follows what the flags depend on: the engines' enabling, their devices' status and group.
    void observeOutputStatus();

    QPointer<QLNVantrelSession> m_session;
    QPointer<QLNVantrelWindowController> m_windowController;
    QLNEnginesTreeModel m_tree{QLNEnginesTreeModel::Outputs};
    bool selectPendingHFRRow();
    std::weak_ptr<QLNVideoOutput> m_pendingHFRMember;
    bool m_canStart = false;
    bool m_started = false;
    bool m_updateQueued = false;
    QList<QMetaObject::Connection> m_statusConnections;
    QMetaObject::Connection m_listConnection;
};
