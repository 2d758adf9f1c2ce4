/*
 * Turns operator commands into calls on the engine, playlist or browser target, or on the window's
 * own area methods. A command asks for its target during the call and keeps no pointer afterwards,
 * so a target may come or go between two commands. Two pieces of state outlive a call: the
 * live-time flag read by the marker commands, and the shuttle state handed to QLNPlaybackRates.
 * The jump, jog and shuttle commands also look at the focus to decide what they act on. Some
 * commands run through other virtual commands, so an override of those sees them too.
 */
#include "app/commands/QLNOperatorCommandSet.h"

// A missing playlist and an empty selection both give an empty list, so a caller can't tell the
// two apart from the result.
QVariantList QLNOperatorCommandSet::playlistSelectedVantrelClips() const
{
    auto* playlist = playlistTarget();
    return playlist ? playlist->selectedVantrelPlaylistItems() : QVariantList{};
}

QObject* QLNOperatorCommandSet::currentPlaylistPlaybackController() const
{
    auto* playlist = playlistTarget();
    return playlist ? playlist->playlistPlaybackControllerObject() : nullptr;
}

QVariantList QLNOperatorCommandSet::browserCurrentlySelectedClipsMarkers() const
{
    auto* browser = browserTarget();
    return browser ? browser->selectedClipsMarkersObjects() : QVariantList{};
}

void QLNOperatorCommandSet::playlistPlayFirstSelectedClip()
{
    if (auto* playlist = playlistTarget())
        playlist->playFirstSelectedClip();
}

// The argument is a constant true: this command holds no play state, and the target decides
// between pause, resume and cue.
void QLNOperatorCommandSet::playlistTogglePlayPause()
{
    if (auto* playlist = playlistTarget())
        playlist->performPlayOnPlaylistItem(true);
}

void QLNOperatorCommandSet::playlistPlayFirstClip()
{
    if (auto* playlist = playlistTarget())
        playlist->skipToFirst();
}

void QLNOperatorCommandSet::playlistSkipToPrevious()
{
    if (auto* playlist = playlistTarget())
        playlist->skipToPreviousButtonPushed();
}

void QLNOperatorCommandSet::playlistSkipToNext()
{
    if (auto* playlist = playlistTarget())
        playlist->skipToNextButtonPushed();
}

void QLNOperatorCommandSet::playlistSelectPreviousClipByPreservingCurrentSelection(bool extend)
{
    if (auto* playlist = playlistTarget())
        playlist->selectPreviousClipByPreservingCurrentSelection(extend);
}

void QLNOperatorCommandSet::playlistSelectNextClipByPreservingCurrentSelection(bool extend)
{
    if (auto* playlist = playlistTarget())
        playlist->selectNextClipByPreservingCurrentSelection(extend);
}

// The caller's argument alone decides here. The stored m_actionAtLiveTime flag is not consulted,
// unlike in addMarker and mark.
void QLNOperatorCommandSet::markInAtLiveTime(bool atLiveTime)
{
    if (auto* engine = engineTarget())
        engine->markInAtLiveTime(atLiveTime);
}

void QLNOperatorCommandSet::markOutAtLiveTime(bool atLiveTime)
{
    if (auto* engine = engineTarget())
        engine->markOutAtLiveTime(atLiveTime);
}

void QLNOperatorCommandSet::clearIn()
{
    if (auto* engine = engineTarget())
        engine->clearIn();
}

void QLNOperatorCommandSet::clearOut()
{
    if (auto* engine = engineTarget())
        engine->clearOut();
}

// Shared end of addMarker, createPlayheadClipMarker and createLiveClipMarker. The literal true
// asks the target to make the display name unique, since these markers all start from the same
// name.
void QLNOperatorCommandSet::addMarkerAtLiveTime(bool atLiveTime)
{
    if (auto* engine = engineTarget())
        engine->addMarkerWithDisplayName(markerDisplayName(), true, atLiveTime, markerCategoryName());
}

void QLNOperatorCommandSet::addMarker()
{
    // Follows the stored flag, so the same key marks at the live time or at the play head
    // depending on the last setActionAtLiveTime.
    addMarkerAtLiveTime(m_actionAtLiveTime);
}

// Differs from addMarker only in the name: the text is passed on as given, even when empty, while
// the flag and the category stay the same.
void QLNOperatorCommandSet::mark(const QString& displayName)
{
    if (auto* engine = engineTarget())
        engine->addMarkerWithDisplayName(displayName, true, m_actionAtLiveTime, markerCategoryName());
}

void QLNOperatorCommandSet::createPlayheadClipMarker()
{
    // A fixed false keeps this command at the play head even while m_actionAtLiveTime is set;
    // createLiveClipMarker is its counterpart with a fixed true.
    addMarkerAtLiveTime(false);
}

void QLNOperatorCommandSet::createLiveClipMarker()
{
    addMarkerAtLiveTime(true);
}

void QLNOperatorCommandSet::browserSelectPreviousByPreservingCurrentSelection(bool extend)
{
    if (auto* browser = browserTarget())
        browser->selectPreviousClipMarkerByPreservingCurrentSelection(extend);
}

void QLNOperatorCommandSet::browserSelectNextByPreservingCurrentSelection(bool extend)
{
    if (auto* browser = browserTarget())
        browser->selectNextClipMarkerByPreservingCurrentSelection(extend);
}

void QLNOperatorCommandSet::browserInsertSelectedClipsBeforeSelection()
{
    if (auto* browser = browserTarget())
        browser->addClipsBeforeSelection();
}

void QLNOperatorCommandSet::browserAppendSelectedClipsAtEnd()
{
    if (auto* browser = browserTarget())
        browser->addClipsAtEndOfPlaylist();
}

void QLNOperatorCommandSet::browserPlayFirstSelectedClipWithShiftKeyDown(bool shiftKeyDown)
{
    if (auto* browser = browserTarget())
        browser->gotoInPointPositionForSelectedClipMarkerWithShiftKeyDown(shiftKeyDown);
    // Runs after the jump and also without a browser. Once the window has taken the new focus, a
    // following gotoIn or jog acts on the viewers and no longer on the browser selection.
    setFocusLocation(QLNFocusLocation::Viewers);
}

// Reads the engine's present rate, with 0 standing for a missing engine. The next and previous
// rate queries start from this value.
double QLNOperatorCommandSet::currentRate() const
{
    auto* engine = engineTarget();
    return engine ? engine->playbackRate() : 0.0;
}

void QLNOperatorCommandSet::viewersTogglePlayPause()
{
    // Any rate other than 0 counts as playing: 0.25 and -2 both go to 0. From 0 it goes to 1, so
    // an earlier speed or direction is not restored.
    if (auto* engine = engineTarget())
        engine->setDesiredPlaybackRate(engine->playbackRate() == 0 ? 1.0 : 0.0);
}

void QLNOperatorCommandSet::viewersPause()
{
    setPlaybackSpeed(0);
}

void QLNOperatorCommandSet::viewersForwardPlay()
{
    setPlaybackSpeed(1);
}

void QLNOperatorCommandSet::viewersReversePlay()
{
    setPlaybackSpeed(-1);
}

void QLNOperatorCommandSet::viewersGotoPreviousFrame()
{
    if (auto* engine = engineTarget())
        engine->gotoPreviousFrame();
}

void QLNOperatorCommandSet::viewersGotoNextFrame()
{
    if (auto* engine = engineTarget())
        engine->gotoNextFrame();
}

void QLNOperatorCommandSet::setPlaybackSpeed(double rate)
{
    if (auto* engine = engineTarget())
        engine->setDesiredPlaybackRate(rate);
}

void QLNOperatorCommandSet::playbackRateIncrement()
{
    // The engine is checked first because currentRate would report 0 without one, and
    // setPlaybackSpeed, which can be overridden, would then be asked for 0.25. With an engine, 1
    // steps to 2 and 0 steps to 0.25.
    if (engineTarget())
        setPlaybackSpeed(nextPlaybackRateIgnoringSlowMotionRates(false, false));
}

void QLNOperatorCommandSet::playbackRateDecrement()
{
    // Steps towards reverse with slow-motion rates included: 1 goes to 0.75, 0 to -0.25, and -128
    // stays at -128.
    if (engineTarget())
        setPlaybackSpeed(previousPlaybackRateIgnoringSlowMotionRates(false, false));
}

// Only computes a rate and leaves the engine alone. At -4, both flags false give -2; both flags
// true count -4 as 0 and skip the slow rates, giving 1.
double QLNOperatorCommandSet::nextPlaybackRateIgnoringSlowMotionRates(bool ignoreSlowMotionRates,
                                                                      bool skipIntermediates) const
{
    return QLNPlaybackRates::nextPlaybackRate(currentRate(), ignoreSlowMotionRates, skipIntermediates);
}

double QLNOperatorCommandSet::previousPlaybackRateIgnoringSlowMotionRates(bool ignoreSlowMotionRates,
                                                                          bool skipIntermediates) const
{
    return QLNPlaybackRates::previousPlaybackRate(currentRate(), ignoreSlowMotionRates, skipIntermediates);
}

void QLNOperatorCommandSet::gotoIn()
{
    // The browser uses the selected clip or marker, the viewers use the engine's in point. With
    // any other focus the command does nothing. The focus itself stays where it is, unlike in
    // browserPlayFirstSelectedClipWithShiftKeyDown.
    switch (focusLocation()) {
    case QLNFocusLocation::Browser:
        if (auto* browser = browserTarget())
            browser->gotoInPointPositionForSelectedClipMarkerWithShiftKeyDown(false);
        break;
    case QLNFocusLocation::Viewers:
        if (auto* engine = engineTarget())
            engine->gotoInPoint();
        break;
    default:
        break;
    }
}

void QLNOperatorCommandSet::gotoOut()
{
    switch (focusLocation()) {
    case QLNFocusLocation::Browser:
        if (auto* browser = browserTarget())
            browser->gotoOutPointPositionForSelectedClipMarker();
        break;
    case QLNFocusLocation::Viewers:
        if (auto* engine = engineTarget())
            engine->gotoOutPoint();
        break;
    default:
        break;
    }
}

void QLNOperatorCommandSet::gotoLive()
{
    if (auto* engine = engineTarget())
        engine->gotoLive();
}

void QLNOperatorCommandSet::gotoStart()
{
    if (auto* engine = engineTarget())
        engine->gotoStart();
}

// The focus commands go straight to the window's methods and need no target, so they reach it even
// without an engine, playlist or browser.
void QLNOperatorCommandSet::focusInputs()
{
    showAndActiveInputsArea();
}

void QLNOperatorCommandSet::focusOutputs()
{
    showAndActiveOutputsArea();
}

void QLNOperatorCommandSet::focusViewers()
{
    activePodsZone();
}

void QLNOperatorCommandSet::focusBrowser()
{
    showAndActiveClipsMarkersArea();
}

void QLNOperatorCommandSet::focusPlaylist()
{
    showAndActivePlaylistsArea();
}

void QLNOperatorCommandSet::focusToNext()
{
    nextArea();
}

void QLNOperatorCommandSet::focusToPrevious()
{
    previousArea();
}

void QLNOperatorCommandSet::jogWheelValueChangedBy(qint32 step, bool shiftKeyDown)
{
    // Only the direction counts: one move per call, and a step of 0 moves back.
    const bool forward = step > 0;
    switch (focusLocation()) {
    case QLNFocusLocation::Browser:
        if (forward)
            browserSelectNextByPreservingCurrentSelection(shiftKeyDown);
        else
            browserSelectPreviousByPreservingCurrentSelection(shiftKeyDown);
        break;
    case QLNFocusLocation::Playlist:
        if (forward)
            playlistSelectNextClipByPreservingCurrentSelection(shiftKeyDown);
        else
            playlistSelectPreviousClipByPreservingCurrentSelection(shiftKeyDown);
        break;
    // Every focus other than browser and playlist steps the viewers by a frame. There is no
    // selection to extend here, so shiftKeyDown has no effect.
    default:
        if (forward)
            viewersGotoNextFrame();
        else
            viewersGotoPreviousFrame();
        break;
    }
}

void QLNOperatorCommandSet::shuttleValueChangedTo(qint32 value, const QList<double>& controllerPlaybackRates)
{
    auto* engine = engineTarget();
    // m_shuttle is passed by reference and updated inside this call, before the outcome is carried
    // out. The engine's live state is read only if there is an engine; otherwise it counts as not
    // live.
    const auto outcome =
        QLNPlaybackRates::shuttleValueChangedTo(m_shuttle, value, controllerPlaybackRates, focusLocation(),
                                                isFirstResponder(), engine && engine->isLive());
    switch (outcome.kind) {
    case QLNPlaybackRates::ShuttleOutcome::ShowNextPlaylist:
        // If the playlist is missing, the switch is dropped and not retried, because the shuttle
        // state already counts it as done. No check for the first or last playlist is made here,
        // unlike in the Stream Deck commands.
        if (auto* playlist = playlistTarget())
            playlist->showNextPlaylist();
        break;
    case QLNPlaybackRates::ShuttleOutcome::ShowPreviousPlaylist:
        if (auto* playlist = playlistTarget())
            playlist->showPreviousPlaylist();
        break;
    case QLNPlaybackRates::ShuttleOutcome::ApplyRate:
        // Goes to the engine directly, so an override of setPlaybackSpeed does not see shuttle
        // rates.
        if (engine)
            engine->setDesiredPlaybackRate(outcome.rate);
        break;
    case QLNPlaybackRates::ShuttleOutcome::Nothing:
        break;
    }
}

void QLNOperatorCommandSet::setActionAtLiveTime(bool atLiveTime)
{
    // The flag must be stored before the refresh, so that keys reading actionAtLiveTime show the
    // new value. The refresh also runs when the value is unchanged.
    m_actionAtLiveTime = atLiveTime;
    updateStreamDeckButtons();
}

bool QLNOperatorCommandSet::isShowingFirstPlaylist() const
{
    const auto* playlist = playlistTarget();
    return !playlist || playlist->isShowingFirstPlaylist();
}

bool QLNOperatorCommandSet::isShowingLastPlaylist() const
{
    const auto* playlist = playlistTarget();
    return !playlist || playlist->isShowingLastPlaylist();
}

void QLNOperatorCommandSet::streamDeckShowPreviousPlaylist()
{
    // The null check stands on its own because isShowingFirstPlaylist is virtual, and an override
    // may return false while there is no playlist.
    if (auto* playlist = playlistTarget(); playlist && !isShowingFirstPlaylist())
        playlist->showPreviousPlaylist();
}

void QLNOperatorCommandSet::streamDeckShowNextPlaylist()
{
    if (auto* playlist = playlistTarget(); playlist && !isShowingLastPlaylist())
        playlist->showNextPlaylist();
}

void QLNOperatorCommandSet::streamDeckCreateNewPlaylist()
{
    if (auto* playlist = playlistTarget())
        playlist->addNewPlaylistAndStartEditingName(false);
}

void QLNOperatorCommandSet::seekToLastCreatedMarker()
{
    if (auto* engine = engineTarget())
        engine->seekToLastCreatedMarker();
}

void QLNOperatorCommandSet::seekToPreviousMarker()
{
    if (auto* engine = engineTarget())
        engine->seekToPreviousMarker();
}

void QLNOperatorCommandSet::seekToNextMarker()
{
    if (auto* engine = engineTarget())
        engine->seekToNextMarker();
}

// Calls the target's setPlaybackRate, which falls back to setDesiredPlaybackRate unless the target
// overrides it.
void QLNOperatorCommandSet::setEngineControllerPlaybackRate(double rate)
{
    if (auto* engine = engineTarget())
        engine->setPlaybackRate(rate);
}
