#pragma once
// What a capture input asks of the timecode source it is given, once per captured frame on its
// capture thread. Implementations answer without blocking on anything but their own short lock.
#include <QList>
#include <QVariantMap>
#include <cstdint>
#include <optional>

#include "platform/devices/QLNTimeValue.h"

class QLNTimecodeSourceProtocol
{
public:
    virtual ~QLNTimecodeSourceProtocol() = default;

    // absoluteTime: wall-clock seconds since 2001; caMediaTime: host seconds.
    virtual std::optional<QLNTimeValue> timecodeWithFramesPerSecond(double framesPerSecond, bool dropFrame,
                                                                    double absoluteTime,
                                                                    double caMediaTime) = 0;
    // hostTime: host nanoseconds.
    virtual std::optional<QLNTimeValue> timecodeAtMachAbsoluteTime(uint64_t hostTime, double cfAbsoluteTime,
                                                                   double fps, bool df) = 0;
    virtual std::optional<QLNTimeValue> currentTimeCodeValue() const = 0;
    virtual QList<QLNTimeValue> timecodeStack() const = 0;
    // Optional; false: does not answer.
    virtual bool startWithSettings(const QVariantMap&) { return false; }
    virtual void stop() {}
};

// The origin of an input's timecode.
enum QLNTimecodeSourceType : int64_t {
    QLNTimecodeSourceTypeVideoCard = 0,
    QLNTimecodeSourceTypeApplication = 1,
    QLNTimecodeSourceTypeInputSpecific = 2,
    QLNTimecodeSourceTypeCompanionCard = 0x436F6D70, // 'Comp'
    QLNTimecodeSourceTypeOnBoardInput = 0x4F6E4264,  // 'OnBd'
};
