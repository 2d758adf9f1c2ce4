// Frames for the play head and the outputs: readiness, the choice of the frame for a request,
// rendered copies in the output queue and the outputs' pull, the live and decoded caches,
// navigation and the file positions of recorded frames.
#include <QStringList>
#include <array>
#include <chrono>
#include <cmath>
#include <mutex>

#include "engines/controller/QLNEngineController.h"
#include "engines/frames/QLNEnginesLog.h"
#include "engines/input/QLNPlayHeadRules.h"
#include "engines/input/QLNRecordingReaderAdapter.h"
#include "engines/input/QLNVantrelInputEngine.h"
#include "platform/media/RecyclingAllocator.h"
#include "session/model/QLNVantrelOutputEngine.h"
#include "session/model/QLNVantrelSession.h"

namespace engines
{

namespace
{

// How long an output may wait for a pass: one of its frames less 2 ms (the device still has to
// send what it gets), never below 1 ms.
std::chrono::nanoseconds outputWaitBound(double framePeriodSeconds)
{
    const double seconds = std::max(0.001, framePeriodSeconds - 0.002);
    return std::chrono::nanoseconds(int64_t(seconds * 1e9));
}

double framePeriodOf(const QLNDisplayModeRef& mode)
{
    return mode && mode->timeScale() > 0 ? double(mode->frameDuration()) / double(mode->timeScale()) : 0;
}

QString pausedRangeText(const QLNIndexSet& set, uint64_t n)
{
    for (const QLNIndexSet::Range& r : set.ranges())
        if (n >= r.location && n < r.end())
            return QStringLiteral("{%1, %2}").arg(r.location).arg(r.length);
    return QString();
}

} // namespace

// --- stream times ---

uint64_t QLNVantrelInputEngine::timeStampFrameNumberForTimeStamp(double timeStamp) const
{
    // A time before the session's start names no frame (kNoFrame), never a huge frame number.
    return playhead::timeStampFrameNumber(timeStamp, frameDuration(), timeScale()).value_or(kNoFrame);
}

// --- readiness ---

bool QLNVantrelInputEngine::isReadyForPlaybackAtTimeStamp(double t)
{
    if (t <= -1)
        return true;
    const double fd = frameDurationInSeconds();
    const uint64_t n = timeStampFrameNumberForTimeStamp(t);
    // The frame of that stream time still in the live cache is served from memory, and so are the
    // newer ones after it: nothing to read ahead. The movie's last partial second is not on disk
    // yet, so the reader's rule below could not answer yes there before the wait timed out.
    if (n != kNoFrame)
        if (const QLNTimeStampedFrameRef live = nearestLiveFrameFromTSFrameNumber(n, t);
            live && live->tsFrameNumber() == n && live->videoSampleBuffer())
            return true;
    QLNTimeStampedFrameRef q;
    if (n != kNoFrame) {
        std::lock_guard g(m_timeStampedFramesLock);
        q = streamtime::nearest(m_timeStampedFramesArray, n, t);
    }
    // Played back, the frames that follow are the ones before.
    const QLNEngineController* controller = engineController();
    const bool backwards = controller && controller->playbackRate() < 0;
    if (q && std::fabs(q->timeStamp() - t) <= 2 * fd) {
        bool decoded = q->videoSampleBuffer() != nullptr;
        {
            const QLNInputFrameCaches::DecodedNear near =
                m_frameCaches.decodedNear(q->fileRecordingFrameNumber(), backwards);
            if (near.holdsAhead)
                return true;
            decoded = decoded || near.holds;
        }
        const std::shared_ptr<QLNPlayHeadReader> reader = playHeadReader();
        if (!reader)
            return true;
        const uint64_t lastWritten = reader->lastWrittenFrameNumber();
        if (lastWritten == QLNPlayHeadReader::kNoFrame || q->fileRecordingFrameNumber() >= lastWritten)
            return true;
        const uint64_t k = reader->contigusFramesAvailableForFrame(q, backwards);
        engines::logMessage(QStringLiteral("'%1' %2 read ahead %3")
                                .arg(displayName())
                                .arg(q->fileRecordingFrameNumber())
                                .arg(k),
                            3, false);
        // A second read ahead, and the first frame decoded: its pass would otherwise wait on the
        // decode and end after the outputs' pulls, which then go without a picture.
        return decoded && k >= reader->roundedFramesPerSecond();
    }
    engines::logMessage(QStringLiteral("'%1' no frame for frameNumber %2")
                            .arg(displayName())
                            .arg(q ? q->fileRecordingFrameNumber() : 0),
                        3, false);
    const QLNTimeStampedFrameRef previous = previousRequestedFrame();
    return previous && previous->videoSampleBuffer() != nullptr;
}

// --- the frame request ---

void QLNVantrelInputEngine::appendFrameWithInputTimestamp(double t, double rate, bool step, uint64_t i,
                                                          const QLNRenderCompletion& completion)
{
    // The play head's frames go round in the reader's pool (see the reader's decodes).
    const mediapool::ScopedPool pool(mediapool::Pool::Playback);
    // A pass after a gap (the input was not in use) begins a new run of passes.
    if (const uint64_t last = m_lastAskedPass.load(std::memory_order_relaxed);
        last == kNoPass || (i != last && i != last + 1))
        m_firstAskedPass.store(i, std::memory_order_release);
    m_lastAskedPass.store(i, std::memory_order_release);
    t -= frameCAMediaTimeSyncOffset();
    const double fd = frameDurationInSeconds();
    const std::optional<uint64_t> requested = playhead::requestFrameNumber(t, fd);
    const uint64_t n = requested.value_or(0);

    QLNTimeStampedFrameRef frame;
    bool empty = false, paused = false;
    {
        std::lock_guard g(m_timeStampedFramesLock);
        if (QLNTimeStampedFrameRef sync = syncFrame()) {
            frame = std::move(sync);
        } else if (requested) {
            bool decided = false, checkDistance = true;
            const QLNTimeStampedFrameRef last = lastRequestedFrame();
            if (last && last->tsFrameNumber() == n && last->fileOffset() != 0) {
                frame = last;
                decided = true;
                checkDistance = false;
            } else if (last && (last->tsFrameNumber() + 1 == n || last->tsFrameNumber() == n + 1)) {
                // Playing on at rate 1 (or back at -1): the neighbour in the contiguous list.
                QLNTimeStampedFrameRef c = last->tsFrameNumber() + 1 == n
                                               ? recordedFrameAfterFrame(last, false)
                                               : recordedFrameBeforeFrame(last, false);
                if (c && c->tsFrameNumber() == n) {
                    frame = std::move(c);
                    decided = true;
                }
            }
            if (!decided) {
                QLNTimeStampedFrameRef q = streamtime::nearest(m_timeStampedFramesArray, n, t);
                if (!q || q->tsFrameNumber() != n) {
                    // A live frame not yet in the recorded index may be nearer.
                    QLNTimeStampedFrameRef v = nearestLiveFrameFromTSFrameNumber(n, t);
                    if (v && v != q && (!q || std::fabs(v->timeStamp() - t) < std::fabs(q->timeStamp() - t)))
                        frame = std::move(v);
                    else
                        frame = std::move(q);
                } else {
                    frame = std::move(q);
                }
            }
            if (frame && checkDistance && !(t <= -1 || std::fabs(frame->timeStamp() - t) <= 3 * fd)) {
                if (t >= oldestWrittenTimeStamp() && t <= latestWrittenTimeStamp())
                    engines::logMessage(
                        QStringLiteral(
                            "%1 Prepare request: ts %2 for frameNumber %3 returned frame %4 number %5  "
                            "(offset %6s)")
                            .arg(displayName())
                            .arg(t, 0, 'f', 4)
                            .arg(n)
                            .arg(frame->timeStamp(), 0, 'f', 4)
                            .arg(frame->tsFrameNumber())
                            .arg(frame->timeStamp() - t, 0, 'f', 5),
                        3, false);
                frame.reset();
            }
        }
        if (!frame) {
            empty = true;
            frame = QLNTimeStampedFrame::createForRendering();
            frame->setTsFrameNumber(n);
            paused = requested && m_pausedFrameTimeStampIndexes.containsIndex(n);
        }
        if (paused != recordingWasPausedForLastRequestedFrame()) {
            setRecordingWasPausedForLastRequestedFrame(paused);
            engines::logMessage(
                QStringLiteral("QLNEngineController: AppendFrameWithInputTimestamp: %1. %2 pause recording "
                               "range %3 (%4)")
                    .arg(t, 0, 'f', 3)
                    .arg(paused ? QStringLiteral("Entering") : QStringLiteral("Leaving"))
                    .arg(paused ? pausedRangeText(m_pausedFrameTimeStampIndexes, n) : QString())
                    .arg(displayName()),
                1, false);
        }
    }
    setLastRequestedFrame(frame, t, rate);

    if (empty) {
        appendRenderedFrame(frame, i, rate, step);
        if (paused) {
            completion(false);
        } else {
            const Error error = Error::make(QStringLiteral("QLNVantrelInputEngine"), -1,
                                            QStringLiteral("No Frame for timestamp %1").arg(t, 0, 'f', 3));
            completion(false, &error);
        }
        return;
    }

    if (!frame->closedCaptionSampleBuffer())
        readAncillaryData(frame);

    const std::shared_ptr<QLNPlayHeadReader> reader = playHeadReader();
    // The pictures the reader decodes from the first pass that reads on (the readiness wait's) are
    // made before the passes take them: a pool growing to its working size during play would
    // allocate in every pass that makes it grow. Live play leaves them unmade.
    const auto reserve = [&] { reader->reservePictures(picturesHeldAtOnce()); };
    if (frame->videoSampleBuffer()) {
        if (!holdForReadiness(reader.get(), frame, i, rate, step, completion)) {
            appendRenderedFrame(frame, i, rate, step);
            completion(true);
        }
    } else if (reader) {
        reserve();
        if (!holdForReadiness(reader.get(), frame, i, rate, step, completion))
            decodeForPass(*reader, frame, QLNPlayHeadDecodes::Waiter{i, rate, step, completion});
    } else {
        appendRenderedFrame(frame, i, rate, step);
        const Error error = Error::make(QStringLiteral("QLNVantrelInputEngine"), -1,
                                        QStringLiteral("No reader for timestamp %1").arg(t, 0, 'f', 3));
        completion(false, &error);
    }

    // Read ahead, so that the next passes find their frames decoded.
    if (!reader)
        return;
    QLNVantrelSession* s = session();
    const uint64_t sessionMode = s ? s->mode() : mode();
    if (sessionMode == 0) {
        if (liveMode())
            return;
        const QLNTimeStampedFrameRef newest = lastReceivedFrame();
        if (!newest || newest->timeStamp() - t <= double(maxLiveCacheFrameCount()) * fd)
            return;
    }
    // While the controller holds the play head for its engines to get ready, the passes ask at
    // rate 0: the frames of the rate it is about to play at are read and decoded meanwhile, so
    // that its first passes find them.
    double aheadRate = rate;
    if (rate == 0 && !step)
        if (QLNEngineController* controller = engineController();
            controller && controller->waitingForEnginesToBeReadyForPlayback())
            aheadRate = controller->playbackRate();
    reserve();
    reader->prepareReadingBasedOnFrame(frame, aheadRate);
    decodeAhead(*reader, frame, aheadRate);
}

namespace
{
// Frames decoded ahead of the play head, in its direction: decoding one can take more than a
// pass on a busy machine, so the frames the next passes ask for must already be on their way,
// enough of them to keep every decode lane of the reader busy.
constexpr int64_t kDecodeAheadFrames = 8;

// A decode fails pass after pass for the same few reasons (asking past what is on disk while the
// writers catch up, a cancelled read): each reason's error is made once and then shared, so that
// failing passes allocate nothing. The reasons are few; one that names a frame takes a place of
// its own each time and pushes the oldest out.
class ReasonErrors
{
public:
    Error errorFor(const QString& message)
    {
        std::lock_guard g(m_lock);
        for (const Entry& e : m_entries)
            if (e.made && e.message == message)
                return e.error;
        Entry& e = m_entries[m_next];
        m_next = (m_next + 1) % m_entries.size();
        e.message = message;
        e.error = Error::make(QStringLiteral("QLNVantrelInputEngine"), -1, message);
        e.made = true;
        return e.error;
    }

private:
    struct Entry {
        QString message;
        Error error;
        bool made = false;
    };
    std::mutex m_lock;
    std::array<Entry, 8> m_entries;
    size_t m_next = 0;
};

void completeWith(const QLNRenderCompletion& completion, bool success, const QString& message)
{
    if (success) {
        completion(true);
        return;
    }
    static ReasonErrors* reasons = new ReasonErrors; // completions may outlive static destruction
    const Error error = reasons->errorFor(message);
    completion(false, &error);
}
} // namespace

size_t QLNVantrelInputEngine::picturesHeldAtOnce() const
{
    // The decoded cache, the rendered copies the outputs may still pull, the decodes in flight and
    // the frames kept by name (last requested, previous, rendered, sync). They overlap while the
    // play head plays on; a jump can make them all different pictures.
    const uint64_t queue = outputBufferSize() ? outputBufferSize() : m_renderedFrames.capacity();
    return size_t(maxCacheFrameCount() + queue) + QLNPlayHeadDecodes::kSlots + 4;
}

void QLNVantrelInputEngine::decodeForPass(QLNPlayHeadReader& reader, const QLNTimeStampedFrameRef& frame,
                                          const QLNPlayHeadDecodes::Waiter& waiter)
{
    QLNPlayHeadDecodes::Slot* slot = nullptr;
    QLNPlayHeadDecodes::Waiter evicted;
    bool hasEvicted = false;
    switch (m_playHeadDecodes.attach(frame, &waiter, &slot, &evicted, &hasEvicted)) {
    case QLNPlayHeadDecodes::Outcome::Joined:
        if (hasEvicted) {
            // Its pass has ended without it: the pass gets its frame without a picture, for the
            // outputs only. The play head shows on what it showed until the decode the newer passes
            // wait for brings the picture: shown, the empty frame would go out as the answer of
            // the passes that end before then, and the readiness wait's passes, which are answered
            // with the picture shown last, would have none to give.
            renderForPass(frame, evicted.pass, evicted.rate, evicted.step, false);
            evicted.completion(false);
        }
        return;
    case QLNPlayHeadDecodes::Outcome::Started:
        // The engine outlives its reader's work; the completion carries only the slot.
        reader.readAndDecodeFrame(frame, waiter.rate, [this, slot](bool ok, const QString& message) {
            finishDecode(slot, ok, message);
        });
        return;
    case QLNPlayHeadDecodes::Outcome::Refused:
        break;
    }
    // Every slot holds a decode the reader has not finished: one more would only come after this
    // pass has ended, and lengthen the queue the next passes wait behind. The pass goes without.
    static const Error kNoSlot = Error::make(QStringLiteral("QLNVantrelInputEngine"), -1,
                                             QStringLiteral("Decoder busy: frame not decoded in time"));
    appendRenderedFrame(frame, waiter.pass, waiter.rate, waiter.step);
    waiter.completion(false, &kNoSlot);
}

bool QLNVantrelInputEngine::holdForReadiness(QLNPlayHeadReader* reader, const QLNTimeStampedFrameRef& frame,
                                             uint64_t pass, double rate, bool step,
                                             const QLNRenderCompletion& completion)
{
    // The first frame of a play is read from disk before it is decoded: a pass waiting on it would
    // end late, with every output's pull meanwhile sent without a picture. One already decoded is
    // kept for the play's own passes, so that the wait does not lengthen it.
    if (rate != 0 || step)
        return false;
    QLNEngineController* controller = engineController();
    if (!controller || !controller->waitingForEnginesToBeReadyForPlayback())
        return false;
    const QLNTimeStampedFrameRef held = lastRenderedFrame();
    if (!held || !held->videoSampleBuffer() || held->videoSampleBuffer() == frame->videoSampleBuffer())
        return false;
    QLNPlayHeadDecodes::Slot* slot = nullptr;
    if (reader && !frame->videoSampleBuffer() && !frame->isDecoding() &&
        m_playHeadDecodes.attach(frame, nullptr, &slot) == QLNPlayHeadDecodes::Outcome::Started)
        reader->readAndDecodeFrame(
            frame, controller->playbackRate(),
            [this, slot](bool ok, const QString& message) { finishDecode(slot, ok, message); });
    appendRenderedFrame(held, pass, rate, step);
    completion(false);
    return true;
}

void QLNVantrelInputEngine::finishDecode(QLNPlayHeadDecodes::Slot* slot, bool success, const QString& message)
{
    m_playHeadDecodes.finish(slot, [&](const QLNTimeStampedFrameRef& frame, QLNPlayHeadDecodes::Waiter& w) {
        appendRenderedFrame(frame, w.pass, w.rate, w.step);
        completeWith(w.completion, success, message);
    });
}

void QLNVantrelInputEngine::decodeAhead(QLNPlayHeadReader& reader, const QLNTimeStampedFrameRef& frame,
                                        double rate)
{
    if (rate == 0 || !frame)
        return;
    // The frames the next passes ask for: every frame up to rate 1, every other at rate 2, ...
    const int64_t stride = std::max<int64_t>(1, std::llround(std::fabs(rate)));
    const int64_t step = rate > 0 ? stride : -stride;
    for (int64_t k = 1; k <= kDecodeAheadFrames; ++k) {
        const QLNTimeStampedFrameRef next = recordedFrameWithOffsetInFrames(k * step, frame, true);
        if (!next || next->isDecoding() || next->videoSampleBuffer())
            continue;
        QLNPlayHeadDecodes::Slot* slot = nullptr;
        if (m_playHeadDecodes.attach(next, nullptr, &slot) != QLNPlayHeadDecodes::Outcome::Started)
            return;
        if (!reader.decodeIfRead(
                next, [this, slot](bool ok, const QString& message) { finishDecode(slot, ok, message); })) {
            // Not read yet: the read-ahead brings it, and a later pass decodes it.
            finishDecode(slot, false, QString());
            return;
        }
    }
}

void QLNVantrelInputEngine::setLastRequestedFrame(const QLNTimeStampedFrameRef& frame,
                                                  double requestedTimeStamp, double requestedPlaybackRate)
{
    m_frameReferences.whileLocked([&] {
        setLastRequestedTimeStamp(requestedTimeStamp);
        setLastRequestedPlaybackRate(requestedPlaybackRate);
        // Logged when the play head starts holding one frame at rate 1, not on every pass it holds it.
        if (m_frameReferences.setLastRequested(frame, requestedPlaybackRate))
            engines::logMessage(
                QStringLiteral("%1 will return same frame while playback rate is 1").arg(displayName()), 3,
                false);
    });
}

void QLNVantrelInputEngine::appendRenderedFrame(const QLNTimeStampedFrameRef& frame, uint64_t index,
                                                double rate, bool step)
{
    renderForPass(frame, index, rate, step, true);
}

void QLNVantrelInputEngine::renderForPass(const QLNTimeStampedFrameRef& frame, uint64_t index, double rate,
                                          bool step, bool mayShow)
{
    if (!frame)
        return;
    // Audio only at rate 1 or while stepping; captions only at rate 1.
    const bool withAudio = rate == 1 || (rate == 0 && step);
    QLNTimeStampedFrameRef rendered = QLNTimeStampedFrame::createForRendering(
        frame->videoSampleBuffer(), withAudio ? frame->audioSampleBuffer() : nullptr,
        rate == 1 ? frame->closedCaptionSampleBuffer() : nullptr, frame->smpteTimecode(),
        frame->tsFrameNumber(), frame->timeStamp(), frame->fileRecordingFrameNumber(),
        frame->fileFrameNumber(), frame->fileOffset(), frame->closedCaptionFileOffset());
    rendered->setPlaybackRate(rate);
    // The queue keeps what the output card buffers, plus a margin (the mode sets it).
    if (const uint64_t size = outputBufferSize(); size && size != m_renderedFrames.capacity())
        m_renderedFrames.setCapacity(size_t(size));
    m_renderedFrames.add(rendered, index);
    // Decodes finish out of order: one that comes after a later pass has rendered goes to its own
    // pass only, never in place of the frame the play head and the later pass's answer show.
    if (mayShow)
        m_frameReferences.showRenderedIfNewest(rendered, index);
    rendered->decrementRefCounterWithReason(refReason("appendRenderedFrame"));
}

// --- the outputs' pull ---

QLNTimeStampedFrameRef QLNVantrelInputEngine::pullRenderedFrame(const QString& outputName, double framePeriod,
                                                                const std::function<void()>& resetOffset,
                                                                uint64_t index)
{
    const auto mayWait = [this] {
        QLNEngineController* controller = engineController();
        return isEnabled() && usedByAnOutput() && !(controller && controller->stopRequested());
    };
    if (framePeriod <= 0)
        framePeriod = frameDurationInSeconds();
    const QLNOutputFrameQueue::Pull pull =
        m_renderedFrames.pull(index, outputWaitBound(framePeriod), mayWait);
    switch (pull.outcome) {
    case QLNOutputFrameQueue::Outcome::Found:
        return pull.frame;
    case QLNOutputFrameQueue::Outcome::Gone:
        if (mayWait()) {
            engines::logMessage(QStringLiteral("\"%1\" received request from \"%2\" for Frame at "
                                               "EngineControllerFrameIndex %3. Available %4")
                                    .arg(displayName(), outputName)
                                    .arg(index)
                                    .arg(m_renderedFrames.indexesDescription()),
                                1, false);
            if (pull.queueWasFull && resetOffset)
                resetOffset();
        }
        return nullptr;
    case QLNOutputFrameQueue::Outcome::WillNotBeRendered:
        engines::consoleLine(
            QStringLiteral("requesting for a frame that won't be rendered %1 rendered indexes %2")
                .arg(index)
                .arg(m_renderedFrames.indexesDescription()));
        return nullptr;
    case QLNOutputFrameQueue::Outcome::TimedOut:
        engines::logMessage(
            QStringLiteral("\"%1\" frame %2 not rendered in time for \"%3\": sent without picture")
                .arg(displayName())
                .arg(index)
                .arg(outputName),
            3, false);
        return nullptr;
    case QLNOutputFrameQueue::Outcome::Abandoned:
        return nullptr;
    }
    return nullptr;
}

QLNTimeStampedFrameRef
QLNVantrelInputEngine::renderedFrameForReplayOutputEngine(QLNVantrelOutputEngine* output, uint64_t index)
{
    return pullRenderedFrame(output ? output->displayName() : QString(), 0, {}, index);
}

QLNTimeStampedFrameRef
QLNVantrelInputEngine::renderedFrameForReplayOutputEngine(QLNReplayOutputEngine* output, uint64_t index)
{
    if (!output)
        return pullRenderedFrame(QString(), 0, {}, index);
    return pullRenderedFrame(
        output->displayName(), framePeriodOf(output->displayMode()),
        [output] { output->setShouldResetECOffset(true); }, index);
}

uint64_t QLNVantrelInputEngine::outputMissedPulls() const
{
    return m_renderedFrames.missedPulls();
}

QString QLNVantrelInputEngine::renderedIndexesDescription() const
{
    return m_renderedFrames.indexesDescription();
}

// --- caches ---

void QLNVantrelInputEngine::cacheLiveFrame(const QLNTimeStampedFrameRef& frame)
{
    if (frame)
        m_frameCaches.addLive(frame);
}

QLNTimeStampedFrameRef QLNVantrelInputEngine::nearestLiveFrameFromTSFrameNumber(uint64_t n, double t)
{
    return m_frameCaches.nearestLive(n, t);
}

void QLNVantrelInputEngine::fileReaderDidDecodeFrame(QLNQuickTimeFileReader*,
                                                     const QLNTimeStampedFrameRef& frame)
{
    if (!frame)
        return;
    frame->incrementRefCounterWithReason(refReason("didDecode"));
    m_workQueue->async([this, frame] {
        cacheFrame(frame);
        frame->decrementRefCounterWithReason(refReason("didDecode"));
    });
}

void QLNVantrelInputEngine::cacheFrame(const QLNTimeStampedFrameRef& frame)
{
    if (!frame)
        return;
    const double last = lastRequestedTimeStamp();
    QLNEngineController* controller = engineController();
    // Playing the archive, a full cache drops whichever end lies farther from the play head.
    const bool archive = last > -1 && !(controller && controller->isLive());
    m_frameCaches.addDecoded(frame, archive ? std::optional<double>(last) : std::nullopt);
}

QLNTimeStampedFrameRef QLNVantrelInputEngine::nearestCachedFrame() const
{
    const QLNTimeStampedFrameRef last = lastRequestedFrame();
    return m_frameCaches.nearestDecoded(last ? last->fileRecordingFrameNumber() : 0,
                                        lastRequestedTimeStamp());
}

void QLNVantrelInputEngine::emptyCachesForDisabling()
{
    m_frameCaches.clear();
    m_renderedFrames.clear();
    m_frameReferences.forgetRenderedPass();
}

size_t QLNVantrelInputEngine::liveCacheCount() const
{
    return m_frameCaches.liveCount();
}

size_t QLNVantrelInputEngine::decodedCacheCount() const
{
    return m_frameCaches.decodedCount();
}

// --- frame references ---

QString QLNVantrelInputEngine::refReason(const char* reason) const
{
    return m_logRefCountModifications.load() ? QString::fromLatin1(reason) : QString();
}

QLNTimeStampedFrameRef QLNVantrelInputEngine::lastReceivedFrame() const
{
    return m_frameReferences.lastReceived();
}

void QLNVantrelInputEngine::setLastReceivedFrame(const QLNTimeStampedFrameRef& frame)
{
    m_frameReferences.setLastReceived(frame);
}

QLNTimeStampedFrameRef QLNVantrelInputEngine::lastRequestedFrame() const
{
    return m_frameReferences.lastRequested();
}

QLNTimeStampedFrameRef QLNVantrelInputEngine::previousRequestedFrame() const
{
    return m_frameReferences.previousRequested();
}

void QLNVantrelInputEngine::setPreviousRequestedFrame(const QLNTimeStampedFrameRef& frame)
{
    m_frameReferences.setPreviousRequested(frame);
}

QLNTimeStampedFrameRef QLNVantrelInputEngine::lastRenderedFrame() const
{
    return m_frameReferences.lastRendered();
}

void QLNVantrelInputEngine::setLastRenderedFrame(const QLNTimeStampedFrameRef& frame)
{
    m_frameReferences.setLastRendered(frame);
}

QLNTimeStampedFrameRef QLNVantrelInputEngine::syncFrame() const
{
    return m_frameReferences.sync();
}

void QLNVantrelInputEngine::setSyncFrame(const QLNTimeStampedFrameRef& frame)
{
    m_frameReferences.setSync(frame);
}

// --- the reader seam ---

void QLNVantrelInputEngine::setPlayHeadReader(std::shared_ptr<QLNPlayHeadReader> reader)
{
    std::lock_guard g(m_playHeadReaderLock);
    m_playHeadReader = std::move(reader);
}

std::shared_ptr<QLNRecordingReaderAdapter> QLNVantrelInputEngine::recordingReaderAdapter() const
{
    if (!m_recordingReaderAdapter && m_fileReader)
        m_recordingReaderAdapter = std::make_shared<QLNRecordingReaderAdapter>(
            m_fileReader, const_cast<QLNVantrelInputEngine*>(this));
    return m_recordingReaderAdapter;
}

std::shared_ptr<QLNPlayHeadReader> QLNVantrelInputEngine::playHeadReader() const
{
    std::lock_guard g(m_playHeadReaderLock);
    if (!m_playHeadReader)
        m_playHeadReader = recordingReaderAdapter();
    return m_playHeadReader;
}

QLNEngineFileReader* QLNVantrelInputEngine::fileReader() const
{
    std::lock_guard g(m_playHeadReaderLock);
    const std::shared_ptr<QLNRecordingReaderAdapter> adapter = recordingReaderAdapter();
    return adapter && !adapter->fileURL().isEmpty() ? adapter.get() : nullptr;
}

// --- timecode, navigation and file positions ---

std::optional<QLNTimeValue> QLNVantrelInputEngine::recordedTimecodeNearestTimeStamp(double timeStamp,
                                                                                    double* distance) const
{
    const uint64_t n = timeStampFrameNumberForTimeStamp(timeStamp);
    std::lock_guard g(m_timeStampedFramesLock);
    const QLNTimeStampedFrameRef f =
        n == kNoFrame ? (m_timeStampedFramesArray.empty() ? nullptr : m_timeStampedFramesArray.front())
                      : streamtime::nearest(m_timeStampedFramesArray, n, timeStamp);
    if (!f)
        return std::nullopt;
    if (distance)
        *distance = std::fabs(f->timeStamp() - timeStamp);
    return f->smpteTimecode();
}

void QLNVantrelInputEngine::gotoNeighbourFrame(bool next)
{
    const QLNTimeStampedFrameRef rendered = lastRenderedFrame();
    if (!rendered)
        return;
    std::optional<uint64_t> s;
    {
        std::lock_guard g(m_timeStampedFramesLock);
        s = next ? streamtime::indexGreaterThan(m_timeStampedFramesArray, rendered->tsFrameNumber())
                 : streamtime::indexLessThan(m_timeStampedFramesArray, rendered->tsFrameNumber());
    }
    if (!s)
        return;
    if (QLNEngineController* controller = engineController())
        controller->setSessionCurrentTimeStamp(double(*s) * frameDurationInSeconds());
}

void QLNVantrelInputEngine::gotoPreviousAvailableFrame()
{
    gotoNeighbourFrame(false);
}

void QLNVantrelInputEngine::gotoNextAvailableFrame()
{
    gotoNeighbourFrame(true);
}

uint64_t QLNVantrelInputEngine::fileFrameNumberForTimeStamp(double timeStamp) const
{
    const uint64_t n = timeStampFrameNumberForTimeStamp(timeStamp);
    if (n == kNoFrame)
        return kNoFrame;
    std::lock_guard g(m_timeStampedFramesLock);
    const QLNTimeStampedFrameRef f = streamtime::nearest(m_timeStampedFramesArray, n, timeStamp);
    return f ? f->fileFrameNumber() : kNoFrame;
}

double QLNVantrelInputEngine::fileOffsetInSecondsForTimeStamp(double timeStamp) const
{
    const uint64_t frame = fileFrameNumberForTimeStamp(timeStamp);
    const QLNDisplayModeRef mode = displayMode();
    if (frame == kNoFrame || !mode || mode->frameRate() <= 0)
        return 0;
    return double(frame) / mode->frameRate();
}

MediaTime QLNVantrelInputEngine::fileOffsetForRecord(const QLNTimeStampedFrameRef& record,
                                                     int64_t* outFileRecordingFrameNumber) const
{
    if (!record)
        return MediaTime::invalid();
    if (outFileRecordingFrameNumber)
        *outFileRecordingFrameNumber = int64_t(record->fileRecordingFrameNumber());
    return MediaTime::make(int64_t(record->fileFrameNumber()) * frameDuration(), timeScale());
}

MediaTime QLNVantrelInputEngine::fileOffsetInSecondsFrameGreaterOrEqualToTimeStamp(
    double timeStamp, int64_t* outFileRecordingFrameNumber) const
{
    // Before the start: the first record.
    const uint64_t n = playhead::requestFrameNumber(timeStamp, frameDurationInSeconds()).value_or(0);
    std::lock_guard g(m_timeStampedFramesLock);
    return fileOffsetForRecord(streamtime::greaterThanOrEqual(m_timeStampedFramesArray, n),
                               outFileRecordingFrameNumber);
}

MediaTime QLNVantrelInputEngine::fileOffsetInSecondsFrameLessOrEqualToTimeStamp(
    double timeStamp, int64_t* outFileRecordingFrameNumber) const
{
    const std::optional<uint64_t> n = playhead::requestFrameNumber(timeStamp, frameDurationInSeconds());
    if (!n)
        return MediaTime::invalid();
    std::lock_guard g(m_timeStampedFramesLock);
    return fileOffsetForRecord(streamtime::lessThanOrEqual(m_timeStampedFramesArray, *n),
                               outFileRecordingFrameNumber);
}

// --- outputs ---

void QLNVantrelInputEngine::addOutput(QLNVantrelOutputEngine* output)
{
    std::lock_guard g(m_outputsLock);
    m_outputs.insert(output);
}

void QLNVantrelInputEngine::removeOutput(QLNVantrelOutputEngine* output)
{
    removeSlowMotionAudioContext(QLNPreviewAudioVolumes::contextOf(output));
    std::lock_guard g(m_outputsLock);
    m_outputs.erase(output);
}

void QLNVantrelInputEngine::addOutput(QLNReplayOutputEngine* output)
{
    std::lock_guard g(m_outputsLock);
    m_replayOutputs.insert(output);
}

void QLNVantrelInputEngine::removeOutput(QLNReplayOutputEngine* output)
{
    removeSlowMotionAudioContext(QLNPreviewAudioVolumes::contextOf(output));
    std::lock_guard g(m_outputsLock);
    m_replayOutputs.erase(output);
}

bool QLNVantrelInputEngine::rendersPassesFrom(uint64_t index) const
{
    const uint64_t first = m_firstAskedPass.load(std::memory_order_acquire);
    return first != kNoPass && first <= index;
}

bool QLNVantrelInputEngine::usedByAnOutput() const
{
    std::lock_guard g(m_outputsLock);
    return !m_outputs.empty() || !m_replayOutputs.empty();
}

} // namespace engines
