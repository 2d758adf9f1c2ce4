#pragma once
// The queue player's playback status; its names are those of the core utilities'
// stringFromPlaybackStatus.
#include <cstdint>

enum QLNQueuePlayerPlaybackStatus : uint64_t {
    QLNQueuePlayerPlaybackStatusStopped = 0,
    QLNQueuePlayerPlaybackStatusWaiting = 1,
    QLNQueuePlayerPlaybackStatusPlaying = 2,
    QLNQueuePlayerPlaybackStatusPaused = 3,
    QLNQueuePlayerPlaybackStatusHoldingLastFrame = 4,
    QLNQueuePlayerPlaybackStatusHoldingFirstFrame = 5,
    QLNQueuePlayerPlaybackStatusStopping = 6,
};
