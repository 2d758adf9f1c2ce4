#pragma once
// The SMPTE time record of the platform's audio and timecode layers, field for field.
#include <cstdint>

enum : uint32_t {
    kSMPTETimeType24 = 0,
    kSMPTETimeType25 = 1,
    kSMPTETimeType30Drop = 2,
    kSMPTETimeType30 = 3,
    kSMPTETimeType2997 = 4,
    kSMPTETimeType2997Drop = 5,
};

enum : uint32_t {
    kSMPTETimeValid = 1u << 0,
    kSMPTETimeRunning = 1u << 1,
};

struct SMPTETime {
    int16_t mSubframes = 0;
    int16_t mSubframeDivisor = 0;
    uint32_t mCounter = 0;
    uint32_t mType = 0;
    uint32_t mFlags = 0;
    int16_t mHours = 0;
    int16_t mMinutes = 0; // bit 0x80 marks a negative time
    int16_t mSeconds = 0;
    int16_t mFrames = 0;

    bool operator==(const SMPTETime&) const = default;
};
