/*
 * Builds the inputs pane from a base-class title bar and outline, a pane object that supplies the
 * tree, and a capture button wired straight to that pane. The base asks viewForItem for a widget
 * per row, and the row's object type decides between an engine cell and a plain device cell.
 */
#include "session/ui/panes/InputsViewController.h"

#include <QHBoxLayout>

#include "session/model/QLNVantrelInputEngine.h"
#include "session/panes/QLNPaneEngines.h"
#include "session/ui/panes/PaneCellViews.h"

InputsViewController::InputsViewController(QWidget* parent)
    : PaneViewController(QStringLiteral("Inputs"), parent),
      m_startCaptureGroup(new QPushButton(QStringLiteral("Start Capture Group"), this))
{
    setPane(&m_pane);
    m_buttons->addStretch(1);
    m_buttons->addWidget(m_startCaptureGroup);
    connect(m_startCaptureGroup, &QPushButton::clicked, &m_pane,
            &QLNInputsPane::startCaptureGroupButtonAction);
}

InputsViewController::~InputsViewController()
{
    // m_pane is destroyed before the base class and its child outline, so the outline has to let
    // go of the tree model here.
    windowWillClose();
}

QWidget* InputsViewController::viewForItem(QObject* object)
{
    if (auto* engine = QLNPaneEngines::asInputEngine(object)) {
        auto* cell = new InputEngineTableCellView(&m_pane);
        cell->setObjectName(QStringLiteral("InputEngineCell"));
        cell->setObjectValue(engine);
        return cell;
    }
    auto* cell = new VideoDeviceTableCellView;
    cell->setObjectName(QStringLiteral("VideoInputCell"));
    cell->setObjectValue(object);
    return cell;
}
