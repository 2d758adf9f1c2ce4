/*
 * Forwards operator commands to the engine controller and the playlist player of whichever session
 * is current at the time of the call. Both targets keep a session getter instead of a session, and
 * look their object up again for each command, so a change of session needs no rewiring here. With
 * no getter, no session or an object of another type, the lookup gives null: commands then do
 * nothing and queries answer 0, false or null. No failure is reported to the caller.
 */
#include "app/window/QLNWindowCommandTargets.h"

#include "engines/controller/QLNEngineController.h"
#include "engines/playlists/Playlist.h"
#include "engines/playlists/PlaylistPlaybackController.h"
#include "session/model/QLNVantrelSession.h"

namespace app
{

engines::QLNEngineController* QLNEngineCommandTarget::controller() const
{
    QLNVantrelSession* session = m_session ? m_session() : nullptr;
    // The session hands out its controller by reference, so the cast is made on its address: a
    // pointer cast yields null on a type mismatch, where a reference cast would throw.
    return session ? dynamic_cast<engines::QLNEngineController*>(&session->engineController()) : nullptr;
}

void QLNEngineCommandTarget::markInAtLiveTime(bool atLiveTime)
{
    if (auto* ec = controller())
        ec->markInAtLiveTime(atLiveTime, {}, {}, true, {});
}

void QLNEngineCommandTarget::markOutAtLiveTime(bool atLiveTime)
{
    if (auto* ec = controller())
        ec->markOutAtLiveTime(atLiveTime, {}, {}, true, {});
}

void QLNEngineCommandTarget::clearIn()
{
    if (auto* ec = controller())
        ec->clearIn();
}

void QLNEngineCommandTarget::clearOut()
{
    if (auto* ec = controller())
        ec->clearOut();
}

void QLNEngineCommandTarget::addMarkerWithDisplayName(const QString& displayName, bool makeDisplayNameUnique,
                                                      bool atLiveTime, const QString& categoryName)
{
    if (auto* ec = controller())
        ec->addMarkerWithDisplayName(displayName, makeDisplayNameUnique, atLiveTime, categoryName);
}

// Answers 0 when there is no controller, which a caller can't tell from a controller that reports
// a rate of 0.
double QLNEngineCommandTarget::playbackRate() const
{
    auto* ec = controller();
    return ec ? ec->playbackRate() : 0;
}

bool QLNEngineCommandTarget::isLive() const
{
    auto* ec = controller();
    return ec && ec->isLive();
}

void QLNEngineCommandTarget::setDesiredPlaybackRate(double rate)
{
    if (auto* ec = controller())
        ec->setDesiredPlaybackRate(rate);
}

void QLNEngineCommandTarget::gotoPreviousFrame()
{
    if (auto* ec = controller())
        ec->gotoPreviousFrame();
}

void QLNEngineCommandTarget::gotoNextFrame()
{
    if (auto* ec = controller())
        ec->gotoNextFrame();
}

void QLNEngineCommandTarget::gotoInPoint()
{
    if (auto* ec = controller())
        ec->gotoInPoint();
}

void QLNEngineCommandTarget::gotoOutPoint()
{
    if (auto* ec = controller())
        ec->gotoOutPoint();
}

void QLNEngineCommandTarget::gotoLive()
{
    if (auto* ec = controller())
        ec->gotoLive();
}

void QLNEngineCommandTarget::seekToLastCreatedMarker()
{
    if (auto* ec = controller())
        ec->seekToLastCreatedMarker();
}

void QLNEngineCommandTarget::seekToPreviousMarker()
{
    if (auto* ec = controller())
        ec->seekToPreviousMarker();
}

void QLNEngineCommandTarget::seekToNextMarker()
{
    if (auto* ec = controller())
        ec->seekToNextMarker();
}

void QLNEngineCommandTarget::gotoStart()
{
    if (auto* ec = controller())
        ec->gotoStart();
}

// The rate is passed on as given, with no range check at this level.
void QLNEngineCommandTarget::setPlaybackRate(double rate)
{
    if (auto* ec = controller())
        ec->setPlaybackRate(rate);
}

bool QLNEngineCommandTarget::liveOnInputs() const
{
    auto* ec = controller();
    return ec && ec->liveOnInputs();
}

void QLNEngineCommandTarget::setLiveOnInputs(bool on)
{
    if (auto* ec = controller())
        ec->setLiveOnInputs(on);
}

// A null playback controller from the session stays null through the cast, so callers need only
// one check.
engines::PlaylistPlaybackController* QLNPlaylistPlayerCommandTarget::player() const
{
    QLNVantrelSession* session = m_session ? m_session() : nullptr;
    return session ? dynamic_cast<engines::PlaylistPlaybackController*>(
                         session->defaultPlaylistPlaybackController())
                   : nullptr;
}

QObject* QLNPlaylistPlayerCommandTarget::playlistPlaybackControllerObject() const
{
    return player();
}

// Works as a toggle when play is true: a running player pauses, a paused one resumes, and one in
// neither state starts over at the first item. With play false it returns without touching the
// player, so it can't be used to pause.
void QLNPlaylistPlayerCommandTarget::performPlayOnPlaylistItem(bool play)
{
    engines::PlaylistPlaybackController* p = player();
    if (!p || !play)
        return;
    if (p->isPlayingWithoutBeingPaused()) {
        p->pause();
        return;
    }
    if (p->isPaused()) {
        p->resume();
        return;
    }
    skipToFirst();
}

void QLNPlaylistPlayerCommandTarget::skipToFirst()
{
    engines::PlaylistPlaybackController* p = player();
    if (!p || !p->playlist())
        return;
    // An empty playlist gives no first item, and the player is then left as it was.
    if (engines::PlaylistItemRef first = p->playlist()->firstPlaylistItem())
        p->cueClip(first);
}

void QLNPlaylistPlayerCommandTarget::skipToPreviousButtonPushed()
{
    if (engines::PlaylistPlaybackController* p = player())
        p->skipToPrevious();
}

void QLNPlaylistPlayerCommandTarget::skipToNextButtonPushed()
{
    if (engines::PlaylistPlaybackController* p = player())
        p->skipToNext();
}

} // namespace app
