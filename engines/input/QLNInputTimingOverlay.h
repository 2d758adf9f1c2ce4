#pragma once
// The timing text an input engine can burn into its captured pictures (the user default
// BurnTimingInfo): the frame's own overlay values, its timecode, stream time and host times.
//
// Threads: burn runs on the capture thread, fitToMode on the main thread when the mode changes,
// setOn from the defaults' thread; one lock of its own guards the text and its renderer, taken
// alone.
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/devices/QLNTimeValue.h"
#include "platform/media/SampleBuffer.h"

class QLNOverlayController;
class QLNTextOverlayItem;

namespace engines
{

class QLNInputTimingOverlay
{
public:
    QLNInputTimingOverlay();
    ~QLNInputTimingOverlay();
    QLNInputTimingOverlay(const QLNInputTimingOverlay&) = delete;
    QLNInputTimingOverlay& operator=(const QLNInputTimingOverlay&) = delete;

    bool isOn() const { return m_on.load(); }
    void setOn(bool on) { m_on.store(on); }
    // The text grows with the picture: 30 points at 1920 pixels, 60 at 3840.
    void fitToMode(double width, double height);
    // Into the picture, as wide as width (below 0: the picture's); false and the error when it
    // could not be rendered.
    bool burn(const SampleBufferRef& videoBuffer, const QLNTimeValue& timecode, uint64_t tsFrameNumber,
              double frameAbsoluteTime, double syncOffset, double width, QString* error);

private:
    std::atomic<bool> m_on{false};
    mutable std::mutex m_lock;
    std::unique_ptr<QLNOverlayController> m_controller; // m_lock
    std::shared_ptr<QLNTextOverlayItem> m_text;         // m_lock
};

} // namespace engines
