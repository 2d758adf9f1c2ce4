// The output audio buffer's hand-out rules, on 16 channels of 32 bits (64-byte sample frames).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engines/output/QLNOutputAudioBuffer.h"

using engines::QLNOutputAudioBuffer;

namespace
{

constexpr uint32_t kFrame = 64;
constexpr uint64_t kCapacity = 5 * 2002 * kFrame;

std::vector<uint8_t> samples(uint64_t frames, uint8_t first)
{
    std::vector<uint8_t> v(frames * kFrame);
    for (uint64_t i = 0; i < frames; ++i)
        std::memset(v.data() + i * kFrame, uint8_t(first + i), kFrame);
    return v;
}

bool allZero(const uint8_t* p, uint64_t n)
{
    for (uint64_t i = 0; i < n; ++i)
        if (p[i])
            return false;
    return true;
}

} // namespace

TEST(OutputAudioBuffer, ShortBufferGetsAWholeRequestOfSilence)
{
    // 1601 real sample frames, a request of 1602: the real ones and one silent one go out, the
    // other 1601 silent ones lead the next request.
    QLNOutputAudioBuffer b(QStringLiteral("t"), kCapacity, kFrame);
    const auto real = samples(1601, 1);
    ASSERT_EQ(b.write(real.data(), real.size()), real.size());
    QLNOutputAudioBuffer::TopUp topUp;
    const uint8_t* out = b.handOut(1602, &topUp);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(topUp, QLNOutputAudioBuffer::TopUp::Silence);
    EXPECT_EQ(std::memcmp(out, real.data(), real.size()), 0);
    EXPECT_TRUE(allZero(out + real.size(), kFrame));
    EXPECT_EQ(b.buffer().availableBytesForReading(), 1601 * kFrame);

    // The next frame's 1602 real ones follow the 1601 silent ones.
    const auto next = samples(1602, 7);
    b.write(next.data(), next.size());
    out = b.handOut(1602, &topUp);
    EXPECT_EQ(topUp, QLNOutputAudioBuffer::TopUp::None);
    EXPECT_TRUE(allZero(out, 1601 * kFrame));
    EXPECT_EQ(std::memcmp(out + 1601 * kFrame, next.data(), kFrame), 0);
}

TEST(OutputAudioBuffer, OneSampleRequestRepeatsTheLastSampleOrGetsSilenceAtTheStart)
{
    struct Case {
        const char* name;
        uint64_t writtenFirst; // sample frames written and handed out before the request
    };
    for (const Case c : {Case{"nothing written yet", 0}, Case{"after a frame", 3}}) {
        SCOPED_TRACE(c.name);
        QLNOutputAudioBuffer b(QStringLiteral("t"), kCapacity, kFrame);
        if (c.writtenFirst) {
            const auto real = samples(c.writtenFirst, 40);
            b.write(real.data(), real.size());
            ASSERT_NE(b.handOut(c.writtenFirst), nullptr);
        }
        QLNOutputAudioBuffer::TopUp topUp;
        const uint8_t* out = b.handOut(1, &topUp);
        ASSERT_NE(out, nullptr);
        if (c.writtenFirst) {
            EXPECT_EQ(topUp, QLNOutputAudioBuffer::TopUp::Repeat);
            EXPECT_EQ(out[0], uint8_t(40 + c.writtenFirst - 1));
            EXPECT_EQ(out[kFrame - 1], uint8_t(40 + c.writtenFirst - 1));
        } else {
            EXPECT_EQ(topUp, QLNOutputAudioBuffer::TopUp::Silence);
            EXPECT_TRUE(allZero(out, kFrame));
        }
    }
}

TEST(OutputAudioBuffer, WritesStopAtTheRoomLeftAndCountWhatTheyDrop)
{
    QLNOutputAudioBuffer b(QStringLiteral("t"), 10 * kFrame, kFrame);
    const auto many = samples(14, 1);
    EXPECT_EQ(b.write(many.data(), many.size()), 10 * kFrame);
    EXPECT_EQ(b.droppedBytes(), 4 * kFrame);
    // The unread bytes are the first ten, untouched.
    const uint8_t* out = b.handOut(10);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::memcmp(out, many.data(), 10 * kFrame), 0);
    // A request larger than the buffer gets nothing.
    EXPECT_EQ(b.handOut(11), nullptr);
}
