#pragma once
// The operations an inspector drives a preview view through, whichever way the view plays.
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/media/MediaTime.h"

class QLNPlayerViewDelegate;

class QLNPlayerView
{
public:
    virtual ~QLNPlayerView() = default;

    // Not owned.
    virtual void setPlayerViewDelegate(QLNPlayerViewDelegate* delegate) = 0;
    // Loads a file to start at startPosition (seconds); the handler is called once it is open
    // (or found invalid).
    virtual void setItemURL(const QUrl& url, double startPosition,
                            std::function<void()> completionHandler) = 0;
    virtual void setVolume(double volume) = 0;
    virtual bool isPlayable() const = 0;
    virtual QUrl itemURL() const = 0;
    // Seconds.
    virtual double itemDuration() const = 0;
    virtual void setItemDuration(double seconds) = 0;
    virtual MediaTime itemFrameDuration() const = 0;
    virtual bool itemIsDropFrame() const = 0;
    virtual void togglePlayPause() = 0;
    virtual MediaTime currentTime() const = 0;
    virtual void seekToTime(const MediaTime& time, bool precisely, bool backwards) = 0;
    virtual void setRate(float rate) = 0;
    virtual float rate() const = 0;
    // Optional: none from a view that does not know it.
    virtual std::optional<int64_t> firstTCFrameNumber() const { return std::nullopt; }
};
