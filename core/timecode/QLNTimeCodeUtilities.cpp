/*
 * Turns the frame number of a 32-bit timecode track into hours, minutes, seconds and frames, and
 * prints such a record as text. The drop-frame step first adds the skipped numbers back to the
 * count, so that the later split is plain division by the frame quanta. The two functions meet
 * only in the record, whose type decides the separator in the text.
 */
#include "core/timecode/QLNTimeCodeUtilities.h"

#include "core/timecode/QLNTimeCodeUtility.h"
#include "platform/devices/QLNTimeValue.h"

SMPTETime QLNTimeCodeUtilities::SMPTETimeFromFrameNumber(int32_t frameNumber,
                                                         const FormatDescriptionRef& description)
{
    // Returned as it is by the early exits. Type 0 also stands for 24 fps, so only kSMPTETimeValid
    // tells a failure from frame 0.
    SMPTETime time;
    if (!description || description->mediaSubType() != kCMTimeCodeFormatType_TimeCode32)
        return time;
    const int64_t quanta = description->frameQuanta();
    if (quanta <= 0)
        return time;
    const uint32_t flags = description->timeCodeFlags();
    const bool negative = frameNumber < 0;
    // Widened before negating, since the magnitude of INT32_MIN does not fit in 32 bits.
    int64_t n = negative ? -int64_t(frameNumber) : int64_t(frameNumber);

    const bool dropFrame = (flags & kCMTimeCodeFlag_DropFrame) != 0;
    const int64_t drop = dropFrame ? QLNTimeCodeUtility::droppedFramesPerMinute(quanta) : 0;
    const int64_t perTenMinutes = quanta * 600 - 9 * drop;
    const bool wrapsAtMidnight = (flags & kCMTimeCodeFlag_24HourMax) != 0;
    if (negative && wrapsAtMidnight && !(flags & kCMTimeCodeFlag_NegTimesOK)) {
        // Counted back from midnight: frame -1 is the last frame of the day.
        const int64_t perDay = 144 * perTenMinutes;
        n = (perDay - n % perDay) % perDay;
    }
    // The type names the track's real rate (29.97 drop frame is type 5, 25 fps type 1), so that a
    // reader of the record (QLNTimeValue) counts the frames as the track does.
    const MediaTime fd = description->frameDuration();
    const double fps =
        fd.isNumeric() && fd.value > 0 ? double(fd.timescale) / double(fd.value) : double(quanta);
    time.mType = QLNTimeValue::typeWithFramesPerSecond(fps, dropFrame);
    if (dropFrame) {
        // Taken before n changes. At a quanta of 30, frame 1800 has rest 1800 and becomes 1802
        // (00:01:00;02); frame 3598 gains 2 + 2 x (1798 / 1798) = 4 and becomes 3602
        // (00:02:00;02).
        const int64_t rest = n % perTenMinutes;
        n += 9 * drop * (n / perTenMinutes);
        if (drop > 0 && rest >= quanta * 60)
            n += drop + drop * ((rest - quanta * 60) / (quanta * 60 - drop));
    }
    time.mFrames = int16_t(n % quanta);
    const int64_t seconds = n / quanta;
    time.mSeconds = int16_t(seconds % 60);
    time.mMinutes = int16_t((seconds / 60) % 60);
    int64_t hours = seconds / 3600;
    if (wrapsAtMidnight) {
        hours %= 24;
        if (negative && (flags & kCMTimeCodeFlag_NegTimesOK))
            time.mMinutes |= 0x80;
    } else if (negative) {
        // Without the 24-hour flag the sign is marked whether or not kCMTimeCodeFlag_NegTimesOK is
        // set.
        time.mMinutes |= 0x80;
    }
    time.mHours = int16_t(hours);
    time.mFlags = kSMPTETimeValid;
    return time;
}

QString QLNTimeCodeUtilities::timeCodeStringFromSMPTETime(const SMPTETime& time)
{
    const bool dropFrame = time.mType == kSMPTETimeType30Drop || time.mType == kSMPTETimeType2997Drop ||
                           time.mType == kSMPTETimeType60Drop || time.mType == kSMPTETimeType5994Drop;
    return QString::asprintf("%02i:%02i:%02i%s%02i", int(time.mHours), int(time.mMinutes), int(time.mSeconds),
                             dropFrame ? ";" : ":", int(time.mFrames));
}
