#include "control/timecode/QLNTimecodeSource.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace
{

QLNTimeValue tv(int32_t frame, double timestamp, uint64_t host = 0, double fps = 25, bool drop = false)
{
    return QLNTimeValue(frame, fps, drop, timestamp, host);
}

} // namespace

TEST(QLNTimecodeSource, FactoryDecidesByNameThenNumber)
{
    struct Case {
        QVariantMap settings;
        bool builds;
        int32_t type;
    };
    const Case cases[] = {
        {{{TimecodeSourceIdentifier, QStringLiteral("Audio LTC")}}, true, 1},
        {{{TimecodeSourceIdentifier, QStringLiteral("Input")},
          {TimecodeSettingsGlobalTimecodeSourceTypeKey, 4}},
         true,
         4},
        {{{TimecodeSourceIdentifier, QStringLiteral("Input")}}, true, -1},
        {{{TimecodeSettingsGlobalTimecodeSourceTypeKey, 3}}, false, 3},
        {{{TimecodeSourceIdentifier, QStringLiteral("Tapewell")},
          {TimecodeSettingsGlobalTimecodeSourceTypeKey, 0}},
         false,
         5},
        {{{TimecodeSourceIdentifier, QStringLiteral("mac clock")},
          {TimecodeSettingsGlobalTimecodeSourceTypeKey, 2}},
         true,
         2},
        {{}, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(QLNTimecodeSource::typeFromDictionary(c.settings), c.type);
        EXPECT_EQ(QLNTimecodeSource::timecodeSourceFromDictionary(c.settings) != nullptr, c.builds);
    }
    // An installed builder is asked with the type and the same settings.
    int32_t asked = -2;
    auto previous = QLNTimecodeSource::setBuilder([&](int32_t type, const QVariantMap&) {
        asked = type;
        return std::make_shared<QLNTimecodeSource>();
    });
    EXPECT_NE(QLNTimecodeSource::timecodeSourceFromDictionary(
                  {{TimecodeSourceIdentifier, QStringLiteral("Counter")}}),
              nullptr);
    EXPECT_EQ(asked, 3);
    QLNTimecodeSource::setBuilder(previous);

    EXPECT_EQ(QLNTimecodeSource::stringFromQLNTimecodeSourceType(0x436F6D70),
              QStringLiteral("CompanionCard"));
    EXPECT_EQ(QLNTimecodeSource::stringFromQLNTimecodeSourceType(7), QStringLiteral("Unknown"));
    EXPECT_EQ(QLNTimecodeSource::stringFromQLNTimecodeSourceType(0), QStringLiteral("VideoCard"));
    EXPECT_FALSE(QLNTimecodeSource::stringFromTimecodeSourceType(9).has_value());
    QLNTimecodeSource s({{OffsetInFrames, 12}});
    EXPECT_EQ(s.offsetInFrames(), 12);
}

TEST(QLNTimecodeSource, HistoryKeepsTenAndLooksUpTheNewestAtOrBefore)
{
    QLNTimecodeSource s;
    EXPECT_FALSE(s.timecodeForTimeStamp(1).has_value());
    EXPECT_FALSE(s.timecodeForMachAbsoluteTime(1).has_value());
    for (int i = 0; i < 11; ++i)
        s.addSMPTEValue(tv(100 + i, 10.0 + i, 1000 + i));
    const auto stack = s.timecodeStack();
    ASSERT_EQ(stack.size(), 10);
    EXPECT_EQ(stack.front().frameNumber(), 101);
    EXPECT_EQ(s.timecodeForTimeStamp(15.0)->frameNumber(), 105);
    EXPECT_EQ(s.timecodeForTimeStamp(15.5)->frameNumber(), 105);
    EXPECT_EQ(s.timecodeForTimeStamp(0)->frameNumber(), 101); // older than all: the oldest
    EXPECT_EQ(s.timecodeForMachAbsoluteTime(1004)->frameNumber(), 104);
    EXPECT_EQ(s.timecodeAtMachAbsoluteTime(0, 13.0, 25, false)->frameNumber(), 103);
    s.stop();
    EXPECT_TRUE(s.timecodeStack().isEmpty());
    EXPECT_FALSE(s.currentTimeCodeValue().has_value());
}

TEST(QLNTimecodeSource, OffsetShiftsTheValueButNotItsTableIndex)
{
    QLNTimecodeSource s;
    s.setKeepTrackOfTimestamps(true);
    s.setOffsetInFrames(5);
    s.addSMPTEValue(tv(100, 4.0));
    EXPECT_EQ(s.currentTimeCodeValue()->frameNumber(), 105);
    EXPECT_EQ(s.timecodeForTimecodeFrameNumber(100)->frameNumber(), 105);
    s.setOffsetInFrames(0);
    s.addSMPTEValue(tv(90, 3.0));
    s.addSMPTEValue(tv(120, 6.0));
    // Nearest entry, the lower of two equally near ones; clamped beyond either end.
    EXPECT_DOUBLE_EQ(s.timeStampForTimecodeFrameNumber(95), 3.0);
    EXPECT_DOUBLE_EQ(s.timeStampForTimecodeFrameNumber(111), 6.0);
    EXPECT_DOUBLE_EQ(s.timeStampForTimecodeFrameNumber(110), 4.0);
    EXPECT_DOUBLE_EQ(s.timeStampForTimecodeFrameNumber(5000), 6.0);
    EXPECT_DOUBLE_EQ(s.timeStampForTimecodeFrameNumber(0), 3.0);
    EXPECT_EQ(s.frameNumberTableCount(), 3u);
}

TEST(QLNTimecodeSource, IncomingRateAndDropFrameUpdateWhenAsked)
{
    QLNTimecodeSource s;
    QSignalSpy rate(&s, &QLNTimecodeSource::framesPerSecondChanged);
    QSignalSpy drop(&s, &QLNTimecodeSource::dropFrameChanged);
    s.setAutoUpdateWithIncomingTimecode(true);
    s.addSMPTEValue(tv(1, 1, 0, 29.975, true)); // within 0.01 of 29.97: rate kept
    EXPECT_EQ(rate.count(), 0);
    const QLNTimeValue v = tv(2, 2, 0, 25, false);
    s.addSMPTEValue(v);
    EXPECT_DOUBLE_EQ(s.framesPerSecond(), 25.0);
    EXPECT_FALSE(s.dropFrame());
    EXPECT_EQ(rate.count(), 1);
    EXPECT_EQ(drop.count(), 1);
    s.setDropFrame(true);
    s.setFramesPerSecond(29.97);
    EXPECT_TRUE(s.dropFrame()); // a fractional rate leaves it
    s.setFramesPerSecond(30);
    EXPECT_FALSE(s.dropFrame());
}
