// The engine's empty caption buffers against the caption utilities that define them: the same
// bytes, format and timing for every counter and mode, also while earlier buffers are still held
// (pooled memory must not be handed out twice) and across mode changes.
#include "recorder/engine/QLNEmptyCaptionBuffers.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/captions/QLNCCUtilities.h"

namespace
{

struct Mode {
    int width, height;
    MediaTime frameDuration;
};

} // namespace

TEST(EmptyCaptionBuffers, MatchTheCaptionUtilitiesForEveryCounterAndMode)
{
    const Mode modes[] = {
        {720, 486, MediaTime::make(1001, 30000)},   {1920, 1080, MediaTime::make(1, 25)},
        {720, 576, MediaTime::make(1, 25)},         {1920, 1080, MediaTime::make(1001, 60000)},
        {1280, 720, MediaTime::make(1, 50)},        {720, 486, MediaTime::make(1001, 30000)},
        {3840, 2160, MediaTime::make(1001, 24000)}, {1920, 1080, MediaTime::make(1, 25)}};
    const uint16_t counters[] = {0, 1, 2, 255, 256, 4660, 65534, 65535};
    QLNEmptyCaptionBuffers buffers;
    struct Made {
        SampleBufferRef ours, theirs;
    };
    std::vector<Made> made; // all held to the end
    int64_t frame = 0;
    for (const Mode& m : modes) {
        const bool cea608 = QLNEmptyCaptionBuffers::usesCEA608(m.width, m.height);
        for (uint16_t counter : counters) {
            const MediaTime pts = MediaTime::make(frame * m.frameDuration.value, m.frameDuration.timescale);
            ++frame;
            made.push_back(
                {buffers.make(cea608, pts, m.frameDuration, counter),
                 cea608
                     ? QLNCCUtilities::createEmptyCEA608SampleBufferWithPTS(pts, m.frameDuration, counter)
                     : QLNCCUtilities::createEmptyCEA708SampleBufferWithPTS(pts, m.frameDuration, counter)});
        }
    }
    EXPECT_TRUE(QLNEmptyCaptionBuffers::usesCEA608(720, 486));
    EXPECT_FALSE(QLNEmptyCaptionBuffers::usesCEA608(720, 576));
    for (size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(i);
        const SampleBufferRef& ours = made[i].ours;
        const SampleBufferRef& theirs = made[i].theirs;
        ASSERT_TRUE(ours);
        ASSERT_TRUE(theirs);
        EXPECT_EQ(QLNCCUtilities::sampleBytes(ours).toHex().toStdString(),
                  QLNCCUtilities::sampleBytes(theirs).toHex().toStdString());
        EXPECT_EQ(ours->formatDescription()->mediaSubType(), theirs->formatDescription()->mediaSubType());
        EXPECT_EQ(ours->presentationTimeStamp(), theirs->presentationTimeStamp());
        EXPECT_EQ(ours->duration(), theirs->duration());
        EXPECT_EQ(ours->numSamples(), 1);
    }
}
