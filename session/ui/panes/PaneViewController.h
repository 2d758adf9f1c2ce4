#pragma once
// What the inputs and outputs panes share on screen: a title bar coloured while the outline has
// the keyboard focus, the outline of engines with their members' rows, the context menu built
// from the pane's items, and the outline's events forwarded to the pane. Main thread.
#include <QWidget>

#include "app/widgets/VantrelOutlineView.h"
#include "platform/appkit/BlackBackgroundTitleBarView.h"
#include "session/panes/QLNPaneBase.h"

class QHBoxLayout;

class PaneViewController : public QWidget,
                           public VantrelOutlineViewDelegate,
                           public BlackBackgroundTitleBarViewDelegate
{
    Q_OBJECT

public:
    // The session and the main window controller shown (neither held).
    void setSession(QLNVantrelSession* session) { m_pane->setSession(session); }
    void setVantrelWindowController(QLNVantrelWindowController* controller)
    {
        m_pane->setVantrelWindowController(controller);
    }
    QLNVantrelWindowController* vantrelWindowController() const { return m_pane->vantrelWindowController(); }
    VantrelOutlineView* outlineView() const { return m_outline; }
    BlackBackgroundTitleBarView* titleBarView() const { return m_title; }
    // Detaches the outline from the pane (the window is closing).
    void windowWillClose();

    // VantrelOutlineViewDelegate
    std::optional<bool> outlineViewHandleKeyDown(VantrelOutlineView*, QKeyEvent* event) override;
    bool outlineViewDidBecomeFirstResponder(VantrelOutlineView*) override;
    bool outlineViewDidResignFirstResponder(VantrelOutlineView*) override;
    std::optional<QMenu*> outlineViewMenuForRows(VantrelOutlineView* view,
                                                 const QModelIndexList& rows) override;
    std::optional<QRect> outlineViewFrameOfOutlineCellAtRow(VantrelOutlineView*, const QModelIndex&,
                                                            const QRect& proposed) override;
    // BlackBackgroundTitleBarViewDelegate: a click on the title gives the outline the focus.
    void titleBarMouseDownPerformed() override;

protected:
    PaneViewController(const QString& title, QWidget* parent);
    // The pane shown (once the subclass has made it): its tree, menus, keys and row selection.
    void setPane(QLNPaneBase* pane);
    // The cell of a row (engine or member).
    virtual QWidget* viewForItem(QObject* object) = 0;
    void mousePressEvent(QMouseEvent* event) override;
    void selectRow(const QModelIndex& index);

    QHBoxLayout* m_buttons;

private:
    // Gives every row its cell after the arrangement changed.
    void makeCells();

    QLNPaneBase* m_pane = nullptr;
    QLNEnginesTreeModel* m_model = nullptr;
    BlackBackgroundTitleBarView* m_title;
    VantrelOutlineView* m_outline;
};
