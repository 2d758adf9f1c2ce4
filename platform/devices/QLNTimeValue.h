#pragma once
// One timecode value: a frame count since midnight at a frame rate, with the drop-frame flag, the
// session time stamp it belongs to (seconds) and the host time it was captured at (ns). A value
// type: copies are independent.
//
// Frame rates are kept as the table rates below: a rate within 0.01 of one (29.97, 30000/1001)
// becomes that rate exactly, so values made from a display mode's frameRate and from a typed
// "29.97" are the same. Drop frame only exists for the 1000/1001 multiples of 30 (29.97, 59.94,
// 119.88); asked for at another rate it is cleared. The SMPTE rule: the counter skips the first
// 2 frame numbers (4 at 59.94, 8 at 119.88) of every minute except each tenth minute.
//
// The 32-bit data form (dataValue, dataRepresentation as 4 bytes big-endian), stored in records
// and user files, so fixed:
//   bits  0-23  frame number, 0 ... 16,777,215 (a day at 120 fps is 10,368,000 frames)
//   bits 24-28  rate code: 0 30, 1 23.976, 2 24, 3 25, 4 29.97, 5 48, 6 50, 7 59.94, 8 60,
//               9 47.952, 10 95.904, 11 96, 12 100, 13 119.88, 14 120, 15 12.5, 16 15, 17 14.985,
//               18 10, 19 20, 20 72, 21 90
//   bit  29     drop frame
//   bits 30-31  0
// So a value of a table rate and a frame number inside the day comes back exactly; a frame number
// outside the day (negative, or past 24 hours) is first wrapped into it, and a rate outside the
// table is stored as the nearest table rate. A word with a rate code past the table or bits 30-31
// set reads as invalid. The data form carries neither the time stamp nor the host time.
#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <optional>

#include "platform/media/FormatDescription.h"
#include "platform/media/MediaTime.h"
#include "platform/media/SMPTETime.h"
#include "platform/media/SampleBuffer.h"

class QLNTimeValue
{
public:
    // 00:00:00:00 at 30 fps; isValid() false.
    QLNTimeValue() = default;
    QLNTimeValue(int32_t frameNumber, double framesPerSecond, bool isDropFrame);
    QLNTimeValue(int32_t frameNumber, double framesPerSecond, bool isDropFrame, double timestamp,
                 uint64_t hostTime);

    // Frames = seconds × rate, rounded down (a hair of tolerance absorbs binary fractions).
    static QLNTimeValue fromSeconds(double seconds, double framesPerSecond, bool isDropFrame);
    // "HH:MM:SS:FF" (";" or "." before the frames also accepted); none for malformed text, fields
    // out of range or a frame number that drop frame skips.
    static std::optional<QLNTimeValue> fromString(const QString& text, double framesPerSecond,
                                                  bool isDropFrame);
    static std::optional<QLNTimeValue> fromStringWithSMPTETimeType(const QString& text,
                                                                   uint32_t smpteTimeType);
    static std::optional<QLNTimeValue> fromSMPTETime(const SMPTETime& time, double timestamp = 0);
    // The 4-byte form; none for another length or an invalid word.
    static std::optional<QLNTimeValue> fromData(const QByteArray& data);
    static std::optional<QLNTimeValue> fromDataValue(uint32_t value);
    static std::optional<QLNTimeValue> fromDictionary(const QVariantMap& dictionary);
    // A 'tmcd' sample of 4 bytes (big-endian frame number) read with its description's rate and
    // drop flag; none for anything else.
    static std::optional<QLNTimeValue> timeValueWithTimecodeSampleBuffer(const SampleBufferRef& sampleBuffer);
    // Frame number of a timecode text, or none.
    static std::optional<int32_t> frameNumberFromString(const QString& text, double framesPerSeconds,
                                                        bool isDropFrame);
    // Frame number of a label's fields; none for fields out of range or a label drop frame skips.
    // Allocates nothing.
    static std::optional<int32_t> frameNumberFromFields(int hours, int minutes, int seconds, int frames,
                                                        double framesPerSeconds, bool isDropFrame);
    static uint32_t typeWithFramesPerSecond(double framesPerSecond, bool dropFrame);
    // The table rate within 0.01 of the given one, or the rate itself.
    static double normalizedFrameRate(double framesPerSecond);
    // Frames in 24 hours at the rate (drop frame counts the frames that exist).
    static int64_t framesPerDay(double framesPerSecond, bool isDropFrame);

    bool isValid() const { return m_valid; }
    int32_t frameNumber() const { return m_frameNumber; }
    double framesPerSecond() const { return m_fps; }
    bool isDropFrame() const { return m_drop; }
    // The whole rate the counter runs at (30 for 29.97).
    int timecodeBase() const;
    double seconds() const { return m_fps > 0 ? double(m_frameNumber) / m_fps : 0.0; }
    double timestamp() const { return m_timestamp; }
    void setTimestamp(double t) { m_timestamp = t; }
    uint64_t hostTime() const { return m_hostTime; }
    void setHostTime(uint64_t t) { m_hostTime = t; }
    const MediaTime& PTS() const { return m_pts; }
    void setPTS(const MediaTime& pts) { m_pts = pts; }
    uint32_t smpteTimeType() const { return typeWithFramesPerSecond(m_fps, m_drop); }

    // "HH:MM:SS:FF" ("HH:MM:SS;FF" in drop frame), the hours wrapped at 24; above 30 fps the
    // frames count to the rate (00-59 at 60).
    QString string() const;
    SMPTETime smpteTime() const;
    uint32_t dataValue() const;
    QByteArray dataRepresentation() const;
    // {"frameNumber", "framesPerSecond", "isDropFrame", "timestamp", "hostTime"}.
    QVariantMap dictionaryRepresentation() const;

    // The same instant at another rate (frame number scaled by the rates, drop frame kept where
    // the new rate allows it), with the given time stamp.
    QLNTimeValue timecodeWithFrameRate(double framesPerSecond, double timestamp) const;
    // count frames later (or earlier), wrapped into the day.
    QLNTimeValue timecodeByAddingFrameCount(int64_t count) const;

    // A 'tmcd' sample buffer holding the frame number, lasting one frame at pts; with no
    // description, one is made for the value's rate and flags. Null for an invalid value.
    SampleBufferRef
    createTimecodeSampleBufferWithPTS(const MediaTime& pts,
                                      const FormatDescriptionRef& timecodeFormatDescription) const;
    // The 'tmcd' description for a rate and flag (24-hour maximum, frame quanta the whole rate).
    static FormatDescriptionRef createTimecodeFormatDescription(double framesPerSecond, bool isDropFrame);

    // Frame number, rate and flag.
    bool operator==(const QLNTimeValue& o) const
    {
        return m_valid == o.m_valid && m_frameNumber == o.m_frameNumber && m_fps == o.m_fps &&
               m_drop == o.m_drop;
    }

private:
    bool m_valid = false;
    int32_t m_frameNumber = 0;
    double m_fps = 30.0;
    bool m_drop = false;
    double m_timestamp = 0;
    uint64_t m_hostTime = 0;
    MediaTime m_pts;
};

#include <QMetaType>
Q_DECLARE_METATYPE(QLNTimeValue)
