#pragma once
// The viewer showing an engine, as the engines see it (the operator interface implements it with
// its pod). previewView is called from engine threads; the other operations on the main queue.
#include <optional>
#include <vector>

#include "engines/shared/QLNPreview.h"
#include "platform/devices/QLNTimeValue.h"

namespace engines
{

class QLNEnginePod
{
public:
    virtual ~QLNEnginePod() = default;
    virtual QLNPreview* previewView() const = 0;
    virtual void setFrameTimeCode(const std::optional<QLNTimeValue>& timecode) = 0;
    // Peak levels per channel, 0 to 1; empty empties the meters.
    virtual void updateVuMetersWithValues(const std::vector<float>& values) = 0;
    virtual int podIndex() const = 0;
};

} // namespace engines
