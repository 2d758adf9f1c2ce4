#pragma once
// How a playback session reports to the item that owns it. Every call but shouldInverseFieldOrder
// is made asynchronously on the session's delegate queue.
#include "platform/media/MediaTime.h"

class QLNSessionBase;

class QLNDecompressionSessionDelegate
{
public:
    virtual ~QLNDecompressionSessionDelegate() = default;
    // The source is loaded (status 2): set points, sizes and formats, then start buffering.
    virtual void decompressionSessionDidInitialize(QLNSessionBase* session) = 0;
    // Enough is buffered to start, or a quick scrub's frame is there.
    virtual void decompressionSessionIsReadyForPlayback(QLNSessionBase* session) = 0;
    virtual void decompressionSessionDidReadAllFrames(QLNSessionBase* session) = 0;
    virtual void decompressionSessionDidDecompressAllFrames(QLNSessionBase* session) = 0;
    virtual void decompressionSessionDidBecomeInvalid(QLNSessionBase* session) = 0;
    // Asked synchronously when buffering starts.
    virtual bool shouldInverseFieldOrder() = 0;
    // A live input gave no frames within its time-out (seconds).
    virtual void liveSessionDidNotReceiveAnyFramesSince(QLNSessionBase* /*session*/, double /*seconds*/) {}
};
