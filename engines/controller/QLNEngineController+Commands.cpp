// The operator commands: moving the play head, stepping, playing a clip or marker, marking in
// and out, markers, manual input sync, and pausing and resuming recordings with their markers.
#include <QPointer>
#include <algorithm>
#include <limits>

#include "engines/clips/ClipMarkerCategory.h"
#include "engines/clips/ClipMarkersDocument.h"
#include "engines/controller/QLNEngineController.h"
#include "engines/frames/QLNEnginesLog.h"
#include "session/model/QLNVantrelSession.h"

namespace engines
{

// --- play head ---

void QLNEngineController::gotoTime(double timeStamp)
{
    // gotoStart calls this while it already holds the lock, so the lock has to be one that the
    // same thread can take again.
    std::lock_guard guard(m_timingLock);
    // Read before the move, because the new offset or position changes the answer.
    const bool fromLive = isLive();
    invalidateEnginesReadyStatus();
    switch (currentMode()) {
    case QLNVantrelSession::Live:
        // In live mode the position is kept as a distance from the moving live time: a jump to 90
        // while the render loop stands at 100 stores -10. From then on the play head follows live
        // at that distance.
        setTimecodeOffset(timeStamp - engineControllerCurrentRenderLoopTimestamp());
        break;
    case QLNVantrelSession::Archive:
        setSessionCurrentTimeStamp(timeStamp);
        break;
    case QLNVantrelSession::FakeLiveMode:
        setTimecodeOffset(timeStamp - fakeLiveTimeStamp());
        break;
    default:
        break;
    }
    // At live the wait is never started, so a jump out of live would play on at once from frames
    // not yet read: it waits once the play head has left.
    if (fromLive)
        invalidateEnginesReadyStatus();
    // Both flags are stored after the position, with release order, so a thread that sees them
    // through an acquiring load also sees the new position. The second flag marks a jump to a
    // given time; movePlayHeadByOffset clears it.
    m_playHeadLanded.store(true, std::memory_order_release);
    m_movedToTime.store(true, std::memory_order_release);
}

void QLNEngineController::movePlayHeadByOffset(double seconds)
{
    // Held across reading the old position and writing the new one, so that two steps in quick
    // succession add up and neither overwrites the other.
    std::lock_guard guard(m_timingLock);
    m_movedToTime.store(false, std::memory_order_release);
    const bool fromLive = isLive();
    invalidateEnginesReadyStatus();
    switch (currentMode()) {
    case QLNVantrelSession::Live:
    case QLNVantrelSession::FakeLiveMode:
        setTimecodeOffset(timecodeOffset() + seconds);
        break;
    case QLNVantrelSession::Archive:
        // An archive has no live time to measure from, so the step is added to the absolute
        // position and not to an offset.
        setSessionCurrentTimeStamp(sessionCurrentTimeStamp() + seconds);
        break;
    default:
        break;
    }
    // At live the wait is never started, so a jump out of live would play on at once from frames
    // not yet read: it waits once the play head has left.
    if (fromLive)
        invalidateEnginesReadyStatus();
}

// Steps by whole frames: -3 frames at 0.04 s each move the play head by -0.12 s. Playback is
// stopped first, so the head rests on the frame it reaches. Zero frames returns before that and
// leaves playback running.
void QLNEngineController::gotoCurrentFrameWithOffset(int64_t frames)
{
    if (frames == 0)
        return;
    setPlaybackRate(0);
    setPlayingStepByStep(true);
    movePlayHeadByOffset(double(frames) * frameDurationInSeconds());
}

// An archive has no live edge, so it goes to its last time stamp and stops there. The live modes
// drop their offset and play at normal rate. In any other mode nothing happens.
void QLNEngineController::gotoLive()
{
    std::lock_guard guard(m_timingLock);
    const uint64_t mode = currentMode();
    if (mode == QLNVantrelSession::Archive) {
        setPlaybackRate(0);
        setSessionCurrentTimeStamp(sessionLastTimeStamp());
    } else if (mode == QLNVantrelSession::Live || mode == QLNVantrelSession::FakeLiveMode) {
        // The wait for the engines is begun again for fake live but not for real live, which plays
        // on without it.
        if (mode == QLNVantrelSession::FakeLiveMode)
            invalidateEnginesReadyStatus();
        setTimecodeOffset(0);
        setPlaybackRate(1);
    }
}

void QLNEngineController::gotoStart()
{
    // Keeps stopping and jumping together for other users of the timing lock; gotoTime takes it a
    // second time inside.
    std::lock_guard guard(m_timingLock);
    setPlaybackRate(0);
    // The offset clamps to the oldest recorded time, the archive position to the first.
    gotoTime(0);
}

// Works on the clip being marked, not on the clip to play or the one to update. With an in point
// at 12 and an offset of -2 the head goes to 10. Without a clip in creation it stays where it is.
void QLNEngineController::gotoInPointUsingOffset(double seconds)
{
    if (const ClipMarkerInfoRef clip = clipInCreation())
        gotoTime(clip->inPoint() + seconds);
}

void QLNEngineController::gotoOutPointUsingOffset(double seconds)
{
    if (const ClipMarkerInfoRef clip = clipInCreation())
        gotoTime(clip->outPoint() + seconds);
}

// Clears a point of the clip in creation alone; a clip set for updating is left untouched.
void QLNEngineController::clearIn()
{
    if (const ClipMarkerInfoRef clip = clipInCreation())
        clip->clearInPoint();
}

void QLNEngineController::clearOut()
{
    if (const ClipMarkerInfoRef clip = clipInCreation())
        clip->clearOutPoint();
}

// --- playing clips and markers ---

void QLNEngineController::setClipMarkerToPlay(const ClipMarkerInfoRef& clipOrMarker, bool outPointPosition,
                                              bool select)
{
    // With null nothing moves: the call then just lets go of the clip that was to be played, and
    // playback runs on past its out point.
    if (clipOrMarker) {
        // Reverse playback would carry the head away from the in point at once, so it is stopped.
        // A forward rate, or a pause, is kept as it is.
        if (playbackRate() < 0)
            setPlaybackRate(0);
        // The play head moves before the clip is kept: a pass in between must not find it
        // still at (or past) the new out point, as after playing this clip, and stop it at once.
        gotoTime(outPointPosition ? clipOrMarker->outPoint() : clipOrMarker->inPoint());
    }
    bool changed = false;
    {
        std::lock_guard guard(m_clipsLock);
        if (clipOrMarker != m_clipMarkerToPlay) {
            // A marker has no out point to stop at: it is never kept as the clip to play.
            ClipMarkerInfoRef kept = clipOrMarker && !clipOrMarker->isMarker() ? clipOrMarker : nullptr;
            // Compared after markers have been turned into null. Going from one marker to another
            // therefore keeps null both times and sends no signal.
            changed = kept != m_clipMarkerToPlay;
            m_clipMarkerToPlay = std::move(kept);
            if (m_clipMarkerToPlay)
                m_clipToPlayOutPoint.store(m_clipMarkerToPlay->outPoint(), std::memory_order_release);
            // Stored after the out point, with release order: a thread that finds the flag set
            // through an acquiring load finds an out point that belongs to it and not the initial
            // value.
            m_hasClipToPlay.store(m_clipMarkerToPlay != nullptr, std::memory_order_release);
        }
    }
    // Sent after the lock is released, so a connected slot may call clipMarkerToPlay(), which
    // takes the same lock.
    if (changed)
        emit clipMarkerToPlayChanged();
    // Depends on the argument and not on what was kept, so a marker, or the clip already being
    // played, is selected as well.
    if (clipOrMarker && select)
        m_controllerSession->selectClipMarker(clipOrMarker);
}

// Returns a reference of its own, taken under the lock, so the clip stays alive for the caller
// even if another one replaces it meanwhile.
ClipMarkerInfoRef QLNEngineController::clipMarkerToPlay() const
{
    std::lock_guard guard(m_clipsLock);
    return m_clipMarkerToPlay;
}

void QLNEngineController::seekToLastCreatedMarker()
{
    ClipMarkersDocument* doc = m_controllerSession->clipsAndMarkersDocument();
    // Null, as when there is no document, leaves the play head in place but still ends the playing
    // of a clip. The two seeks below behave the same way.
    setClipMarkerToPlay(doc ? doc->lastCreatedMarker() : nullptr, false, true);
}

void QLNEngineController::seekToPreviousMarker()
{
    ClipMarkersDocument* doc = m_controllerSession->clipsAndMarkersDocument();
    const double t = engineControllerTimeStampToRequestToInputEngines();
    // The search is strict, so from exactly on a marker it reaches the one before: with markers at
    // 20 and 30 and the head at 30 it goes to 20.
    setClipMarkerToPlay(doc ? doc->firstMarkerBeforeTimeStamp(t) : nullptr, false, true);
}

void QLNEngineController::seekToNextMarker()
{
    ClipMarkersDocument* doc = m_controllerSession->clipsAndMarkersDocument();
    const double t = engineControllerTimeStampToRequestToInputEngines();
    setClipMarkerToPlay(doc ? doc->firstMarkerAfterTimeStamp(t) : nullptr, false, true);
}

// --- marking ---

ClipMarkerInfoRef QLNEngineController::clipInCreation() const
{
    std::lock_guard guard(m_clipsLock);
    return m_clipInCreation;
}

// Setting the clip that is already there sends no signal. The inner block ends the lock before the
// signal, so slots can read the new clip through clipInCreation().
void QLNEngineController::setClipInCreation(const ClipMarkerInfoRef& clip)
{
    {
        std::lock_guard guard(m_clipsLock);
        if (clip == m_clipInCreation)
            return;
        m_clipInCreation = clip;
    }
    emit clipInCreationChanged();
}

ClipMarkerInfoRef QLNEngineController::clipToUpdate() const
{
    std::lock_guard guard(m_clipsLock);
    return m_clipToUpdate;
}

// While a clip is set here, mark in and mark out change its points directly and leave the clip in
// creation alone. Null brings back normal marking.
void QLNEngineController::setClipToUpdate(const ClipMarkerInfoRef& clip)
{
    {
        std::lock_guard guard(m_clipsLock);
        if (clip == m_clipToUpdate)
            return;
        m_clipToUpdate = clip;
    }
    emit clipToUpdateChanged();
}

// Gives the timecode, which may be absent, and a time stamp, which is always there. At live time
// the stamp is taken from the timecode when there is one, so that both describe the same moment.
std::pair<std::optional<QLNTimeValue>, double> QLNEngineController::markPosition(bool atLiveTime) const
{
    if (atLiveTime) {
        const std::optional<QLNTimeValue> tc = liveTimecode();
        // Without a live timecode the live time itself still places the mark.
        return {tc, tc ? tc->timestamp() : liveTimeStamp()};
    }
    return {playHeadTimecode(), playHeadTimeStamp()};
}

// Without a document there are no names to collide with, and the name comes back unchanged.
QString QLNEngineController::uniqueDisplayName(const QString& name) const
{
    ClipMarkersDocument* doc = m_controllerSession->clipsAndMarkersDocument();
    return doc ? doc->uniqueDisplayName(name) : name;
}

// Empty arguments mean that the clip keeps what it has. This runs at the first mark and again on
// completion, because another entry may have taken the name in between: a clip waiting as "Clip 1"
// then becomes "Clip 1 1".
void QLNEngineController::nameClip(ClipMarkerInfo& clip, const QString& uniqueID, const QString& clipName,
                                   bool makeUnique, const QString& defaultInputUniqueID) const
{
    if (!uniqueID.isEmpty())
        clip.setUniqueID(uniqueID);
    QString name = clipName.isEmpty() ? clip.name() : clipName;
    if (makeUnique)
        name = uniqueDisplayName(name);
    clip.setName(name);
    if (!defaultInputUniqueID.isEmpty())
        clip.setDefaultInputUniqueID(defaultInputUniqueID);
}

// The name is settled before the copy is made, so the document's entry carries it. The caller must
// hold its own reference to the clip, as both mark methods do, since the last line releases the
// controller's. Without a document the clip ends here and is not stored.
void QLNEngineController::completeClipInCreation(ClipMarkerInfo& clip, const QString& uniqueID,
                                                 const QString& clipName, bool makeUnique,
                                                 const QString& defaultInputUniqueID)
{
    nameClip(clip, uniqueID, clipName, makeUnique, defaultInputUniqueID);
    if (ClipMarkersDocument* doc = m_controllerSession->clipsAndMarkersDocument()) {
        // The copy keeps the identity the caller gave (REST refers to the clip by it); the clip
        // in creation is dropped, so the identity stays unique.
        ClipMarkerInfoRef copy = clip.copy();
        copy->setUniqueID(clip.uniqueID());
        doc->addClipMarker(copy);
    }
    setClipInCreation(nullptr);
}

// Takes one of four ways: move the in point of the clip to update, start a new clip, start over
// when the point lies at or after the out point, or complete the clip. The position is read once
// at the top, so each way uses the same moment.
void QLNEngineController::markInAtLiveTime(bool atLiveTime, const QString& uniqueID, const QString& clipName,
                                           bool makeDisplayNameUnique, const QString& defaultInputUniqueID)
{
    const auto [tc, t] = markPosition(atLiveTime);
    // A clip to update comes before the clip in creation, and the ID, name and input arguments are
    // not used for it.
    if (const ClipMarkerInfoRef update = clipToUpdate()) {
        update->setInPoint(t, tc);
        return;
    }
    const ClipMarkerInfoRef clip = clipInCreation();
    if (!clip) {
        auto created = std::make_shared<ClipMarkerInfo>();
        created->setSession(session());
        created->setInPoint(t, tc);
        nameClip(*created, uniqueID, clipName, makeDisplayNameUnique, defaultInputUniqueID);
        setClipInCreation(created);
        return;
    }
    // With an out point at 10, marking in at 12 drops the out point and leaves a clip waiting for
    // a new one. Equal times count too, as the clip would have no length.
    if (clip->hasOutPoint() && clip->outPoint() <= t) {
        // On the wrong side of the out point: start again from this in point.
        clip->clearOutPoint();
        clip->setInPoint(t, tc);
        return;
    }
    clip->setInPoint(t, tc);
    // The clip stays in creation until it is valid. With an out point marked first at 20, marking
    // in at 12 completes it as 12 to 20.
    if (!clip->isValid())
        return;
    completeClipInCreation(*clip, uniqueID, clipName, makeDisplayNameUnique, defaultInputUniqueID);
}

void QLNEngineController::markOutAtLiveTime(bool atLiveTime, const QString& uniqueID, const QString& clipName,
                                            bool makeDisplayNameUnique, const QString& defaultInputUniqueID)
{
    const auto [tc, t] = markPosition(atLiveTime);
    if (const ClipMarkerInfoRef update = clipToUpdate()) {
        update->setOutPoint(t, tc);
        return;
    }
    const ClipMarkerInfoRef clip = clipInCreation();
    // Marking may begin with the out point; the clip then waits for its in point in the same way.
    if (!clip) {
        auto created = std::make_shared<ClipMarkerInfo>();
        created->setSession(session());
        created->setOutPoint(t, tc);
        nameClip(*created, uniqueID, clipName, makeDisplayNameUnique, defaultInputUniqueID);
        setClipInCreation(created);
        return;
    }
    // The mirror of marking in: with an in point at 12, marking out at 10 or at 12 itself forgets
    // the in point and keeps the new out point.
    if (clip->hasInPoint() && clip->inPoint() >= t) {
        clip->clearInPoint();
        clip->setOutPoint(t, tc);
        return;
    }
    clip->setOutPoint(t, tc);
    if (!clip->isValid())
        return;
    completeClipInCreation(*clip, uniqueID, clipName, makeDisplayNameUnique, defaultInputUniqueID);
}

void QLNEngineController::addMarkerWithDisplayName(const QString& displayName, bool makeDisplayNameUnique,
                                                   bool atLiveTime, const QString& categoryName)
{
    // The position is taken now, while the marker joins the document later on the main queue, so
    // the delay does not shift it.
    const auto [tc, t] = markPosition(atLiveTime);
    addMarkerAtTimeValue(tc, t, QString(), displayName, makeDisplayNameUnique, categoryName, QString());
}

void QLNEngineController::addMarkerAtTimeValue(const QLNTimeValue& value, const QString& uniqueID,
                                               const QString& displayName, bool makeDisplayNameUnique,
                                               const QString& categoryName,
                                               const QString& defaultInputUniqueID)
{
    // An empty history answers 0: the marker then sits at the start of the time line.
    const double t = timecodeSource().timeStampForTimecodeFrameNumber(uint32_t(value.frameNumber()));
    // The values are captured by copy and the controller through a QPointer, so the block does
    // nothing if the controller has been destroyed before it runs.
    dispatch::main()->async([self = QPointer<QLNEngineController>(this), value, t, uniqueID, displayName,
                             makeDisplayNameUnique, categoryName, defaultInputUniqueID] {
        if (self)
            self->addMarkerAtTimeValue(value, t, uniqueID, displayName, makeDisplayNameUnique, categoryName,
                                       defaultInputUniqueID);
    });
}

// Builds the whole marker except its name at once, then leaves naming and adding to the main
// queue. An empty ID or input keeps what the new marker has by itself.
void QLNEngineController::addMarkerAtTimeValue(const std::optional<QLNTimeValue>& value, double timeStamp,
                                               const QString& uniqueID, const QString& displayName,
                                               bool makeDisplayNameUnique, const QString& categoryName,
                                               const QString& defaultInputUniqueID)
{
    auto marker = std::make_shared<ClipMarkerInfo>();
    if (!uniqueID.isEmpty())
        marker->setUniqueID(uniqueID);
    marker->setSession(session());
    marker->setIsMarker(true);
    marker->setCategoryNamed(categoryName);
    marker->setInPoint(timeStamp, value);
    if (!defaultInputUniqueID.isEmpty())
        marker->setDefaultInputUniqueID(defaultInputUniqueID);
    const QString name = displayName.isEmpty() ? QStringLiteral("Marker") : displayName;
    // Named when it joins the document, so that markers added in quick succession are told apart.
    dispatch::main()->async(
        [self = QPointer<QLNEngineController>(this), marker, name, makeDisplayNameUnique] {
            if (!self)
                return;
            // Naming and adding happen in the same block, so the next block already finds this
            // name taken: two quick commands with the default name give "Marker" and "Marker 1".
            marker->setName(makeDisplayNameUnique ? self->uniqueDisplayName(name) : name);
            if (ClipMarkersDocument* doc = self->m_controllerSession->clipsAndMarkersDocument())
                doc->addClipMarker(marker);
        });
}

// --- inputs ---

void QLNEngineController::logSyncOffset(const QString& displayName, double offset) const
{
    // The offset is logged in seconds and in frames: -0.08 s at 0.04 s a frame is -2. A frame
    // duration of zero is logged as 0 frames and not divided by.
    const double fd = frameDurationInSeconds();
    engines::logMessage(QStringLiteral("QLNEngineController: \"%1\" applying offset of %2s -> %3f")
                            .arg(displayName)
                            .arg(offset, 0, 'f', 6)
                            .arg(fd > 0 ? offset / fd : 0.0, 0, 'f', 6),
                        2, false);
}

void QLNEngineController::applyInputsSync()
{
    // These references keep the engines alive for the whole method; the list of synced inputs
    // below holds plain pointers to them.
    std::vector<QLNVantrelInputEngineRef> inUse;
    m_controllerSession->inUseInputEngines(inUse);
    std::vector<std::pair<QLNEngineControllerInput*, QLNTimeStampedFrameRef>> synced;
    double m = std::numeric_limits<double>::max();
    for (const QLNVantrelInputEngineRef& e : inUse)
        if (auto* input = dynamic_cast<QLNEngineControllerInput*>(e.get()))
            if (QLNTimeStampedFrameRef frame = input->syncFrame()) {
                // The earliest frame is the reference, so offsets are zero or negative: frames
                // stamped 10.00 and 10.08 give 0 and -0.08. Inputs without a sync frame do not
                // take part and keep their offset.
                m = std::min(m, frame->timeStamp());
                synced.emplace_back(input, std::move(frame));
            }
    for (const auto& [input, frame] : synced) {
        const double offset = m - frame->timeStamp();
        logSyncOffset(input->displayName(), offset);
        input->setFrameCAMediaTimeSyncOffset(offset);
    }
    // Runs even when no input had a frame, so syncing mode always ends here.
    stopInputSync();
}

void QLNEngineController::stopInputSync()
{
    // Goes through all inputs of the session, not just those in use, so an input taken out of use
    // during syncing lets go of its frame too.
    for (::QLNVantrelInputEngine* e : m_controllerSession->inputEngines())
        if (auto* input = dynamic_cast<QLNEngineControllerInput*>(e))
            input->setSyncFrame(nullptr);
    setSyncingReplayInputEngines(false);
}

void QLNEngineController::computeAndSetVantrelInputEnginesFrameCAMediaTimeOffsetsBasedOnTimecode()
{
    std::vector<std::pair<QLNEngineControllerInput*, double>> found;
    double m = std::numeric_limits<double>::max();
    for (::QLNVantrelInputEngine* e : m_controllerSession->inputEngines()) {
        auto* input = dynamic_cast<QLNEngineControllerInput*>(e);
        // A disabled input, or one that has received no embedded timecode, neither counts towards
        // the minimum nor has its offset changed.
        if (!input || !e->isEnabled())
            continue;
        if (const std::optional<QLNTimeValue> tc = input->lastReceivedEmbededTC()) {
            // The distance between a frame's time stamp and its timecode, which would be equal for
            // inputs in step. Stamps of 100.00 and 100.12 with timecode seconds of 3600 give
            // -3500.00 and -3499.88, so the offsets become 0 and -0.12.
            const double d = tc->timestamp() - tc->seconds();
            m = std::min(m, d);
            found.emplace_back(input, d);
        }
    }
    // A second pass, because the smallest distance is known only after each input has been looked
    // at.
    for (const auto& [input, d] : found) {
        logSyncOffset(input->displayName(), m - d);
        input->setFrameCAMediaTimeSyncOffset(m - d);
    }
}

void QLNEngineController::pauseRecordingForInputEngines(const QList<::QLNVantrelInputEngine*>& inputs)
{
    QStringList names;
    // Names are collected just for inputs that report having paused. If none did, there is neither
    // a marker nor a log message.
    for (::QLNVantrelInputEngine* e : inputs)
        if (auto* input = dynamic_cast<QLNEngineControllerInput*>(e); input && input->pauseRecording())
            names << e->displayName();
    if (names.isEmpty())
        return;
    // Two inputs A and B give: Pause Recording "A", "B".
    const QString name = QStringLiteral("Pause Recording \"%1\"").arg(names.join(QStringLiteral("\", \"")));
    // Placed at live time, since that is where the recording stops, wherever the play head is. The
    // name is made unique, so a second pause of the same inputs gets a counter, while the log
    // shows it without one.
    addMarkerWithDisplayName(name, true, true, ClipMarkerCategoryPauseRecordingName);
    engines::logMessage(name, 2, false);
}

void QLNEngineController::resumeRecordingForInputEngines(const QList<::QLNVantrelInputEngine*>& inputs)
{
    QStringList names;
    for (::QLNVantrelInputEngine* e : inputs) {
        // An input has to be enabled and have a display mode selected before it can record. The
        // order of the tests matters, as the last one goes through the selected input.
        if (!e->isEnabled() || !e->selectedInput() || !e->selectedInput()->selectedDisplayMode())
            continue;
        bool resumed = false;
        // Status 2 continues the recording the input has, status 0 starts one with the session's
        // recording settings. With any other status the input is left alone and not named in the
        // marker.
        if (e->status() == 2) {
            auto* input = dynamic_cast<QLNEngineControllerInput*>(e);
            resumed = input && input->resumeRecording();
        } else if (e->status() == 0) {
            resumed = e->startRecording(QVariantList{m_controllerSession->recordingSettings()});
        }
        if (resumed)
            names << e->displayName();
    }
    // As with pausing, a call that resumed or started nothing leaves no trace on the time line.
    if (names.isEmpty())
        return;
    const QString name = QStringLiteral("Resume Recording \"%1\"").arg(names.join(QStringLiteral("\", \"")));
    addMarkerWithDisplayName(name, true, true, ClipMarkerCategoryResumeRecordingName);
    engines::logMessage(name, 2, false);
}

} // namespace engines
