// The focus areas of the window: which one holds the keyboard, the ring between them, and the
// panes that show or hide them.
#include "app/window/QLNVantrelWindowController.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QSplitter>
#include <QToolButton>
#include <algorithm>

#include "app/viewers/PodsController.h"
#include "app/widgets/QLNKeyEventAdapter.h"
#include "session/ui/panes/InputsViewController.h"
#include "session/ui/panes/OutputsViewController.h"

namespace app
{

using Area = QLNFocusLocation;

// The table, not the view around it, is what focusLocation compares with the window's focus
// widget, so it has to be the widget that really takes the keyboard.
void QLNVantrelWindowController::setClipsMarkersView(QWidget* view, QAbstractItemView* table)
{
    fillContainer(m_clipsMarkersContainer, view);
    m_browserTable = table;
}

void QLNVantrelWindowController::setPlaylistView(QWidget* view, QAbstractItemView* table)
{
    fillContainer(m_playlistContainer, view);
    m_playlistTable = table;
}

bool QLNVantrelWindowController::isInOutputViewHidden() const
{
    // isHidden reads the pane's own flag, so the answer holds even while the window is not on
    // screen, where isVisible would be false for both panes.
    return m_leftPane->isHidden();
}

bool QLNVantrelWindowController::isClipMarkerAndPlaylistViewHidden() const
{
    return m_rightPane->isHidden();
}

// Maps an area to the widget that holds the keyboard for it. The result is null while the area's
// controller or table is not set, so callers test it before use.
QWidget* QLNVantrelWindowController::responderFor(Area location) const
{
    switch (location) {
    case Area::Inputs:
        return m_inputs ? m_inputs->outlineView() : nullptr;
    case Area::Outputs:
        return m_outputs ? m_outputs->outlineView() : nullptr;
    case Area::Viewers:
        return m_window;
    case Area::Browser:
        return m_browserTable;
    case Area::Playlist:
        return m_playlistTable;
    case Area::None:
        break;
    }
    return nullptr;
}

// The area is worked out from the window's focus widget on each call and not stored, so there is
// no second copy to keep in step when the user clicks or tabs.
QLNFocusLocation QLNVantrelWindowController::focusLocation() const
{
    if (!m_window)
        return Area::None;
    QWidget* responder = m_window->focusWidget();
    // Nothing focused inside the window: the window itself is first responder.
    if (!responder || responder == m_window)
        return Area::Viewers;
    // The responder is not null from here on, so an area whose table is not set yet, and so
    // answers null, cannot match by accident.
    for (Area a : {Area::Browser, Area::Playlist, Area::Inputs, Area::Outputs})
        if (responder == responderFor(a))
            return a;
    // Some other widget has the keyboard, such as a text field. The ring in nextArea and
    // previousArea stays put for this answer.
    return Area::None;
}

void QLNVantrelWindowController::setFocusLocation(QLNFocusLocation location)
{
    // Asking for the area that already has the focus does nothing. This also ends the call when
    // firstResponderChangedTo reports a move that has already taken place.
    if (!m_window || location == focusLocation())
        return;
    switch (location) {
    case Area::Inputs:
    case Area::Outputs:
        // The pane is shown before the focus moves, because a widget inside a hidden pane cannot
        // hold the keyboard.
        setPaneHidden(m_leftPane, false);
        break;
    case Area::Browser:
    case Area::Playlist:
        setPaneHidden(m_rightPane, false);
        break;
    case Area::Viewers:
        // Clearing the focus selects the viewers: focusLocation reads a window with no focused
        // widget as Area::Viewers.
        m_window->makeFirstResponder(nullptr);
        return;
    case Area::None:
        return;
    }
    if (QWidget* responder = responderFor(location))
        m_window->makeFirstResponder(responder);
}

void QLNVantrelWindowController::firstResponderChangedTo(QWidget* responder)
{
    if (!responder || responder == m_window) {
        setFocusLocation(Area::Viewers);
        return;
    }
    // A widget that belongs to no area falls through the loop and leaves everything as it is.
    for (Area a : {Area::Browser, Area::Playlist, Area::Inputs, Area::Outputs})
        if (responder == responderFor(a)) {
            setFocusLocation(a);
            return;
        }
}

void QLNVantrelWindowController::setIsFirstResponder(bool isFirstResponder)
{
    // This flag is the gate of the key map: handleKeyDown and handleKeyPress both refuse keys
    // while it is false.
    m_isFirstResponder = isFirstResponder;
    // The viewers show that they hold the keyboard.
    if (m_pods)
        m_pods->setIsSelected(isFirstResponder);
}

// The ring runs viewers, browser, playlist, outputs, inputs and back to the viewers. Hidden panes
// are stepped over here, because setFocusLocation would open them. With the right pane hidden the
// ring is viewers, outputs, inputs, viewers; with both hidden the viewers keep the focus.
void QLNVantrelWindowController::nextArea()
{
    const bool left = !isInOutputViewHidden(), right = !isClipMarkerAndPlaylistViewHidden();
    switch (focusLocation()) {
    case Area::Viewers:
        if (right)
            setFocusLocation(Area::Browser);
        else if (left)
            setFocusLocation(Area::Outputs);
        break;
    case Area::Browser:
        setFocusLocation(Area::Playlist);
        break;
    case Area::Playlist:
        // The right pane's two areas end here, so the left pane is the next stop if it shows, and
        // the viewers otherwise.
        setFocusLocation(left ? Area::Outputs : Area::Viewers);
        break;
    case Area::Outputs:
        setFocusLocation(Area::Inputs);
        break;
    case Area::Inputs:
        setFocusLocation(Area::Viewers);
        break;
    case Area::None:
        break;
    }
}

// The same ring walked backwards; a change to the order in nextArea has to be mirrored here. From
// the viewers the first choice is therefore the inputs, the last stop of the forward ring.
void QLNVantrelWindowController::previousArea()
{
    const bool left = !isInOutputViewHidden(), right = !isClipMarkerAndPlaylistViewHidden();
    switch (focusLocation()) {
    case Area::Viewers:
        if (left)
            setFocusLocation(Area::Inputs);
        else if (right)
            setFocusLocation(Area::Playlist);
        break;
    case Area::Browser:
        setFocusLocation(Area::Viewers);
        break;
    case Area::Playlist:
        setFocusLocation(Area::Browser);
        break;
    case Area::Outputs:
        setFocusLocation(right ? Area::Playlist : Area::Viewers);
        break;
    case Area::Inputs:
        setFocusLocation(Area::Outputs);
        break;
    case Area::None:
        break;
    }
}

void QLNVantrelWindowController::setPaneHidden(QWidget* pane, bool hidden)
{
    // Leaving early when nothing changes lets callers ask for a shown pane freely, without
    // disturbing the widths the user has dragged.
    if (pane->isHidden() == hidden)
        return;
    pane->setHidden(hidden);
    // A pane that was dragged shut comes back at its width.
    if (const int i = m_mainSplit->indexOf(pane); !hidden && i >= 0 && m_mainSplit->sizes().value(i) == 0) {
        QList<int> sizes = m_mainSplit->sizes();
        // The kept width is used, but not below 240, and 320 stands in when none was kept: 500
        // stays 500, 120 becomes 240, and an empty list gives 320.
        sizes[i] = std::max(m_paneWidths.value(i, 320), 240);
        m_mainSplit->setSizes(sizes);
    }
    // Showing and hiding both pass through here, so the two buttons follow whether a menu, a
    // button, a drag or a focus change moved the pane.
    updatePaneButtons();
}

void QLNVantrelWindowController::updatePaneButtons()
{
    m_showHideLeft->setChecked(!m_leftPane->isHidden());
    m_showHideRight->setChecked(!m_rightPane->isHidden());
}

void QLNVantrelWindowController::showHideLeftPane()
{
    // The area is read before the pane hides, because Qt takes the focus away from a widget that
    // is being hidden and the answer would be lost.
    const Area before = focusLocation();
    const bool hide = !m_leftPane->isHidden();
    setPaneHidden(m_leftPane, hide);
    // The focus goes to the viewers only if it was inside the pane that has just closed; focus
    // held elsewhere is left alone.
    if (hide && (before == Area::Inputs || before == Area::Outputs))
        setFocusLocation(Area::Viewers);
}

void QLNVantrelWindowController::showHideRightPane()
{
    const Area before = focusLocation();
    const bool hide = !m_rightPane->isHidden();
    setPaneHidden(m_rightPane, hide);
    if (hide && (before == Area::Browser || before == Area::Playlist))
        setFocusLocation(Area::Viewers);
}

void QLNVantrelWindowController::showLeftPane()
{
    setPaneHidden(m_leftPane, false);
}

void QLNVantrelWindowController::showGotoTimecodeView()
{
    // The panel is reached through the viewers' controller and either may be null, in which case
    // the command does nothing.
    if (TimeCodeNavigationViewController* panel =
            m_pods ? m_pods->timeCodeNavigationViewController() : nullptr)
        panel->beginEdition();
}

void QLNVantrelWindowController::timecodeNavigationNextEditionMode()
{
    if (TimeCodeNavigationViewController* panel =
            m_pods ? m_pods->timeCodeNavigationViewController() : nullptr)
        panel->nextEditionMode();
}

// Turns a key from a control surface into a Qt key event and hands it straight to the panel, so it
// works without the panel having the focus. Keys other than Escape, Return and a single digit are
// dropped.
void QLNVantrelWindowController::timecodeNavigationKeyDown(const QString& characters, quint16 keyCode)
{
    TimeCodeNavigationViewController* panel = m_pods ? m_pods->timeCodeNavigationViewController() : nullptr;
    if (!panel)
        return;
    // A surface's key as the panel reads a typed one: Escape and Return by their codes, a digit
    // by its character.
    int key = 0;
    // The key code is tested before the characters, since Escape and Return are not known by a
    // printable character. For a digit, "7" gives Qt::Key_0 + 7, which is Qt::Key_7.
    if (keyCode == QLNKeyEventAdapter::kEscape)
        key = Qt::Key_Escape;
    else if (keyCode == QLNKeyEventAdapter::kReturn)
        key = Qt::Key_Return;
    else if (characters.size() == 1 && characters.at(0).isDigit())
        key = Qt::Key_0 + characters.at(0).digitValue();
    else
        return;
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, characters);
    panel->keyDown(&event);
}

} // namespace app
