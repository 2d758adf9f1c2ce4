// Reused packet memory: a buffer the codec still references is never written, the padding is
// zeroed, and giving a packet back frees nothing that is kept.
#include <gtest/gtest.h>

#include "platform/media/FFmpeg.h"
#include "platform/media/PaddedPacketBuffers.h"

namespace
{

BlockBufferRef bytes(size_t n, uint8_t value)
{
    return BlockBuffer::createWithData(QByteArray(qsizetype(n), char(value)));
}

TEST(PaddedPacketBuffers, ABufferTheCodecStillHoldsIsNotOverwritten)
{
    PaddedPacketBuffers buffers(4);
    AVPacketPtr packet = makeAVPacket();
    ASSERT_TRUE(buffers.fill(packet.get(), *bytes(100, 0xAA), 100));
    EXPECT_EQ(packet->size, 100);
    for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i)
        ASSERT_EQ(packet->data[100 + i], 0) << i;
    // What a codec does with a packet it keeps: a reference of its own.
    AVBufferRef* held = av_buffer_ref(packet->buf);
    const uint8_t* heldData = packet->data;
    buffers.release(packet.get());
    EXPECT_EQ(packet->buf, nullptr);

    ASSERT_TRUE(buffers.fill(packet.get(), *bytes(200, 0x55), 200));
    EXPECT_NE(packet->data, heldData);
    EXPECT_EQ(heldData[0], 0xAA);
    EXPECT_EQ(buffers.bufferCount(), 2u);
    buffers.release(packet.get());

    // Once the codec lets go, the first buffer is filled again.
    av_buffer_unref(&held);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(buffers.fill(packet.get(), *bytes(5000, uint8_t(i)), 5000));
        EXPECT_EQ(packet->data[4999], uint8_t(i));
        EXPECT_EQ(packet->data[5000], 0);
        buffers.release(packet.get());
    }
    EXPECT_EQ(buffers.bufferCount(), 2u);
}

TEST(PaddedPacketBuffers, BeyondTheKeptBuffersAPacketOwnsItsMemory)
{
    PaddedPacketBuffers buffers(1);
    AVPacketPtr packet = makeAVPacket();
    ASSERT_TRUE(buffers.fill(packet.get(), *bytes(10, 1), 10));
    AVBufferRef* held = av_buffer_ref(packet->buf);
    buffers.release(packet.get());
    ASSERT_TRUE(buffers.fill(packet.get(), *bytes(10, 2), 10));
    EXPECT_EQ(packet->data[0], 2);
    EXPECT_EQ(held->data[0], 1);
    EXPECT_EQ(buffers.bufferCount(), 1u);
    buffers.release(packet.get()); // frees the packet's own memory (the sanitizer pass sees a leak otherwise)
    av_buffer_unref(&held);
}

TEST(PaddedPacketBuffers, RefusedInputLeavesThePacketEmpty)
{
    PaddedPacketBuffers buffers;
    AVPacketPtr packet = makeAVPacket();
    EXPECT_FALSE(buffers.fill(packet.get(), *bytes(0, 0), 0));
    EXPECT_FALSE(buffers.fill(packet.get(), *bytes(10, 0), 11)); // more than the sample holds
    EXPECT_EQ(packet->buf, nullptr);
    EXPECT_EQ(packet->size, 0);
}

} // namespace
