#pragma once
// The inputs pane of the main window: the session's input engines with their check boxes, names
// and states, the members of high-frame-rate inputs, the context menu and the synchronised
// capture button. The window controller gives it its session and itself; it holds neither.
#include <QPushButton>

#include "session/panes/QLNInputsPane.h"
#include "session/ui/panes/PaneViewController.h"

class InputsViewController : public PaneViewController
{
    Q_OBJECT

public:
    explicit InputsViewController(QWidget* parent = nullptr);
    ~InputsViewController() override;

    QLNEnginesTreeModel& inputsArrayController() { return m_pane.treeModel(); }
    QLNInputsPane& pane() { return m_pane; }
    QPushButton* startCaptureGroupButton() const { return m_startCaptureGroup; }

protected:
    QWidget* viewForItem(QObject* object) override;

private:
    QLNInputsPane m_pane;
    QPushButton* m_startCaptureGroup;
};
