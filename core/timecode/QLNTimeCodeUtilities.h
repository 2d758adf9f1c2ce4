#pragma once
// Frame numbers of a timecode track as SMPTE time records and strings. Stateless.
#include "platform/media/FormatDescription.h"
#include "platform/media/SMPTETime.h"

#include <QString>

class QLNTimeCodeUtilities
{
public:
    // The record of a frame number under a timecode ("tmcd") description: its frame quanta and
    // flags (drop frame, 24-hour maximum, negative times); the record's type is the SMPTE type of
    // the description's rate and drop flag. An all-zero record without the valid
    // flag for no description, another media subtype or a quanta of 0. Drop-frame counting skips
    // 2 x quanta/30 numbers a minute except each tenth (none for a quanta that is not a multiple
    // of 30).
    static SMPTETime SMPTETimeFromFrameNumber(int32_t frameNumber,
                                              const FormatDescriptionRef& timeCodeFormatDescription);
    // "HH:MM:SS:FF", ";" before the frames for the drop-frame types (2, 5, 8 and 9).
    static QString timeCodeStringFromSMPTETime(const SMPTETime& time);
};
