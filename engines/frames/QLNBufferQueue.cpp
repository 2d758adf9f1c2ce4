/*
 * Stores frames by number, chains those that share a number in time order, and moves content
 * references along with every relinking. Heads sit in the base array, whose insert and remove
 * hooks adjust their counts; links between chained frames go through
 * assignNextFrameWithSameFrameNumber, which does the same for the frame linked to. Setting a next
 * frame directly would bypass that counting. Insertion and removal both take the new reference
 * before dropping the old one, so that a frame that stays in the queue does not reach a count of 0
 * on the way. Lookups find a number first, then walk its chain by time stamp.
 */
#include "engines/frames/QLNBufferQueue.h"

#include <cmath>

#include "engines/frames/QLNEnginesLog.h"

namespace engines
{

QLNBufferQueue::~QLNBufferQueue()
{
    // Done here because, once the base class destructor runs, virtual calls no longer reach this
    // class's willRemoveObject.
    removeAllObjects();
}

QString QLNBufferQueue::reason(const char* format) const
{
    // With logging off the result is a null string, which spares the formatting on every count
    // change.
    return m_logRefCounts ? QString::fromLatin1(format).arg(displayName()) : QString();
}

QString QLNBufferQueue::reason(const char* format, const QLNTimeStampedFrame* frame) const
{
    if (!m_logRefCounts)
        return QString();
    // Both values go in with one arg call, so a %2 inside the display name is not taken for a
    // placeholder.
    return QString::fromLatin1(format).arg(displayName(),
                                           QString::asprintf("%p", static_cast<const void*>(frame)));
}

void QLNBufferQueue::didInsertObject(const QLNTimeStampedFrameRef& frame)
{
    // The flag is read at insertion and again at removal, so it must have the same value both
    // times for the counts to balance. Change it while the queue is empty.
    if (m_keepAlive && frame)
        frame->incrementRefCounterWithReason(reason("%1 did insert"));
}

void QLNBufferQueue::willRemoveObject(const QLNTimeStampedFrameRef& frame)
{
    if (m_keepAlive && frame)
        frame->decrementRefCounterWithReason(reason("%1 will remove"));
}

QLNTimeStampedFrameRef QLNBufferQueue::timeStampedFrameForFrameNumber(uint64_t frameNumber) const
{
    const QLNTimeStampedFrameRef* f = objectAtIndex(frameNumber);
    return f ? *f : nullptr;
}

QLNTimeStampedFrameRef QLNBufferQueue::timeStampedFrameAtIndex(size_t position) const
{
    const QLNTimeStampedFrameRef* f = objectAtPosition(position);
    return f ? *f : nullptr;
}

void QLNBufferQueue::assignNextFrameWithSameFrameNumber(const QLNTimeStampedFrameRef& next,
                                                        const QLNTimeStampedFrameRef& frame)
{
    if (!frame)
        return;
    // The new next is referenced before the old one is released: they may be the same frame.
    QLNTimeStampedFrameRef previous = frame->nextFrameWithSameFrameNumber();
    // Without m_keepAlive just the link changes. A null next cuts the chain after frame, and the
    // queue's reference on the old next is given back.
    if (m_keepAlive) {
        if (next)
            next->incrementRefCounterWithReason(reason("%1 set as next frame of %2", frame.get()));
        if (previous)
            previous->decrementRefCounterWithReason(
                reason("%1 no more set as next frame of %2", frame.get()));
    }
    frame->setNextFrameWithSameFrameNumber(next);
}

void QLNBufferQueue::addTimeStampedFrame(const QLNTimeStampedFrameRef& frame, uint64_t frameNumber)
{
    if (!frame)
        return;
    const QLNTimeStampedFrameRef head = timeStampedFrameForFrameNumber(frameNumber);
    if (!head) {
        setObjectAtIndex(frame, frameNumber);
        return;
    }
    const double t = frame->timeStamp();
    QLNTimeStampedFrameRef before;
    for (QLNTimeStampedFrameRef m = head; m; before = m, m = m->nextFrameWithSameFrameNumber()) {
        // Adding 2.0 to a chain of 1.0 and 3.0 stops at 3.0 with before at 1.0: the new frame is
        // linked to 3.0, then 1.0 to the new frame. An equal time stamp also stops here, so the
        // newcomer goes ahead of its equal.
        if (m->timeStamp() >= t) {
            // The member gains the new frame's reference before it loses its old place's.
            assignNextFrameWithSameFrameNumber(m, frame);
            if (before)
                assignNextFrameWithSameFrameNumber(frame, before);
            else
                setObjectAtIndex(frame, frameNumber);
            return;
        }
    }
    // Every member is earlier than the new frame. There was a head, so before is set and is the
    // last member.
    assignNextFrameWithSameFrameNumber(frame, before);
}

QLNTimeStampedFrameRef
QLNBufferQueue::timeStampedFrameNearestToTimeStamp(const QLNTimeStampedFrameRef& baseFrame, double timeStamp)
{
    QLNTimeStampedFrameRef best;
    double bestDistance = 0;
    for (QLNTimeStampedFrameRef m = baseFrame; m; m = m->nextFrameWithSameFrameNumber()) {
        const double d = std::fabs(m->timeStamp() - timeStamp);
        if (!best || d < bestDistance) {
            best = m;
            bestDistance = d;
        }
    }
    return best;
}

QLNTimeStampedFrameRef QLNBufferQueue::nearestTimeStampedFrameForFrameNumber(uint64_t frameNumber,
                                                                             double timeStamp) const
{
    const QLNTimeStampedFrameRef* base = objectNearestToIndex(frameNumber);
    if (!base)
        return nullptr;
    const QLNTimeStampedFrameRef r = timeStampedFrameNearestToTimeStamp(*base, timeStamp);
    // An exact match cannot be bettered, so the neighbour is not looked up.
    if (!r || r->timeStamp() == timeStamp)
        return r;
    uint64_t neighbour;
    // Time stamps are taken to rise with frame numbers, so one side is enough to try. If number 10
    // gives 0.40 for a wanted 0.50, number 11 is tried; a frame there at 0.52 is 0.02 away against
    // 0.10 and wins. The checks for UINT64_MAX and 0 keep the neighbour from wrapping round.
    if (r->timeStamp() < timeStamp) {
        if (frameNumber == UINT64_MAX)
            return r;
        neighbour = frameNumber + 1;
    } else {
        if (frameNumber == 0)
            return r;
        neighbour = frameNumber - 1;
    }
    const QLNTimeStampedFrameRef* other = objectNearestToIndex(neighbour);
    const QLNTimeStampedFrameRef r2 = other ? timeStampedFrameNearestToTimeStamp(*other, timeStamp) : nullptr;
    // On a tie the frame found first is kept.
    if (r2 && std::fabs(r2->timeStamp() - timeStamp) < std::fabs(r->timeStamp() - timeStamp))
        return r2;
    return r;
}

void QLNBufferQueue::removeFirstFrame()
{
    const std::optional<uint64_t> first = firstIndex();
    if (!first)
        return;
    const QLNTimeStampedFrameRef head = timeStampedFrameForFrameNumber(*first);
    const QLNTimeStampedFrameRef second = head ? head->nextFrameWithSameFrameNumber() : nullptr;
    if (!second) {
        removeFirstObjects(1);
        return;
    }
    // Held for the move, so that its count never passes through 0 on the way.
    if (m_keepAlive)
        second->incrementRefCounterWithReason(
            reason("%1 removing previous (make sure we are not reaching 0)"));
    // The link is cut before second takes the head's place, which gives back the reference it had
    // as a chained frame. With the temporary one, its count from the queue goes 1, 2, 1, 2, 1.
    assignNextFrameWithSameFrameNumber(nullptr, head);
    setObjectAtIndex(second, *first);
    if (m_keepAlive)
        second->decrementRefCounterWithReason(
            reason("%1 removing previous (make sure we are not reaching 0)"));
}

void QLNBufferQueue::removeLastFrame()
{
    const std::optional<uint64_t> last = lastIndex();
    if (!last)
        return;
    const QLNTimeStampedFrameRef head = timeStampedFrameForFrameNumber(*last);
    if (!head || !head->nextFrameWithSameFrameNumber()) {
        removeLastObject();
        return;
    }
    QLNTimeStampedFrameRef before = head;
    // Stops at the member before the last: for a chain of three, at the second. The check above
    // ensures that head has a next, so the first step never reads through null.
    while (before->nextFrameWithSameFrameNumber()->nextFrameWithSameFrameNumber())
        before = before->nextFrameWithSameFrameNumber();
    assignNextFrameWithSameFrameNumber(nullptr, before);
}

void QLNBufferQueue::removeUpToFrameRecordingFrameNumber(uint64_t n)
{
    size_t leading = 0;
    while (leading < count()) {
        const QLNTimeStampedFrameRef* f = objectAtPosition(leading);
        // An empty position ends the run just as a frame at or above n does. With recording
        // numbers 5, 6, 9, 7 and n = 8, the first two go and 7 stays behind 9.
        if (!*f || (*f)->fileRecordingFrameNumber() >= n)
            break;
        ++leading;
    }
    // Only leading frames go, so the order of the rest holds without a look at all of them.
    removeFirstObjects(leading);
}

void QLNBufferQueue::logDuplicates() const
{
    for (size_t p = 0; p < count(); ++p) {
        const QLNTimeStampedFrameRef& f = *objectAtPosition(p);
        // Positions without a frame are passed over, and a frame without a timecode is still
        // printed.
        if (!f)
            continue;
        const QString timecode = f->smpteTimecode() ? f->smpteTimecode()->string() : QStringLiteral("(null)");
        consoleLine(QStringLiteral("%1  %2").arg(timecode).arg(f->tsFrameNumber()));
    }
}

} // namespace engines
