#pragma once
// What the outputs pane does, without its widgets: the tree of output engines, its rows' values,
// its context menu and actions (direct link, high-frame-rate groups), the remove button and the
// synchronised-playback flags. Main thread.
#include "session/panes/QLNPaneBase.h"

class QLNVantrelOutputEngine;
class QLNVideoOutput;

class QLNOutputsPane : public QLNPaneBase
{
    Q_OBJECT
    Q_PROPERTY(bool canStartSynchronizedPlayback READ canStartSynchronizedPlayback WRITE
                   setCanStartSynchronizedPlayback NOTIFY canStartSynchronizedPlaybackChanged)
    Q_PROPERTY(bool isSynchronizedPlaybackStarted READ isSynchronizedPlaybackStarted WRITE
                   setIsSynchronizedPlaybackStarted NOTIFY isSynchronizedPlaybackStartedChanged)

public:
    explicit QLNOutputsPane(QObject* parent = nullptr);
    ~QLNOutputsPane() override;

    // Also follows what the synchronised-playback flags depend on.
    void setSession(QLNVantrelSession* session) override;

    // --- row values (OutputEngineTableCellView) ---
    static bool inUse(const QLNVantrelOutputEngine* engine, const QLNVantrelSession* windowSession);
    static bool displayNameEditable(const QLNVantrelOutputEngine* engine,
                                    const QLNVantrelSession* windowSession)
    {
        return displayNameEditableOf(engine, windowSession);
    }
    static QString settingsDescription(const QLNVantrelOutputEngine* engine);
    static double line2Leading(const QLNVantrelOutputEngine* engine) { return line2LeadingOf(engine); }
    static double sourceDescriptionLeading(const QLNVantrelOutputEngine* engine)
    {
        return sourceDescriptionLeadingOf(engine);
    }

    // --- events the outline forwards ---
    QLNPaneMenu menuForObjects(const QList<QObject*>& objects) const override;
    void performMenuItem(const QLNPaneMenuItem& item) override;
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
    void canStartSynchronizedPlaybackChanged();
    void isSynchronizedPlaybackStartedChanged();

private:
    // Follows what the flags depend on: the engines' enabling, their devices' status and group.
    void observeOutputStatus();

    bool m_canStart = false;
    bool m_started = false;
    bool m_updateQueued = false;
    QList<QMetaObject::Connection> m_statusConnections;
    QMetaObject::Connection m_listConnection;
};
