#pragma once
// The operator command set of a session's main window: every operator input (the key map, menu
// items, the jog and shuttle surfaces, Stream Deck keys, REST) ends in one of these commands. Each
// forwards to one target; a missing target makes the command do nothing. The commands are virtual
// so that tests can record what a surface asks for. Main thread only.
#include <QList>
#include <QString>
#include <QVariantList>

#include "app/commands/QLNFocusLocation.h"
#include "app/commands/QLNOperatorCommandTargets.h"
#include "app/commands/QLNPlaybackRates.h"

class QLNOperatorCommandSet
{
public:
    virtual ~QLNOperatorCommandSet() = default;

    // The window's side: its focus areas and targets.
    virtual QLNFocusLocation focusLocation() const = 0;
    virtual void setFocusLocation(QLNFocusLocation location) = 0;
    // YES while the viewers hold the keyboard focus.
    virtual bool isFirstResponder() const = 0;
    virtual QLNCommandEngineTarget* engineTarget() const = 0;
    virtual QLNCommandPlaylistTarget* playlistTarget() const = 0;
    virtual QLNCommandBrowserTarget* browserTarget() const = 0;
    virtual void showAndActiveInputsArea() = 0;
    virtual void showAndActiveOutputsArea() = 0;
    virtual void activePodsZone() = 0;
    virtual void showAndActiveClipsMarkersArea() = 0;
    virtual void showAndActivePlaylistsArea() = 0;
    virtual void nextArea() = 0;
    virtual void previousArea() = 0;
    virtual void showGotoTimecodeView() {}
    // Refreshes the Stream Deck keys' states.
    virtual void updateStreamDeckButtons() {}
    // The playlist shown in the main window (REST's playlist index -1): its unique ID, empty when
    // none is shown.
    virtual QString shownPlaylistUniqueID() const { return {}; }

    // Playlist commands.
    virtual QVariantList playlistSelectedVantrelClips() const;
    // The shown playlist's player (a playlist playback controller); none without one.
    virtual QObject* currentPlaylistPlaybackController() const;
    virtual void playlistPlayFirstSelectedClip();
    virtual void playlistTogglePlayPause();
    virtual void playlistPlayFirstClip();
    virtual void playlistSkipToPrevious();
    virtual void playlistSkipToNext();
    virtual void playlistSelectPreviousClipByPreservingCurrentSelection(bool extend);
    virtual void playlistSelectNextClipByPreservingCurrentSelection(bool extend);

    // Marks and markers.
    virtual void markInAtLiveTime(bool atLiveTime);
    virtual void markOutAtLiveTime(bool atLiveTime);
    virtual void clearIn();
    virtual void clearOut();
    virtual void addMarker();
    virtual void createPlayheadClipMarker();
    virtual void createLiveClipMarker();

    // Browser commands.
    virtual QVariantList browserCurrentlySelectedClipsMarkers() const;
    virtual void browserSelectPreviousByPreservingCurrentSelection(bool extend);
    virtual void browserSelectNextByPreservingCurrentSelection(bool extend);
    virtual void browserInsertSelectedClipsBeforeSelection();
    virtual void browserAppendSelectedClipsAtEnd();
    virtual void browserPlayFirstSelectedClipWithShiftKeyDown(bool shiftKeyDown);

    // Transport of the viewers.
    virtual void viewersTogglePlayPause();
    virtual void viewersPause();
    virtual void viewersForwardPlay();
    virtual void viewersReversePlay();
    virtual void viewersGotoPreviousFrame();
    virtual void viewersGotoNextFrame();
    virtual void setPlaybackSpeed(double rate);
    virtual void playbackRateIncrement();
    virtual void playbackRateDecrement();
    virtual double nextPlaybackRateIgnoringSlowMotionRates(bool ignoreSlowMotionRates,
                                                           bool skipIntermediates) const;
    virtual double previousPlaybackRateIgnoringSlowMotionRates(bool ignoreSlowMotionRates,
                                                               bool skipIntermediates) const;

    // Jumps.
    virtual void gotoIn();
    virtual void gotoOut();
    virtual void gotoLive();
    virtual void gotoStart();

    // Focus.
    virtual void focusInputs();
    virtual void focusOutputs();
    virtual void focusViewers();
    virtual void focusBrowser();
    virtual void focusPlaylist();
    virtual void focusToNext();
    virtual void focusToPrevious();

    // Markers of the recording, through the engine controller.
    virtual void seekToLastCreatedMarker();
    virtual void seekToPreviousMarker();
    virtual void seekToNextMarker();
    // The engine controller's rate as it is, without the command's limiting (a surface's direct
    // rate buttons); 0 without an engine.
    virtual double engineControllerPlaybackRate() const { return currentRate(); }
    virtual void setEngineControllerPlaybackRate(double rate);

    // The timecode entry of the viewers' navigation panel: the next step of its edition mode, and
    // a key typed into it (the digits, Escape 53 and Return 36 of a surface's keypad).
    virtual void timecodeNavigationNextEditionMode() {}
    virtual void timecodeNavigationKeyDown(const QString& characters, quint16 keyCode)
    {
        (void)characters;
        (void)keyCode;
    }

    // Jog and shuttle.
    virtual void jogWheelValueChangedBy(qint32 step, bool shiftKeyDown);
    virtual void shuttleValueChangedTo(qint32 value, const QList<double>& controllerPlaybackRates);

    bool actionAtLiveTime() const { return m_actionAtLiveTime; }
    void setActionAtLiveTime(bool atLiveTime);
    // Toggles acting at the live time (a Stream Deck key, whose status follows it).
    virtual void streamDeckAtLiveTime() { setActionAtLiveTime(!m_actionAtLiveTime); }
    // A marker named by the text, made unique, at the live time when acting at it, else at the
    // play head.
    virtual void mark(const QString& displayName);
    // Routes the selected output viewer to the enabled input the text's leading integer counts
    // (from 0); the window that has viewers answers it.
    virtual void switchSelectedOutputToInputAtIndex(const QString& index) { (void)index; }
    // The playlist pane's list: whether the shown playlist is its first (last) one, or none is
    // shown (true without a playlist target); one back or on unless already at its end, or a new
    // playlist shown.
    virtual bool isShowingFirstPlaylist() const;
    virtual bool isShowingLastPlaylist() const;
    virtual void streamDeckShowPreviousPlaylist();
    virtual void streamDeckShowNextPlaylist();
    virtual void streamDeckCreateNewPlaylist();

    const QList<double>& enginePlaybackRates() const { return QLNPlaybackRates::enginePlaybackRates(); }
    const QLNPlaybackRates::ShuttleState& shuttleState() const { return m_shuttle; }

    // The marker display name and the built-in marker category.
    static QString markerDisplayName() { return QStringLiteral("Marker"); }
    static QString markerCategoryName() { return QStringLiteral("Marker"); }

private:
    void addMarkerAtLiveTime(bool atLiveTime);
    double currentRate() const;

    QLNPlaybackRates::ShuttleState m_shuttle;
    bool m_actionAtLiveTime = false;
};
