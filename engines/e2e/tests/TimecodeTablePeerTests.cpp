// Two inputs that disagree on timecode, end to end: the second one's own offset of two seconds
// sets its timecode one to three seconds behind the first's (their clocks start up to a second
// apart, each on a whole second), so many frame numbers come from both inputs, the second's
// later in session time. The controller's table, which turns a typed timecode into a
// session time (the remote control's absolute position, markers, clips), must give the first
// input's frame, whose timecode the play head shows, not whichever input captured it last.
#include <cmath>
#include <set>

#include "engines/e2e/tests/E2ETestSupport.h"

namespace e2e
{

TEST_F(EndToEndTest, ATimecodeBothInputsRecordedResolvesToTheFirstInputsFrame)
{
    // The first and second in the session's order.
    Input* front = dynamic_cast<Input*>(session().inputEngineAtIndex(0));
    Input* back = dynamic_cast<Input*>(session().inputEngineAtIndex(1));
    ASSERT_TRUE(front && back);
    back->setTimecodeOffset(-100);
    ASSERT_TRUE(replay->record()) << log.all().toStdString();
    // Long enough for the shared numbers to outnumber what a loaded machine's skipped frames take.
    // Meanwhile the live timecode (the remote control's "current_timecode") and a mark at live
    // are sampled: each must be the first input's, not whichever input captured last.
    std::vector<std::pair<QLNTimeValue, QString>> live;
    for (int i = 0; i < 80; ++i) {
        spin(0.1);
        if (const std::optional<QLNTimeValue> now = clock().timecodeSource().currentTimeCodeValue())
            live.emplace_back(*now, QStringLiteral("current value"));
        if (i % 5 == 4) {
            clock().markInAtLiveTime(true);
            const engines::ClipMarkerInfoRef clip = clock().clipInCreation();
            if (clip && clip->inPointSMPTETime())
                live.emplace_back(*clip->inPointSMPTETime(), QStringLiteral("mark at live"));
        }
    }
    ASSERT_TRUE(replay->stopRecording());

    const std::vector<::QLNTimeStampedFrame> first = front->timeStampeFrames();
    const std::vector<::QLNTimeStampedFrame> second = back->timeStampeFrames();
    ASSERT_GT(first.size(), 200u);
    ASSERT_GT(second.size(), 200u);
    // The numbers both recorded.
    std::set<int32_t> secondNumbers;
    for (const ::QLNTimeStampedFrame& f : second)
        secondNumbers.insert(f.smpteTimecode.frameNumber());
    size_t shared = 0, wrong = 0;
    const QLNTimecodeSource& table = clock().timecodeSource();
    for (const ::QLNTimeStampedFrame& f : first) {
        ASSERT_TRUE(f.smpteTimecode.isValid());
        shared += secondNumbers.count(f.smpteTimecode.frameNumber());
        const double t = table.timeStampForTimecodeFrameNumber(uint32_t(f.smpteTimecode.frameNumber()));
        if (std::fabs(t - f.timeStamp) > 1e-9 && ++wrong <= 5)
            ADD_FAILURE() << "timecode " << f.smpteTimecode.string().toStdString() << " recorded at "
                          << f.timeStamp << " s resolves to " << t << " s";
    }
    EXPECT_GT(shared, 50u) << first.size() << " and " << second.size() << " frames";
    EXPECT_EQ(wrong, 0u) << "of " << first.size() << " frames";

    // Once the first input gives frames, the live values are its own frames' timecodes.
    std::set<std::pair<int32_t, double>> firstFrames;
    for (const ::QLNTimeStampedFrame& f : first)
        firstFrames.emplace(f.smpteTimecode.frameNumber(), f.timeStamp);
    size_t sampled = 0, elsewhere = 0;
    for (const auto& [value, what] : live) {
        if (value.timestamp() <= first.front().timeStamp)
            continue;
        ++sampled;
        if (!firstFrames.count({value.frameNumber(), value.timestamp()}) && ++elsewhere <= 5)
            ADD_FAILURE() << what.toStdString() << " " << value.string().toStdString() << " at "
                          << value.timestamp() << " s is not the first input's frame";
    }
    EXPECT_GT(sampled, 40u);
    EXPECT_EQ(elsewhere, 0u) << "of " << sampled << " live values";
}

} // namespace e2e
