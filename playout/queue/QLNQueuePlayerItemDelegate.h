#pragma once
// What a queue-player item tells the queue player that holds it. Every method is required; the
// queue player is the only implementer. The state callbacks arrive on whatever thread moved the
// item's state (for a media item, the queue its session reports on, which is the player's own
// queue); the player moves their effects onto its queue or the main queue itself.
#include <cstdint>

#include "platform/foundation/Dispatch.h"

class QLNLiveInputSession;
class QLNQueuePlayerItem;

class QLNQueuePlayerItemDelegate
{
public:
    virtual ~QLNQueuePlayerItemDelegate() = default;

    // The queue on which an item's playback session delivers its callbacks.
    virtual dispatch::QueuePtr playerItemDelegateDispatchQueue() = 0;
    // 0 for a progressive frame, 1 or 2 for the first or second field of an interlaced one.
    virtual int64_t fieldToRender() = 0;

    virtual void queuePlayerItemDidInitialize(QLNQueuePlayerItem* item) = 0;
    virtual void queuePlayerItemDidStartReadingFrames(QLNQueuePlayerItem* item) = 0;
    virtual void queuePlayerItemDidBecomeReadyForPlayback(QLNQueuePlayerItem* item) = 0;
    virtual void queuePlayerItemDidReadAllFrames(QLNQueuePlayerItem* item) = 0;
    virtual void queuePlayerItemDidDecompressAllFrames(QLNQueuePlayerItem* item) = 0;
    virtual void queuePlayerItemDidRenderAllFrames(QLNQueuePlayerItem* item) = 0;
    virtual void queuePlayerItemBecameInvalid(QLNQueuePlayerItem* item) = 0;
    // A live source delivered no frame within its time-out.
    virtual void liveSessionDidNotReceiveAnyFramesSince(QLNLiveInputSession* session, double seconds,
                                                        QLNQueuePlayerItem* item) = 0;
    // The end behaviour changed by an attribute update.
    virtual void queuePlayerItemChangedEndBehaviour(QLNQueuePlayerItem* item, int32_t from, int32_t to) = 0;
};
