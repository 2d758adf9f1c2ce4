#pragma once
// The meeting point of an input engine's play-head side and the output engines routed to it.
//
// An output engine (QLNReplayOutputEngine) pulls the frame its input rendered for an
// engine-controller frame index from the output device's own thread; the input engine
// (QLNOutputFrameSource) answers from its output queue. The output engine finds the source of a
// routed ::QLNVantrelInputEngine with dynamic_cast, so an input engine implements both.
#include <QString>
#include <cstdint>
#include <vector>

#include "engines/frames/QLNTimeStampedFrame.h"
#include "platform/devices/QLNDisplayMode.h"

namespace engines
{

// The output engine as an input engine sees it. Any thread.
class QLNReplayOutputEngine
{
public:
    virtual ~QLNReplayOutputEngine() = default;
    // For the input's log lines.
    virtual QString displayName() const = 0;
    // The output's video mode (null before one is applied): it bounds how long a pull may wait.
    virtual QLNDisplayModeRef displayMode() const = 0;
    // Asks the output to re-anchor its stream time on its next pull (its request fell behind
    // a full output queue).
    virtual void setShouldResetECOffset(bool reset) = 0;
};

// What an output engine calls on the input engine routed to it.
class QLNOutputFrameSource
{
public:
    virtual ~QLNOutputFrameSource() = default;

    // Output device thread. The frame rendered for that pass, or null: at once for a pass older
    // than the output queue or one that will never be rendered; otherwise after waiting in 2 ms
    // steps, at most a bounded time, while the pass is not rendered yet. The frame stays valid
    // while the caller holds it.
    virtual QLNTimeStampedFrameRef
    renderedFrameForReplayOutputEngine(QLNReplayOutputEngine* output,
                                       uint64_t engineControllerFrameIndex) = 0;
    // Output device thread: whether the render passes have asked the input for every pass from
    // `index` to their newest, so that each of them is rendered or on its way. Passes from before
    // the input was in use never are: an output anchors only where its input's passes begin.
    virtual bool rendersPassesFrom(uint64_t engineControllerFrameIndex) const = 0;
    // Output device thread: the meter levels of the input's preview (0 to 1 per channel) into
    // levels, cleared first (no allocation once its capacity suffices).
    virtual void previewViewMeterLevels(std::vector<float>& levels) const = 0;

    // Main thread. The output's volume for the input's audio preview (the output is the context).
    virtual void setPreviewAudioVolume(double volume, QLNReplayOutputEngine* context) = 0;
    // The outputs routed to the input (the render loop renders it while there is one).
    virtual void addOutput(QLNReplayOutputEngine* output) = 0;
    virtual void removeOutput(QLNReplayOutputEngine* output) = 0;
    // Move the play head to the neighbouring recorded frame.
    virtual void gotoPreviousAvailableFrame() = 0;
    virtual void gotoNextAvailableFrame() = 0;
};

} // namespace engines
