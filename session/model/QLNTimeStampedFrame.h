#pragma once
// One recorded frame of an input's frame index: its session time stamp and its timecode.
#include "platform/devices/QLNTimeValue.h"

struct QLNTimeStampedFrame {
    double timeStamp = 0; // session time stamp, seconds
    QLNTimeValue smpteTimecode;
};
