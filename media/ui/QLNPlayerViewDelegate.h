#pragma once
// What a player view tells its owner, always on the main queue.
#include "platform/media/MediaTime.h"

class QLNPlayerView;

class QLNPlayerViewDelegate
{
public:
    virtual ~QLNPlayerViewDelegate() = default;
    // After every shown picture, after a live scrub and when a scrub completes.
    virtual void playerViewPositionChanged(QLNPlayerView* playerView, const MediaTime& position) = 0;
    // paused: false when the view starts playing, true when it stops.
    virtual void playerViewStatusChanged(QLNPlayerView* playerView, bool paused) = 0;
    // Optional: the item's duration in seconds (0 when it has none) once known and when it changes.
    virtual void playerViewDurationDidChange(QLNPlayerView* playerView, double seconds)
    {
        (void)playerView;
        (void)seconds;
    }
};
