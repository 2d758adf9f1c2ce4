/*
 * Checks the records and strings made from timecode-track frame numbers, and the 48 kHz sample
 * cadence of video frames. Long runs of frames are compared with libavutil as an independent
 * reference, while signs, rejected descriptions and saturation use values worked out by hand. The
 * last two tests pass records on to QLNTimeValue, so a change to the type or the fields on one
 * side alone shows up here.
 */
#include "core/timecode/QLNTimeCodeUtilities.h"
#include "core/timecode/QLNTimeCodeUtility.h"
#include "platform/devices/QLNTimeValue.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/timecode.h>
}

namespace
{

// The frame duration is given apart from the quanta, and nothing here ties the two together. A
// 29.97 track is quanta 30 with duration 1001/30000; the duration settles the record's type, the
// quanta settles the counting.
FormatDescriptionRef timeCodeDescription(uint32_t quanta, uint32_t flags, int32_t duration, int32_t timescale)
{
    return FormatDescription::createTimeCode(kCMTimeCodeFormatType_TimeCode32,
                                             MediaTime::make(duration, timescale), quanta, flags);
}

} // namespace

// A 29.97 frame lasts 48000 x 1001 / 30000 = 1601.6 samples. The floored offsets 0, 1601, 3203,
// 4804, 6406 and 8008 differ by the expected lengths, and the pattern repeats after five frames.
TEST(QLNTimeCodeUtility, AudioSampleCadenceAt48kHz)
{
    const MediaTime ntsc = MediaTime::make(1001, 30000);
    const uint64_t expected[] = {1601, 1602, 1601, 1602, 1602};
    uint64_t total = 0;
    for (uint64_t n = 0; n < 5; ++n) {
        EXPECT_EQ(QLNTimeCodeUtility::audioSamplesPerFrameForFrameDuration(ntsc, n), expected[n]) << n;
        total += expected[n];
    }
    EXPECT_EQ(total, 8008u);
    EXPECT_EQ(QLNTimeCodeUtility::audioSampleOffsetForFrameDuration(ntsc, 5), 8008u);
    // Exact at any distance: every fifth frame lands on a whole 8008 samples.
    EXPECT_EQ(QLNTimeCodeUtility::audioSampleOffsetForFrameDuration(ntsc, 5'000'000'000), 8'008'000'000'000u);
    EXPECT_EQ(QLNTimeCodeUtility::audioSamplesPerFrameForFrameDuration(MediaTime::make(1, 25), 12345), 1920u);
    // At 59.94 a frame is 800.8 samples: the offsets 0, 800 and 1601 give lengths of 800 and 801.
    EXPECT_EQ(QLNTimeCodeUtility::audioSamplesPerFrameForFrameDuration(MediaTime::make(1001, 60000), 0),
              800u);
    EXPECT_EQ(QLNTimeCodeUtility::audioSamplesPerFrameForFrameDuration(MediaTime::make(1001, 60000), 1),
              801u);

    // The last entry is built member by member to carry the valid flag with a timescale of 0,
    // which must be turned away before the division.
    for (const MediaTime& bad : {MediaTime::invalid(), MediaTime::make(0, 25), MediaTime::make(-1, 25),
                                 MediaTime::positiveInfinity(), MediaTime{1, 0, kCMTimeFlags_Valid, 0}}) {
        EXPECT_EQ(QLNTimeCodeUtility::audioSampleOffsetForFrameDuration(bad, 10), 0u);
        EXPECT_EQ(QLNTimeCodeUtility::audioSamplesPerFrameForFrameDuration(bad, 10), 0u);
    }
    // The product is far beyond 64 bits, so the offset has to stick at the maximum instead of
    // wrapping to a small one.
    EXPECT_EQ(
        QLNTimeCodeUtility::audioSampleOffsetForFrameDuration(MediaTime::make(INT64_MAX, 1), UINT64_MAX),
        UINT64_MAX);
}

// Timecode-track frame numbers against libavutil, at the rates whose drop-frame rule differs.
TEST(QLNTimeCodeUtilities, MatchesLibavutilTimecodes)
{
    const struct {
        uint32_t quanta;
        bool dropFrame;
        AVRational rate;
    } tracks[] = {{30, true, {30000, 1001}},
                  {60, true, {60000, 1001}},
                  {25, false, {25, 1}},
                  {24, false, {24000, 1001}}};
    for (const auto& track : tracks) {
        // A frame duration is the inverse of the rate, so den goes in as the value and num as the
        // timescale.
        const auto description = timeCodeDescription(
            track.quanta, kCMTimeCodeFlag_24HourMax | (track.dropFrame ? kCMTimeCodeFlag_DropFrame : 0),
            track.rate.den, track.rate.num);
        ASSERT_TRUE(description);
        AVTimecode tc{};
        ASSERT_EQ(
            av_timecode_init(&tc, track.rate,
                             AV_TIMECODE_FLAG_24HOURSMAX | (track.dropFrame ? AV_TIMECODE_FLAG_DROPFRAME : 0),
                             0, nullptr),
            0);
        int mismatches = 0;
        // Two hours of timecode at the full quanta, 216000 frames at 30. Drop-frame counting
        // reaches 02:00:00;00 at frame 215784, so the loop runs slightly past it and crosses both
        // ordinary and tenth minutes.
        const int32_t last = int32_t(track.quanta) * 3600 * 2;
        for (int32_t n = 0; n <= last; ++n) {
            const SMPTETime time = QLNTimeCodeUtilities::SMPTETimeFromFrameNumber(n, description);
            char buf[AV_TIMECODE_STR_SIZE];
            const QString expected = QString::fromLatin1(av_timecode_make_string(&tc, buf, n));
            const QString ours = QLNTimeCodeUtilities::timeCodeStringFromSMPTETime(time);
            // The counter goes up on a mismatch only, and the first five are printed. A broken
            // rule would otherwise flood the log with thousands of lines; the check after the loop
            // still sees the full count.
            if ((ours != expected || time.mFlags != kSMPTETimeValid) && ++mismatches <= 5)
                ADD_FAILURE() << track.quanta << " frame " << n << ": " << ours.toStdString() << " vs "
                              << expected.toStdString();
        }
        EXPECT_EQ(mismatches, 0) << track.quanta;
    }
}

// At 29.97 drop frame a day has 144 x 17982 = 2589408 frames, so -1 becomes 2589407, the last of
// them. At 25 fps, -1800 is 72 seconds before midnight, 23:58:48.
TEST(QLNTimeCodeUtilities, NegativeFrameNumbers)
{
    const uint32_t df = kCMTimeCodeFlag_DropFrame;
    // Counted back from midnight on a 24-hour counter.
    SMPTETime t = QLNTimeCodeUtilities::SMPTETimeFromFrameNumber(
        -1, timeCodeDescription(30, df | kCMTimeCodeFlag_24HourMax, 1001, 30000));
    EXPECT_EQ(QLNTimeCodeUtilities::timeCodeStringFromSMPTETime(t), QStringLiteral("23:59:59;29"));
    t = QLNTimeCodeUtilities::SMPTETimeFromFrameNumber(
        -1800, timeCodeDescription(25, kCMTimeCodeFlag_24HourMax, 1, 25));
    EXPECT_EQ(QLNTimeCodeUtilities::timeCodeStringFromSMPTETime(t), QStringLiteral("23:58:48:00"));
    // Signed counters mark the sign in the minutes.
    t = QLNTimeCodeUtilities::SMPTETimeFromFrameNumber(
        -1802,
        timeCodeDescription(30, df | kCMTimeCodeFlag_24HourMax | kCMTimeCodeFlag_NegTimesOK, 1001, 30000));
    // The magnitude 1802 lies in the second minute, so 2 numbers are added: 1804 is 1 minute and 4
    // frames. The sign bit sits on top of the minute value, so a reader has to mask it off.
    EXPECT_EQ(t.mMinutes, 0x80 | 1);
    EXPECT_EQ(t.mFrames, 4);
    // With no flags the counter does not wrap, and the sign is marked even without
    // kCMTimeCodeFlag_NegTimesOK.
    t = QLNTimeCodeUtilities::SMPTETimeFromFrameNumber(-25, timeCodeDescription(25, 0, 1, 25));
    EXPECT_EQ(t.mMinutes, 0x80);
    EXPECT_EQ(t.mSeconds, 1);
    EXPECT_EQ(t.mType, uint32_t(kSMPTETimeType25));
    // The magnitude 2147483648 is one more than int32_t holds, so this fails if the negation is
    // done before widening.
    EXPECT_EQ(
        QLNTimeCodeUtilities::SMPTETimeFromFrameNumber(INT32_MIN, timeCodeDescription(25, 0, 1, 25)).mFlags,
        kSMPTETimeValid);
}

// The whole record is compared with a default one, so a rejected description must leave no field
// half filled, the type included.
TEST(QLNTimeCodeUtilities, OtherDescriptionsGiveAnInvalidRecord)
{
    const auto video = FormatDescription::createVideo(kCMVideoCodecType_H264, 320, 240);
    const auto tc64 =
        FormatDescription::createTimeCode(kCMTimeCodeFormatType_TimeCode64, MediaTime::make(1, 25), 25, 0);
    for (const FormatDescriptionRef& d : {video, tc64, FormatDescriptionRef()}) {
        const SMPTETime t = QLNTimeCodeUtilities::SMPTETimeFromFrameNumber(1234, d);
        EXPECT_EQ(t, SMPTETime{});
        EXPECT_EQ(t.mFlags & kSMPTETimeValid, 0u);
    }
    // Filled in by hand with mFlags left at 0: the formatter reads the type and the time fields
    // and does not look at the valid flag.
    SMPTETime ndf;
    ndf.mType = kSMPTETimeType2997;
    ndf.mHours = 1;
    ndf.mFrames = 7;
    EXPECT_EQ(QLNTimeCodeUtilities::timeCodeStringFromSMPTETime(ndf), QStringLiteral("01:00:00:07"));
    ndf.mType = kSMPTETimeType2997Drop;
    EXPECT_EQ(QLNTimeCodeUtilities::timeCodeStringFromSMPTETime(ndf), QStringLiteral("01:00:00;07"));
}

// The record the timecode utilities make is the one the timecode value reads: one type for both
// layers, compared member by member.
TEST(QLNTimeCodeUtilities, RecordsAreReadBackByTheTimecodeValue)
{
    // Frame 86399 is the last of the first hour at 24 fps: 3599 seconds and 23 frames, which puts
    // the seconds, minutes and frames at their highest values.
    const SMPTETime record =
        QLNTimeCodeUtilities::SMPTETimeFromFrameNumber(86399, timeCodeDescription(24, 0, 1, 24));
    EXPECT_EQ(QLNTimeCodeUtilities::timeCodeStringFromSMPTETime(record), QStringLiteral("00:59:59:23"));
    EXPECT_EQ(record.mType, uint32_t(kSMPTETimeType24));
    const std::optional<QLNTimeValue> value = QLNTimeValue::fromSMPTETime(record);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->frameNumber(), 86399);
    EXPECT_EQ(value->string(), QStringLiteral("00:59:59:23"));
    SMPTETime copy = record;
    EXPECT_EQ(copy, record);
    // Flipping a flag that does not affect the time must still make the records unequal.
    copy.mFlags ^= kSMPTETimeRunning;
    EXPECT_FALSE(copy == record);
}

// At every rate the record carries the track's rate in its type, so the timecode value reads back
// the frame number the track counted (a drop-frame 29.97 record typed as 30 fps would read 18000
// for 00:10:00;00, a 25 fps one typed as 24 would be refused at frame 24).
TEST(QLNTimeCodeUtilities, RecordsOfEveryRateReadBackTheirFrameNumber)
{
    const uint32_t df = kCMTimeCodeFlag_DropFrame;
    // Pairs such as 29.97 and 30 without drop frame count alike on a quanta of 30 and give the
    // same digits, so the type column is what tells them apart. The drop-frame rows sit right on a
    // minute or ten-minute boundary: 1800 + 2 = 1802 is 00:01:00;02.
    const struct {
        uint32_t quanta;
        uint32_t flags;
        int32_t duration, timescale;
        int32_t frame;
        uint32_t type;
        const char* text;
    } cases[] = {
        {30, df, 1001, 30000, 17982, kSMPTETimeType2997Drop, "00:10:00;00"},
        {30, df, 1001, 30000, 1800, kSMPTETimeType2997Drop, "00:01:00;02"},
        {30, 0, 1001, 30000, 1799, kSMPTETimeType2997, "00:00:59:29"},
        {60, df, 1001, 60000, 35964, kSMPTETimeType5994Drop, "00:10:00;00"},
        {25, 0, 1, 25, 1249, kSMPTETimeType25, "00:00:49:24"},
        {24, 0, 1001, 24000, 86399, kSMPTETimeType2398, "00:59:59:23"},
        {50, 0, 1, 50, 180049, kSMPTETimeType50, "01:00:00:49"},
        {30, 0, 1, 30, 107999, kSMPTETimeType30, "00:59:59:29"},
        {60, 0, 1, 60, 3599, kSMPTETimeType60, "00:00:59:59"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The 24-hour flag is added here and not in the table, so that c.flags == df below still
        // means drop frame.
        const SMPTETime record = QLNTimeCodeUtilities::SMPTETimeFromFrameNumber(
            c.frame,
            timeCodeDescription(c.quanta, c.flags | kCMTimeCodeFlag_24HourMax, c.duration, c.timescale));
        EXPECT_EQ(record.mType, c.type);
        EXPECT_EQ(QLNTimeCodeUtilities::timeCodeStringFromSMPTETime(record), QString::fromLatin1(c.text));
        const std::optional<QLNTimeValue> value = QLNTimeValue::fromSMPTETime(record);
        ASSERT_TRUE(value);
        EXPECT_EQ(value->frameNumber(), c.frame);
        EXPECT_EQ(value->isDropFrame(), c.flags == df);
    }
}
