/*
 * Runs a transition item as a countdown: startReading loads the playback duration into the
 * remaining time, and both frame-preparing methods hand over to step, which moves one frame's time
 * from remaining to elapsed until the item is finished.
 */
#include "playout/transitions/QLNTransitionTimedItem.h"

void QLNTransitionTimedItem::startReading()
{
    const int32_t state = itemState();
    if (state != QLNQueuePlayerItemStateNotInitialized && state != QLNQueuePlayerItemStateInitialized)
        return;
    const QLNDisplayModeRef mode = outputDisplayMode();
    // 600 is used while no output mode is set, and step then moves no time.
    const int32_t timescale = mode ? mode->timeScale() : 600;
    setRemainingTime(MediaTime::makeWithSeconds(playbackDuration(), timescale));
    setElapsedTime(MediaTime::make(0, timescale));
    didStartTiming();
    setItemState(QLNQueuePlayerItemStateFinishedDecoding);
}

double QLNTransitionTimedItem::currentReadAheadDurationInSeconds()
{
    return remainingTime().seconds();
}

void QLNTransitionTimedItem::step(bool shouldDequeue)
{
    if (!shouldDequeue)
        return;
    const QLNDisplayModeRef mode = outputDisplayMode();
    if (!mode)
        return;
    MediaTime frame = mode->frameDurationAsCMTime();
    if (mode->interlaced())
        frame = MediaTime::make(int64_t(double(frame.value) * 0.5), frame.timescale);
    setElapsedTime(elapsedTime() + frame);
    const MediaTime remaining = remainingTime() - frame;
    setRemainingTime(remaining);
    // At timescale 25000 and 25 frames a second, each call takes 1000, so the 25th call of a
    // one-second item reaches zero.
    if (remaining.value <= 0)
        setIsFinished(true);
}

void QLNTransitionTimedItem::prepareNextTextureUsingCommandBuffer(const std::shared_ptr<GpuCommandBuffer>&,
                                                                  bool shouldDequeue, uint64_t)
{
    step(shouldDequeue);
}

PixelBufferRef QLNTransitionTimedItem::nextPixelBufferByAllowingItemToDequeue(bool allowDequeue, uint64_t)
{
    step(allowDequeue);
    return nullptr;
}
