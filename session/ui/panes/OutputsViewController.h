#pragma once
// The outputs pane of the main window: the session's output engines with their check boxes,
// names and settings, the members of high-frame-rate outputs, the context menu, and the buttons
// that add a virtual output, remove the selected removable outputs and start synchronised
// playback (enabled by the pane's flags).
#include <QPushButton>
#include <QToolButton>

#include "session/panes/QLNOutputsPane.h"
#include "session/ui/panes/PaneViewController.h"

class OutputsViewController : public PaneViewController
{
    Q_OBJECT

public:
    explicit OutputsViewController(QWidget* parent = nullptr);
    ~OutputsViewController() override;

    BlackBackgroundTitleBarView* headerView() const { return titleBarView(); }
    QLNOutputsPane& pane() { return m_pane; }
    // Small square buttons, so that the pane stays as narrow as its list allows.
    QToolButton* addVirtualOutputButton() const { return m_add; }
    QToolButton* removeOutputButton() const { return m_remove; }
    QPushButton* startSynchronizedPlaybackButton() const { return m_startSynchronizedPlayback; }

protected:
    QWidget* viewForItem(QObject* object) override;

private:
    void outlineViewSelectionDidChange();
    void watchSelection();

    QLNOutputsPane m_pane;
    QToolButton* m_add;
    QToolButton* m_remove;
    QPushButton* m_startSynchronizedPlayback;
};
