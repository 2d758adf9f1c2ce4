/*
 * Turns a key press in either pane into calls on the window controller and returns whether it made
 * one. Tab and back-tab are settled first, by key code; other keys are matched by their text, and
 * only with no modifier held.
 */
#include "session/panes/QLNPaneKeys.h"

#include "session/model/QLNSessionNeighbours.h"

namespace QLNPaneKeys
{

bool handleKeyDown(Pane pane, QLNVantrelWindowController* wc, QObject* sender, int key, const QString& text,
                   Qt::KeyboardModifiers modifiers)
{
    if (!wc)
        return false;
    // Option is Alt, Command is Control (Qt's Meta on the platform the key names come from).
    const bool option = modifiers & Qt::AltModifier;
    const bool command = modifiers & (Qt::ControlModifier | Qt::MetaModifier);
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool none = !option && !command && !shift;

    // Qt can report Shift+Tab as Key_Backtab with Shift still set, so Shift is let through here.
    // Key_Tab with Shift is the same step back.
    if (key == Qt::Key_Backtab) {
        if (!option && !command) {
            wc->previousArea();
            return true;
        }
        return false;
    }
    if (key == Qt::Key_Tab) {
        if (none) {
            wc->nextArea();
            return true;
        }
        if (shift && !option && !command) {
            wc->previousArea();
            return true;
        }
        return false;
    }
    if (!none)
        return false;
    bool handled = false;
    // Lower-casing lets a caps-lock "B" match. Each character runs its own command, one match is
    // enough for true, and empty text gives false.
    for (const QChar c : text.toLower()) {
        if (c == QLatin1Char('b')) {
            wc->showAndActiveClipsMarkersArea(sender);
        } else if (c == QLatin1Char('p')) {
            wc->showAndActivePlaylistsArea(sender);
        } else if (c == QLatin1Char('v')) {
            wc->activePodsZone(sender);
        } else if (pane == Pane::Inputs && c == QLatin1Char('u')) {
            wc->showAndActiveOutputsArea(sender);
        } else if (pane == Pane::Outputs && c == QLatin1Char('s')) {
            wc->showAndActiveInputsArea(sender);
        } else {
            continue;
        }
        handled = true;
    }
    return handled;
}

} // namespace QLNPaneKeys
