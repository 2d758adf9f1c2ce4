#pragma once
// What an output engine calls on the playlist playback controller routed to it. The controller
// (a ::PlaylistPlaybackController of the engines subsystem) implements it beside the session's
// interface; the output engine finds it with dynamic_cast.
#include <cstdint>

#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"

class PlaylistItem;
class Playlist;
class QLNVantrelOutputEngine;

namespace engines
{

class QLNPlaylistPlaybackSource
{
public:
    virtual ~QLNPlaylistPlaybackSource() = default;

    // Output device thread: the next frame of the playout engine. *pixelBuffer gets a picture
    // (or stays null); *audioSamples points at numberOfSamples interleaved sample frames in the
    // output device's audio format, owned by the controller and valid until the next call (or
    // stays null); fieldToRender is not used.
    virtual void copyNextPixelBuffer(PixelBufferRef* pixelBuffer, int fieldToRender,
                                     const void** audioSamples, uint64_t numberOfSamples,
                                     SampleBufferRef* closedCaptionBuffer, bool preroll) = 0;

    // Main thread. The output the controller plays on (not owned; null detaches it): it takes
    // the output's device for its playout engine.
    virtual void setOutputEngine(::QLNVantrelOutputEngine* outputEngine) = 0;
    virtual ::QLNVantrelOutputEngine* outputEngine() const = 0;
    virtual ::Playlist* playlist() const = 0;
    // Cues the item (nothing for null).
    virtual void cueClip(::PlaylistItem* item) = 0;

    // The playout engine's performance ratios (any thread).
    virtual double diskPerformanceRatio() const = 0;
    virtual double decompressionPerformanceRatio() const = 0;
    virtual double renderingPerformanceRatio() const = 0;
};

} // namespace engines
