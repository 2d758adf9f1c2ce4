/*
 * Stands in for the window's command set by overriding commands with one-line recorders that
 * append to a shared list. A test sets the public fields to shape what the queries answer, drives
 * a surface, then reads the list or empties it with take. Since the overrides replace the base
 * bodies, a recorded command does not lead on to the further commands its base version would call.
 */
#pragma once
// A command set that records every command asked of it, as "name" or "name(arguments)", and runs
// none: what a surface, Stream Deck key or REST route asks for, checked without a window.
#include <QStringList>

#include "app/commands/QLNOperatorCommandSet.h"

// Commands left without an override still run their base code. streamDeckAtLiveTime, for one,
// really toggles the flag and adds nothing to the list, so check it through actionAtLiveTime.
class RecordingCommandSet : public QLNOperatorCommandSet
{
public:
    // Holds the calls in the order they were asked for, duplicates included, and grows until take
    // clears it.
    QStringList calls;
    QLNFocusLocation focus = QLNFocusLocation::Viewers;
    bool firstResponder = true;
    // Answers engineControllerPlaybackRate only. The base queries for the next and previous rate
    // go through engineTarget, which is null here, so they start from 0 whatever this holds.
    double rate = 0; // the engine controller's rate as the commands read it
    // The rates of the latest shuttle call, kept apart because the recorded text carries only the
    // value. take does not clear them.
    QList<double> lastShuttleRates;
    // What the browser and the shown playlist hold: clip and marker objects, playlist items
    // (engines::PlaylistItemRef) and the playlist's player.
    QVariantList browserSelection;
    QVariantList playlistSelection;
    // A plain pointer that this class never deletes; the test must keep the object alive while it
    // is set.
    QObject* shownPlayer = nullptr;

    // Hands over the calls since the last take, so each step of a test can be checked by itself.
    // The copy is made before the clear; a second take in a row returns an empty list.
    QStringList take()
    {
        QStringList taken = calls;
        calls.clear();
        return taken;
    }

    QLNFocusLocation focusLocation() const override { return focus; }
    // Changes the field without recording a call, so a test checks focus changes by reading focus.
    void setFocusLocation(QLNFocusLocation l) override { focus = l; }
    bool isFirstResponder() const override { return firstResponder; }
    // With null targets, the base commands that are not overridden find nothing to forward to, and
    // isShowingFirstPlaylist and isShowingLastPlaylist return true.
    QLNCommandEngineTarget* engineTarget() const override { return nullptr; }
    QLNCommandPlaylistTarget* playlistTarget() const override { return nullptr; }
    QLNCommandBrowserTarget* browserTarget() const override { return nullptr; }
    // The three queries from here on answer from the fields and leave no entry in calls.
    QVariantList browserCurrentlySelectedClipsMarkers() const override { return browserSelection; }
    QVariantList playlistSelectedVantrelClips() const override { return playlistSelection; }
    QObject* currentPlaylistPlaybackController() const override { return shownPlayer; }
    // An area method is recorded only when called directly. A surface that asks for focusInputs
    // leaves "focusInputs" and not this name.
    void showAndActiveInputsArea() override { calls << "showAndActiveInputsArea"; }
    void showAndActiveOutputsArea() override { calls << "showAndActiveOutputsArea"; }
    void activePodsZone() override { calls << "activePodsZone"; }
    void showAndActiveClipsMarkersArea() override { calls << "showAndActiveClipsMarkersArea"; }
    void showAndActivePlaylistsArea() override { calls << "showAndActivePlaylistsArea"; }
    void nextArea() override { calls << "nextArea"; }
    void previousArea() override { calls << "previousArea"; }
    void showGotoTimecodeView() override { calls << "showGotoTimecodeView"; }

    void playlistPlayFirstSelectedClip() override { calls << "playlistPlayFirstSelectedClip"; }
    void playlistTogglePlayPause() override { calls << "playlistTogglePlayPause"; }
    void playlistPlayFirstClip() override { calls << "playlistPlayFirstClip"; }
    void playlistSkipToPrevious() override { calls << "playlistSkipToPrevious"; }
    void playlistSkipToNext() override { calls << "playlistSkipToNext"; }
    void playlistSelectPreviousClipByPreservingCurrentSelection(bool e) override
    {
        // A bool is written as a number, so true gives
        // "playlistSelectPreviousClipByPreservingCurrentSelection(1)" and false ends in "(0)".
        calls << QStringLiteral("playlistSelectPreviousClipByPreservingCurrentSelection(%1)").arg(e);
    }
    void playlistSelectNextClipByPreservingCurrentSelection(bool e) override
    {
        calls << QStringLiteral("playlistSelectNextClipByPreservingCurrentSelection(%1)").arg(e);
    }
    void markInAtLiveTime(bool a) override { calls << QStringLiteral("markInAtLiveTime(%1)").arg(a); }
    void markOutAtLiveTime(bool a) override { calls << QStringLiteral("markOutAtLiveTime(%1)").arg(a); }
    void clearIn() override { calls << "clearIn"; }
    void clearOut() override { calls << "clearOut"; }
    void addMarker() override { calls << "addMarker"; }
    void createPlayheadClipMarker() override { calls << "createPlayheadClipMarker"; }
    void createLiveClipMarker() override { calls << "createLiveClipMarker"; }
    // The text holds the name alone. Whether the marker was meant for the live time must be read
    // from actionAtLiveTime.
    void mark(const QString& name) override { calls << QStringLiteral("mark(%1)").arg(name); }
    void switchSelectedOutputToInputAtIndex(const QString& index) override
    {
        calls << QStringLiteral("switchSelectedOutputToInputAtIndex(%1)").arg(index);
    }
    // Recorded without the base version's check for the first playlist, so the request shows up
    // even though isShowingFirstPlaylist returns true here.
    void streamDeckShowPreviousPlaylist() override { calls << "streamDeckShowPreviousPlaylist"; }
    void streamDeckShowNextPlaylist() override { calls << "streamDeckShowNextPlaylist"; }
    void streamDeckCreateNewPlaylist() override { calls << "streamDeckCreateNewPlaylist"; }
    void browserSelectPreviousByPreservingCurrentSelection(bool e) override
    {
        calls << QStringLiteral("browserSelectPreviousByPreservingCurrentSelection(%1)").arg(e);
    }
    void browserSelectNextByPreservingCurrentSelection(bool e) override
    {
        calls << QStringLiteral("browserSelectNextByPreservingCurrentSelection(%1)").arg(e);
    }
    void browserInsertSelectedClipsBeforeSelection() override
    {
        calls << "browserInsertSelectedClipsBeforeSelection";
    }
    void browserAppendSelectedClipsAtEnd() override { calls << "browserAppendSelectedClipsAtEnd"; }
    void browserPlayFirstSelectedClipWithShiftKeyDown(bool s) override
    {
        // The base version also moves the focus to the viewers; this one leaves the focus field as
        // it was.
        calls << QStringLiteral("browserPlayFirstSelectedClipWithShiftKeyDown(%1)").arg(s);
    }
    void viewersTogglePlayPause() override { calls << "viewersTogglePlayPause"; }
    // Recorded under its own name; no "setPlaybackSpeed(0)" follows, as the base body is not run.
    void viewersPause() override { calls << "viewersPause"; }
    void viewersForwardPlay() override { calls << "viewersForwardPlay"; }
    void viewersReversePlay() override { calls << "viewersReversePlay"; }
    void viewersGotoPreviousFrame() override { calls << "viewersGotoPreviousFrame"; }
    void viewersGotoNextFrame() override { calls << "viewersGotoNextFrame"; }
    // The rate is written in its short form: 0.25 gives "setPlaybackSpeed(0.25)" and 1.0 gives
    // "setPlaybackSpeed(1)".
    void setPlaybackSpeed(double r) override { calls << QStringLiteral("setPlaybackSpeed(%1)").arg(r); }
    void playbackRateIncrement() override { calls << "playbackRateIncrement"; }
    void playbackRateDecrement() override { calls << "playbackRateDecrement"; }
    void gotoIn() override { calls << "gotoIn"; }
    void gotoOut() override { calls << "gotoOut"; }
    void gotoLive() override { calls << "gotoLive"; }
    void gotoStart() override { calls << "gotoStart"; }
    void focusInputs() override { calls << "focusInputs"; }
    void focusOutputs() override { calls << "focusOutputs"; }
    void focusViewers() override { calls << "focusViewers"; }
    void focusBrowser() override { calls << "focusBrowser"; }
    void focusPlaylist() override { calls << "focusPlaylist"; }
    void focusToNext() override { calls << "focusToNext"; }
    void focusToPrevious() override { calls << "focusToPrevious"; }
    void seekToLastCreatedMarker() override { calls << "seekToLastCreatedMarker"; }
    void seekToPreviousMarker() override { calls << "seekToPreviousMarker"; }
    void seekToNextMarker() override { calls << "seekToNextMarker"; }
    double engineControllerPlaybackRate() const override { return rate; }
    void setEngineControllerPlaybackRate(double r) override
    {
        calls << QStringLiteral("setEngineControllerPlaybackRate(%1)").arg(r);
    }
    void timecodeNavigationNextEditionMode() override { calls << "timecodeNavigationNextEditionMode"; }
    void timecodeNavigationKeyDown(const QString& characters, quint16 keyCode) override
    {
        // The key code is written as a decimal number after the characters: Escape with empty
        // characters gives "timecodeNavigationKeyDown(,53)".
        calls << QStringLiteral("timecodeNavigationKeyDown(%1,%2)").arg(characters).arg(keyCode);
    }
    void jogWheelValueChangedBy(qint32 step, bool shift) override
    {
        // Keeps the step as the surface sent it, size included: -2 with shift gives
        // "jogWheelValueChangedBy(-2,1)". The focus is not consulted.
        calls << QStringLiteral("jogWheelValueChangedBy(%1,%2)").arg(step).arg(shift);
    }
    void shuttleValueChangedTo(qint32 value, const QList<double>& rates) override
    {
        // The shuttle rule is not run, so shuttleState keeps its initial zeros and a repeated
        // value is recorded again.
        lastShuttleRates = rates;
        calls << QStringLiteral("shuttleValueChangedTo(%1)").arg(value);
    }
};
