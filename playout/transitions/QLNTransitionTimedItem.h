#pragma once
// The timing shared by the layer and shader transition items: no picture of their own, ready at
// once, and one output frame (one field on an interlaced output) of time per dequeued frame.
#include "playout/queue/QLNQueuePlayerItem.h"

class QLNTransitionTimedItem : public QLNQueuePlayerItem
{
public:
    // Only from "Not Initialized" or "Initialized": the whole duration remains, then the item
    // goes straight to "Finished decoding".
    void startReading() override;
    double currentReadAheadDurationInSeconds() override;
    std::shared_ptr<GpuTexture> nextTexture() override { return nullptr; }
    void prepareNextTextureUsingCommandBuffer(const std::shared_ptr<GpuCommandBuffer>& commandBuffer,
                                              bool shouldDequeue, uint64_t playbackStatus) override;
    PixelBufferRef nextPixelBufferByAllowingItemToDequeue(bool allowDequeue,
                                                          uint64_t playbackStatus) override;
    PixelBufferRef copyCurrentPixelBuffer() override { return nullptr; }
    void stopReadingAndDecodingFrames() override {}
    bool isTransition() const override { return true; }

protected:
    QLNTransitionTimedItem() = default;
    // Run inside startReading, before the state moves on.
    virtual void didStartTiming() {}

private:
    void step(bool shouldDequeue);
};
