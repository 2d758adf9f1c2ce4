#pragma once
// What the engine controller's clock asks of an input engine beyond the session's input-engine
// class: the frame for each render pass, readiness, and the row of the stream-time table. Input
// engines derive from the session's QLNVantrelInputEngine and from this; the clock finds it with
// a dynamic_cast (engines that do not answer it are not rendered).
#include <QString>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "engines/frames/QLNTimeStampedFrame.h"
#include "platform/foundation/Error.h"
#include "platform/media/SampleBuffer.h"

namespace engines
{

class QLNRenderPassState;
class QLNEnginePodSlot;

// The completion of one render-pass request: call it exactly once, from any thread. A call that
// comes after its pass gave up on the engine touches nothing. Copying allocates nothing.
class QLNRenderCompletion
{
public:
    QLNRenderCompletion() = default;
    QLNRenderCompletion(std::shared_ptr<QLNRenderPassState> state, size_t slot, uint64_t pass)
        : m_state(std::move(state)), m_slot(slot), m_pass(pass)
    {
    }
    void operator()(bool success, const Error* error = nullptr) const;

private:
    std::shared_ptr<QLNRenderPassState> m_state;
    size_t m_slot = 0;
    uint64_t m_pass = 0;
};

// The input engine's preview audio (processBuffer:forInput:sync:).
class QLNPreviewAudio
{
public:
    virtual ~QLNPreviewAudio() = default;
    virtual void processBuffer(const SampleBufferRef& buffer, int input, bool sync) = 0;
};

class QLNEngineControllerInput
{
public:
    static constexpr int64_t kNotFound = std::numeric_limits<int64_t>::max();

    virtual ~QLNEngineControllerInput() = default;

    // For log lines (the session's input engine answers the same).
    virtual QString displayName() const = 0;
    virtual bool isReadyForPlaybackAtTimeStamp(double timeStamp) = 0;
    // Prepares the frame for the play head at timeStamp for engine-controller frame index
    // frameIndex and then calls completion once.
    virtual void appendFrameWithInputTimestamp(double timeStamp, double playbackRate, bool playingStepByStep,
                                               uint64_t frameIndex,
                                               const QLNRenderCompletion& completion) = 0;
    // The frame the last request prepared, or null.
    virtual QLNTimeStampedFrameRef lastRenderedFrame() const = 0;
    // The newest captured frame, or null (its tsFrameNumber continues a resumed session).
    virtual QLNTimeStampedFrameRef lastReceivedFrame() const = 0;
    // The timecode of the recorded frame nearest a time stamp, with its distance; none when the
    // engine holds no frame.
    virtual std::optional<QLNTimeValue> recordedTimecodeNearestTimeStamp(double /*timeStamp*/,
                                                                         double* /*distance*/) const
    {
        return std::nullopt;
    }
    virtual QLNPreviewAudio* previewAudioEngine() const { return nullptr; }
    virtual std::vector<float> previewViewMeterLevels() const { return {}; }
    // The guarded binding to the engine's pod that pushes go through; none: the pod as it is.
    virtual const QLNEnginePodSlot* enginePodSlot() const { return nullptr; }

    // The operator commands' side: pausing and resuming the recording (YES when the state
    // changed), the frame picked for a manual sync and the offset it gives, and the timecode
    // last found in the input's own frames.
    virtual bool pauseRecording() { return false; }
    virtual bool resumeRecording() { return false; }
    virtual QLNTimeStampedFrameRef syncFrame() const { return nullptr; }
    virtual void setSyncFrame(const QLNTimeStampedFrameRef&) {}
    virtual void setFrameCAMediaTimeSyncOffset(double /*seconds*/) {}
    virtual std::optional<QLNTimeValue> lastReceivedEmbededTC() const { return std::nullopt; }

    // The engine's row in the controller's stream-time table; kNotFound until registered.
    int64_t engineControllerEngineIndex() const { return m_engineControllerEngineIndex; }
    void setEngineControllerEngineIndex(int64_t index) { m_engineControllerEngineIndex = index; }

private:
    int64_t m_engineControllerEngineIndex = kNotFound;
};

} // namespace engines
