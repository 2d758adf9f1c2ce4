/*
 * Draws the rows of both lists and passes edits in them on to the panes. An engine cell takes its
 * object through setObjectValue, which subscribes to the engine's change signals, and refresh then
 * rereads everything from the engine and the pane's static rules. User input travels the other
 * way: a click or a finished edit calls an action on the pane, and the resulting engine signals
 * bring the cell up to date. Pane and engine are held by QPointer, so either may go away before
 * the cell does. Device cells are simpler: they fill their labels once, when the object is set.
 */
#include "session/ui/panes/PaneCellViews.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/devices/QLNVideoInput.h"
#include "session/model/QLNSessionNeighbours.h"
#include "session/model/QLNSessionObjectFactory.h"
#include "session/model/QLNVantrelInputEngine.h"
#include "session/model/QLNVantrelOutputEngine.h"
#include "session/panes/QLNInputsPane.h"
#include "session/panes/QLNOutputsPane.h"

// Line one holds the check box, the stretching name and the warning button; line two holds the
// stretching source text and the status. The two default leadings set at the end stand until an
// engine is assigned.
EngineTableCellView::EngineTableCellView(QWidget* parent)
    : QLNBlackTableRowView(parent), m_check(new QCheckBox(this)), m_name(new QLineEdit(this)),
      m_source(new QLabel(this)), m_status(new QLabel(this)), m_warning(new QToolButton(this)),
      m_line1(new QHBoxLayout), m_line2(new QHBoxLayout)
{
    auto* lines = new QVBoxLayout(this);
    // The check box keeps off the list's edge.
    lines->setContentsMargins(6, 3, 6, 3);
    lines->setSpacing(1);
    m_line1->addWidget(m_check);
    m_line1->addWidget(m_name, 1);
    m_line1->addWidget(m_warning);
    m_line2->addWidget(m_source, 1);
    m_line2->addWidget(m_status);
    lines->addLayout(m_line1);
    lines->addLayout(m_line2);
    m_name->setFrame(false);
    // Texts draw in the row's palette (its base colour behind them), never in colours of their own.
    for (QWidget* text : std::initializer_list<QWidget*>{m_name, m_source, m_status})
        text->setForegroundRole(QPalette::Text);
    m_warning->setText(QStringLiteral("!"));
    m_warning->setToolTip(QStringLiteral("Warnings"));
    connect(m_warning, &QToolButton::clicked, this, &EngineTableCellView::warningButtonPushed);
    setLine2Leading(5);
    setSourceDescriptionLeading(21);
}

void EngineTableCellView::setLine2Leading(double points)
{
    // The stored value starts at -1, so a first call with any distance from zero up gets through.
    // Later calls with an unchanged distance leave the layout alone, which matters because refresh
    // sets the source distance every time.
    if (m_line2Leading == points)
        return;
    m_line2Leading = points;
    // Margins are whole pixels and the cast drops the fraction, so 5.5 gives 5, while the
    // comparison above works on the unrounded value.
    m_line2->setContentsMargins(int(points), 0, 0, 0);
}

void EngineTableCellView::setSourceDescriptionLeading(double points)
{
    if (m_sourceLeading == points)
        return;
    m_sourceLeading = points;
    m_source->setContentsMargins(int(points), 0, 0, 0);
}

void EngineTableCellView::warningButtonPushed()
{
    QLNSessionObjectFactory::shared().appDelegate().showActivityWindowController(this);
}

// --- inputs ---

InputEngineTableCellView::InputEngineTableCellView(QLNInputsPane* pane, QWidget* parent)
    : EngineTableCellView(parent), m_pane(pane)
{
    // clicked is emitted for user clicks but not for setChecked, so the setChecked in refresh
    // cannot trigger this action again. Refreshing straight after the action puts the box back to
    // the engine's real state if the pane did not carry the change out.
    connect(m_check, &QCheckBox::clicked, this, [this](bool on) {
        if (m_pane && m_engine)
            m_pane->inputCheckBoxAction(m_engine, on);
        refresh();
    });
    // editingFinished also comes when the field merely loses focus, so the text is compared first
    // and an unchanged name does not reach the pane.
    connect(m_name, &QLineEdit::editingFinished, this, [this] {
        if (m_pane && m_engine && m_name->text() != m_engine->displayName())
            m_pane->inputDisplayNameFieldAction(m_engine, m_name->text());
    });
}

void InputEngineTableCellView::setObjectValue(QLNVantrelInputEngine* engine)
{
    // Removes just the connections from the old engine to this cell; those of other receivers
    // stay. Without this, a reused cell would go on refreshing for an engine it no longer shows,
    // and setting the same engine twice would double its refreshes.
    if (m_engine)
        disconnect(m_engine, nullptr, this, nullptr);
    m_engine = engine;
    if (engine) {
        // Queued delivery runs refresh from the event loop, after the code that emitted the signal
        // has finished. Refresh takes no arguments and reads the current m_engine, so a call that
        // arrives late still shows current values.
        for (auto signal :
             {&QLNVantrelInputEngine::enabledChanged, &QLNVantrelInputEngine::displayNameChanged,
              &QLNVantrelInputEngine::hasWarningsChanged, &QLNVantrelInputEngine::statusChanged})
            connect(engine, signal, this, &InputEngineTableCellView::refresh, Qt::QueuedConnection);
    }
    // The second line's indent is worked out here, once per assignment, whereas the source text's
    // indent is recomputed in each refresh.
    setLine2Leading(QLNInputsPane::line2Leading(engine));
    refresh();
}

bool InputEngineTableCellView::inUse() const
{
    return QLNInputsPane::inUse(m_engine);
}

bool InputEngineTableCellView::canEnableDisableInput() const
{
    return QLNInputsPane::canEnableDisableInput(m_engine);
}

bool InputEngineTableCellView::displayNameEditable() const
{
    // Both the pane and its window controller may be missing; the rule is then asked with a null
    // session.
    const QLNVantrelWindowController* wc = m_pane ? m_pane->vantrelWindowController() : nullptr;
    return QLNInputsPane::displayNameEditable(m_engine, wc ? wc->session() : nullptr);
}

QString InputEngineTableCellView::displayName() const
{
    return m_engine ? m_engine->displayName() : QString(QLatin1String(""));
}

bool InputEngineTableCellView::showMissingTimecode() const
{
    return QLNInputsPane::showMissingTimecode(m_engine);
}

bool InputEngineTableCellView::showRecordingStatus() const
{
    return QLNInputsPane::showRecordingStatus(m_engine);
}

void InputEngineTableCellView::updateSourceDescriptionLeadingConstraint()
{
    setSourceDescriptionLeading(QLNInputsPane::sourceDescriptionLeading(m_engine));
}

// Rereads every shown value instead of tracking which one changed, so all the engine's signals can
// share this slot. With no engine, the name and source become empty and the warning button is
// hidden.
void InputEngineTableCellView::refresh()
{
    m_check->setChecked(inUse());
    m_check->setEnabled(canEnableDisableInput());
    // A name being typed must not be overwritten by an engine signal that arrives in the middle of
    // the edit.
    if (!m_name->hasFocus())
        m_name->setText(displayName());
    m_name->setReadOnly(!displayNameEditable());
    const QLNVideoInput* device = m_engine ? m_engine->selectedInput() : nullptr;
    m_source->setText(device ? device->displayName() : QString());
    QStringList state;
    if (showRecordingStatus())
        state << QStringLiteral("Paused");
    if (showMissingTimecode())
        state << QStringLiteral("No timecode");
    // With both states present the label reads "Paused · No timecode"; with neither, the join
    // gives an empty text.
    m_status->setText(state.join(QStringLiteral(" · ")));
    m_warning->setVisible(m_engine && m_engine->hasWarnings());
    updateSourceDescriptionLeadingConstraint();
}

// --- outputs ---

OutputEngineTableCellView::OutputEngineTableCellView(QLNOutputsPane* pane, QWidget* parent)
    : EngineTableCellView(parent), m_pane(pane)
{
    // As in the input row, the refresh after the action replaces the state the click gave the box
    // with the engine's own.
    connect(m_check, &QCheckBox::clicked, this, [this](bool on) {
        if (m_pane && m_engine)
            m_pane->outputCheckBoxAction(m_engine, on);
        refresh();
    });
    connect(m_name, &QLineEdit::editingFinished, this, [this] {
        if (m_pane && m_engine && m_name->text() != m_engine->displayName())
            m_pane->outputDisplayNameFieldAction(m_engine, m_name->text());
    });
}

void OutputEngineTableCellView::setObjectValue(QLNVantrelOutputEngine* engine)
{
    // A destroyed engine has already turned the QPointer null and taken its connections with it,
    // so there is nothing to disconnect in that case.
    if (m_engine)
        disconnect(m_engine, nullptr, this, nullptr);
    m_engine = engine;
    if (engine)
        for (auto signal :
             {&QLNVantrelOutputEngine::enabledChanged, &QLNVantrelOutputEngine::displayNameChanged,
              &QLNVantrelOutputEngine::hasWarningsChanged})
            connect(engine, signal, this, &OutputEngineTableCellView::refresh, Qt::QueuedConnection);
    setLine2Leading(QLNOutputsPane::line2Leading(engine));
    refresh();
}

bool OutputEngineTableCellView::inUse() const
{
    // Unlike the input rule, this one needs the session as well as the engine, and it gets null
    // when the pane or its window controller is absent.
    const QLNVantrelWindowController* wc = m_pane ? m_pane->vantrelWindowController() : nullptr;
    return QLNOutputsPane::inUse(m_engine, wc ? wc->session() : nullptr);
}

bool OutputEngineTableCellView::displayNameEditable() const
{
    const QLNVantrelWindowController* wc = m_pane ? m_pane->vantrelWindowController() : nullptr;
    return QLNOutputsPane::displayNameEditable(m_engine, wc ? wc->session() : nullptr);
}

QString OutputEngineTableCellView::displayName() const
{
    return m_engine ? m_engine->displayName() : QString(QLatin1String(""));
}

QString OutputEngineTableCellView::settingsDescription() const
{
    return QLNOutputsPane::settingsDescription(m_engine);
}

void OutputEngineTableCellView::updateSourceDescriptionLeadingConstraint()
{
    setSourceDescriptionLeading(QLNOutputsPane::sourceDescriptionLeading(m_engine));
}

void OutputEngineTableCellView::refresh()
{
    // The check box shows the engine's own state; in use also asks for the window's session.
    m_check->setChecked(m_engine && m_engine->isEnabled());
    // Any assigned engine can be clicked here; input rows ask the pane's rule instead.
    m_check->setEnabled(m_engine != nullptr);
    if (!m_name->hasFocus())
        m_name->setText(displayName());
    m_name->setReadOnly(!displayNameEditable());
    // The label that names the device in an input row carries the settings text here. The status
    // label is not written by this refresh.
    m_source->setText(settingsDescription());
    m_warning->setVisible(m_engine && m_engine->hasWarnings());
    updateSourceDescriptionLeadingConstraint();
}

// --- members ---

VideoDeviceTableCellView::VideoDeviceTableCellView(QWidget* parent)
    : QLNBlackTableRowView(parent), m_name(new QLabel(this)),
      m_missing(new QLabel(QStringLiteral("No timecode"), this))
{
    // The wide left margin of 24 sets member rows in from the engine rows, whose layout starts at
    // 6.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 2, 6, 2);
    row->addWidget(m_name, 1);
    row->addWidget(m_missing);
    m_name->setForegroundRole(QPalette::Text);
    m_missing->setForegroundRole(QPalette::Text);
    m_missing->hide();
}

void VideoDeviceTableCellView::setObjectValue(QObject* device)
{
    // A plain pointer, not a QPointer: the cell is not told when the device is destroyed, so the
    // model must keep the device for as long as the row shows it.
    m_device = device;
    // The row may carry any QObject; one that is not a video device, or null, gives an empty name.
    auto* d = dynamic_cast<QLNVideoDevice*>(device);
    m_name->setText(d ? d->displayName() : QString());
    m_missing->setVisible(showMissingTimecode());
}

bool VideoDeviceTableCellView::showMissingTimecode() const
{
    // For an output device the cast gives null, and the pane's rule decides on that.
    return QLNInputsPane::memberShowMissingTimecode(dynamic_cast<QLNVideoInput*>(m_device));
}
