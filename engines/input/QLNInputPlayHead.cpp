#include "engines/input/QLNInputPlayHead.h"

#include <QStringList>
#include <array>
#include <chrono>
#include <cmath>

#include "engines/controller/QLNEngineController.h"
#include "engines/frames/QLNBufferQueue.h"
#include "engines/frames/QLNEnginesLog.h"
#include "engines/input/QLNInputEngineAudio.h"
#include "engines/input/QLNInputFiles.h"
#include "engines/input/QLNInputFrameIndex.h"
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

namespace
{
std::shared_ptr<QLNBufferQueue> namedFrameQueue(const QString& name)
{
    auto q = std::make_shared<QLNBufferQueue>();
    q->setDisplayName(name);
    q->setKeepSampleBuffersAlive(true);
    return q;
}
} // namespace

QLNInputPlayHead::QLNInputPlayHead(QLNVantrelInputEngine& engine, QLNInputFrameIndex& index,
                                   QLNInputFiles& files, QLNInputEngineAudio& audio,
                                   const std::atomic<bool>& logReasons)
    : m_engine(engine), m_index(index), m_files(files), m_audio(audio), m_logReasons(logReasons),
      m_references(logReasons), m_cacheQueue(namedFrameQueue(QStringLiteral("Cache Q"))),
      m_liveFrameCacheQueue(namedFrameQueue(QStringLiteral("Live cache Q"))),
      m_outputBufferQueue(namedFrameQueue(QStringLiteral("Output Q")))
{
}

QLNInputPlayHead::~QLNInputPlayHead() = default;

// --- stream times ---

uint64_t QLNInputPlayHead::timeStampFrameNumber(double timeStamp) const
{
    // A time before the session's start names no frame (QLNVantrelInputEngine::kNoFrame), never a huge frame
    // number.
    return playhead::timeStampFrameNumber(timeStamp, m_engine.frameDuration(), m_engine.timeScale())
        .value_or(QLNVantrelInputEngine::kNoFrame);
}

// --- readiness ---

bool QLNInputPlayHead::isReadyForPlaybackAtTimeStamp(double t)
{
    if (t <= -1)
        return true;
    const double fd = m_engine.frameDurationInSeconds();
    const uint64_t n = timeStampFrameNumber(t);
    // The frame of that stream time still in the live cache is served from memory, and so are the
    // newer ones after it: nothing to read ahead. The movie's last partial second is not on disk
    // yet, so the reader's rule below could not answer yes there before the wait timed out.
    if (n != QLNVantrelInputEngine::kNoFrame)
        if (const QLNTimeStampedFrameRef live = m_caches.nearestLive(n, t);
            live && live->tsFrameNumber() == n && live->videoSampleBuffer())
            return true;
    QLNTimeStampedFrameRef q;
    if (n != QLNVantrelInputEngine::kNoFrame) {
        std::lock_guard g(m_index.lock());
        q = streamtime::nearest(m_index.records(), n, t);
    }
    // Played back, the frames that follow are the ones before.
    const QLNEngineController* controller = m_engine.engineController();
    const bool backwards = controller && controller->playbackRate() < 0;
    if (q && std::fabs(q->timeStamp() - t) <= 2 * fd) {
        bool decoded = q->videoSampleBuffer() != nullptr;
        {
            const QLNInputFrameCaches::DecodedNear near =
                m_caches.decodedNear(q->fileRecordingFrameNumber(), backwards);
            if (near.holdsAhead)
                return true;
            decoded = decoded || near.holds;
        }
        const std::shared_ptr<QLNPlayHeadReader> reader = this->reader();
        if (!reader)
            return true;
        const uint64_t lastWritten = reader->lastWrittenFrameNumber();
        if (lastWritten == QLNPlayHeadReader::kNoFrame || q->fileRecordingFrameNumber() >= lastWritten)
            return true;
        const uint64_t k = reader->contigusFramesAvailableForFrame(q, backwards);
        engines::logMessage(QStringLiteral("'%1' %2 read ahead %3")
                                .arg(m_engine.displayName())
                                .arg(q->fileRecordingFrameNumber())
                                .arg(k),
                            3, false);
        // A second read ahead, and the first frame decoded: its pass would otherwise wait on the
        // decode and end after the outputs' pulls, which then go without a picture.
        return decoded && k >= reader->roundedFramesPerSecond();
    }
    engines::logMessage(QStringLiteral("'%1' no frame for frameNumber %2")
                            .arg(m_engine.displayName())
                            .arg(q ? q->fileRecordingFrameNumber() : 0),
                        3, false);
    const QLNTimeStampedFrameRef previous = m_references.previousRequested();
    return previous && previous->videoSampleBuffer() != nullptr;
}

// --- the frame request ---

void QLNInputPlayHead::appendFrameWithInputTimestamp(double t, double rate, bool step, uint64_t i,
                                                     const QLNRenderCompletion& completion)
{
    // The play head's frames go round in the reader's pool (see the reader's decodes).
    const mediapool::ScopedPool pool(mediapool::Pool::Playback);
    // A pass after a gap (the input was not in use) begins a new run of passes.
    if (const uint64_t last = m_lastAskedPass.load(std::memory_order_relaxed);
        last == kNoPass || (i != last && i != last + 1))
        m_firstAskedPass.store(i, std::memory_order_release);
    m_lastAskedPass.store(i, std::memory_order_release);
    t -= m_engine.frameCAMediaTimeSyncOffset();
    const double fd = m_engine.frameDurationInSeconds();
    const std::optional<uint64_t> requested = playhead::requestFrameNumber(t, fd);
    const uint64_t n = requested.value_or(0);

    QLNTimeStampedFrameRef frame;
    bool empty = false, paused = false;
    {
        std::lock_guard g(m_index.lock());
        if (QLNTimeStampedFrameRef sync = m_references.sync()) {
            frame = std::move(sync);
        } else if (requested) {
            bool decided = false, checkDistance = true;
            const QLNTimeStampedFrameRef last = m_references.lastRequested();
            if (last && last->tsFrameNumber() == n && last->fileOffset() != 0) {
                frame = last;
                decided = true;
                checkDistance = false;
            } else if (last && (last->tsFrameNumber() + 1 == n || last->tsFrameNumber() == n + 1)) {
                // Playing on at rate 1 (or back at -1): the neighbour in the contiguous list.
                QLNTimeStampedFrameRef c = last->tsFrameNumber() + 1 == n
                                               ? m_index.withOffset(1, last, false)
                                               : m_index.withOffset(-1, last, false);
                if (c && c->tsFrameNumber() == n) {
                    frame = std::move(c);
                    decided = true;
                }
            }
            if (!decided) {
                QLNTimeStampedFrameRef q = streamtime::nearest(m_index.records(), n, t);
                if (!q || q->tsFrameNumber() != n) {
                    // A live frame not yet in the recorded index may be nearer.
                    QLNTimeStampedFrameRef v = m_caches.nearestLive(n, t);
                    if (v && v != q && (!q || std::fabs(v->timeStamp() - t) < std::fabs(q->timeStamp() - t)))
                        frame = std::move(v);
                    else
                        frame = std::move(q);
                } else {
                    frame = std::move(q);
                }
            }
            if (frame && checkDistance && !(t <= -1 || std::fabs(frame->timeStamp() - t) <= 3 * fd)) {
                if (t >= m_engine.oldestWrittenTimeStamp() && t <= m_engine.latestWrittenTimeStamp())
                    engines::logMessage(
                        QStringLiteral(
                            "%1 Prepare request: ts %2 for frameNumber %3 returned frame %4 number %5  "
                            "(offset %6s)")
                            .arg(m_engine.displayName())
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
            paused = requested && m_index.paused().containsIndex(n);
        }
        if (paused != m_pausedForLastRequest.load()) {
            m_pausedForLastRequest.store(paused);
            engines::logMessage(
                QStringLiteral("QLNEngineController: AppendFrameWithInputTimestamp: %1. %2 pause recording "
                               "range %3 (%4)")
                    .arg(t, 0, 'f', 3)
                    .arg(paused ? QStringLiteral("Entering") : QStringLiteral("Leaving"))
                    .arg(paused ? pausedRangeText(m_index.paused(), n) : QString())
                    .arg(m_engine.displayName()),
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
        m_files.readAncillaryData(frame);

    const std::shared_ptr<QLNPlayHeadReader> reader = this->reader();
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
    QLNVantrelSession* s = m_engine.session();
    const uint64_t sessionMode = s ? s->mode() : m_engine.mode();
    if (sessionMode == 0) {
        if (m_engine.liveMode())
            return;
        const QLNTimeStampedFrameRef newest = m_references.lastReceived();
        if (!newest || newest->timeStamp() - t <= double(m_caches.maxLive()) * fd)
            return;
    }
    // While the controller holds the play head for its engines to get ready, the passes ask at
    // rate 0: the frames of the rate it is about to play at are read and decoded meanwhile, so
    // that its first passes find them.
    double aheadRate = rate;
    if (rate == 0 && !step)
        if (QLNEngineController* controller = m_engine.engineController();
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

size_t QLNInputPlayHead::picturesHeldAtOnce() const
{
    // The decoded cache, the rendered copies the outputs may still pull, the decodes in flight and
    // the frames kept by name (last requested, previous, rendered, sync). They overlap while the
    // play head plays on; a jump can make them all different pictures.
    const uint64_t queue = m_engine.outputBufferSize() ? m_engine.outputBufferSize() : m_rendered.capacity();
    return size_t(m_caches.maxDecoded() + queue) + QLNPlayHeadDecodes::kSlots + 4;
}

void QLNInputPlayHead::decodeForPass(QLNPlayHeadReader& reader, const QLNTimeStampedFrameRef& frame,
                                     const QLNPlayHeadDecodes::Waiter& waiter)
{
    QLNPlayHeadDecodes::Slot* slot = nullptr;
    QLNPlayHeadDecodes::Waiter evicted;
    bool hasEvicted = false;
    switch (m_decodes.attach(frame, &waiter, &slot, &evicted, &hasEvicted)) {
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

bool QLNInputPlayHead::holdForReadiness(QLNPlayHeadReader* reader, const QLNTimeStampedFrameRef& frame,
                                        uint64_t pass, double rate, bool step,
                                        const QLNRenderCompletion& completion)
{
    // The first frame of a play is read from disk before it is decoded: a pass waiting on it would
    // end late, with every output's pull meanwhile sent without a picture. One already decoded is
    // kept for the play's own passes, so that the wait does not lengthen it.
    if (rate != 0 || step)
        return false;
    QLNEngineController* controller = m_engine.engineController();
    if (!controller || !controller->waitingForEnginesToBeReadyForPlayback())
        return false;
    const QLNTimeStampedFrameRef held = m_references.lastRendered();
    if (!held || !held->videoSampleBuffer() || held->videoSampleBuffer() == frame->videoSampleBuffer())
        return false;
    QLNPlayHeadDecodes::Slot* slot = nullptr;
    if (reader && !frame->videoSampleBuffer() && !frame->isDecoding() &&
        m_decodes.attach(frame, nullptr, &slot) == QLNPlayHeadDecodes::Outcome::Started)
        reader->readAndDecodeFrame(
            frame, controller->playbackRate(),
            [this, slot](bool ok, const QString& message) { finishDecode(slot, ok, message); });
    appendRenderedFrame(held, pass, rate, step);
    completion(false);
    return true;
}

void QLNInputPlayHead::finishDecode(QLNPlayHeadDecodes::Slot* slot, bool success, const QString& message)
{
    m_decodes.finish(slot, [&](const QLNTimeStampedFrameRef& frame, QLNPlayHeadDecodes::Waiter& w) {
        appendRenderedFrame(frame, w.pass, w.rate, w.step);
        completeWith(w.completion, success, message);
    });
}

void QLNInputPlayHead::decodeAhead(QLNPlayHeadReader& reader, const QLNTimeStampedFrameRef& frame,
                                   double rate)
{
    if (rate == 0 || !frame)
        return;
    // The frames the next passes ask for: every frame up to rate 1, every other at rate 2, ...
    const int64_t stride = std::max<int64_t>(1, std::llround(std::fabs(rate)));
    const int64_t step = rate > 0 ? stride : -stride;
    for (int64_t k = 1; k <= kDecodeAheadFrames; ++k) {
        const QLNTimeStampedFrameRef next = m_index.withOffset(k * step, frame, true);
        if (!next || next->isDecoding() || next->videoSampleBuffer())
            continue;
        QLNPlayHeadDecodes::Slot* slot = nullptr;
        if (m_decodes.attach(next, nullptr, &slot) != QLNPlayHeadDecodes::Outcome::Started)
            return;
        if (!reader.decodeIfRead(
                next, [this, slot](bool ok, const QString& message) { finishDecode(slot, ok, message); })) {
            // Not read yet: the read-ahead brings it, and a later pass decodes it.
            finishDecode(slot, false, QString());
            return;
        }
    }
}

void QLNInputPlayHead::setLastRequestedFrame(const QLNTimeStampedFrameRef& frame, double requestedTimeStamp,
                                             double requestedPlaybackRate)
{
    m_references.whileLocked([&] {
        setLastRequestedTimeStamp(requestedTimeStamp);
        setLastRequestedPlaybackRate(requestedPlaybackRate);
        // Logged when the play head starts holding one frame at rate 1, not on every pass it holds it.
        if (m_references.setLastRequested(frame, requestedPlaybackRate))
            engines::logMessage(QStringLiteral("%1 will return same frame while playback rate is 1")
                                    .arg(m_engine.displayName()),
                                3, false);
    });
}

void QLNInputPlayHead::appendRenderedFrame(const QLNTimeStampedFrameRef& frame, uint64_t index, double rate,
                                           bool step)
{
    renderForPass(frame, index, rate, step, true);
}

void QLNInputPlayHead::renderForPass(const QLNTimeStampedFrameRef& frame, uint64_t index, double rate,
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
    if (const uint64_t size = m_engine.outputBufferSize(); size && size != m_rendered.capacity())
        m_rendered.setCapacity(size_t(size));
    m_rendered.add(rendered, index);
    // Decodes finish out of order: one that comes after a later pass has rendered goes to its own
    // pass only, never in place of the frame the play head and the later pass's answer show.
    if (mayShow)
        m_references.showRenderedIfNewest(rendered, index);
    rendered->decrementRefCounterWithReason(refReason("appendRenderedFrame"));
}

// --- the outputs' pull ---

QLNTimeStampedFrameRef QLNInputPlayHead::pullRenderedFrame(const QString& outputName, double framePeriod,
                                                           const std::function<void()>& resetOffset,
                                                           uint64_t index)
{
    const auto mayWait = [this] {
        QLNEngineController* controller = m_engine.engineController();
        return m_engine.isEnabled() && usedByAnOutput() && !(controller && controller->stopRequested());
    };
    if (framePeriod <= 0)
        framePeriod = m_engine.frameDurationInSeconds();
    const QLNOutputFrameQueue::Pull pull = m_rendered.pull(index, outputWaitBound(framePeriod), mayWait);
    switch (pull.outcome) {
    case QLNOutputFrameQueue::Outcome::Found:
        return pull.frame;
    case QLNOutputFrameQueue::Outcome::Gone:
        if (mayWait()) {
            engines::logMessage(QStringLiteral("\"%1\" received request from \"%2\" for Frame at "
                                               "EngineControllerFrameIndex %3. Available %4")
                                    .arg(m_engine.displayName(), outputName)
                                    .arg(index)
                                    .arg(m_rendered.indexesDescription()),
                                1, false);
            if (pull.queueWasFull && resetOffset)
                resetOffset();
        }
        return nullptr;
    case QLNOutputFrameQueue::Outcome::WillNotBeRendered:
        engines::consoleLine(
            QStringLiteral("requesting for a frame that won't be rendered %1 rendered indexes %2")
                .arg(index)
                .arg(m_rendered.indexesDescription()));
        return nullptr;
    case QLNOutputFrameQueue::Outcome::TimedOut:
        engines::logMessage(
            QStringLiteral("\"%1\" frame %2 not rendered in time for \"%3\": sent without picture")
                .arg(m_engine.displayName())
                .arg(index)
                .arg(outputName),
            3, false);
        return nullptr;
    case QLNOutputFrameQueue::Outcome::Abandoned:
        return nullptr;
    }
    return nullptr;
}

QLNTimeStampedFrameRef QLNInputPlayHead::renderedFrameFor(QLNVantrelOutputEngine* output, uint64_t index)
{
    return pullRenderedFrame(output ? output->displayName() : QString(), 0, {}, index);
}

QLNTimeStampedFrameRef QLNInputPlayHead::renderedFrameFor(QLNReplayOutputEngine* output, uint64_t index)
{
    if (!output)
        return pullRenderedFrame(QString(), 0, {}, index);
    return pullRenderedFrame(
        output->displayName(), framePeriodOf(output->displayMode()),
        [output] { output->setShouldResetECOffset(true); }, index);
}

// --- caches ---

void QLNInputPlayHead::cacheLiveFrame(const QLNTimeStampedFrameRef& frame)
{
    if (frame)
        m_caches.addLive(frame);
}

void QLNInputPlayHead::didDecodeFrame(const QLNTimeStampedFrameRef& frame)
{
    if (!frame)
        return;
    frame->incrementRefCounterWithReason(refReason("didDecode"));
    m_workQueue->async([this, frame] {
        cacheFrame(frame);
        frame->decrementRefCounterWithReason(refReason("didDecode"));
    });
}

void QLNInputPlayHead::cacheFrame(const QLNTimeStampedFrameRef& frame)
{
    if (!frame)
        return;
    const double last = lastRequestedTimeStamp();
    QLNEngineController* controller = m_engine.engineController();
    // Playing the archive, a full cache drops whichever end lies farther from the play head.
    const bool archive = last > -1 && !(controller && controller->isLive());
    m_caches.addDecoded(frame, archive ? std::optional<double>(last) : std::nullopt);
}

QLNTimeStampedFrameRef QLNInputPlayHead::nearestCachedFrame() const
{
    const QLNTimeStampedFrameRef last = m_references.lastRequested();
    return m_caches.nearestDecoded(last ? last->fileRecordingFrameNumber() : 0, lastRequestedTimeStamp());
}

void QLNInputPlayHead::forgetFramesForDisabling()
{
    m_caches.clear();
    m_rendered.clear();
    m_references.forgetRenderedPass();
    // The newest frame keeps its place on the time line but gives back its media.
    m_references.whileLocked([this] {
        if (const QLNTimeStampedFrameRef last = m_references.lastReceived()) {
            QLNTimeStampedFrameRef copy = QLNTimeStampedFrame::create(
                nullptr, nullptr, nullptr, last->smpteTimecode(), last->tsFrameNumber(), last->timeStamp(),
                last->fileRecordingFrameNumber(), last->fileFrameNumber(), last->fileOffset(),
                last->closedCaptionFileOffset());
            m_references.setLastReceived(copy);
            copy->decrementRefCounterWithReason(
                m_logReasons.load() ? QStringLiteral("opposit of duplicate init") : QString());
        }
        m_references.setPreviousRequested(nullptr);
        setLastRequestedFrame(nullptr, lastRequestedTimeStamp(), lastRequestedPlaybackRate());
        m_references.setLastRendered(nullptr);
    });
}

void QLNInputPlayHead::emptyQueues()
{
    for (const std::shared_ptr<QLNBufferQueue>& queue :
         {m_cacheQueue, m_liveFrameCacheQueue, m_outputBufferQueue})
        queue->removeAllObjects();
}

QString QLNInputPlayHead::refReason(const char* reason) const
{
    return m_logReasons.load() ? QString::fromLatin1(reason) : QString();
}

// --- the reader seam ---

void QLNInputPlayHead::setReader(std::shared_ptr<QLNPlayHeadReader> reader)
{
    std::lock_guard g(m_readerLock);
    m_reader = std::move(reader);
}

std::shared_ptr<QLNRecordingReaderAdapter> QLNInputPlayHead::recordingReaderAdapter() const
{
    if (!m_recordingAdapter && m_files.readerRef())
        m_recordingAdapter = std::make_shared<QLNRecordingReaderAdapter>(m_files.readerRef(), &m_engine);
    return m_recordingAdapter;
}

std::shared_ptr<QLNPlayHeadReader> QLNInputPlayHead::reader() const
{
    std::lock_guard g(m_readerLock);
    if (!m_reader)
        m_reader = recordingReaderAdapter();
    return m_reader;
}

QLNEngineFileReader* QLNInputPlayHead::fileReader() const
{
    std::lock_guard g(m_readerLock);
    const std::shared_ptr<QLNRecordingReaderAdapter> adapter = recordingReaderAdapter();
    return adapter && !adapter->fileURL().isEmpty() ? adapter.get() : nullptr;
}

// --- timecode, navigation and file positions ---

std::optional<QLNTimeValue> QLNInputPlayHead::recordedTimecodeNearestTimeStamp(double timeStamp,
                                                                               double* distance) const
{
    const uint64_t n = timeStampFrameNumber(timeStamp);
    std::lock_guard g(m_index.lock());
    const QLNInputFrameIndex::Records& records = m_index.records();
    const QLNTimeStampedFrameRef f = n == QLNVantrelInputEngine::kNoFrame
                                         ? (records.empty() ? nullptr : records.front())
                                         : streamtime::nearest(records, n, timeStamp);
    if (!f)
        return std::nullopt;
    if (distance)
        *distance = std::fabs(f->timeStamp() - timeStamp);
    return f->smpteTimecode();
}

void QLNInputPlayHead::gotoNeighbourFrame(bool next)
{
    const QLNTimeStampedFrameRef rendered = m_references.lastRendered();
    if (!rendered)
        return;
    std::optional<uint64_t> s;
    {
        std::lock_guard g(m_index.lock());
        s = next ? streamtime::indexGreaterThan(m_index.records(), rendered->tsFrameNumber())
                 : streamtime::indexLessThan(m_index.records(), rendered->tsFrameNumber());
    }
    if (!s)
        return;
    if (QLNEngineController* controller = m_engine.engineController())
        controller->setSessionCurrentTimeStamp(double(*s) * m_engine.frameDurationInSeconds());
}

uint64_t QLNInputPlayHead::fileFrameNumberForTimeStamp(double timeStamp) const
{
    const uint64_t n = timeStampFrameNumber(timeStamp);
    if (n == QLNVantrelInputEngine::kNoFrame)
        return QLNVantrelInputEngine::kNoFrame;
    std::lock_guard g(m_index.lock());
    const QLNTimeStampedFrameRef f = streamtime::nearest(m_index.records(), n, timeStamp);
    return f ? f->fileFrameNumber() : QLNVantrelInputEngine::kNoFrame;
}

double QLNInputPlayHead::fileOffsetInSecondsForTimeStamp(double timeStamp) const
{
    const uint64_t frame = fileFrameNumberForTimeStamp(timeStamp);
    const QLNDisplayModeRef mode = m_engine.displayMode();
    if (frame == QLNVantrelInputEngine::kNoFrame || !mode || mode->frameRate() <= 0)
        return 0;
    return double(frame) / mode->frameRate();
}

MediaTime QLNInputPlayHead::fileOffsetForRecord(const QLNTimeStampedFrameRef& record,
                                                int64_t* outFileRecordingFrameNumber) const
{
    if (!record)
        return MediaTime::invalid();
    if (outFileRecordingFrameNumber)
        *outFileRecordingFrameNumber = int64_t(record->fileRecordingFrameNumber());
    return MediaTime::make(int64_t(record->fileFrameNumber()) * m_engine.frameDuration(),
                           m_engine.timeScale());
}

MediaTime QLNInputPlayHead::fileOffsetGreaterOrEqual(double timeStamp,
                                                     int64_t* outFileRecordingFrameNumber) const
{
    // Before the start: the first record.
    const uint64_t n = playhead::requestFrameNumber(timeStamp, m_engine.frameDurationInSeconds()).value_or(0);
    std::lock_guard g(m_index.lock());
    return fileOffsetForRecord(streamtime::greaterThanOrEqual(m_index.records(), n),
                               outFileRecordingFrameNumber);
}

MediaTime QLNInputPlayHead::fileOffsetLessOrEqual(double timeStamp,
                                                  int64_t* outFileRecordingFrameNumber) const
{
    const std::optional<uint64_t> n =
        playhead::requestFrameNumber(timeStamp, m_engine.frameDurationInSeconds());
    if (!n)
        return MediaTime::invalid();
    std::lock_guard g(m_index.lock());
    return fileOffsetForRecord(streamtime::lessThanOrEqual(m_index.records(), *n),
                               outFileRecordingFrameNumber);
}

// --- outputs ---

void QLNInputPlayHead::addOutput(QLNVantrelOutputEngine* output)
{
    std::lock_guard g(m_outputsLock);
    m_outputs.insert(output);
}

void QLNInputPlayHead::removeOutput(QLNVantrelOutputEngine* output)
{
    m_audio.removeSlowMotionContext(QLNPreviewAudioVolumes::contextOf(output));
    std::lock_guard g(m_outputsLock);
    m_outputs.erase(output);
}

void QLNInputPlayHead::addOutput(QLNReplayOutputEngine* output)
{
    std::lock_guard g(m_outputsLock);
    m_replayOutputs.insert(output);
}

void QLNInputPlayHead::removeOutput(QLNReplayOutputEngine* output)
{
    m_audio.removeSlowMotionContext(QLNPreviewAudioVolumes::contextOf(output));
    std::lock_guard g(m_outputsLock);
    m_replayOutputs.erase(output);
}

bool QLNInputPlayHead::rendersPassesFrom(uint64_t index) const
{
    const uint64_t first = m_firstAskedPass.load(std::memory_order_acquire);
    return first != kNoPass && first <= index;
}

bool QLNInputPlayHead::usedByAnOutput() const
{
    std::lock_guard g(m_outputsLock);
    return !m_outputs.empty() || !m_replayOutputs.empty();
}

} // namespace engines
