#include "control/timecode/AudioLTCReader.h"
#include "control/timecode/MacClockTimecodeSource.h"
#include "control/timecode/QLNInputTimecodeSource.h"
#include "control/timecode/QLNTimecodeSource.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <random>
#include <typeinfo>

namespace
{

QLNTimeValue tv(int32_t frame, double timestamp, uint64_t host = 0, double fps = 25, bool drop = false)
{
    return QLNTimeValue(frame, fps, drop, timestamp, host);
}

} // namespace

TEST(QLNTimecodeSource, FactoryDecidesByNameThenNumberAndBuildsTheClassOfTheType)
{
    enum Built { None, Base, MacClock, LTC };
    struct Case {
        QVariantMap settings;
        int32_t type;
        Built built;
    };
    const QVariant nullMarker; // a key without a user-defaults value
    const Case cases[] = {
        {{{TimecodeSourceIdentifier, QStringLiteral("Audio LTC")}}, 1, LTC},
        {{{TimecodeSourceIdentifier, QStringLiteral("Input")},
          {TimecodeSettingsGlobalTimecodeSourceTypeKey, 4}},
         4,
         Base},
        {{{TimecodeSourceIdentifier, QStringLiteral("Input")}}, -1, MacClock},
        {{{TimecodeSettingsGlobalTimecodeSourceTypeKey, 3}}, 3, None},
        {{{TimecodeSourceIdentifier, QStringLiteral("Tapewell")},
          {TimecodeSettingsGlobalTimecodeSourceTypeKey, 0}},
         5,
         None},
        // Case-sensitive names; the number decides then.
        {{{TimecodeSourceIdentifier, QStringLiteral("mac clock")},
          {TimecodeSettingsGlobalTimecodeSourceTypeKey, 1}},
         1,
         LTC},
        // A known name wins over a number that disagrees.
        {{{TimecodeSourceIdentifier, QStringLiteral("Mac Clock")},
          {TimecodeSettingsGlobalTimecodeSourceTypeKey, 1}},
         0,
         MacClock},
        {{{TimecodeSourceIdentifier, QStringLiteral("Undefined TC Source")}}, -1, MacClock},
        {{{TimecodeSettingsGlobalTimecodeSourceTypeKey, 42}}, 42, MacClock},
        {{{TimecodeSourceIdentifier, nullMarker}, {TimecodeSettingsGlobalTimecodeSourceTypeKey, nullMarker}},
         -1,
         MacClock},
        {{{TimecodeSourceIdentifier, 1}, {TimecodeSettingsGlobalTimecodeSourceTypeKey, QStringLiteral("1")}},
         -1,
         MacClock},
        {{}, -1, MacClock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings.value(TimecodeSourceIdentifier).toString().toStdString() + " / " +
                     std::to_string(c.type));
        EXPECT_EQ(QLNTimecodeSource::typeFromDictionary(c.settings), c.type);
        const QLNTimecodeSourceRef s = QLNTimecodeSource::timecodeSourceFromDictionary(c.settings);
        switch (c.built) {
        case None:
            EXPECT_EQ(s, nullptr);
            break;
        case Base:
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(typeid(*s), typeid(QLNTimecodeSource));
            EXPECT_EQ(s->sourceType(), -1);
            break;
        case MacClock:
            ASSERT_NE(dynamic_cast<MacClockTimecodeSource*>(s.get()), nullptr);
            EXPECT_EQ(s->sourceType(), 0);
            EXPECT_EQ(s->sourceIdentifier(), QStringLiteral("Mac Clock"));
            break;
        case LTC:
            ASSERT_NE(dynamic_cast<AudioLTCReader*>(s.get()), nullptr);
            EXPECT_EQ(s->sourceType(), 1);
            EXPECT_TRUE(s->recordsMachAbsoluteTime());
            break;
        }
    }
    // A class registered under the counter's name is found by it; removing it leaves none.
    QLNTimecodeSource::registerClass(QStringLiteral("QLNIncrementalTimeCodeSource"), [](const QVariantMap&) {
        return std::make_shared<QLNTimecodeSource>();
    });
    EXPECT_NE(QLNTimecodeSource::timecodeSourceFromDictionary(
                  {{TimecodeSourceIdentifier, QStringLiteral("Counter")}}),
              nullptr);
    QLNTimecodeSource::registerClass(QStringLiteral("QLNIncrementalTimeCodeSource"), {});
    EXPECT_FALSE(QLNTimecodeSource::classFromTimecodeSourceType(3));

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

    // The names of the plug-in inputs' timecode origins.
    const std::pair<int64_t, const char*> origins[] = {
        {0, "VideoCard"},
        {1, "Application"},
        {2, "InputSpecific"},
        {0x436F6D70, "CompanionCard"},
        {0x4F6E4264, "OnBoardInput"},
        {7, "Unknown"},
        {-1, "Unknown"},
    };
    for (const auto& [type, name] : origins)
        EXPECT_EQ(QLNTimecodeSource::stringFromQLNTimecodeSourceType(type), QLatin1String(name)) << type;
    EXPECT_FALSE(QLNTimecodeSource::stringFromTimecodeSourceType(9).has_value());
    EXPECT_EQ(QLNTimecodeSource::stringFromTimecodeSourceType(4), QStringLiteral("Input"));
}

TEST(QLNTimecodeSource, WronglyTypedSettingsFallBackKeyByKey)
{
    struct Case {
        const char* what;
        QVariantMap settings;
        int64_t offset;
        double rate;
        bool drop;
        QString device;
    };
    const QVariant nullMarker;
    const Case cases[] = {
        {"all typed",
         {{OffsetInFrames, 12}, {MacClockFrameRateKey, 25.0}, {MacClockDropFrameKey, false}},
         12,
         25,
         false,
         {}},
        {"offset as text",
         {{OffsetInFrames, QStringLiteral("12")}, {MacClockFrameRateKey, 25.0}},
         0,
         25,
         true,
         {}},
        {"rate as text",
         {{OffsetInFrames, 3}, {MacClockFrameRateKey, QStringLiteral("25")}},
         3,
         30000.0 / 1001.0,
         true,
         {}},
        {"flag as text",
         {{MacClockFrameRateKey, 50.0}, {MacClockDropFrameKey, QStringLiteral("NO")}},
         0,
         50,
         true,
         {}},
        {"null markers",
         {{OffsetInFrames, nullMarker}, {MacClockFrameRateKey, nullMarker}},
         0,
         30000.0 / 1001.0,
         true,
         {}},
        {"a list",
         {{OffsetInFrames, QVariantList{1}}, {MacClockFrameRateKey, QVariantMap{}}},
         0,
         30000.0 / 1001.0,
         true,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MacClockTimecodeSource s;
        s.applySettingsFromDictionary(c.settings);
        EXPECT_EQ(s.offsetInFrames(), c.offset);
        EXPECT_DOUBLE_EQ(s.framesPerSecond(), c.rate);
        EXPECT_EQ(s.dropFrame(), c.drop);
    }
    // The reader's own keys: a device or channel that is no string, a rate that is no number.
    AudioLTCReader r({{TimecodeSettingsAudioLTCInputNameKey, QStringLiteral("Desk")},
                      {TimecodeSettingsAudioLTCChannelNameKey, QStringLiteral("Input 3")},
                      {TimecodeSettingsAudioLTCFrameRateKey, 30.0}});
    r.applySettingsFromDictionary({{TimecodeSettingsAudioLTCInputNameKey, 5},
                                   {TimecodeSettingsAudioLTCChannelNameKey, QVariant()},
                                   {TimecodeSettingsAudioLTCFrameRateKey, QStringLiteral("25")}});
    EXPECT_EQ(r.deviceName(), QStringLiteral("Desk"));
    EXPECT_EQ(r.channelName(), QStringLiteral("Input 3"));
    EXPECT_DOUBLE_EQ(r.framesPerSecond(), 30.0);
    const QVariantMap d = r.settingsDictionary();
    EXPECT_EQ(d.value(TimecodeSourceIdentifier).toString(), QStringLiteral("Audio LTC"));
    EXPECT_EQ(d.value(TimecodeSettingsAudioLTCChannelNameKey).toString(), QStringLiteral("Input 3"));
    EXPECT_EQ(r.userDescription(),
              QStringLiteral("Audio LTC device:'Desk' channel:'Input 3' (fps:30.00 Non drop frame)"));
    EXPECT_EQ(AudioLTCReader().userDescription(),
              QStringLiteral("Audio LTC device:'' channel:'' (fps:25.00 Non drop frame)"));
}

TEST(QLNTimecodeSource, HistoryKeepsTenAndLooksUpTheNewestAtOrBefore)
{
    QLNTimecodeSource s;
    EXPECT_FALSE(s.timecodeForTimeStamp(1).has_value());
    EXPECT_FALSE(s.timecodeForMachAbsoluteTime(1).has_value());
    // 23 values: the ring has wrapped twice; 113 ... 122 remain, time stamps 23 ... 32.
    for (int i = 0; i < 23; ++i)
        s.addSMPTEValue(tv(100 + i, 10.0 + i, 1000 + uint64_t(i)));
    const auto stack = s.timecodeStack();
    ASSERT_EQ(stack.size(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(stack[i].frameNumber(), 113 + i);
    EXPECT_EQ(s.currentTimeCodeValue()->frameNumber(), 122);
    struct Walk {
        double stamp;
        uint64_t host;
        int32_t frame; // by time stamp and by host time alike
    };
    const Walk walks[] = {
        {25.0, 1015, 115},      // equal: that value
        {25.5, 1015, 115},      // between two: the older
        {32.0, 1022, 122},      // the newest
        {99.0, 9999, 122},      // later than all: the newest
        {0.0, 0, 113},          // older than all: the oldest
        {std::nan(""), 0, 113}, // not a number: the oldest
    };
    for (const Walk& w : walks) {
        SCOPED_TRACE(w.stamp);
        EXPECT_EQ(s.timecodeForTimeStamp(w.stamp)->frameNumber(), w.frame);
        EXPECT_EQ(s.timecodeForMachAbsoluteTime(w.host)->frameNumber(), w.frame);
    }
    // The eleventh value added to a fresh history removes the first.
    QLNTimecodeSource t;
    for (int i = 0; i < 11; ++i)
        t.addSMPTEValue(tv(100 + i, 10.0 + i, 1000 + uint64_t(i)));
    EXPECT_EQ(t.timecodeStack().front().frameNumber(), 101);
    EXPECT_EQ(t.timecodeStack().size(), 10);
    // The protocol: by time stamp unless the source records host times.
    EXPECT_EQ(s.timecodeAtMachAbsoluteTime(0, 26.0, 25, false)->frameNumber(), 116);
    s.stop();
    EXPECT_TRUE(s.timecodeStack().isEmpty());
    EXPECT_FALSE(s.currentTimeCodeValue().has_value());
    EXPECT_FALSE(s.timecodeForTimeStamp(30).has_value());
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

    // The offset is added in 64 bits and wraps into the day (2,160,000 frames at 25 fps), as the
    // value's own frame arithmetic does; summed in 32 bits, a negative offset made negative frame
    // numbers and a large one came out modulo 2^32.
    struct Offset {
        int64_t offset;
        int32_t frame;
        int32_t expected;
    };
    const Offset offsets[] = {
        {5, 100, 105},
        {-200, 100, 2160000 - 100},
        {(int64_t(1) << 32) + 5, 100, 100 + int32_t(((int64_t(1) << 32) + 5) % 2160000)},
        {2160000 * 3 + 7, 2159999, 6},
        {std::numeric_limits<int64_t>::min(), 0,
         int32_t(2160000 + std::numeric_limits<int64_t>::min() % 2160000)},
    };
    for (const Offset& o : offsets) {
        SCOPED_TRACE(o.offset);
        QLNTimecodeSource u;
        u.setKeepTrackOfTimestamps(true);
        u.setOffsetInFrames(o.offset);
        u.addSMPTEValue(tv(o.frame, 1.0, 7));
        EXPECT_EQ(u.currentTimeCodeValue()->frameNumber(), o.expected);
        EXPECT_EQ(u.currentTimeCodeValue()->hostTime(), 7u);
        EXPECT_EQ(u.timecodeForTimecodeFrameNumber(uint32_t(o.frame))->frameNumber(), o.expected);
    }
}

// Two inputs give the same frame number at different times: the first input's frame holds it
// whichever came last, an input's newer frame replaces its own older one, and a later input
// fills the numbers the first one never gave.
TEST(QLNTimecodeSource, OfInputsGivingOneFrameNumberTheTableKeepsTheFirstInputsFrame)
{
    QLNTimecodeSource s;
    s.setKeepTrackOfTimestamps(true);
    s.addSMPTEValue(tv(100, 1.0), 0);
    s.addSMPTEValue(tv(100, 1.5), 1);
    s.addSMPTEValue(tv(101, 0.5), 1);
    s.addSMPTEValue(tv(101, 2.0), 0);
    s.addSMPTEValue(tv(102, 3.0), 1);
    EXPECT_DOUBLE_EQ(s.timeStampForTimecodeFrameNumber(100), 1.0);
    EXPECT_DOUBLE_EQ(s.timeStampForTimecodeFrameNumber(101), 2.0);
    EXPECT_DOUBLE_EQ(s.timeStampForTimecodeFrameNumber(102), 3.0);
    s.addSMPTEValue(tv(100, 9.0), 0);
    EXPECT_DOUBLE_EQ(s.timeStampForTimecodeFrameNumber(100), 9.0);
    EXPECT_EQ(s.frameNumberTableCount(), 3u);
    // The current value is the latest added, whichever input gave it.
    EXPECT_DOUBLE_EQ(s.currentTimeCodeValue()->timestamp(), 9.0);
}

// Two inputs 15 frames apart on timecode give a frame each per tick, the second just after the
// first: the current value stays the first input's. When the first stops, the second's becomes
// current once the first has been silent for five frames, and the first's takes over again as
// soon as it is back.
TEST(QLNTimecodeSource, TheCurrentValueFollowsTheFirstInputWhileItGivesFrames)
{
    QLNTimecodeSource s;
    s.setKeepTrackOfTimestamps(true);
    const double fd = 1.0 / 25;
    for (int k = 0; k < 10; ++k) {
        s.addSMPTEValue(tv(100 + k, k * fd), 0);
        s.addSMPTEValue(tv(115 + k, k * fd + 0.001), 1);
        ASSERT_EQ(s.currentTimeCodeValue()->frameNumber(), 100 + k) << k;
    }
    // The first input is silent from frame 10 on.
    struct Case {
        int tick;
        int32_t current;
    } cases[] = {{10, 109}, {13, 109}, {14, 129}, {15, 130}};
    for (const Case& c : cases) {
        s.addSMPTEValue(tv(115 + c.tick, c.tick * fd + 0.001), 1);
        EXPECT_EQ(s.currentTimeCodeValue()->frameNumber(), c.current) << c.tick;
    }
    s.addSMPTEValue(tv(117, 17 * fd), 0);
    EXPECT_EQ(s.currentTimeCodeValue()->frameNumber(), 117);
    s.addSMPTEValue(tv(132, 17 * fd + 0.001), 1);
    EXPECT_EQ(s.currentTimeCodeValue()->frameNumber(), 117);
    // A value without an input (a timecode reader's) is current at once.
    s.addSMPTEValue(tv(500, 18 * fd));
    EXPECT_EQ(s.currentTimeCodeValue()->frameNumber(), 500);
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
