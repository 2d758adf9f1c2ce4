#pragma once
// The SMPTE time record of the platform's audio time stamps and timecode layers, field for field,
// with its type numbers and flags. The one definition: the timecode utilities and the timecode
// value both read and write it.
#include <cstdint>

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

// The platform's SMPTE type numbers.
enum SMPTETimeType : uint32_t {
    kSMPTETimeType24 = 0,
    kSMPTETimeType25 = 1,
    kSMPTETimeType30Drop = 2,
    kSMPTETimeType30 = 3,
    kSMPTETimeType2997 = 4,
    kSMPTETimeType2997Drop = 5,
    kSMPTETimeType60 = 6,
    kSMPTETimeType5994 = 7,
    kSMPTETimeType60Drop = 8,
    kSMPTETimeType5994Drop = 9,
    kSMPTETimeType50 = 10,
    kSMPTETimeType2398 = 11,
};

inline constexpr uint32_t kSMPTETimeValid = 1u << 0;
inline constexpr uint32_t kSMPTETimeRunning = 1u << 1;
