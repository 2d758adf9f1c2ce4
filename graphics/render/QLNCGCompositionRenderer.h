#pragma once
// What the playout engine asks of the graphics composition renderer, which draws the open
// graphics projects over the main queue player's picture on the GPU path. Only that path makes
// one; the direct path has none, and every call site treats a missing renderer as doing nothing.
#include <QVariantMap>
#include <cstdint>
#include <memory>

#include "platform/devices/QLNDisplayMode.h"
#include "platform/media/AudioStreamBasicDescription.h"
#include "platform/media/SampleBuffer.h"

class GpuCommandBuffer;
class GpuDevice;
struct GpuRenderPassDescriptor;
class QLNGraphicContext;
class QLNQueuePlayer;

class QLNCGCompositionRenderer
{
public:
    virtual ~QLNCGCompositionRenderer() = default;

    virtual std::shared_ptr<GpuDevice> device() const = 0;
    virtual void setOutputPixelFormat(uint32_t pixelFormat) = 0;
    virtual void setEditionMode(bool editionMode) = 0;
    virtual void createDefaultItems() = 0;
    // Not owned: the queue player whose items are the main picture.
    virtual void setMainSource(QLNQueuePlayer* player) = 0;
    virtual void setOutputDisplayMode(const QLNDisplayModeRef& mode, uint32_t outputPixelFormat,
                                      const AudioStreamBasicDescription& audioFormat) = 0;
    virtual void setSubtitleOverlayOptions(const QVariantMap& options) = 0;
    virtual void setIsPaused(bool paused) = 0;
    virtual void updateOverlayLogo() = 0;
    // The editor view of the renderer's audio effect unit (a widget), or none without one.
    virtual void* audioEffectView() const = 0;
    virtual void lockRendering() = 0;
    virtual void unlockRendering() = 0;
    // seconds: presentation time of the frame; field 0 progressive, 1 or 2 a field.
    virtual void renderAtTime(double seconds, int field, QLNGraphicContext* context,
                              const std::shared_ptr<GpuCommandBuffer>& commandBuffer,
                              const GpuRenderPassDescriptor& renderPassDescriptor) = 0;
    virtual SampleBufferRef nextClosedCaptionSampleBuffer() = 0;
    // The frame's mixed audio, valid until the next call; none without audio.
    virtual const uint8_t* nextAudioSamples(uint32_t* outSizeInBytes, QLNGraphicContext* context) = 0;
    virtual void stop() = 0;
};

using QLNCGCompositionRendererRef = std::shared_ptr<QLNCGCompositionRenderer>;
