#pragma once
// A queue of sample buffers between threads, in arrival order or ordered by output presentation
// time, with the running total of their durations, an end-of-data mark and triggers that call
// back when a condition on the queue becomes true (count above / below a threshold, duration,
// minimum presentation time changed, end of data reached, reset).
//
// Thread contract: any number of threads may call it; one producer and one consumer is the
// intended use. Trigger callbacks run on the thread whose change made the condition true, with
// the queue's lock held (so two changes never report out of order); a callback may use the queue
// itself, but must not wait for another thread that does.
//
// Slots live in a ring that only grows, so a warm queue enqueues and dequeues without allocating.
// A queue's ring outlives it: the next queues start or grow into the rings of those that ended
// (a player makes the same few queues for every item it plays), so once warm a new queue
// allocates no slots either.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/foundation/PublishedValue.h"
#include "platform/media/MediaTime.h"
#include "platform/media/MediaTypes.h"
#include "platform/media/SampleBuffer.h"

class BufferQueue
{
public:
    enum class Ordering {
        Unsorted,                           // arrival order; times and durations as stored
        SortedByOutputPresentationTimeStamp // output times and durations (trims applied)
    };

    // The platform's numbering.
    enum TriggerCondition : int32_t {
        kCMBufferQueueTrigger_WhenDurationBecomesLessThan = 1,
        kCMBufferQueueTrigger_WhenDurationBecomesLessThanOrEqualTo = 2,
        kCMBufferQueueTrigger_WhenDurationBecomesGreaterThan = 3,
        kCMBufferQueueTrigger_WhenDurationBecomesGreaterThanOrEqualTo = 4,
        kCMBufferQueueTrigger_WhenMinPresentationTimeStampChanges = 5,
        kCMBufferQueueTrigger_WhenMaxPresentationTimeStampChanges = 6,
        kCMBufferQueueTrigger_WhenEndOfDataReached = 8,
        kCMBufferQueueTrigger_WhenReset = 9,
        kCMBufferQueueTrigger_WhenBufferCountBecomesLessThan = 10,
        kCMBufferQueueTrigger_WhenBufferCountBecomesGreaterThan = 11,
    };
    using TriggerToken = uint64_t; // 0 is no trigger
    using TriggerCallback = std::function<void(TriggerToken)>;

    // capacity 0 is unbounded; a full queue refuses with kCMBufferQueueError_QueueIsFull.
    explicit BufferQueue(Ordering ordering = Ordering::Unsorted, int64_t capacity = 0);
    ~BufferQueue();
    BufferQueue(const BufferQueue&) = delete;
    BufferQueue& operator=(const BufferQueue&) = delete;

    Ordering ordering() const { return m_ordering; }
    int64_t capacity() const { return m_capacity; }

    // kCMBufferQueueError_InvalidBuffer for none, _EnqueueAfterEndOfData, _QueueIsFull.
    OSStatus enqueue(SampleBufferRef buffer);
    // The head (first in order), or nullptr when empty.
    SampleBufferRef dequeue();
    // The head only when its data is ready.
    SampleBufferRef dequeueIfDataReady();
    SampleBufferRef head() const;

    int64_t bufferCount() const;
    bool isEmpty() const;
    // Sum of the buffers' durations (output durations when sorted); zero when empty.
    MediaTime duration() const;
    size_t totalSize() const;
    // The count and duration as of the last change that ended, read without the queue's lock: for a
    // thread that must never wait for the producer or the consumer.
    int64_t publishedBufferCount() const { return m_published.get().count; }
    MediaTime publishedDuration() const { return m_published.get().duration; }
    // Invalid when empty.
    MediaTime minPresentationTimeStamp() const;
    MediaTime maxPresentationTimeStamp() const;
    MediaTime firstPresentationTimeStamp() const;
    MediaTime minDecodeTimeStamp() const;
    MediaTime firstDecodeTimeStamp() const;
    // The latest presentation time + duration.
    MediaTime endPresentationTimeStamp() const;

    // No enqueue is accepted after the mark until reset.
    OSStatus markEndOfData();
    bool containsEndOfData() const;
    // Marked and empty.
    bool isAtEndOfData() const;
    // Drops every buffer and the end-of-data mark.
    OSStatus reset();

    OSStatus installTrigger(TriggerCallback callback, TriggerCondition condition, const MediaTime& threshold,
                            TriggerToken* token);
    OSStatus installTriggerWithIntegerThreshold(TriggerCallback callback, TriggerCondition condition,
                                                int64_t threshold, TriggerToken* token);
    OSStatus removeTrigger(TriggerToken token);
    // Whether the trigger's condition holds now.
    bool testTrigger(TriggerToken token) const;

private:
    struct Slot {
        SampleBufferRef buffer;
        MediaTime pts;
        MediaTime dts;
        MediaTime duration;
        size_t size = 0;
    };
    struct Trigger {
        TriggerToken token = 0;
        TriggerCondition condition{};
        MediaTime timeThreshold;
        int64_t countThreshold = 0;
        TriggerCallback callback;
        bool removed = false;
    };
    struct Published {
        MediaTime duration = kCMTimeZero;
        int64_t count = 0;
    };
    struct State {
        int64_t count = 0;
        MediaTime duration;
        MediaTime minPTS;
        MediaTime maxPTS;
        bool atEnd = false;
    };

    Slot& at(size_t i) { return m_ring[(m_head + i) % m_ring.size()]; }
    const Slot& at(size_t i) const { return m_ring[(m_head + i) % m_ring.size()]; }
    void grow();
    // The smallest kept ring of at least `slotCount` slots, else a new one of exactly that many.
    static std::vector<Slot> takeRing(size_t slotCount);
    // Keeps an ended queue's (or an outgrown) ring for the next queue; its slots must be empty.
    static void keepRing(std::vector<Slot>&& ring);
    SampleBufferRef popHead();
    void recomputeDuration();
    void publish() { m_published.set(Published{m_duration, int64_t(m_count)}); }
    State state() const;
    static bool holds(const Trigger& t, const State& s);
    // Calls the triggers whose condition became true between before and now.
    void fire(const State& before, bool reset);
    OSStatus install(TriggerCallback callback, TriggerCondition condition, const MediaTime& time,
                     int64_t count, TriggerToken* token);

    const Ordering m_ordering;
    const int64_t m_capacity;
    mutable std::recursive_mutex m_lock; // held across trigger callbacks (see the class comment)
    std::vector<Slot> m_ring;
    size_t m_head = 0;
    size_t m_count = 0;
    MediaTime m_duration = kCMTimeZero;
    size_t m_totalSize = 0;
    bool m_endOfData = false;
    std::vector<std::shared_ptr<Trigger>> m_triggers;
    bool m_needsPTSRange = false; // some trigger watches min/max PTS
    TriggerToken m_nextToken = 1;
    PublishedValue<Published> m_published; // written under m_lock
};
