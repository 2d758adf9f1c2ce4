#pragma once
#include <memory>

class GpuTexture;

// A GPU preview of the mixer's output (the interface's Metal preview view): the mixer asks it
// whether its picture is out of date each time a frame has been rendered on the GPU, and hands
// it that frame's texture when it is. Called on the mixer's rendering queue.
class QLNVideoMixerPreview
{
public:
    virtual ~QLNVideoMixerPreview() = default;
    virtual bool isTextureOutDated() const = 0;
    virtual void setTextureToRender(std::shared_ptr<GpuTexture> texture, bool shouldRedraw) = 0;
};
