/*
 * Pins down the lending rules of the buffer pool, the reference count of a single buffer and the
 * channel numbers that track info gives for Core Audio labels. The pool tests give buffers back
 * with dropRef and then look at what newAudioBuffer lends and how bufferCount moves. Reclaim
 * receives its clock as an argument, so ageing is tested without waiting. The pool tests drop out
 * when VANTREL_NO_POOLS is defined.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Dispatch.h"
#include "recorder/audio/QLNAudioBufferPool.h"
#include "recorder/audio/QLNAudioTrackInfo.h"

#ifndef VANTREL_NO_POOLS
TEST(QLNAudioBufferPool, LendsFreeBuffersInOrderAndGrowsWhenAllAreLent)
{
    QLNAudioBufferPool pool(3, 64);
    EXPECT_EQ(pool.bufferCount(), 3u);
    std::vector<QLNAudioBufferRef> lent;
    for (int i = 0; i < 5; ++i)
        lent.push_back(pool.newAudioBuffer());
    EXPECT_EQ(pool.bufferCount(), 5u);
    // Buffers added by growth must look like the initial three: one reference each and the size
    // given to the pool.
    for (const auto& b : lent) {
        EXPECT_EQ(b->refCount(), 1u);
        EXPECT_EQ(b->size(), 64u);
    }
    // Giving back the second makes it the first free one in list order.
    lent[1]->dropRef();
    EXPECT_EQ(pool.newAudioBuffer(), lent[1]);
    EXPECT_EQ(pool.bufferCount(), 5u);
}

TEST(QLNAudioBufferPool, ReclaimFreesOnlyIdleFreeBuffersBeyondTheMinimum)
{
    QLNAudioBufferPool pool(3, 16);
    pool.stopBufferReclaimation(); // passes run here with chosen clocks
    std::vector<QLNAudioBufferRef> lent;
    for (int i = 0; i < 6; ++i)
        lent.push_back(pool.newAudioBuffer());
    lent[0]->dropRef();
    lent[4]->dropRef();
    lent[5]->dropRef();
    // Read after the three drops, so their time stamps cannot lie later than this base.
    const double now = dispatch::hostTimeSeconds();

    pool.reclaim(now + 0.5); // given back less than a second ago: kept
    EXPECT_EQ(pool.bufferCount(), 6u);

    pool.reclaim(now + 2.0); // three free, three lent: the free ones go down to the minimum of 3
    EXPECT_EQ(pool.bufferCount(), 3u);
    // The three lent buffers are the ones left.
    for (int i : {1, 2, 3})
        EXPECT_EQ(lent[i]->refCount(), 1u);
    // It becomes the only free buffer, so the next loan must return it: the pool still tracks what
    // survived the pass.
    lent[1]->dropRef();
    EXPECT_EQ(pool.newAudioBuffer(), lent[1]);
}
#endif

TEST(QLNAudioBuffer, DropRefAtZeroChangesNothing)
{
    QLNAudioBuffer buffer(8);
    EXPECT_EQ(buffer.lastTimeUsed(), 0.0);
    buffer.dropRef();
    const double stamped = buffer.lastTimeUsed();
    EXPECT_GT(stamped, 0.0);
    EXPECT_EQ(buffer.refCount(), 0u);
    // A second drop at zero must neither wrap the unsigned count nor move the time stamp.
    buffer.dropRef();
    EXPECT_EQ(buffer.refCount(), 0u);
    EXPECT_EQ(buffer.lastTimeUsed(), stamped);
    for (uint64_t i = 0; i < buffer.size(); ++i)
        EXPECT_EQ(buffer.getMutableBytes()[i], 0);
}

TEST(QLNAudioTrackInfo, MapsChannelLabelsToFFmpegChannels)
{
    const std::pair<AudioChannelLabel, int32_t> table[] = {
        {0, -1},  {1, 0},   {2, 1},   {3, 2},   {4, 3},   {5, 9},
        {6, 10},  {7, 6},   {8, 7},   {9, 8},   {10, 33}, {11, 34},
        {12, 11}, {18, 17}, {19, -1}, {32, -1}, {33, 4},  {34, 5},
        {35, 31}, {36, 32}, {37, 35}, {42, 0},  {38, -1}, {kAudioChannelLabel_Discrete_0, -1},
    };
    AudioChannelLayout layout;
    // Row i of the table becomes channel i of the layout, which lets the check below use one index
    // for both.
    for (const auto& [label, expected] : table) {
        AudioChannelDescription d;
        d.mChannelLabel = label;
        layout.mChannelDescriptions.push_back(d);
    }
    QLNAudioTrackInfo info;
    EXPECT_EQ(info.ffmpegChannelIdAtChannelIndex(0), -1); // no layout
    info.setChannelLayout(&layout);
    layout.mChannelDescriptions.clear(); // the info holds its own copy
    ASSERT_NE(info.channelLayout(), nullptr);
    for (size_t i = 0; i < std::size(table); ++i)
        EXPECT_EQ(info.ffmpegChannelIdAtChannelIndex(i), table[i].second) << "label " << table[i].first;
    EXPECT_EQ(info.ffmpegChannelIdAtChannelIndex(std::size(table)), -1);
    info.setChannelLayout(nullptr);
    EXPECT_EQ(info.channelLayout(), nullptr);
}
