#pragma once
// What a capture device tells its user. Every call comes on the device's capture thread (or the
// thread that started or stopped it, for the start reports); implementations must not block it.
// Selectors that share their first keyword are joined into one name (videoInputDidProduce...).
#include <QString>
#include <cstdint>

#include "platform/devices/QLNDisplayMode.h"
#include "platform/devices/QLNTimeValue.h"
#include "platform/media/SampleBuffer.h"

class QLNVideoInput;

class QLNVideoInputDelegate
{
public:
    virtual ~QLNVideoInputDelegate() = default;

    // Once per frame, in capture order. audioBuffer and closedCaptionBuffer may be null;
    // timecode is null when the signal has none, and valid only during the call (copy it).
    // systemTime: seconds since 1 January 2001 (wall clock); frameAbsoluteTime: host time of the
    // frame (CLOCK_MONOTONIC seconds); frameIndex: the device's own frame count (stream time).
    virtual void videoInputDidProduceVideoBuffer(QLNVideoInput* input, const SampleBufferRef& videoBuffer,
                                                 const SampleBufferRef& audioBuffer,
                                                 const SampleBufferRef& closedCaptionBuffer,
                                                 const QLNTimeValue* timecode, double systemTime,
                                                 double frameAbsoluteTime, uint64_t frameIndex) = 0;
    virtual void videoInputDisplayModeWillChange(QLNVideoInput*, const QLNDisplayModeRef&) {}
    virtual void videoInputDisplayModeDidChange(QLNVideoInput*, const QLNDisplayModeRef&) {}
    virtual void videoInputAudioFormatWillChange(QLNVideoInput*, const FormatDescriptionRef&) {}
    virtual void videoInputAudioFormatDidChange(QLNVideoInput*, const FormatDescriptionRef&) {}
    // Level 0 error, 1 warning, 2 information; show: worth showing the user.
    virtual void videoInputLogMessage(QLNVideoInput*, const QString&, int /*level*/, bool /*show*/) {}
    virtual void videoInputDidStart(QLNVideoInput*) {}
    virtual void videoInputFailedToStart(QLNVideoInput*) {}
    virtual void videoInputInputUserBitsDidChange(QLNVideoInput*, uint32_t /*userBits*/) {}
};
