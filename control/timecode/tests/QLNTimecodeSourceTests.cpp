#include "control/timecode/QLNTimecodeSource.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <random>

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

TEST(QLNTimecodeSource, TheTableCostsWhatItHoldsWhateverTheJumpsBetweenFrameNumbers)
{
    QLNTimecodeSource s;
    s.setKeepTrackOfTimestamps(true);
    const int32_t lowest = std::numeric_limits<int32_t>::min();
    const int32_t highest = std::numeric_limits<int32_t>::max();
    s.addSMPTEValue(tv(lowest, 1.0));
    s.addSMPTEValue(tv(highest, 2.0));
    s.addSMPTEValue(tv(0, 3.0));
    s.addSMPTEValue(tv(highest - 1, 4.0));
    EXPECT_EQ(s.frameNumberTableCount(), 4u);
    EXPECT_EQ(s.frameNumberTableSlotCount(), 4u);
    EXPECT_DOUBLE_EQ(s.timeStampForTimecodeFrameNumber(100), 3.0);
    EXPECT_DOUBLE_EQ(s.timeStampForTimecodeFrameNumber(uint32_t(highest)), 2.0);
    EXPECT_DOUBLE_EQ(s.timeStampForTimecodeFrameNumber(uint32_t(highest) - 1), 4.0);
    EXPECT_DOUBLE_EQ(s.timeStampForTimecodeFrameNumber(std::numeric_limits<uint32_t>::max()), 2.0);
    EXPECT_DOUBLE_EQ(s.timeStampForTimecodeFrameNumber(uint32_t(highest) / 2), 3.0);
    EXPECT_DOUBLE_EQ(s.timeStampForTimecodeFrameNumber(uint32_t(highest) / 2 + 1), 4.0);

    // Runs of frames, small gaps, repeats, steps back and wild jumps, against a plain map of
    // what was stored: the same nearest entry (the lower of two equally near) for every query,
    // and never more slots than a small multiple of the entries.
    QLNTimecodeSource t;
    t.setKeepTrackOfTimestamps(true);
    std::map<int64_t, double> stored;
    std::mt19937 random(7);
    int64_t frame = 1000;
    for (int i = 0; i < 20000; ++i) {
        const uint32_t r = random() % 100;
        if (r < 2)
            frame = int64_t(random() % 2000000000u);
        else if (r < 5)
            frame += int64_t(random() % 200);
        else if (r < 7)
            frame -= int64_t(random() % 150);
        else
            ++frame;
        frame = std::clamp<int64_t>(frame, 0, highest);
        t.addSMPTEValue(tv(int32_t(frame), double(i)));
        stored[frame] = double(i);
    }
    ASSERT_EQ(t.frameNumberTableCount(), stored.size());
    EXPECT_LE(t.frameNumberTableSlotCount(), stored.size() * 4);
    const auto nearest = [&](int64_t q) {
        const auto above = stored.lower_bound(q);
        if (above == stored.begin())
            return above->second;
        const auto below = std::prev(above);
        if (above == stored.end() || q - below->first <= above->first - q)
            return below->second;
        return above->second;
    };
    std::vector<int64_t> queries{0, 1, int64_t(highest), int64_t(std::numeric_limits<uint32_t>::max())};
    for (const auto& [n, stamp] : stored)
        for (int64_t d : {-70, -33, -1, 0, 1, 2, 40, 65})
            if (n + d >= 0)
                queries.push_back(n + d);
    for (int i = 0; i < 20000; ++i)
        queries.push_back(int64_t(random() % 2100000000u));
    for (int64_t q : queries)
        ASSERT_DOUBLE_EQ(t.timeStampForTimecodeFrameNumber(uint32_t(q)), nearest(q)) << q;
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
