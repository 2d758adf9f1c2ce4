/*
 * Checks a clock-driven timecode source, an input source that looks slightly ahead in its history,
 * the hand-over of timecode from a capture input to its delegate, and the conversion of SMPTE
 * fields to frame values. Tests that need a time of day run in a fixture that pins the process
 * time zone and puts it back afterwards. Expected frames mostly come from seconds since local
 * midnight through QLNTimeValue::fromSeconds. The capture test joins the parts: a fake input
 * delivers a frame, the chosen source supplies its timecode, and a recording delegate keeps what
 * arrived.
 */
#include "control/timecode/MacClockTimecodeSource.h"
#include "control/timecode/QLNInputTimecodeSource.h"
#include "platform/devices/QLNVideoInput.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

namespace
{

// Central European time with its summer rule, written out so that no zone file is needed.
class LocalTime : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The value is copied into a string because setenv may invalidate the pointer that getenv
        // returned. An unset TZ is kept as nullopt, apart from one set to empty text.
        const char* tz = std::getenv("TZ");
        m_saved = tz ? std::optional<std::string>(tz) : std::nullopt;
        // POSIX writes the offset with the sign reversed, so CET-1 is one hour ahead of UTC.
        // Summer time runs from the last Sunday in March to the last Sunday in October, which puts
        // 15 June in summer time and 15 January in winter time.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
    // TZ belongs to the whole process, so without this step later tests would run in the fixture's
    // zone. The second tzset makes the C library take up the restored value.
    void TearDown() override
    {
        if (m_saved)
            setenv("TZ", m_saved->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // Seconds since 2001 of a local date and time.
    static double absoluteTime(int year, int month, int day, int hour, int minute, int second,
                               double fraction)
    {
        tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        // -1 lets mktime decide from the zone rule whether summer time applies. With 0, a June
        // time would come out an hour late.
        t.tm_isdst = -1;
        // mktime counts from 1970 in UTC, and 978307200 is the number of seconds from there to the
        // start of 2001. The fraction is added last because tm holds whole seconds only.
        return double(mktime(&t)) - 978307200.0 + fraction;
    }

private:
    std::optional<std::string> m_saved;
};

} // namespace

TEST_F(LocalTime, MacClockGivesTheLocalTimeOfDayAtTheCallersRate)
{
    struct Case {
        const char* what;
        int month;
        double rate;
        bool dropAsked;
        // Seconds since local midnight that the frame number must match: 14:30:15.25 is 14 * 3600
        // + 30 * 60 + 15.25 = 52215.25. June and January share this number although their UTC
        // offsets differ, so a source that ignored summer time would fail one of them.
        double seconds;
        bool drop;
    };
    const double ntsc24 = 24000.0 / 1001.0;
    const Case cases[] = {
        {"summer, 25", 6, 25, false, 52215.25, false},
        {"winter, 25", 1, 25, false, 52215.25, false},
        {"23.976 counts 1.001 times the seconds, never drop frame", 6, ntsc24, true, 52215.25 * 1.001, false},
        {"29.97 drop frame as asked", 6, 30000.0 / 1001.0, true, 52215.25, true},
        {"50", 6, 50, false, 52215.25, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MacClockTimecodeSource s;
        const double at = absoluteTime(2026, c.month, 15, 14, 30, 15, 0.25);
        const auto v = s.timecodeWithFramesPerSecond(c.rate, c.dropAsked, at, 1234.5);
        ASSERT_TRUE(v);
        const QLNTimeValue expected = QLNTimeValue::fromSeconds(c.seconds, c.rate, c.drop);
        EXPECT_EQ(v->frameNumber(), expected.frameNumber());
        EXPECT_EQ(v->isDropFrame(), c.drop);
        EXPECT_DOUBLE_EQ(v->framesPerSecond(), expected.framesPerSecond());
        EXPECT_DOUBLE_EQ(v->timestamp(), at);
        // The host time goes in as seconds and is kept in nanoseconds: 1234.5 becomes
        // 1234500000000.
        EXPECT_EQ(v->hostTime(), 1234500000000u);
        // Added to its own history, and found there by the protocol's absolute time.
        EXPECT_EQ(s.currentTimeCodeValue()->frameNumber(), v->frameNumber());
        EXPECT_EQ(s.timecodeForTimeStamp(at)->frameNumber(), v->frameNumber());
    }
    // 14:30:15:06 at 25 (frame 6 of the second: 0.25 s).
    MacClockTimecodeSource s;
    EXPECT_EQ(
        s.timecodeWithFramesPerSecond(25, false, absoluteTime(2026, 6, 15, 14, 30, 15, 0.25), 1)->string(),
        QStringLiteral("14:30:15:06"));
    // The protocol reaches it through the absolute time (the Mac clock records no host times).
    EXPECT_EQ(
        s.timecodeAtMachAbsoluteTime(2000000000, absoluteTime(2026, 6, 15, 0, 0, 1, 0), 25, false)->string(),
        QStringLiteral("00:00:01:00"));
}

TEST(MacClockTimecodeSource, RateRulesAndSettings)
{
    struct Rate {
        double rate;
        bool drop;
    };
    const Rate rates[] = {{29.97, true},  {30000.0 / 1001.0, true},  {59.94, true}, {23.976, false},
                          {23.98, false}, {24000.0 / 1001.0, false}, {25, false},   {30, false}};
    // Each rate is tried from both earlier drop-frame states, because the outcome must depend on
    // the rate alone. The flag has to be set before the rate: setFramesPerSecond then overrides
    // it, turning it on for 29.97 and 59.94 and off for the 23.976 family and whole rates.
    for (bool before : {false, true})
        for (const Rate& r : rates) {
            SCOPED_TRACE(r.rate);
            MacClockTimecodeSource s;
            s.setDropFrame(before);
            s.setFramesPerSecond(r.rate);
            EXPECT_DOUBLE_EQ(s.framesPerSecond(), r.rate);
            EXPECT_EQ(s.dropFrame(), r.drop);
        }
    struct Settings {
        QVariantMap settings;
        double rate;
        bool drop;
    };
    // A stored flag counts only at whole rates, so 25 stays drop frame here although
    // setFramesPerSecond(25) would clear it. At fractional rates the rate wins: 59.94 stored with
    // false loads as true, and 23.976 stored with true loads as false. Empty settings give
    // 30000/1001 with drop frame.
    const Settings settings[] = {
        {{{MacClockFrameRateKey, 25}, {MacClockDropFrameKey, true}}, 25, true}, // whole rates kept as stored
        {{{MacClockFrameRateKey, 59.94}, {MacClockDropFrameKey, false}}, 59.94, true},
        {{{MacClockFrameRateKey, 23.976}, {MacClockDropFrameKey, true}}, 23.976, false},
        {{{MacClockFrameRateKey, 50}, {MacClockDropFrameKey, false}}, 50, false},
        {{}, 30000.0 / 1001.0, true},
    };
    for (const Settings& c : settings) {
        SCOPED_TRACE(c.rate);
        MacClockTimecodeSource s;
        s.applySettingsFromDictionary(c.settings);
        EXPECT_DOUBLE_EQ(s.framesPerSecond(), c.rate);
        EXPECT_EQ(s.dropFrame(), c.drop);
        // The dictionary written back holds the flag in force, not the one loaded, so 59.94 stored
        // with false is saved as true.
        const QVariantMap back = s.settingsDictionary();
        EXPECT_EQ(back.value(TimecodeSourceIdentifier).toString(), QStringLiteral("Mac Clock"));
        EXPECT_DOUBLE_EQ(back.value(MacClockFrameRateKey).toDouble(), c.rate);
        EXPECT_EQ(back.value(MacClockDropFrameKey).toBool(), c.drop);
    }
    MacClockTimecodeSource s;
    s.setFramesPerSecond(25);
    EXPECT_EQ(s.userDescription(), QStringLiteral("Mac Clock (fps:25.00 Non drop frame)"));
    s.setFramesPerSecond(29.97);
    EXPECT_EQ(s.userDescription(), QStringLiteral("Mac Clock (fps:29.97 Drop frame)"));
}

TEST(QLNInputTimecodeSource, LooksHalfAFrameLater)
{
    QLNInputTimecodeSource input;
    QLNTimecodeSource plain;
    // The cast gives both list elements one pointer type, without which the loop's list could not
    // be deduced. Both sources get identical histories, so differing answers come from the lookup
    // alone.
    for (QLNTimecodeSource* s : {static_cast<QLNTimecodeSource*>(&input), &plain}) {
        s->setFramesPerSecond(25);
        s->addSMPTEValue(QLNTimeValue(249, 25, false, 9.98, 0));
        s->addSMPTEValue(QLNTimeValue(250, 25, false, 10.015, 0));
        s->addSMPTEValue(QLNTimeValue(251, 25, false, 10.06, 0));
    }
    struct Case {
        double query;
        int32_t input;
        int32_t plain;
    };
    // Half a frame at 25 fps is 0.02 s. A query of 10.0 looks at 10.02 and finds 250, stamped
    // 10.015, while the plain source still gives 249. 10.039 becomes 10.059, just short of 251 at
    // 10.06, and 10.045 becomes 10.065 and reaches it. 9.0 precedes every entry, so both give the
    // oldest.
    const Case cases[] = {{10.0, 250, 249}, {10.039, 250, 250}, {10.045, 251, 250}, {9.0, 249, 249}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(input.timecodeForTimeStamp(c.query)->frameNumber(), c.input);
        EXPECT_EQ(plain.timecodeForTimeStamp(c.query)->frameNumber(), c.plain);
    }
    // The protocol's base answer goes through the same lookup.
    EXPECT_EQ(input.timecodeAtMachAbsoluteTime(0, 10.0, 25, false)->frameNumber(), 250);
}

namespace
{

class FakeInput : public QLNVideoInput
{
public:
    FakeInput() : QLNVideoInput(QStringLiteral("in"), QStringLiteral("in-1"), 1)
    {
        // The application source is asked at the rate of the selected mode, so the capture test
        // builds its expected value from this same default mode.
        setSelectedDisplayMode(QLNDisplayMode::defaultDisplayMode());
    }
    bool startCapture(Error*) override { return true; }
    void stopCaptureWithReason(const QString&) override {}
    // Sends a frame without any buffers through the base class's delivery, so that only the choice
    // of timecode is exercised.
    void frame(const QLNTimeValue* timecode, double systemTime, double hostSeconds)
    {
        deliverFrame(nullptr, nullptr, nullptr, timecode, systemTime, hostSeconds, 0);
    }
};

class Receiver : public QLNVideoInputDelegate
{
public:
    void videoInputDidProduceVideoBuffer(QLNVideoInput*, const SampleBufferRef&, const SampleBufferRef&,
                                         const SampleBufferRef&, const QLNTimeValue* timecode, double, double,
                                         uint64_t) override
    {
        // Copies the value so it can be checked after the call. A frame without timecode clears
        // the previous result instead of leaving it in place.
        received = timecode ? std::optional<QLNTimeValue>(*timecode) : std::nullopt;
    }
    std::optional<QLNTimeValue> received;
};

} // namespace

TEST_F(LocalTime, ACaptureInputTakesItsFramesTimecodeFromTheApplicationsSource)
{
    FakeInput input;
    Receiver receiver;
    input.setDelegate(&receiver);
    const QLNTimeValue card(100, 25, false);
    const double at = absoluteTime(2026, 6, 15, 14, 30, 15, 0.25);
    auto clock = std::make_shared<MacClockTimecodeSource>();
    input.setTimecodeSource(clock);

    // The card value 100 goes in with every frame below, so a result of 100 shows that the card's
    // timecode was used.
    input.setTimecodeSourceType(QLNTimecodeSourceTypeVideoCard); // the card's own
    input.frame(&card, at, 5.0);
    ASSERT_TRUE(receiver.received);
    EXPECT_EQ(receiver.received->frameNumber(), 100);

    input.setTimecodeSourceType(QLNTimecodeSourceTypeApplication); // the clock's, at the mode's rate
    input.frame(&card, at, 5.0);
    ASSERT_TRUE(receiver.received);
    const QLNDisplayModeRef mode = QLNDisplayMode::defaultDisplayMode();
    const QLNTimeValue expected = QLNTimeValue::fromSeconds(
        52215.25, QLNTimeValue::normalizedFrameRate(mode->frameRate()), mode->isNTSCRate());
    EXPECT_EQ(receiver.received->frameNumber(), expected.frameNumber());
    EXPECT_EQ(receiver.received->hostTime(), 5000000000u);

    // A host-time source: the newest value not after the frame's host time; none without values.
    auto byHost = std::make_shared<QLNInputTimecodeSource>();
    input.setTimecodeSource(byHost);
    // The type is still Application and the new source has an empty history. The result must be
    // empty: the input does not fall back to the card's 100, and the clock's earlier value must
    // not linger in the receiver.
    input.frame(&card, at, 5.0);
    EXPECT_FALSE(receiver.received);
    // The receiver is declared after the input and so destroyed before it; clearing the delegate
    // keeps the input from holding a dangling pointer.
    input.setDelegate(nullptr);
}

TEST(QLNTimeValue, FromSMPTETimeMatchesTheLabelsText)
{
    struct Case {
        uint32_t type;
        int h, m, s, f;
        bool valid;
    };
    // Drop frame skips labels 00 and 01 at the start of each minute except every tenth, so
    // 10:01:00:00 does not exist while 10:01:00:02 and 10:10:00:00 do. Frame 25 at 25 fps, hour
    // 24, a negative hour and an unknown type must also give no value.
    const Case cases[] = {
        {kSMPTETimeType25, 9, 59, 59, 24, true},
        {kSMPTETimeType25, 10, 0, 0, 25, false},
        {kSMPTETimeType2997Drop, 10, 1, 0, 0, false},
        {kSMPTETimeType2997Drop, 10, 1, 0, 2, true},
        {kSMPTETimeType2997Drop, 10, 10, 0, 0, true},
        {kSMPTETimeType50, 23, 59, 59, 48, true},
        {kSMPTETimeType30, 24, 0, 0, 0, false},
        {kSMPTETimeType30, -1, 0, 0, 0, false},
        {99, 1, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.h) + ":" + std::to_string(c.m));
        SMPTETime t;
        t.mType = c.type;
        t.mHours = int16_t(c.h);
        t.mMinutes = int16_t(c.m);
        t.mSeconds = int16_t(c.s);
        t.mFrames = int16_t(c.f);
        const auto v = QLNTimeValue::fromSMPTETime(t, 3.5);
        ASSERT_EQ(v.has_value(), c.valid);
        if (!v)
            continue;
        // The fields are joined without zero padding, such as 10:1:0:2, and the type alone tells
        // the parser about drop frame. No time stamp is passed here, so the 3.5 is checked
        // separately.
        const auto text = QLNTimeValue::fromStringWithSMPTETimeType(
            QStringLiteral("%1:%2:%3:%4").arg(c.h).arg(c.m).arg(c.s).arg(c.f), c.type);
        ASSERT_TRUE(text);
        EXPECT_EQ(*v, *text);
        EXPECT_DOUBLE_EQ(v->timestamp(), 3.5);
    }
}
