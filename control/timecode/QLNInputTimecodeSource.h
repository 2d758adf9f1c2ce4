#pragma once
// Input timecode found with half a frame of tolerance: a query slightly before a stored frame's
// time stamp still finds that frame.
#include "control/timecode/QLNTimecodeSource.h"

class QLNInputTimecodeSource : public QLNTimecodeSource
{
    Q_OBJECT

public:
    using QLNTimecodeSource::QLNTimecodeSource;
    std::optional<QLNTimeValue> timecodeForTimeStamp(double seconds) const override;
};
