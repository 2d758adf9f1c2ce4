#pragma once
// What the window's commands act on until the viewers, the browser and the playlists arrive with
// their own controllers: the session's engine controller and its default playlist player
// ("Player 1"). Each adapter looks its object up from the session on every call, so that it
// follows a session whose engines or players change. Main thread.
#include <functional>

#include "app/commands/QLNOperatorCommandTargets.h"

class QLNVantrelSession;

namespace engines
{
class QLNEngineController;
class PlaylistPlaybackController;
} // namespace engines

namespace app
{

class QLNEngineCommandTarget : public QLNCommandEngineTarget
{
public:
    explicit QLNEngineCommandTarget(std::function<QLNVantrelSession*()> session)
        : m_session(std::move(session))
    {
    }
    engines::QLNEngineController* controller() const;

    void markInAtLiveTime(bool atLiveTime) override;
    void markOutAtLiveTime(bool atLiveTime) override;
    void clearIn() override;
    void clearOut() override;
    void addMarkerWithDisplayName(const QString& displayName, bool makeDisplayNameUnique, bool atLiveTime,
                                  const QString& categoryName) override;
    double playbackRate() const override;
    bool isLive() const override;
    void setDesiredPlaybackRate(double rate) override;
    void gotoPreviousFrame() override;
    void gotoNextFrame() override;
    void gotoInPoint() override;
    void gotoOutPoint() override;
    void gotoLive() override;
    void gotoStart() override;
    void setPlaybackRate(double rate) override;
    bool liveOnInputs() const override;
    void setLiveOnInputs(bool on) override;
    void seekToLastCreatedMarker() override;
    void seekToPreviousMarker() override;
    void seekToNextMarker() override;

private:
    std::function<QLNVantrelSession*()> m_session;
};

// The playlist commands on the default player: play/pause toggles it, the first item and the
// skips cue its playlist's items. Selections belong to the playlist view, which has none yet.
class QLNPlaylistPlayerCommandTarget : public QLNCommandPlaylistTarget
{
public:
    explicit QLNPlaylistPlayerCommandTarget(std::function<QLNVantrelSession*()> session)
        : m_session(std::move(session))
    {
    }
    engines::PlaylistPlaybackController* player() const;

    QVariantList selectedVantrelPlaylistItems() const override { return {}; }
    QObject* playlistPlaybackControllerObject() const override;
    void playFirstSelectedClip() override {}
    void performPlayOnPlaylistItem(bool play) override;
    void skipToFirst() override;
    void skipToPreviousButtonPushed() override;
    void skipToNextButtonPushed() override;
    void selectPreviousClipByPreservingCurrentSelection(bool) override {}
    void selectNextClipByPreservingCurrentSelection(bool) override {}
    void showNextPlaylist() override {}
    void showPreviousPlaylist() override {}

private:
    std::function<QLNVantrelSession*()> m_session;
};

} // namespace app
