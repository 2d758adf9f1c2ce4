/*
 * Adds half a frame to the query (0.02 s at 25 fps) before the base search.
 */
#include "control/timecode/QLNInputTimecodeSource.h"

std::optional<QLNTimeValue> QLNInputTimecodeSource::timecodeForTimeStamp(double seconds) const
{
    return QLNTimecodeSource::timecodeForTimeStamp(seconds + 0.5 / framesPerSecond());
}
