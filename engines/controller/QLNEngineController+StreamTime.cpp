// Session stream time of captured frames: per input, an offset from its own stream time to the
// session's, set by the first input's count, by host time relative to the newest frame of any
// input, or by matching a run of timecodes against another input.
#include <algorithm>

#include "engines/controller/QLNEngineController.h"
#include "engines/frames/QLNEnginesLog.h"

namespace engines
{

namespace
{
// Four consecutive timecodes must agree before one input is placed against another. The literal 4
// in the count checks further down is this same length, so the two have to change together.
constexpr int kTimecodeSequenceLength = 4;
constexpr int kStreamTimeSlots = QLNEngineController::kStreamTimeHistory;
} // namespace

// Returns the session's count for one captured frame and records that frame on the way, so a
// second call for the same frame would add a second history entry.
uint64_t QLNEngineController::engineControllerStreamTimeForEngine(QLNEngineControllerInput& engine,
                                                                  uint64_t frameStreamTime,
                                                                  double frameCAMediaTime,
                                                                  int32_t timecodeFrameNumber)
{
    // Once a frame, on every input's capture thread: the table's lock is taken once, except for
    // an input's first frame.
    std::unique_lock guard(m_framesInfoLock);
    if (engine.engineControllerEngineIndex() == kNotFound) {
        int64_t newestRecorded = -1;
        // Only the row that starts the table uses the recorded maximum; later rows are placed by
        // host time or timecode and skip this walk.
        if (m_framesInfos.empty()) {
            // The newest frame already recorded is asked of the engines without the table's lock
            // (that lock is taken alone).
            guard.unlock();
            for (::QLNVantrelInputEngine* e : m_controllerSession->inputEngines())
                if (auto* input = dynamic_cast<QLNEngineControllerInput*>(e))
                    if (const QLNTimeStampedFrameRef last = input->lastReceivedFrame())
                        newestRecorded = std::max(newestRecorded, int64_t(last->tsFrameNumber()));
            guard.lock();
        }
        // Asked again because the lock was released above. If another input took row 0 meanwhile,
        // this one gets a later row and newestRecorded goes unused.
        if (engine.engineControllerEngineIndex() == kNotFound)
            appendReplayInputEngine(engine, newestRecorded);
    }
    const size_t row = size_t(engine.engineControllerEngineIndex());
    if (row >= m_framesInfos.size())
        return 0;
    // The frame goes into the history first: the timecode search below reads the newest entries of
    // the row and expects this frame to be the last of them.
    addStreamTime(int64_t(frameStreamTime), timecodeFrameNumber, frameCAMediaTime, row);
    // A frame captured well before the newest one can come out negative near the start of the
    // count; it is held at 0, as the cast would turn it into a huge number.
    return uint64_t(std::max<int64_t>(
        0, engineControllerStreamTimeForInputStreamTime(row, int64_t(frameStreamTime), frameCAMediaTime)));
}

// Called with the table's lock held. The row number becomes the engine's index, so rows must keep
// their positions for as long as engines hold one.
void QLNEngineController::appendReplayInputEngine(QLNEngineControllerInput& engine,
                                                  int64_t newestRecordedFrame)
{
    const size_t row = m_framesInfos.size();
    engine.setEngineControllerEngineIndex(int64_t(row));
    InputEngineFramesInfo& info = m_framesInfos.emplace_back();
    info.name = engine.displayName();
    // With 499 as the newest recorded frame the offset is 500, so an input counting from 0 begins
    // at 500. With nothing recorded (-1) it begins at 0.
    if (row == 0) {
        // The session's count continues after the newest frame already recorded.
        info.offset = newestRecordedFrame >= 0 ? newestRecordedFrame + 1 : 0;
        // State 2 is a final placement: the timecode search is skipped for this row unless its
        // count restarts.
        info.state = 2;
    }
}

// Frame n lives in slot n modulo the history length, so a slot is reused once that many newer
// frames have arrived. The checks refuse frames not yet received, already overwritten, or from
// before the input's last restart.
int64_t QLNEngineController::indexInArrayForFrameNumber(int64_t n, size_t row) const
{
    const InputEngineFramesInfo& info = m_framesInfos[row];
    if (n < 0 || n >= info.count || n < info.count - kStreamTimeSlots || n < info.firstValidFrame)
        return kNotFound;
    return n % kStreamTimeSlots;
}

int64_t QLNEngineController::streamTimeForEngineAtIndex(size_t row, int64_t n) const
{
    const int64_t slot = indexInArrayForFrameNumber(n, row);
    return slot == kNotFound ? kNotFound : m_framesInfos[row].streamTimes[slot];
}

int32_t QLNEngineController::timecodeFrameNumberForEngineAtIndex(size_t row, int64_t n) const
{
    const int64_t slot = indexInArrayForFrameNumber(n, row);
    return slot == kNotFound ? -1 : m_framesInfos[row].timecodeFrameNumbers[slot];
}

void QLNEngineController::addStreamTime(int64_t streamTime, int32_t timecodeFrameNumber, double caMediaTime,
                                        size_t row)
{
    InputEngineFramesInfo& info = m_framesInfos[row];
    const int64_t n = info.count;
    const int64_t prev = streamTimeForEngineAtIndex(row, n - 1);
    // A repeated stream time (difference 0) passes silently. A jump of 2 or more is only logged:
    // the offset stays, so the missing frames leave the same gap in the session's count.
    if (prev != kNotFound && streamTime - prev < 0) {
        // The input restarted its count: place it again.
        info.state = 0;
        info.offset = kNotFound;
        // Older entries stay in the arrays but are refused by the lookups from here on, so stream
        // times of the old count cannot be matched against the new one.
        info.firstValidFrame = n;
    } else if (prev != kNotFound && streamTime - prev >= 2) {
        engines::logMessage(
            QStringLiteral("QLNEngineController: Unexpected streamTime for \"%1\" from %2 to %3")
                .arg(info.name)
                .arg(prev)
                .arg(streamTime),
            1, false);
    }
    const int64_t slot = n % kStreamTimeSlots;
    info.streamTimes[slot] = streamTime;
    info.timecodeFrameNumbers[slot] = timecodeFrameNumber;
    info.hostTimes[slot] = caMediaTime;
    info.count = n + 1;
}

int64_t QLNEngineController::engineControllerStreamTimeForInputStreamTime(size_t row, int64_t streamTime,
                                                                          double caTime)
{
    // A row placed by host time (state 1) comes back here on each frame until a timecode run
    // matches, and its offset may then shift. State 2 ends the search.
    if (syncInputsUsingTimecode() && m_framesInfos[row].state != 2 && m_framesInfos[row].count >= 4) {
        for (size_t other = 0; other < m_framesInfos.size(); ++other) {
            // An input without an offset has no place in the session's count yet, so nothing can
            // be derived from it.
            if (other == row || m_framesInfos[other].offset == kNotFound)
                continue;
            const int64_t offset = streamTimeOffsetForEngineByTryingToSync(row, other);
            if (offset != kNotFound) {
                m_framesInfos[row].state = 2;
                m_framesInfos[row].offset = offset;
                break;
            }
        }
    }
    InputEngineFramesInfo& info = m_framesInfos[row];
    int64_t result = 0;
    if (info.offset == kNotFound) {
        // With the newest frame at host time 10.00 and session count 500, a frame at 10.08 and
        // 0.04 s per frame lies 2 frames on, at 502. If its own stream time is 7 the offset
        // becomes 495, and its next frame, 8, gives 503.
        const double fd = frameDurationInSeconds();
        // 64-bit: a 32-bit count would wrap for inputs far apart in host time.
        const int64_t frames =
            fd > 0 ? int64_t(roundHalfAway((caTime - m_latestReceivedFrameCAMediaTime) / fd)) : 0;
        result = int64_t(m_latestReceivedFrameECST) + frames;
        info.offset = result - streamTime;
        info.state = 1;
    } else {
        result = streamTime + info.offset;
    }
    // The reference moves only forward in host time, so a late frame from a slower input does not
    // pull it back.
    if (caTime > m_latestReceivedFrameCAMediaTime) {
        m_latestReceivedFrameCAMediaTime = caTime;
        m_latestReceivedFrameECST = uint64_t(std::max<int64_t>(0, result));
    }
    return result;
}

bool QLNEngineController::fillSequence(int32_t* sequence, size_t row) const
{
    const InputEngineFramesInfo& info = m_framesInfos[row];
    int distinct = 0;
    for (int i = 0; i < kTimecodeSequenceLength; ++i) {
        sequence[i] = timecodeFrameNumberForEngineAtIndex(row, info.count - kTimecodeSequenceLength + i);
        // Counts first occurrences: 10, 10, 11, 12 has three distinct values and passes, while 10,
        // 10, 11, 11 has two and is refused.
        distinct += std::find(sequence, sequence + i, sequence[i]) == sequence + i;
    }
    // A frozen timecode cannot place an input.
    return distinct >= 3;
}

// Walks back from the row's newest frame, comparing the sequence from its end. For 10, 11, 12, 13
// in a history ending in 14, the 14 is passed over, 13 to 10 match, and the stream time of the
// frame carrying 13 is returned.
int64_t QLNEngineController::lastFrameStreamTimeOfTCSequence(const int32_t* sequence, int length,
                                                             size_t row) const
{
    if (length <= 0)
        return kNotFound;
    const InputEngineFramesInfo& info = m_framesInfos[row];
    int matched = 0;
    int64_t lastMatchedFrame = -1;
    for (int64_t n = info.count - 1; n >= 0; --n) {
        const int32_t tc = timecodeFrameNumberForEngineAtIndex(row, n);
        if (tc == -1)
            break; // out of the history, or no timecode
        if (tc == sequence[length - 1 - matched]) {
            if (matched == 0)
                lastMatchedFrame = n;
            if (++matched == length)
                return streamTimeForEngineAtIndex(row, lastMatchedFrame);
        } else {
            matched = 0;
        }
    }
    return kNotFound;
}

// Finds one moment both inputs have seen and solves for a's offset. The caller makes sure that b
// already has an offset; a's state is left for the caller to set.
int64_t QLNEngineController::streamTimeOffsetForEngineByTryingToSync(size_t a, size_t b)
{
    InputEngineFramesInfo& rowA = m_framesInfos[a];
    const InputEngineFramesInfo& rowB = m_framesInfos[b];
    int32_t sequence[kTimecodeSequenceLength];
    if (rowA.count >= 4 && rowB.count >= 4 && fillSequence(sequence, a)) {
        const int64_t c = lastFrameStreamTimeOfTCSequence(sequence, kTimecodeSequenceLength, b);
        if (c != kNotFound) {
            // If a's newest frame has stream time 120 and b showed the same timecode at 300 with
            // offset 1000, the moment is 1300 in the session and a's offset is 1180.
            rowA.offset = c + rowB.offset - streamTimeForEngineAtIndex(a, rowA.count - 1);
            return rowA.offset;
        }
        // The first search fails when a is ahead and b has not yet received those timecodes, so
        // b's newest run is looked for in a's history instead.
        if (fillSequence(sequence, b)) {
            const int64_t d = lastFrameStreamTimeOfTCSequence(sequence, kTimecodeSequenceLength, a);
            if (d != kNotFound) {
                rowA.offset = streamTimeForEngineAtIndex(b, rowB.count - 1) + rowB.offset - d;
                return rowA.offset;
            }
        }
    }
    engines::logMessage(QStringLiteral("QLNEngineController: Could not find matching TC"), 3, false);
    return kNotFound;
}

uint64_t QLNEngineController::engineControllerStreamTimeForCAMediaTime(double)
{
    std::lock_guard guard(m_framesInfoLock);
    return 0;
}

// An unknown index leaves the outputs untouched, so callers should set them beforehand. Null
// outputs are skipped.
void QLNEngineController::getLastFrameStreamTime(int64_t* streamTime, double* caMediaTime,
                                                 int32_t* timecodeFrameNumber, int64_t engineIndex) const
{
    std::lock_guard guard(m_framesInfoLock);
    if (engineIndex < 0 || size_t(engineIndex) >= m_framesInfos.size())
        return;
    const size_t row = size_t(engineIndex);
    const InputEngineFramesInfo& info = m_framesInfos[row];
    const int64_t slot = indexInArrayForFrameNumber(info.count - 1, row);
    if (streamTime)
        *streamTime = slot == kNotFound ? kNotFound : info.streamTimes[slot];
    if (caMediaTime)
        *caMediaTime = slot == kNotFound ? 0 : info.hostTimes[slot];
    if (timecodeFrameNumber)
        *timecodeFrameNumber = slot == kNotFound ? -1 : info.timecodeFrameNumbers[slot];
}

// kNotFound stands both for an unknown index and for an input still to be placed.
int64_t QLNEngineController::streamTimeOffsetForEngineAtIndex(int64_t engineIndex) const
{
    std::lock_guard guard(m_framesInfoLock);
    return engineIndex >= 0 && size_t(engineIndex) < m_framesInfos.size()
               ? m_framesInfos[size_t(engineIndex)].offset
               : kNotFound;
}

int32_t QLNEngineController::streamTimeStateForEngineAtIndex(int64_t engineIndex) const
{
    std::lock_guard guard(m_framesInfoLock);
    return engineIndex >= 0 && size_t(engineIndex) < m_framesInfos.size()
               ? m_framesInfos[size_t(engineIndex)].state
               : 0;
}

// Taken under the table's lock because frame placement reads the flag while holding it, so the
// setting cannot change halfway through a frame.
void QLNEngineController::setSyncInputsUsingTimecode(bool sync)
{
    std::lock_guard guard(m_framesInfoLock);
    ::QLNEngineController::setSyncInputsUsingTimecode(sync);
}

void QLNEngineController::logInputEngineFramesInfos() const
{
    std::lock_guard guard(m_framesInfoLock);
    for (size_t row = 0; row < m_framesInfos.size(); ++row) {
        const InputEngineFramesInfo& info = m_framesInfos[row];
        consoleLine(QStringLiteral("FrameInfo for \"%1\"").arg(info.name));
        // Goes by the count alone, so entries from before a restart, which the lookups refuse, are
        // printed too while they remain in the history.
        for (int64_t n = std::max<int64_t>(0, info.count - kStreamTimeSlots); n < info.count; ++n) {
            const int64_t slot = n % kStreamTimeSlots;
            consoleLine(QString::asprintf(
                "FrameInfo[%i]\tStreamTimeInFrame:\t%lld\tcFrameNumber:\t%i, CATime:\t%0.3f", int(n),
                (long long)info.streamTimes[slot], info.timecodeFrameNumbers[slot], info.hostTimes[slot]));
        }
    }
}

} // namespace engines
