#pragma once
// What the operator commands act on: the session's engine controller, the playlist view and the
// browser of clips and markers. The main window controller hands in adapters over its own objects;
// the commands never see a widget or an engine.
#include <QObject>
#include <QString>
#include <QVariantList>

class QLNCommandEngineTarget
{
public:
    virtual ~QLNCommandEngineTarget() = default;
    virtual void markInAtLiveTime(bool atLiveTime) = 0;
    virtual void markOutAtLiveTime(bool atLiveTime) = 0;
    virtual void clearIn() = 0;
    virtual void clearOut() = 0;
    virtual void addMarkerWithDisplayName(const QString& displayName, bool makeDisplayNameUnique,
                                          bool atLiveTime, const QString& categoryName) = 0;
    virtual double playbackRate() const = 0;
    virtual bool isLive() const = 0;
    virtual void setDesiredPlaybackRate(double rate) = 0;
    virtual void gotoPreviousFrame() = 0;
    virtual void gotoNextFrame() = 0;
    virtual void gotoInPoint() = 0;
    virtual void gotoOutPoint() = 0;
    virtual void gotoLive() = 0;
    virtual void gotoStart() = 0;
    // The key map's direct calls: "k" stops at once (no limiting), Command-L toggles live on
    // inputs.
    virtual void setPlaybackRate(double rate) { setDesiredPlaybackRate(rate); }
    virtual bool liveOnInputs() const { return false; }
    virtual void seekToLastCreatedMarker() {}
    virtual void seekToPreviousMarker() {}
    virtual void seekToNextMarker() {}
    virtual void setLiveOnInputs(bool on) { (void)on; }
};

class QLNCommandPlaylistTarget
{
public:
    virtual ~QLNCommandPlaylistTarget() = default;
    // The selected recorded-clip items of the shown playlist.
    virtual QVariantList selectedVantrelPlaylistItems() const = 0;
    virtual void playFirstSelectedClip() = 0;
    // With no item: pause, resume or cue as the playlist's own play button does.
    virtual void performPlayOnPlaylistItem(bool play) = 0;
    virtual void skipToFirst() = 0;
    virtual void skipToPreviousButtonPushed() = 0;
    virtual void skipToNextButtonPushed() = 0;
    virtual void selectPreviousClipByPreservingCurrentSelection(bool extend) = 0;
    virtual void selectNextClipByPreservingCurrentSelection(bool extend) = 0;
    virtual void showNextPlaylist() = 0;
    virtual void showPreviousPlaylist() = 0;
    // The player of the shown playlist (a playlist playback controller), none without one.
    virtual QObject* playlistPlaybackControllerObject() const { return nullptr; }
    // Whether the shown playlist is the list's first (last) one, or none is shown.
    virtual bool isShowingFirstPlaylist() const { return true; }
    virtual bool isShowingLastPlaylist() const { return true; }
    // A new playlist of the session becomes the shown one; its name opened for editing when asked.
    virtual void addNewPlaylistAndStartEditingName(bool startEditing) { (void)startEditing; }
};

class QLNCommandBrowserTarget
{
public:
    virtual ~QLNCommandBrowserTarget() = default;
    virtual void selectPreviousClipMarkerByPreservingCurrentSelection(bool extend) = 0;
    virtual void selectNextClipMarkerByPreservingCurrentSelection(bool extend) = 0;
    virtual void addClipsBeforeSelection() = 0;
    virtual void addClipsAtEndOfPlaylist() = 0;
    virtual void gotoInPointPositionForSelectedClipMarkerWithShiftKeyDown(bool shiftKeyDown) = 0;
    virtual void gotoOutPointPositionForSelectedClipMarker() = 0;
    // The selected clips and markers (clip and marker objects), in the browser's order.
    virtual QVariantList selectedClipsMarkersObjects() const { return {}; }
};
