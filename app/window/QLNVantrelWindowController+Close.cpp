// Closing the window: the questions asked while the session records, plays or exports, and the
// hand-over to the session's own close.
#include "app/window/QLNVantrelWindowController.h"

#include "app/playlists/PlaylistViewController.h"
#include "app/playlists/PlaylistsViewController.h"
#include "app/viewers/PodsController.h"

#include "app/window/QLNWindowCommandTargets.h"
#include "core/log/QLNAlertUtilities.h"
#include "session/model/QLNVantrelSession.h"
#include "session/ui/panes/InputsViewController.h"
#include "session/ui/panes/OutputsViewController.h"

namespace app
{

QLNCommandEngineTarget* QLNVantrelWindowController::engineTarget() const
{
    // An override wins over the window's own target. The window keeps ownership of its own one, so
    // callers get a borrowed pointer that may be null.
    return m_engineTargetOverride ? m_engineTargetOverride : m_engineTarget.get();
}

QLNCommandPlaylistTarget* QLNVantrelWindowController::playlistTarget() const
{
    // The override comes first here too, so it wins even when the playlist pane shows a session.
    if (m_playlistTargetOverride)
        return m_playlistTargetOverride;
    // The playlist pane carries the commands once it shows a session; the player's target before.
    if (m_playlists && m_playlists->session())
        return m_playlists;
    return m_playlistTarget.get();
}

// Asks up to two questions, exports first and then recording or playback, and closes the session
// only when neither is cancelled. Without a session there is nothing to ask and the window may
// close.
bool QLNVantrelWindowController::windowShouldClose()
{
    QLNVantrelSession* s = m_observedSession;
    if (!s)
        return true;
    const bool recording = s->hasRecordingEngines(), playing = s->hasPlayingEngines(),
               exporting = s->hasOngoingExports();
    if (exporting) {
        const qint64 answer = QLNAlertUtilities::runWarningAlertPanelWithTitle(
            QStringLiteral("Are you sure you want to quit ?"),
            QStringLiteral("Exports currently in progress will not be completed"),
            {QStringLiteral("Cancel"), QStringLiteral("Stop Export")});
        // Cancel is the first button in the list, so its place there must not change without
        // changing this test.
        if (answer == QLNAlertUtilities::FirstButtonReturn)
            return false;
    }
    // One question covers both cases. When the session records and plays at once, the button names
    // the recording.
    if (recording || playing) {
        const qint64 answer = QLNAlertUtilities::runWarningAlertPanelWithTitle(
            QStringLiteral("Warning!"),
            QStringLiteral("If you quit, recording/playback will stop!\nAre you sure you want to do this?"),
            {QStringLiteral("Cancel"),
             recording ? QStringLiteral("Stop Recording") : QStringLiteral("Stop Playback")});
        if (answer == QLNAlertUtilities::FirstButtonReturn)
            return false;
    }
    // Comes after both questions, so a Cancel at either one leaves the session as it was.
    closeSession();
    return true;
}

void QLNVantrelWindowController::closeSession()
{
    if (QLNVantrelSession* s = m_observedSession)
        s->closeSession();
}

void QLNVantrelWindowController::sessionWillClose()
{
    if (m_inputs)
        m_inputs->windowWillClose();
    if (m_outputs)
        m_outputs->windowWillClose();
}

void QLNVantrelWindowController::sessionWillCloseEngines()
{
    // The viewers give up their engines and the playlists pane lets go of its session before the
    // engines close, so neither goes on using them.
    if (m_pods)
        m_pods->releaseEngines();
    if (m_playlists)
        m_playlists->setSession(nullptr);
}

void QLNVantrelWindowController::close()
{
    if (!m_window || m_closing)
        return;
    // Set before the window closes, so that a call to close() made from inside that step returns
    // at the guard above and windowClosed is not emitted a second time.
    m_closing = true;
    m_window->close();
    emit windowClosed();
}

} // namespace app
