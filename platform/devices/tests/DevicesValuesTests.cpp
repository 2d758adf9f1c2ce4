/*
 * Pins down the exact results of the device layer's value types and helpers: timecodes, display
 * modes, time text, sparse arrays, pixel painting and transport names. Many tests turn a value
 * into another form and back, then try the edges: the end of the day, skipped drop-frame labels,
 * fractional rates and input that must be refused. Each test builds its own values, but inside a
 * test later steps often rely on what earlier ones set or painted.
 */
#include <gtest/gtest.h>

#include <limits>

#include "platform/devices/QLNCVPixelBufferUtility.h"
#include "platform/devices/QLNCard.h"
#include "platform/devices/QLNDisplayMode.h"
#include "platform/devices/QLNNonContinuousArray.h"
#include "platform/devices/QLNTimeFormatter.h"
#include "platform/devices/QLNTimeValue.h"

TEST(QLNTimeValue, DataFormGivesBackTheValue)
{
    struct Case {
        int32_t frame;
        double fps;
        bool drop;
    };
    // Several frames are the last of their day: 2159999 is 25 × 86400 − 1, and 2589407 is one less
    // than the 2589408 frames of a 29.97 drop-frame day. The largest, 10367999 at 120 fps, still
    // fits the 24 bits below the rate code.
    const Case cases[] = {
        {0, 30, false},
        {0, 25, false},
        {1, 24000.0 / 1001, false},
        {2159999, 25, false},
        {1798, 30000.0 / 1001, true},
        {17982, 30000.0 / 1001, true},
        {2589407, 30000.0 / 1001, true},
        {5178815, 60000.0 / 1001, true},
        {5183999, 60, false},
        {10367999, 120, false},
        {123456, 50, false},
        {777, 119.88, true},
        {42, 48, false},
        {1000, 12.5, false},
    };
    for (const Case& c : cases) {
        const QLNTimeValue v(c.frame, c.fps, c.drop);
        const std::optional<QLNTimeValue> back = QLNTimeValue::fromData(v.dataRepresentation());
        ASSERT_TRUE(back) << c.frame << " " << c.fps;
        EXPECT_EQ(*back, v) << c.frame << " " << c.fps;
        EXPECT_EQ(back->string(), v.string());
        // Compares the packed words themselves, which is stricter than comparing the values: two
        // rates that count as equal could still be stored under different codes.
        EXPECT_EQ(QLNTimeValue::fromDataValue(v.dataValue())->dataValue(), v.dataValue());
    }
    // A typed 29.97 and the mode's 30000/1001 are the same rate.
    EXPECT_EQ(QLNTimeValue(5, 29.97, true), QLNTimeValue(5, 30000.0 / 1001, true));
    // Outside the day, the value is wrapped into it first.
    EXPECT_EQ(QLNTimeValue::fromDataValue(QLNTimeValue(-1, 25, false).dataValue())->frameNumber(), 2159999);
    // Every rate code, with and without drop frame, reads as the value made from its rate.
    for (uint32_t code = 0; code < 32; ++code)
        for (uint32_t drop = 0; drop < 2; ++drop) {
            // The word holds the frame number in the low 24 bits, the rate code in bits 24 to 28
            // and the drop-frame flag in bit 29. Code 3 without drop frame gives 0x030010E1, since
            // 4321 is 0x10E1.
            const std::optional<QLNTimeValue> t = QLNTimeValue::fromDataValue(code << 24 | drop << 29 | 4321);
            // Codes past the table, and drop frame at a rate that has none, give no value. They
            // are skipped here because the next test covers refusal.
            if (!t)
                continue;
            EXPECT_EQ(*t, QLNTimeValue(4321, t->framesPerSecond(), drop)) << code << " " << drop;
            EXPECT_EQ(t->isDropFrame(), drop == 1) << code;
            // Packing again must give the same bits, so no two accepted codes may stand for the
            // same rate.
            EXPECT_EQ(t->dataValue(), code << 24 | drop << 29 | 4321) << code << " " << drop;
        }
}

TEST(QLNTimeValue, BadDataIsRefused)
{
    // The length is passed because the bytes begin with a zero, where a plain C string would end.
    EXPECT_FALSE(QLNTimeValue::fromData(QByteArray("\x00\x00\x01", 3)));
    // Refused for its length alone: a zero word is valid, as the last check of this test shows,
    // but the data form must be exactly four bytes.
    EXPECT_FALSE(QLNTimeValue::fromData(QByteArray(5, '\0')));
    EXPECT_FALSE(QLNTimeValue::fromDataValue(0x80000000u));         // reserved bits
    EXPECT_FALSE(QLNTimeValue::fromDataValue(31u << 24));           // rate code past the table
    EXPECT_FALSE(QLNTimeValue::fromDataValue(3u << 24 | 1u << 29)); // drop frame at 25 fps
    EXPECT_TRUE(QLNTimeValue::fromDataValue(0));                    // a stored 0 is 00:00:00:00
}

// A rate from a damaged dictionary or device beyond any real one reads as the default 30 fps,
// instead of a label base that overflows an int.
TEST(QLNTimeValue, AnAbsurdRateIsTheDefaultRate)
{
    // Each of these rates is larger than 2147483647, the highest 32-bit int.
    for (const double fps : {2.9e9, 3e9, 1e15, 1e300, std::numeric_limits<double>::infinity()}) {
        const QLNTimeValue v(5, fps, true);
        EXPECT_EQ(v.framesPerSecond(), 30.0) << fps;
        EXPECT_EQ(v.timecodeBase(), 30) << fps;
        // Drop frame was asked for, yet the label has a colon before the frames and not a
        // semicolon, so the flag goes away together with the refused rate.
        EXPECT_EQ(v.string(), QStringLiteral("00:00:00:05")) << fps;
        // A rate read from a dictionary must pass the same check as one given to the constructor.
        const auto read = QLNTimeValue::fromDictionary(
            {{QStringLiteral("frameNumber"), 5}, {QStringLiteral("framesPerSecond"), fps}});
        ASSERT_TRUE(read) << fps;
        EXPECT_EQ(read->timecodeBase(), 30) << fps;
    }
    // 120 fps is a real rate and must not be caught by the limit.
    EXPECT_EQ(QLNTimeValue(5, 120, false).timecodeBase(), 120);
}

// An offset is added within the day, also at the 64-bit limits (25 fps: 2160000 frames a day).
TEST(QLNTimeValue, AddingAnyFrameCountWrapsIntoTheDay)
{
    // The count has to be reduced to one day before it is added, since 10 plus the 64-bit maximum
    // would overflow. That maximum leaves 55807 when divided by 2160000, and 10 more is 55817. The
    // minimum leaves −55808, which wraps to 2104192 and ends at 2104202.
    const std::pair<int64_t, int32_t> cases[] = {{std::numeric_limits<int64_t>::max(), 55817},
                                                 {std::numeric_limits<int64_t>::min(), 2104202},
                                                 {-11, 2159999},
                                                 {2160000 * 3 + 5, 15}};
    for (const auto& [count, frame] : cases)
        EXPECT_EQ(QLNTimeValue(10, 25, false).timecodeByAddingFrameCount(count).frameNumber(), frame)
            << count;
}

TEST(QLNTimeValue, DropFrameLabels)
{
    const double ntsc = 30000.0 / 1001, ntsc60 = 60000.0 / 1001;
    struct Case {
        int32_t frame;
        double fps;
        const char* text;
    };
    // Drop frame skips labels, not pictures: two at the start of each minute at 29.97 and four at
    // 59.94, except in every tenth minute. So frame 1800 is 00:01:00;02, and ten minutes hold
    // 18000 − 9 × 2 = 17982 frames.
    const Case cases[] = {
        {1799, ntsc, "00:00:59;29"},   {1800, ntsc, "00:01:00;02"},    {17981, ntsc, "00:09:59;29"},
        {17982, ntsc, "00:10:00;00"},  {107892, ntsc, "01:00:00;00"},  {3599, ntsc60, "00:00:59;59"},
        {3600, ntsc60, "00:01:00;04"}, {35964, ntsc60, "00:10:00;00"},
    };
    for (const Case& c : cases) {
        const QLNTimeValue v(c.frame, c.fps, true);
        EXPECT_EQ(v.string(), QString::fromLatin1(c.text)) << c.frame;
        // The same table is read backwards, so a label must lead to exactly the frame that shows
        // it.
        EXPECT_EQ(QLNTimeValue::frameNumberFromString(QString::fromLatin1(c.text), c.fps, true), c.frame);
    }
    // Labels the counter skips, and malformed text.
    EXPECT_FALSE(QLNTimeValue::fromString(QStringLiteral("00:01:00;00"), ntsc, true));
    // Frames 00 to 03 are skipped at 59.94, so ;03 does not exist here, while at 29.97 it would.
    EXPECT_FALSE(QLNTimeValue::fromString(QStringLiteral("00:01:00;03"), ntsc60, true));
    // Minute ten skips nothing, so ;00 is a real label.
    EXPECT_TRUE(QLNTimeValue::fromString(QStringLiteral("00:10:00;00"), ntsc, true));
    // Frames count from 0, so 24 is the last one at 25 fps. In the same way 23 is the last hour in
    // the next line.
    EXPECT_FALSE(QLNTimeValue::fromString(QStringLiteral("00:00:00:25"), 25, false));
    EXPECT_FALSE(QLNTimeValue::fromString(QStringLiteral("24:00:00:00"), 25, false));
    EXPECT_FALSE(QLNTimeValue::fromString(QStringLiteral("garbage"), 25, false));
    // A day of drop frame wraps to zero.
    EXPECT_EQ(QLNTimeValue(0, ntsc, true)
                  .timecodeByAddingFrameCount(QLNTimeValue::framesPerDay(ntsc, true))
                  .frameNumber(),
              0);
    EXPECT_EQ(QLNTimeValue(0, 25, false).timecodeByAddingFrameCount(-1).string(),
              QStringLiteral("23:59:59:24"));
}

// Above 100 frames a second the frame field has three digits; labels wrap into the day.
TEST(QLNTimeValue, LabelsPadEachFieldToItsWidth)
{
    // 120 × 3661 + 7 is one hour, one minute and one second plus 7 frames, and the 7 is padded to
    // 007 because frames run up to 119. At 50 fps, −1 is the last frame of the day before.
    const std::tuple<int32_t, double, bool, const char*> cases[] = {
        {5, 120, false, "00:00:00:005"},
        {119, 120, false, "00:00:00:119"},
        {120 * 3661 + 7, 120, false, "01:01:01:007"},
        {-1, 50, false, "23:59:59:49"},
        {25 * 86399 + 24, 25, false, "23:59:59:24"},
        {0, 30000.0 / 1001, true, "00:00:00;00"},
    };
    for (const auto& [frame, fps, drop, text] : cases)
        EXPECT_EQ(QLNTimeValue(frame, fps, drop).string(), QString::fromLatin1(text)) << frame << " " << fps;
}

TEST(QLNTimeValue, TimecodeSampleBufferRoundTrip)
{
    const QLNTimeValue v(1800, 30000.0 / 1001, true);
    // 7007/30000 s is the start of frame 7 at 29.97. It has nothing to do with timecode frame
    // 1800, so a mix-up of the two would show.
    const MediaTime pts = MediaTime::make(1001 * 7, 30000);
    SampleBufferRef sb = v.createTimecodeSampleBufferWithPTS(pts, nullptr);
    ASSERT_TRUE(sb);
    EXPECT_EQ(sb->mediaType(), kCMMediaType_TimeCode);
    EXPECT_EQ(sb->presentationTimeStamp(), pts);
    // 0x708 is 1800: the sample carries the plain frame count in four bytes, high byte first. The
    // rate and the drop-frame flag are not in it and have to come from the format description.
    EXPECT_EQ(sb->dataBuffer()->toByteArray(), QByteArray::fromHex("00000708"));
    const std::optional<QLNTimeValue> back = QLNTimeValue::timeValueWithTimecodeSampleBuffer(sb);
    ASSERT_TRUE(back);
    // v was never given a presentation time while back has one, so equality leaves the time out.
    // That is why the next line checks it separately.
    EXPECT_EQ(*back, v);
    EXPECT_EQ(back->PTS(), pts);
    EXPECT_FALSE(QLNTimeValue::timeValueWithTimecodeSampleBuffer(nullptr));
    // A default-made value gives no sample buffer.
    EXPECT_FALSE(QLNTimeValue().createTimecodeSampleBufferWithPTS(pts, nullptr));
    // One description per rate and drop flag, shared by every sample of that rate.
    EXPECT_EQ(v.createTimecodeSampleBufferWithPTS(pts, nullptr)->formatDescription(),
              sb->formatDescription());
    // The drop-frame flag is part of what tells descriptions apart: same rate, other flag, other
    // description.
    EXPECT_NE(QLNTimeValue::createTimecodeFormatDescription(30000.0 / 1001, false), sb->formatDescription());
    EXPECT_EQ(QLNTimeValue::createTimecodeFormatDescription(25, false)->frameDuration(),
              MediaTime::make(1000, 25000));
}

TEST(QLNDisplayMode, DictionaryRoundTripAndLookups)
{
    const QList<QLNDisplayModeRef> all = QLNDisplayMode::displayModesArrayIncludingHFR(true);
    EXPECT_GT(all.size(), QLNDisplayMode::displayModesArrayIncludingHFR(false).size());
    for (const QLNDisplayModeRef& m : all) {
        EXPECT_EQ(QLNDisplayMode::displayModeWithDictionary(m->dictionaryRepresentation()), m)
            << m->name().toStdString();
        QVariantMap unnamed = m->dictionaryRepresentation();
        unnamed.remove(QLNDisplayModeNameKey);
        // Without its name a mode is found by its remaining fields, so no two modes in the list
        // may agree in all of them. A new mode that repeats another's values would fail here.
        EXPECT_EQ(QLNDisplayMode::displayModeWithDictionary(unnamed), m) << m->name().toStdString();
        // Old names stay valid for lookups, so settings saved with them still find their mode.
        EXPECT_EQ(QLNDisplayMode::displayModeWithName(m->oldName()), m);
    }
    EXPECT_EQ(QLNDisplayMode::defaultDisplayMode()->name(), QStringLiteral("1080p50"));
    // An unknown name gives null and does not fall back to the default mode.
    EXPECT_FALSE(QLNDisplayMode::displayModeWithName(QStringLiteral("1080p51")));
    EXPECT_FALSE(QLNDisplayMode::displayModeWithDictionary({}));
    // The size and time scale are fine, but a frame duration of 0 gives no usable frame rate, so
    // the whole dictionary is refused.
    EXPECT_FALSE(QLNDisplayMode::displayModeWithDictionary({{QLNDisplayModeWidthKey, 1920},
                                                            {QLNDisplayModeHeightKey, 1080},
                                                            {QLNDisplayModeFrameDurationKey, 0},
                                                            {QLNDisplayModeTimeScaleKey, 25000}}));

    const QLNDisplayModeRef ntsc = QLNDisplayMode::displayModeWithName(QStringLiteral("486i59.94"));
    ASSERT_TRUE(ntsc);
    EXPECT_EQ(ntsc->width(), 720);
    EXPECT_EQ(ntsc->height(), 486);
    EXPECT_EQ(ntsc->fieldDominance(), QLNFieldDominanceLowerFieldFirst);
    EXPECT_TRUE(ntsc->isSD());
    EXPECT_FALSE(ntsc->isPAL());
    EXPECT_TRUE(QLNDisplayMode::displayModeWithName(QStringLiteral("576i50"))->isPAL());
    EXPECT_TRUE(QLNDisplayMode::displayModeWithName(QStringLiteral("2160p50"))->is4K());
    // A typed 29.97 becomes the exact 1001/30000 and not 100/2997, so frame times do not drift
    // from the real rate.
    EXPECT_EQ(QLNDisplayMode::frameDurationCMTimeForFrameRate(29.97), MediaTime::make(1001, 30000));
    EXPECT_EQ(QLNDisplayMode::frameDurationCMTimeForFrameRate(25), MediaTime::make(1, 25));
    EXPECT_FALSE(QLNDisplayMode::frameDurationCMTimeForFrameRate(0).isValid());
}

TEST(QLNDisplayMode, AudioSamplesPerFrame)
{
    const QLNDisplayModeRef m2997 = QLNDisplayMode::displayModeWithName(QStringLiteral("1080p29.97"));
    const QLNDisplayModeRef m5994 = QLNDisplayMode::displayModeWithName(QStringLiteral("720p59.94"));
    // At 48 kHz a 29.97 frame lasts 1601.6 samples. Whole counts therefore alternate, and five
    // frames add up to exactly 8008.
    const int cadence2997[5] = {1602, 1601, 1602, 1601, 1602};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(QLNDisplayMode::audioSamplesPerFrameForDisplayMode(m2997, uint64_t(i)), cadence2997[i]);
    // The large start numbers check that the cadence depends on the frame number alone and does
    // not lose precision late in a stream.
    for (uint64_t start : {uint64_t(0), uint64_t(12345), uint64_t(1) << 40}) {
        int sum2997 = 0, sum5994 = 0;
        for (uint64_t f = start; f < start + 5; ++f) {
            sum2997 += QLNDisplayMode::audioSamplesPerFrameForDisplayMode(m2997, f);
            sum5994 += QLNDisplayMode::audioSamplesPerFrameForDisplayMode(m5994, f);
        }
        // Sums are compared where the five frames begin a cadence: 0 and 12345 are multiples of 5,
        // while 1 << 40 leaves a remainder of 1. At 59.94 a frame lasts 800.8 samples, which makes
        // 4004 in five.
        if (start % 5 == 0) {
            EXPECT_EQ(sum2997, 8008);
            EXPECT_EQ(sum5994, 4004);
        }
    }
    // Ten frames cover two full cadences of five, so the longer frames are met as well. A new
    // slower mode may need a higher maximum.
    for (const QLNDisplayModeRef& m : QLNDisplayMode::displayModesArrayIncludingHFR(true))
        for (uint64_t f = 0; f < 10; ++f)
            EXPECT_LE(QLNDisplayMode::audioSamplesPerFrameForDisplayMode(m, f),
                      QLNDisplayMode::kMaximumAudioSamplesPerFrame);
    // 48000 × 1001 / 24000 is exactly 2002, so this fractional rate needs no cadence.
    EXPECT_EQ(QLNDisplayMode::audioSamplesPerFrameForDisplayMode(
                  QLNDisplayMode::displayModeWithName(QStringLiteral("1080p23.98")), 3),
              2002);
    EXPECT_EQ(QLNDisplayMode::audioSamplesPerFrameForDisplayMode(QLNDisplayMode::defaultDisplayMode(), 9),
              960);
    EXPECT_EQ(QLNDisplayMode::audioSamplesPerFrameForDisplayMode(nullptr, 0), 0);
}

TEST(QLNDisplayMode, MaxFrameSizesResource)
{
    const QVariantMap& sizes = QLNDisplayMode::maxFrameSizes();
    ASSERT_FALSE(sizes.isEmpty());
    // Keys are the codec code, a space and the size. A missing key reads as 0, so the test for
    // more than 0 also proves that the entry exists.
    for (const char* codec : {"apco", "apcs", "apcn", "apch", "ap4h", "ap4x"})
        for (const char* size : {"720x486", "720x576", "1280x720", "1920x1080", "3840x2160"})
            EXPECT_GT(sizes.value(QStringLiteral("%1 %2").arg(QLatin1String(codec), QLatin1String(size)))
                          .toLongLong(),
                      0)
                << codec << " " << size;
    // Comparing two codecs at the same size catches entries that were swapped.
    EXPECT_LT(sizes.value(QStringLiteral("apco 1920x1080")).toLongLong(),
              sizes.value(QStringLiteral("apch 1920x1080")).toLongLong());
}

TEST(QLNTimeFormatter, TimecodeTextBothWays)
{
    QLNTimeFormatter f;
    f.setFramesPerSeconds(25);
    // 3661 s is 01:01:01, and the remaining 0.52 s × 25 is frame 13.
    EXPECT_EQ(f.stringForObjectValue(3661.52), QStringLiteral("01:01:01:13"));
    EXPECT_EQ(f.doubleValueFromString(QStringLiteral("01:01:01:13"), false, false), 3661.52);
    f.setOffset(10);
    // The first flag adds the offset of 10 s when showing a value, and in the next line takes it
    // off again when reading, so 0 comes back.
    EXPECT_EQ(f.stringForObjectValue(0.0, true, false), QStringLiteral("00:00:10:00"));
    EXPECT_EQ(*f.doubleValueFromString(QStringLiteral("00:00:10:00"), true, false), 0.0);
    f.setMinimum(0.0);
    f.setBelowMinimumString(QStringLiteral("-- : -- : -- : --"));
    // The minimum is tested against the value itself, and the set text replaces the label
    // altogether.
    EXPECT_EQ(f.stringForObjectValue(-1.0), QStringLiteral("-- : -- : -- : --"));
    EXPECT_FALSE(f.doubleValueFromString(QStringLiteral("00:00:00:30"), false, false));
    EXPECT_FALSE(f.doubleValueFromString(QStringLiteral("abc"), false, false));
    // Text that is no number shows as an empty string, not as zero.
    EXPECT_EQ(f.stringForObjectValue(QStringLiteral("not a number")), QString());

    // The formatter keeps its offset and minimum from the steps above. The calls below leave out
    // the offset flag, and their results show that the 10 s are not added.
    f.setFormat(QLNTimeFormatter::Duration);
    f.setRoundingMode(3);
    // This mode rounds up to the next whole second: 600.2 s becomes 601 s, or 00:10:01.
    EXPECT_EQ(f.stringForObjectValue(600.2), QStringLiteral("00:10:01"));
    // Typed digits fill the fields from the right, so 130 is 1 minute 30 seconds, not 130 seconds.
    EXPECT_EQ(f.durationValueForString(QStringLiteral("130")), 90.0);

    f.setFormat(QLNTimeFormatter::Elapsed);
    f.setRoundingMode(1);
    // 90000 s is 25 hours: elapsed time runs on past a day where a timecode would wrap to
    // 01:00:00:00.
    EXPECT_EQ(f.stringForObjectValue(90000.0), QStringLiteral("25:00:00:00"));
}

// Seconds read from a label are shown as that label again: 00:05:12:10 at 25 fps is 312.4 s, a
// hair below 7810 frames in binary, which floor alone would show a frame early.
TEST(QLNTimeFormatter, ALabelReadBackShowsTheSameFrame)
{
    for (double fps : {25.0, 29.97, 50.0, 59.94}) {
        QLNTimeFormatter f;
        f.setFramesPerSeconds(fps);
        // Drop frame stays off so that the same labels with colons serve both the whole and the
        // fractional rates.
        f.setDropFrame(false);
        // No label goes above frame 19, so each one exists at every rate in the loop, the lowest
        // being 25.
        for (const char* label :
             {"00:05:12:10", "00:00:00:01", "10:00:00:00", "23:59:59:19", "01:02:03:04"}) {
            const QString text = QString::fromLatin1(label);
            const std::optional<double> seconds = f.doubleValueFromString(text, false, false);
            ASSERT_TRUE(seconds) << label;
            EXPECT_EQ(f.stringForObjectValue(*seconds), text) << label << " at " << fps;
            // Typed digits are the same label, also at the fractional rates.
            EXPECT_EQ(
                f.stringForObjectValue(*f.durationValueForString(QString(text).remove(QLatin1Char(':')))),
                text)
                << label << " typed at " << fps;
        }
    }
}

TEST(QLNNonContinuousArray, SparseLookups)
{
    QLNNonContinuousArray<int> a;
    // Each object is ten times its index, so a result shows which index it came from. The gaps at
    // 6 to 8 and at 10 and 11 are what the lookups below aim at.
    for (uint64_t i : {3, 4, 5, 9, 12, 13})
        a.setObject(int(i * 10), i);
    EXPECT_EQ(a.indexesDescription(), QStringLiteral("[3-5, 9, 12-13]"));
    uint64_t found = 0;
    EXPECT_EQ(*a.objectNearestToIndex(7, &found), 50); // tie between 5 and 9: the lower
    EXPECT_EQ(found, 5u);
    // Past either end the nearest object is the last or the first one; it is not a miss.
    EXPECT_EQ(*a.objectNearestToIndex(100), 130);
    EXPECT_EQ(*a.objectNearestToIndex(0), 30);
    EXPECT_EQ(a.indexGreaterThanIndex(5), 9u);
    // Nothing lies below the first index, which gives an empty optional.
    EXPECT_EQ(a.indexLessThanIndex(3), std::nullopt);
    // 11 is in a gap, so the lookup steps down to 9.
    EXPECT_EQ(*a.objectLessThanOrEqualToIndex(11), 90);
    EXPECT_TRUE(a.containsIndexesInRange(3, 3));
    // The second argument is a count, not an end: three from 3 are 3, 4 and 5, but a fourth would
    // need 6, which is missing.
    EXPECT_FALSE(a.containsIndexesInRange(3, 4));
    // The given index is removed too: 3, 4 and 5 go, and the result is how many went.
    EXPECT_EQ(a.removeToIndex(5), 3u);
    EXPECT_EQ(a.firstIndex(), 9u);
    a.removeLastObject();
    EXPECT_EQ(a.lastIndex(), 12u);
    a.removeAllObjects();
    // An empty array gives a null pointer, so callers must check before using the result.
    EXPECT_EQ(a.objectNearestToIndex(1), nullptr);
}

TEST(QLNCVPixelBufferUtility, FormatsAndPainting)
{
    EXPECT_EQ(QLNCVPixelBufferUtility::bytesPerPixelsForPixelFormat(kCVPixelFormatType_422YpCbCr8), 2);
    EXPECT_EQ(QLNCVPixelBufferUtility::bytesPerPixelsForPixelFormat(kCVPixelFormatType_32ARGB), 4);
    // Ten-bit 4:2:2 packs 48 pixels into 128 bytes, about 2.67 bytes a pixel, which a whole number
    // cannot express.
    EXPECT_DOUBLE_EQ(QLNCVPixelBufferUtility::bytesPerPixelsForPixelFormat2(kCVPixelFormatType_422YpCbCr10),
                     128.0 / 48.0);
    // An unknown format answers 0, which a caller must not divide by.
    EXPECT_EQ(QLNCVPixelBufferUtility::bytesPerPixelsForPixelFormat2(fourCC("zzzz")), 0.0);

    PixelBufferRef pb = PixelBuffer::create(64, 8, kCVPixelFormatType_422YpCbCr8);
    ASSERT_TRUE(pb);
    pb->fillBlack();
    // Covers pixels 2 to 5 of rows 1 and 2. The checks below look just inside the rectangle, just
    // right of it and just above it.
    ASSERT_TRUE(QLNCVPixelBufferUtility::drawColorInRect(QRect(2, 1, 4, 2), QColor(255, 255, 255), *pb));
    const uint8_t* row1 = pb->baseAddress() + pb->bytesPerRow();
    // Pixels are stored in pairs as Cb, Y, Cr, Y, so the Y of pixel x is byte 2x + 1. Video-range
    // white is 235 and black 16, with 128 for no colour.
    EXPECT_EQ(row1[2 * 2 + 1], 235);     // Y of pixel 2
    EXPECT_EQ(row1[2 * 2], 128);         // Cb
    EXPECT_EQ(row1[6 * 2 + 1], 16);      // pixel 6 untouched
    EXPECT_EQ(pb->baseAddress()[5], 16); // row 0 untouched
    // v210 rows hold 6 pixels per 16 bytes: pixel 6 starts at byte 16, not at a 48-pixel block.
    PixelBufferRef v210 = PixelBuffer::create(96, 2, kCVPixelFormatType_422YpCbCr10);
    ASSERT_TRUE(v210);
    v210->fillBlack();
    // Keeps the first 64 bytes, 24 pixels, as they were before painting, to compare the neighbours
    // with afterwards.
    const QByteArray blackRow(reinterpret_cast<const char*>(v210->baseAddress()), 64);
    ASSERT_TRUE(QLNCVPixelBufferUtility::drawColorInRect(QRect(6, 0, 6, 1), QColor(255, 255, 255), *v210));
    const uint8_t* w = v210->baseAddress();
    // The 16 bytes before the painted group must stay black, and so must the 16 after it, checked
    // two lines below.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(w), 16), blackRow.left(16));
    // The bytes form a little-endian word of three 10-bit values, Cb, Y and Cr from the bottom, so
    // the shift by 10 picks out Y. White is 940 in ten bits.
    EXPECT_EQ(((w[16] | w[17] << 8 | w[18] << 16 | w[19] << 24) >> 10) & 0x3FF, 940u); // Y of pixel 6
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(w + 32), 16), blackRow.mid(32, 16));
    // Clipped rectangles are fine; formats without a painter are refused.
    EXPECT_TRUE(QLNCVPixelBufferUtility::drawColorInRect(QRect(60, 6, 100, 100), Qt::red, *pb));
    PixelBufferRef planar = PixelBuffer::create(16, 16, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
    ASSERT_TRUE(planar);
    EXPECT_FALSE(QLNCVPixelBufferUtility::drawColorInRect(QRect(0, 0, 4, 4), Qt::red, *planar));

    // Copy into part of another picture, and sample buffers over it.
    PixelBufferRef big = PixelBuffer::create(128, 16, kCVPixelFormatType_422YpCbCr8);
    big->fillBlack();
    ASSERT_TRUE(QLNCVPixelBufferUtility::writePixelBuffer(*pb, *big, QRect(32, 4, 64, 8)));
    // The source's pixel 2 of row 1 is white and the target rectangle starts at 32, 4, so the
    // white must turn up at pixel 34 of row 5.
    EXPECT_EQ(big->baseAddress()[5 * big->bytesPerRow() + (32 + 2) * 2 + 1], 235);
    Error error;
    // A target that begins outside the picture is refused with an error, unlike painting, which
    // clips.
    EXPECT_FALSE(QLNCVPixelBufferUtility::writePixelBuffer(*pb, *big, QRect(-4, 0, 64, 8), &error));
    EXPECT_FALSE(error.isNull());
    SampleBufferRef sb;
    QString text;
    ASSERT_TRUE(QLNCVPixelBufferUtility::createSampleBufferWithPixelBuffer(
        pb, nullptr, {{QStringLiteral("k"), 1}}, &sb, &text));
    // The sample refers to the same picture and does not hold a copy, so painting into pb later
    // would change it too.
    EXPECT_EQ(sb->imageBuffer(), pb);
    EXPECT_EQ(sb->attachment(QStringLiteral("k")).toInt(), 1);
    // Without a picture the call fails and has to explain why in the text.
    EXPECT_FALSE(
        QLNCVPixelBufferUtility::createSampleBufferWithPixelBuffer(nullptr, nullptr, {}, &sb, &text));
    EXPECT_FALSE(text.isEmpty());
}

TEST(QLNCard, TransportStrings)
{
    for (int t : {0, 1, 2})
        EXPECT_EQ(QLNCard::QLNVideoTransportFromString(QLNCard::stringFromVideoTransport(t)), t);
    // Unknown text reads as single link and is not reported as an error.
    EXPECT_EQ(QLNCard::QLNVideoTransportFromString(QStringLiteral("nonsense")),
              QLNVideoTransportSingleLinkValue);
}
