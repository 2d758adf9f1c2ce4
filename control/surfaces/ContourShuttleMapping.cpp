/*
 * Turns the device's button, jog and ring events into calls on the operator command set and keeps
 * no state of its own. A button press reads the focus afresh and picks the playlist, browser or
 * general command from it. Jog steps and ring positions are passed straight on, the ring position
 * together with the table of rates.
 */
#include "control/surfaces/ContourShuttleMapping.h"

#include "app/commands/QLNOperatorCommandSet.h"

namespace ContourShuttleMapping
{

// The middle entry, index 7, is 0, so the ring at rest stands for a rate of 0; position 3 falls on
// index 10, a rate of 1.
const QList<double>& contourShuttleJogShuttlePlaybackRates()
{
    static const QList<double> rates = {-32, -8, -4, -2, -1, -0.66, -0.33, 0, 0.33, 0.66, 1, 2, 4, 8, 32};
    return rates;
}

void shuttleButton(QLNOperatorCommandSet* window, qint32 button, qint32 value)
{
    // A value other than 1 is dropped, so one push runs one command and its release runs none.
    if (!window || value != 1)
        return;
    const QLNFocusLocation focus = window->focusLocation();
    const bool playlist = focus == QLNFocusLocation::Playlist;
    const bool browser = focus == QLNFocusLocation::Browser;
    switch (button) {
    case 3:
        playlist ? window->playlistSkipToPrevious() : window->gotoIn();
        break;
    case 4:
        // Marks and rate steps have no playlist counterpart here: with the focus there, the button
        // does nothing.
        if (!playlist)
            window->markInAtLiveTime(false);
        break;
    case 5:
        if (!playlist)
            window->markOutAtLiveTime(false);
        break;
    case 6:
        playlist ? window->playlistSkipToNext() : window->gotoOut();
        break;
    case 7:
        playlist ? window->playlistPlayFirstClip() : window->gotoStart();
        break;
    case 8:
        if (!playlist)
            window->playbackRateDecrement();
        break;
    case 9:
        playlist ? window->playlistTogglePlayPause() : window->viewersTogglePlayPause();
        break;
    case 10:
        if (!playlist)
            window->playbackRateIncrement();
        break;
    case 11:
        if (!playlist)
            window->gotoLive();
        break;
    case 12:
        window->browserInsertSelectedClipsBeforeSelection();
        break;
    case 13:
        if (playlist)
            window->playlistSelectPreviousClipByPreservingCurrentSelection(false);
        else if (browser)
            window->browserSelectPreviousByPreservingCurrentSelection(false);
        break;
    case 14:
        window->browserAppendSelectedClipsAtEnd();
        break;
    case 15:
        playlist ? window->playlistSelectNextClipByPreservingCurrentSelection(false)
                 : window->browserSelectNextByPreservingCurrentSelection(false);
        break;
    case 16:
        window->focusToPrevious();
        break;
    case 17:
        window->focusToNext();
        break;
    default:
        break;
    }
}

void shuttleJogWheelDidChangeValueBy(QLNOperatorCommandSet* window, qint32 step)
{
    // The JLCooper mapping passes its shift state as this flag; no button here sets a shift, so it
    // stays false.
    if (window)
        window->jogWheelValueChangedBy(step, false);
}

void shuttleShuttleDidChangeValueTo(QLNOperatorCommandSet* window, qint32 value)
{
    if (window)
        window->shuttleValueChangedTo(value, contourShuttleJogShuttlePlaybackRates());
}

} // namespace ContourShuttleMapping
