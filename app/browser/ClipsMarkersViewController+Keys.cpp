// The Browser's keys while its table has the focus: digits give the selected entries an input,
// letters run the commands below, Escape gives the focus back to the viewers.
#include <QKeyEvent>

#include "app/browser/ClipsMarkersViewController.h"
#include "app/widgets/QLNKeyEventAdapter.h"
#include "app/window/QLNVantrelWindowController.h"
#include "core/engine/QLNKeyboardUtility.h"
#include "session/model/QLNVantrelSession.h"

namespace app
{

// Tries the digits first, then Escape, then the characters of the event, and answers whether the
// key was used. Without the focus on the table nothing is handled.
bool ClipsMarkersViewController::handleKeyDownEvent(QKeyEvent* event)
{
    if (!event || !m_isFirstResponder)
        return false;
    const QLNKeyEventAdapter key(*event);
    const uint64_t flags = key.modifierFlags();
    const bool command = flags & QLNKeyEventAdapter::Command, option = flags & QLNKeyEventAdapter::Option,
               shift = flags & QLNKeyEventAdapter::Shift;
    // Control is not looked at.
    const bool none = !command && !option && !shift;
    // With Control ignored, Control+E still counts as a plain E, whereas Shift or Option rules out
    // both of these tests.
    const bool commandAlone = command && !option && !shift;

    const int64_t digit = QLNKeyboardUtility::numericKeyboardValueForKeyCode(key.keyCode());
    // Key 3 stands for the input at index 2. Zero is no input, and a digit with a modifier goes on
    // to the characters below, where it matches nothing and stays unused.
    if (digit >= 1 && digit <= 9 && none) {
        QLNVantrelInputEngine* input = m_session ? m_session->inputEngineAtIndex(digit - 1) : nullptr;
        if (input) {
            // Entries that already have this input are not set again.
            for (const Entry& e : m_selectedClipsMarkers)
                if (e->defaultInputUniqueID() != input->inputUniqueID())
                    e->setDefaultInputUniqueID(input->inputUniqueID());
            reloadTable();
        }
        return true; // used even without such an input
    }
    // Taken with any modifiers. The selection is dropped before the focus moves away.
    if (key.keyCode() == QLNKeyEventAdapter::kEscape) {
        deselectAllInClipMarkerTableView();
        if (m_window)
            m_window->setFocusLocation(QLNFocusLocation::Viewers);
        else
            m_table->clearFocus();
        return true;
    }

    bool used = false;
    for (const QChar c : key.charactersIgnoringModifiers().toLower()) {
        const char16_t u = c.unicode();
        bool ran = true;
        // Commands that need the window test for it in their condition: without one the key falls
        // through to the last branch and is reported unused. The i and o commands ask only for
        // Shift, so Command or Option may be held as well.
        if (u == u'\t' && none && m_window)
            m_window->nextArea();
        else if (u == 25 && shift && !command && !option && m_window) // back-tab
            m_window->previousArea();
        else if (u == u'd' && commandAlone)
            duplicateClipsMarkersAtIndexes(m_table->selectedRowIndexes());
        else if (u == u'e' && none)
            addClipsAtEndOfPlaylist();
        else if (u == u'e' && commandAlone)
            exportClips(allClipsAndMarkers(),
                        m_session ? m_session->exportLocationsManager().defaultExportLocation() : nullptr);
        else if (u == u'i' && shift)
            gotoPoint(selectedClipMarker(), false, true);
        else if (u == u'o' && shift)
            gotoPoint(selectedClipMarker(), true, true);
        else if (u == u'p' && none && m_window)
            m_window->showAndActivePlaylistsArea();
        else if (u == u's' && none && m_window)
            m_window->showAndActiveInputsArea();
        else if (u == u'u' && none && m_window)
            m_window->showAndActiveOutputsArea();
        else if (u == u'v' && none && m_window)
            m_window->activePodsZone();
        else if (u == u'w' && none)
            addClipsBeforeSelection();
        else if ((u == 127 || u == 0xF728 || u == 0xF739) && command)
            removeClipsMarkersButtonPushed();
        else
            ran = false;
        // One matching character is enough for the whole event to count as used.
        used |= ran;
    }
    return used;
}

} // namespace app
