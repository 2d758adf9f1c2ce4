#pragma once
// The operator command set of a session's main window: every operator input (the key map, menu
// items, the jog and shuttle surfaces, Stream Deck keys, REST) ends in one of these commands. Each
// forwards to one target; a missing target makes the command do nothing. Main thread only.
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
    QVariantList playlistSelectedVantrelClips() const;
    void playlistPlayFirstSelectedClip();
    void playlistTogglePlayPause();
    void playlistPlayFirstClip();
    void playlistSkipToPrevious();
    void playlistSkipToNext();
    void playlistSelectPreviousClipByPreservingCurrentSelection(bool extend);
    void playlistSelectNextClipByPreservingCurrentSelection(bool extend);

    // Marks and markers.
    void markInAtLiveTime(bool atLiveTime);
    void markOutAtLiveTime(bool atLiveTime);
    void clearIn();
    void clearOut();
    void addMarker();
    void createPlayheadClipMarker();
    void createLiveClipMarker();

    // Browser commands.
    void browserSelectPreviousByPreservingCurrentSelection(bool extend);
    void browserSelectNextByPreservingCurrentSelection(bool extend);
    void browserInsertSelectedClipsBeforeSelection();
    void browserAppendSelectedClipsAtEnd();
    void browserPlayFirstSelectedClipWithShiftKeyDown(bool shiftKeyDown);

    // Transport of the viewers.
    void viewersTogglePlayPause();
    void viewersPause();
    void viewersForwardPlay();
    void viewersReversePlay();
    void viewersGotoPreviousFrame();
    void viewersGotoNextFrame();
    void setPlaybackSpeed(double rate);
    void playbackRateIncrement();
    void playbackRateDecrement();
    double nextPlaybackRateIgnoringSlowMotionRates(bool ignoreSlowMotionRates, bool skipIntermediates) const;
    double previousPlaybackRateIgnoringSlowMotionRates(bool ignoreSlowMotionRates,
                                                       bool skipIntermediates) const;

    // Jumps.
    void gotoIn();
    void gotoOut();
    void gotoLive();
    void gotoStart();

    // Focus.
    void focusInputs();
    void focusOutputs();
    void focusViewers();
    void focusBrowser();
    void focusPlaylist();
    void focusToNext();
    void focusToPrevious();

    // Jog and shuttle.
    void jogWheelValueChangedBy(qint32 step, bool shiftKeyDown);
    void shuttleValueChangedTo(qint32 value, const QList<double>& controllerPlaybackRates);

    bool actionAtLiveTime() const { return m_actionAtLiveTime; }
    void setActionAtLiveTime(bool atLiveTime);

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
