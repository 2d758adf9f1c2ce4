#pragma once
// The outputs pane of the main window: the session's output engines with their check boxes,
// names and settings, the members of high-frame-rate outputs, the context menu, and the buttons
// that add a virtual output, remove the selected removable outputs and start synchronised
// playback (enabled by the pane's flags).
#include <QPushButton>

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
    QPushButton* addVirtualOutputButton() const { return m_add; }
    QPushButton* removeOutputButton() const { return m_remove; }
    QPushButton* startSynchronizedPlaybackButton() const { return m_startSynchronizedPlayback; }

protected:
    QWidget* viewForItem(QObject* object) override;

private:
    void outlineViewSelectionDidChange();
    void watchSelection();

    QLNOutputsPane m_pane;
    QPushButton* m_add;
    QPushButton* m_remove;
    QPushButton* m_startSynchronizedPlayback;
};
