#pragma once
// Video rate types and conversions between durations in seconds, frame counts and timecode
// strings, with drop-frame counting. Stateless; safe from any thread.
//
// Drop-frame counting follows SMPTE 12M: for a timecode base R that is a multiple of 30
// (29.97, 59.94), 2 x R/30 frame numbers are skipped at the start of every minute except each
// tenth. Other bases have no drop-frame counting, so the flag only changes the separator there.
#include "platform/media/MediaTime.h"

#include <QString>
#include <cstdint>

// Rate types are the codes stored in settings; 23381 (not 23981) is the interlaced 23.98 code.
using QLNVideoRateType = uint64_t;

class QLNTimeCodeUtility
{
public:
    static constexpr QLNVideoRateType kRate24p = 24;
    static constexpr QLNVideoRateType kRate25p = 25;
    static constexpr QLNVideoRateType kRate25i = 251;
    static constexpr QLNVideoRateType kRate30p = 30;
    static constexpr QLNVideoRateType kRate30i = 301;
    static constexpr QLNVideoRateType kRate50p = 50;
    static constexpr QLNVideoRateType kRate60p = 60;
    static constexpr QLNVideoRateType kRate2398p = 2398;
    static constexpr QLNVideoRateType kRate2398i = 23381;
    static constexpr QLNVideoRateType kRate2997p = 2997;
    static constexpr QLNVideoRateType kRate2997i = 29971;
    static constexpr QLNVideoRateType kRate5994p = 5994;

    // Frames per second of a rate type; 1 for an unknown type.
    static double frameRateForRateType(QLNVideoRateType rateType);
    static QLNVideoRateType videoRateTypeWithDouble(double framesPerSecond, bool interlaced);
    static QString stringFromFrameRate(QLNVideoRateType rateType);
    static QLNVideoRateType frameRateFromString(const QString& string);

    // Frame count of a duration. 0 for a negative or non-finite duration, a rate that is not
    // positive, or a count that would not fit.
    static int64_t frameNumberWithDurationInSeconds(double seconds, double frameRate, bool dropFrame);
    // Frame count with the dropped timecode numbers added back; 0 for a negative count.
    static int64_t modifiedFrameNumberWithFrameNumber(int64_t frameNumber, double frameRate, bool dropFrame);
    static double durationInSecondsWithFrameNumber(int64_t frameNumber, double frameRate, bool dropFrame);
    // "HH:MM:SS:FF", with ";" before the frames for drop-frame counting.
    static QString timeCodeStringWithSeconds(double seconds, double frameRate, bool dropFrame);
    // Timecode of the span from firstTime to secondTime; all zero when the span is negative.
    static QString durationTimeCodeStringWithBetween(double firstTimeInSeconds, double secondTimeInSeconds,
                                                     double frameRate, bool dropFrame);
    static bool dropFrameAvailableForRate(QLNVideoRateType rateType);

    // 48 kHz audio: the index of the first sample of a frame and the samples of that frame. 0 for
    // a frame duration that is not a positive, valid time.
    static uint64_t audioSampleOffsetForFrameDuration(const MediaTime& frameDuration, uint64_t frameNumber);
    static uint64_t audioSamplesPerFrameForFrameDuration(const MediaTime& frameDuration,
                                                         uint64_t frameNumber);

    // The timecode base (frame rate rounded up) and the frame numbers dropped per minute under
    // drop-frame counting for that base (0 where the base has no drop-frame counting).
    static int64_t timecodeBase(double frameRate);
    static int64_t droppedFramesPerMinute(int64_t timecodeBase);
};
