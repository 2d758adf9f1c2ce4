/*
 * Holds sample buffers in a ring addressed by logical position, so position 0 is the head wherever
 * it sits in memory. Enqueue, dequeue and reset take the recursive lock, snapshot the state,
 * change slots and running totals, publish count and duration, and last compare the snapshot with
 * the new state to fire triggers. That order lets a callback find the queue consistent when it
 * calls back in. Rings come from and return to a process-wide store with its own lock, which may
 * be taken while a queue's lock is held.
 */
#include "platform/media/BufferQueue.h"

#include <algorithm>

namespace
{
// First ring of an unbounded queue, and the most a bounded one starts with: capacity 4 asks for 4
// slots, capacity 100 for 16. grow() doubles from there.
constexpr size_t kInitialSlots = 16;
// Rings kept for the next queues: enough for the queues of a few players' items at a time, and
// none so large that keeping it would hold on to much memory (about 100 bytes a slot).
constexpr size_t kKeptRings = 32;
// Inclusive: a ring of 4096 slots is still kept, one that doubled to 8192 is freed.
constexpr size_t kLargestKeptRing = 4096;
} // namespace

namespace bufferqueue
{
// A template because Slot is private to BufferQueue: code out here cannot name it, but the class's
// own members can pass it in. Code holding this lock must not call into a queue, since grow()
// takes it with a queue's lock already held.
template <typename Slot> struct KeptRings {
    std::mutex lock;
    std::vector<std::vector<Slot>> rings; // each one's slots empty
};
// Never destroyed: a queue that ends during the program's exit may still hand its ring back.
template <typename Slot> KeptRings<Slot>& keptRings()
{
    // Initialised once even when several threads make their first queue together, as the language
    // promises for local statics.
    static auto* kept = new KeptRings<Slot>;
    return *kept;
}
} // namespace bufferqueue

// Best fit: with rings of 64, 32 and 8 slots kept, a request for 16 takes the 32. The result may
// be larger than asked for, so the ring's length must be read from m_ring.size(), never from the
// requested count.
std::vector<BufferQueue::Slot> BufferQueue::takeRing(size_t slotCount)
{
#ifndef VANTREL_NO_POOLS
    auto& kept = bufferqueue::keptRings<Slot>();
    std::lock_guard lock(kept.lock);
    auto best = kept.rings.end();
    for (auto it = kept.rings.begin(); it != kept.rings.end(); ++it)
        if (it->size() >= slotCount && (best == kept.rings.end() || it->size() < best->size()))
            best = it;
    if (best != kept.rings.end()) {
        // Moved out before the erase, which shifts later rings down over this element.
        std::vector<Slot> ring = std::move(*best);
        kept.rings.erase(best);
        return ring;
    }
#endif
    return std::vector<Slot>(slotCount);
}

void BufferQueue::keepRing(std::vector<Slot>&& ring)
{
#ifndef VANTREL_NO_POOLS
    if (ring.empty() || ring.size() > kLargestKeptRing)
        return;
    auto& kept = bufferqueue::keptRings<Slot>();
    std::vector<Slot> dropped; // freed after the lock
    std::lock_guard lock(kept.lock);
    // Reserving the full count once keeps later insertions from reallocating the list under the
    // lock.
    if (kept.rings.capacity() < kKeptRings)
        kept.rings.reserve(kKeptRings);
    if (kept.rings.size() < kKeptRings) {
        kept.rings.push_back(std::move(ring));
        return;
    }
    // Full: the ring replaces the smallest kept one when larger, as larger rings save more grows.
    auto smallest = std::min_element(kept.rings.begin(), kept.rings.end(),
                                     [](const auto& a, const auto& b) { return a.size() < b.size(); });
    // A ring that is not strictly larger stays with the caller, whose vector frees it after this
    // lock is released.
    if (smallest->size() < ring.size()) {
        dropped = std::move(*smallest);
        *smallest = std::move(ring);
    }
#else
    (void)ring;
#endif
}

// A negative capacity is clamped to 0 and so means unbounded.
BufferQueue::BufferQueue(Ordering ordering, int64_t capacity)
    : m_ordering(ordering), m_capacity(std::max<int64_t>(capacity, 0))
{
    const size_t slotCount =
        m_capacity > 0 ? size_t(std::min<int64_t>(m_capacity, int64_t(kInitialSlots))) : kInitialSlots;
    m_ring = takeRing(slotCount);
}

BufferQueue::~BufferQueue()
{
    // The ring outlives the queue, so a slot left filled would keep its buffer referenced from the
    // store.
    for (size_t i = 0; i < m_count; ++i)
        at(i) = Slot{};
    keepRing(std::move(m_ring));
}

// Runs from enqueue() with m_lock held and the ring full. Moving by logical position undoes any
// wrap: with 4 slots and the head in slot 3, positions 0 to 3 sit in slots 3, 0, 1, 2 and land in
// slots 0 to 3.
void BufferQueue::grow()
{
    std::vector<Slot> bigger = takeRing(m_ring.size() * 2);
    for (size_t i = 0; i < m_count; ++i)
        bigger[i] = std::move(at(i));
    // at() reads through m_ring and m_head, so both change only after every slot has been moved.
    std::swap(m_ring, bigger);
    m_head = 0;
    // The outgrown ring's slots were moved from: empty.
    keepRing(std::move(bigger));
}

// Sums the slots afresh to shed rounding that built up in the running total. It costs a pass over
// the queue, so callers use it only when the total is rounded or not numeric. Durations that are
// not numeric are left out, just as enqueue() leaves them out.
void BufferQueue::recomputeDuration()
{
    m_duration = kCMTimeZero;
    for (size_t i = 0; i < m_count; ++i)
        if (at(i).duration.isNumeric())
            m_duration = add(m_duration, at(i).duration);
}

// Called with m_lock held; the two time stamp calls lock it again, which the recursive mutex
// allows. Their scans run only while a trigger watches those times, otherwise the fields stay as
// constructed.
BufferQueue::State BufferQueue::state() const
{
    State s;
    s.count = int64_t(m_count);
    s.duration = m_duration;
    s.atEnd = m_endOfData && m_count == 0;
    if (m_needsPTSRange && m_count > 0) {
        s.minPTS = minPresentationTimeStamp();
        s.maxPTS = maxPresentationTimeStamp();
    }
    return s;
}

// Depends on nothing but its arguments, so fire() can ask it about the state before a change as
// well as after.
bool BufferQueue::holds(const Trigger& t, const State& s)
{
    switch (t.condition) {
    case kCMBufferQueueTrigger_WhenDurationBecomesLessThan:
        return compare(s.duration, t.timeThreshold) < 0;
    case kCMBufferQueueTrigger_WhenDurationBecomesLessThanOrEqualTo:
        return compare(s.duration, t.timeThreshold) <= 0;
    case kCMBufferQueueTrigger_WhenDurationBecomesGreaterThan:
        return compare(s.duration, t.timeThreshold) > 0;
    case kCMBufferQueueTrigger_WhenDurationBecomesGreaterThanOrEqualTo:
        return compare(s.duration, t.timeThreshold) >= 0;
    case kCMBufferQueueTrigger_WhenEndOfDataReached:
        return s.atEnd;
    case kCMBufferQueueTrigger_WhenBufferCountBecomesLessThan:
        return s.count < t.countThreshold;
    case kCMBufferQueueTrigger_WhenBufferCountBecomesGreaterThan:
        return s.count > t.countThreshold;
    default:
        return false; // change and reset triggers have no standing condition
    }
}

void BufferQueue::fire(const State& before, bool reset)
{
    if (m_triggers.empty())
        return;
    const State after = state();
    // Collected first because a callback may install or remove triggers, which would upset a loop
    // over m_triggers. The shared pointers keep a removed trigger alive until the round ends.
    std::vector<std::shared_ptr<Trigger>> due; // allocates only when something fires
    for (const auto& t : m_triggers) {
        bool fires = false;
        switch (t->condition) {
        case kCMBufferQueueTrigger_WhenReset:
            fires = reset;
            break;
        case kCMBufferQueueTrigger_WhenMinPresentationTimeStampChanges:
            fires = compare(before.minPTS, after.minPTS) != 0;
            break;
        case kCMBufferQueueTrigger_WhenMaxPresentationTimeStampChanges:
            fires = compare(before.maxPTS, after.maxPTS) != 0;
            break;
        default:
            // Fires on the transition only: with a count-less-than threshold of 3, going from 3
            // buffers to 2 fires, and going from 2 to 1 does not.
            fires = !holds(*t, before) && holds(*t, after);
            break;
        }
        if (fires)
            due.push_back(t);
    }
    // A callback may remove a later trigger of the same round: it is then not called.
    for (const auto& t : due)
        if (!t->removed && t->callback)
            t->callback(t->token);
}

// Every refusal comes before the first change, so a failed call leaves buffers, totals and
// triggers as they were.
OSStatus BufferQueue::enqueue(SampleBufferRef buffer)
{
    if (!buffer)
        return kCMBufferQueueError_InvalidBuffer;
    std::lock_guard lock(m_lock);
    if (m_endOfData)
        return kCMBufferQueueError_EnqueueAfterEndOfData;
    if (m_capacity > 0 && int64_t(m_count) >= m_capacity)
        return kCMBufferQueueError_QueueIsFull;
    const State before = state();
    if (m_count == m_ring.size())
        grow();

    // Times, duration and size are read once, before the reference is moved into the slot. Later
    // calls use these stored values, so popHead() subtracts exactly the duration that was added
    // here.
    Slot slot;
    const bool sorted = m_ordering == Ordering::SortedByOutputPresentationTimeStamp;
    slot.pts = sorted ? buffer->outputPresentationTimeStamp() : buffer->presentationTimeStamp();
    slot.duration = sorted ? buffer->outputDuration() : buffer->duration();
    slot.dts = buffer->decodeTimeStamp();
    slot.size = buffer->totalSampleSize();
    slot.buffer = std::move(buffer);

    // Searches from the back: with times 10, 20, 30 queued, a new 20 stops at position 2, behind
    // its equal, and the 30 moves to position 3.
    size_t position = m_count;
    if (sorted) {
        // Equal times keep arrival order; new buffers usually belong at the end.
        while (position > 0 && compare(at(position - 1).pts, slot.pts) > 0)
            --position;
        // Works down from the free position at the tail, so no slot is overwritten before it has
        // been moved.
        for (size_t i = m_count; i > position; --i)
            at(i) = std::move(at(i - 1));
    }
    if (slot.duration.isNumeric()) {
        m_duration = add(m_duration, slot.duration);
    }
    m_totalSize += slot.size;
    at(position) = std::move(slot);
    ++m_count;
    // Must follow the count's increase, or the recomputed sum would miss the new slot.
    if (m_duration.hasBeenRounded() || !m_duration.isNumeric())
        recomputeDuration();
    // Comes before fire(), so the published values already include this buffer while callbacks
    // run.
    publish();
    fire(before, false);
    return 0;
}

// Needs m_lock held and at least one buffer. It fires nothing itself: both callers snapshot the
// state before it and fire after it.
SampleBufferRef BufferQueue::popHead()
{
    Slot& h = at(0);
    SampleBufferRef buffer = std::move(h.buffer);
    if (h.duration.isNumeric())
        m_duration = subtract(m_duration, h.duration);
    m_totalSize -= h.size;
    // Vacated slots are emptied here because the destructor and reset() clear only the occupied
    // positions, while keepRing() needs every slot empty.
    h = Slot{};
    m_head = (m_head + 1) % m_ring.size();
    --m_count;
    if (m_count == 0) {
        // An empty queue restarts from an exact zero, which also drops any rounding.
        m_duration = kCMTimeZero;
        m_head = 0;
    } else if (m_duration.hasBeenRounded() || !m_duration.isNumeric()) {
        recomputeDuration();
    }
    publish();
    return buffer;
}

SampleBufferRef BufferQueue::dequeue()
{
    std::lock_guard lock(m_lock);
    if (m_count == 0)
        return nullptr;
    const State before = state();
    SampleBufferRef buffer = popHead();
    fire(before, false);
    return buffer;
}

// A head that is not ready holds back the ready buffers behind it, so the order is never changed.
SampleBufferRef BufferQueue::dequeueIfDataReady()
{
    std::lock_guard lock(m_lock);
    if (m_count == 0 || !at(0).buffer->dataIsReady())
        return nullptr;
    const State before = state();
    SampleBufferRef buffer = popHead();
    fire(before, false);
    return buffer;
}

SampleBufferRef BufferQueue::head() const
{
    std::lock_guard lock(m_lock);
    return m_count ? at(0).buffer : nullptr;
}

int64_t BufferQueue::bufferCount() const
{
    std::lock_guard lock(m_lock);
    return int64_t(m_count);
}

bool BufferQueue::isEmpty() const
{
    return bufferCount() == 0;
}

MediaTime BufferQueue::duration() const
{
    std::lock_guard lock(m_lock);
    return m_duration;
}

size_t BufferQueue::totalSize() const
{
    std::lock_guard lock(m_lock);
    return m_totalSize;
}

MediaTime BufferQueue::minPresentationTimeStamp() const
{
    std::lock_guard lock(m_lock);
    if (m_count == 0)
        return kCMTimeInvalid;
    // Insertion keeps the smallest output time in front, so no scan is needed.
    if (m_ordering == Ordering::SortedByOutputPresentationTimeStamp)
        return at(0).pts;
    MediaTime t = at(0).pts;
    for (size_t i = 1; i < m_count; ++i)
        t = minimum(t, at(i).pts);
    return t;
}

// Starts from an invalid time and takes in valid ones only, so the result is also invalid when no
// queued buffer has a valid time.
MediaTime BufferQueue::maxPresentationTimeStamp() const
{
    std::lock_guard lock(m_lock);
    MediaTime t = kCMTimeInvalid;
    for (size_t i = 0; i < m_count; ++i)
        if (at(i).pts.isValid())
            t = t.isValid() ? maximum(t, at(i).pts) : at(i).pts;
    return t;
}

// The time of the next buffer to leave, which in arrival order need not be the earliest: with 120,
// 40, 80 queued it is 120, while the minimum is 40.
MediaTime BufferQueue::firstPresentationTimeStamp() const
{
    std::lock_guard lock(m_lock);
    return m_count ? at(0).pts : kCMTimeInvalid;
}

MediaTime BufferQueue::minDecodeTimeStamp() const
{
    std::lock_guard lock(m_lock);
    if (m_count == 0)
        return kCMTimeInvalid;
    MediaTime t = at(0).dts;
    for (size_t i = 1; i < m_count; ++i)
        t = minimum(t, at(i).dts);
    return t;
}

MediaTime BufferQueue::firstDecodeTimeStamp() const
{
    std::lock_guard lock(m_lock);
    return m_count ? at(0).dts : kCMTimeInvalid;
}

// Looks at every buffer, since the last one queued need not end last: 0 lasting 100 and 40 lasting
// 20 give 100. A sum that is not valid is passed over.
MediaTime BufferQueue::endPresentationTimeStamp() const
{
    std::lock_guard lock(m_lock);
    MediaTime t = kCMTimeInvalid;
    for (size_t i = 0; i < m_count; ++i) {
        const MediaTime end = add(at(i).pts, at(i).duration);
        if (end.isValid())
            t = t.isValid() ? maximum(t, end) : end;
    }
    return t;
}

// On an empty queue this reaches the end at once and fires; otherwise the dequeue that takes the
// last buffer does. A second mark changes no state and fires nothing.
OSStatus BufferQueue::markEndOfData()
{
    std::lock_guard lock(m_lock);
    const State before = state();
    m_endOfData = true;
    fire(before, false);
    return 0;
}

bool BufferQueue::containsEndOfData() const
{
    std::lock_guard lock(m_lock);
    return m_endOfData;
}

bool BufferQueue::isAtEndOfData() const
{
    std::lock_guard lock(m_lock);
    return m_endOfData && m_count == 0;
}

// Installed triggers, the capacity and the ring stay. Besides reset triggers, threshold triggers
// fire too when the drop to zero makes their condition true.
OSStatus BufferQueue::reset()
{
    std::lock_guard lock(m_lock);
    const State before = state();
    for (size_t i = 0; i < m_count; ++i)
        at(i) = Slot{};
    m_head = 0;
    m_count = 0;
    m_duration = kCMTimeZero;
    m_totalSize = 0;
    m_endOfData = false;
    publish();
    fire(before, true);
    return 0;
}

// Shared by both public install calls, each of which first refuses the conditions that need the
// other kind of threshold. Installing never fires, even when the condition already holds: only a
// later transition does, and testTrigger() tells how things stand now.
OSStatus BufferQueue::install(TriggerCallback callback, TriggerCondition condition, const MediaTime& time,
                              int64_t count, TriggerToken* token)
{
    switch (condition) {
    case kCMBufferQueueTrigger_WhenDurationBecomesLessThan:
    case kCMBufferQueueTrigger_WhenDurationBecomesLessThanOrEqualTo:
    case kCMBufferQueueTrigger_WhenDurationBecomesGreaterThan:
    case kCMBufferQueueTrigger_WhenDurationBecomesGreaterThanOrEqualTo:
        if (!time.isNumeric())
            return kCMBufferQueueError_BadTriggerDuration;
        break;
    case kCMBufferQueueTrigger_WhenMinPresentationTimeStampChanges:
    case kCMBufferQueueTrigger_WhenMaxPresentationTimeStampChanges:
    case kCMBufferQueueTrigger_WhenEndOfDataReached:
    case kCMBufferQueueTrigger_WhenReset:
    case kCMBufferQueueTrigger_WhenBufferCountBecomesLessThan:
    case kCMBufferQueueTrigger_WhenBufferCountBecomesGreaterThan:
        break;
    default:
        return kCMBufferQueueError_InvalidTriggerCondition;
    }
    auto t = std::make_shared<Trigger>();
    t->condition = condition;
    t->timeThreshold = time;
    t->countThreshold = count;
    t->callback = std::move(callback);
    std::lock_guard lock(m_lock);
    t->token = m_nextToken++;
    if (condition == kCMBufferQueueTrigger_WhenMinPresentationTimeStampChanges ||
        condition == kCMBufferQueueTrigger_WhenMaxPresentationTimeStampChanges)
        m_needsPTSRange = true;
    m_triggers.push_back(t);
    if (token)
        *token = t->token;
    return 0;
}

OSStatus BufferQueue::installTrigger(TriggerCallback callback, TriggerCondition condition,
                                     const MediaTime& threshold, TriggerToken* token)
{
    if (condition == kCMBufferQueueTrigger_WhenBufferCountBecomesLessThan ||
        condition == kCMBufferQueueTrigger_WhenBufferCountBecomesGreaterThan)
        return kCMBufferQueueError_InvalidTriggerCondition;
    return install(std::move(callback), condition, threshold, 0, token);
}

OSStatus BufferQueue::installTriggerWithIntegerThreshold(TriggerCallback callback, TriggerCondition condition,
                                                         int64_t threshold, TriggerToken* token)
{
    if (condition != kCMBufferQueueTrigger_WhenBufferCountBecomesLessThan &&
        condition != kCMBufferQueueTrigger_WhenBufferCountBecomesGreaterThan)
        return kCMBufferQueueError_InvalidTriggerCondition;
    // Count conditions never read the time threshold, so an invalid time can stand in for it.
    return install(std::move(callback), condition, kCMTimeInvalid, threshold, token);
}

OSStatus BufferQueue::removeTrigger(TriggerToken token)
{
    std::lock_guard lock(m_lock);
    const auto it = std::find_if(m_triggers.begin(), m_triggers.end(),
                                 [token](const auto& t) { return t->token == token; });
    if (it == m_triggers.end())
        return kCMBufferQueueError_InvalidTriggerToken;
    (*it)->removed = true;
    m_triggers.erase(it);
    // Worked out again rather than cleared, as another trigger may still watch the minimum or
    // maximum.
    m_needsPTSRange = std::any_of(m_triggers.begin(), m_triggers.end(), [](const auto& t) {
        return t->condition == kCMBufferQueueTrigger_WhenMinPresentationTimeStampChanges ||
               t->condition == kCMBufferQueueTrigger_WhenMaxPresentationTimeStampChanges;
    });
    return 0;
}

bool BufferQueue::testTrigger(TriggerToken token) const
{
    std::lock_guard lock(m_lock);
    for (const auto& t : m_triggers)
        if (t->token == token)
            return holds(*t, state());
    // An unknown token reads as false, as do change and reset triggers through holds().
    return false;
}
