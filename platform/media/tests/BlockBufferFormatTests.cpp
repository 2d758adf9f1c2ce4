// Block buffers (bounds, sharing, release), the memory pool and format descriptions.
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

#include "platform/media/BlockBuffer.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/MediaTypes.h"
#include "platform/media/MemoryPool.h"
#include "platform/media/PixelBuffer.h"

namespace
{

// Copies up to the terminating zero, so it suits only text literals. Binary expectations in these
// tests pass an explicit length to QByteArray instead, because a zero byte would cut them short
// here.
QByteArray bytes(const char* s)
{
    return QByteArray(s);
}

// Each refused range is followed by a look at what must not have changed: `out` still holds its
// 'x' filler, the buffer still holds its ten digits, and `p` is still null.
TEST(BlockBuffer, BoundsAreCheckedAndNothingIsCopiedOnFailure)
{
    BlockBufferRef b = BlockBuffer::createWithData(bytes("0123456789"));
    ASSERT_TRUE(b);
    char out[16];
    std::memset(out, 'x', sizeof out);
    // Bytes 8 to 10 are asked for and the last valid index is 9. The two bytes that do exist must
    // not be copied either, which the filler check shows.
    EXPECT_EQ(b->copyDataBytes(8, 3, out), kCMBlockBufferBadLengthParameterErr);
    EXPECT_EQ(out[0], 'x');
    // An offset past the end is an error even when the length is zero, so the offset has to be
    // checked on its own and not only when there is something to copy.
    EXPECT_EQ(b->copyDataBytes(11, 0, out), kCMBlockBufferBadLengthParameterErr);
    // 1 plus the largest size_t wraps round to 0, so a check written as `offset + length > size`
    // would let this through. The length has to be compared with what remains after the offset.
    EXPECT_EQ(b->copyDataBytes(1, std::numeric_limits<size_t>::max(), out),
              kCMBlockBufferBadLengthParameterErr);
    // 9 + 3 = 12 is past the end. One byte would fit, and the comparison below shows that not even
    // that one is written.
    EXPECT_EQ(b->replaceDataBytes("abc", 9, 3), kCMBlockBufferBadLengthParameterErr);
    EXPECT_EQ(b->toByteArray(), bytes("0123456789"));
    // 8 + 2 = 10 ends exactly at the end of the data, the furthest a range may reach.
    EXPECT_EQ(b->copyDataBytes(8, 2, out), 0);
    EXPECT_EQ(std::memcmp(out, "89", 2), 0);

    uint8_t* p = nullptr;
    size_t atOffset = 0;
    size_t total = 0;
    // Offset 10 equals the length, so there is no byte to point at. The failure is reported as a
    // bad offset, unlike the copy calls above, which report a bad length.
    EXPECT_EQ(b->dataPointer(10, &atOffset, &total, &p), kCMBlockBufferBadOffsetParameterErr);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(b->dataPointer(4, &atOffset, &total, &p), 0);
    // Counted from the offset asked for: 10 - 4 = 6 bytes remain, while the total still covers the
    // whole buffer.
    EXPECT_EQ(atOffset, 6u);
    EXPECT_EQ(total, 10u);
    EXPECT_EQ(*p, '4');

    // A reference is bounded by its source: 5 + 6 = 11 exceeds 10, so the result is a null
    // reference and not a shortened one.
    EXPECT_FALSE(BlockBuffer::createReferencing(b, 5, 6));
    EXPECT_FALSE(BlockBuffer::createWithMemory(nullptr, 4, {}));
    // Memory the buffer allocates for itself must read as zeros before anything is written to it.
    EXPECT_EQ(BlockBuffer::createWithMemoryBlock(4)->toByteArray(), QByteArray(4, '\0'));
}

// The release function has to run once, when the last buffer that uses the memory goes, whichever
// buffer that is. `frees` counts the runs.
TEST(BlockBuffer, ReferencesShareMemoryAndReleaseItOnce)
{
    int frees = 0;
    auto* memory = new uint8_t[8]{1, 2, 3, 4, 5, 6, 7, 8};
    BlockBufferRef parent = BlockBuffer::createWithMemory(memory, 8, [&frees](void* m, size_t length) {
        // The release function gets the length of the whole block. The last holder here is a child
        // that covers only 4 bytes, yet 8 must be passed.
        EXPECT_EQ(length, 8u);
        delete[] static_cast<uint8_t*>(m);
        ++frees;
    });
    BlockBufferRef child = BlockBuffer::createReferencing(parent, 2, 4);
    ASSERT_TRUE(child);
    // A reference is a view and not a copy: its data starts inside the parent's memory, at the
    // offset it was made with.
    EXPECT_EQ(child->contiguousData(), memory + 2);
    parent.reset();
    EXPECT_EQ(frees, 0); // the child keeps the memory alive
    EXPECT_EQ(child->toByteArray(), QByteArray("\x03\x04\x05\x06", 4));
    child.reset();
    EXPECT_EQ(frees, 1);
}

// `joined` is made of "bcd" from `a` and "ef" from `b`. Offsets 0 to 2 lie in the first piece and
// 3 to 4 in the second, so the seam sits between 2 and 3.
TEST(BlockBuffer, PiecesReadAcrossTheirBoundaries)
{
    BlockBufferRef a = BlockBuffer::createWithData(bytes("abcd"));
    BlockBufferRef b = BlockBuffer::createWithData(bytes("efgh"));
    BlockBufferRef joined = BlockBuffer::createReferencing(a, 1, 3);
    ASSERT_EQ(joined->appendBufferReference(b, 0, 2), 0);
    // 3 + 2 = 5 is past the four bytes of `b`. A refused append must leave the pieces as they
    // were, so the length below is still 3 + 2 = 5.
    EXPECT_EQ(joined->appendBufferReference(b, 3, 2), kCMBlockBufferBadLengthParameterErr);
    EXPECT_EQ(joined->dataLength(), 5u);
    EXPECT_EQ(joined->toByteArray(), bytes("bcdef"));
    // No single pointer can cover two separate blocks, so callers must be ready for null here and
    // go through dataPointer or a contiguous copy.
    EXPECT_EQ(joined->contiguousData(), nullptr);
    EXPECT_TRUE(joined->isRangeContiguous(0, 3));
    // Offsets 2 and 3 are 'd' and 'e', one on each side of the seam.
    EXPECT_FALSE(joined->isRangeContiguous(2, 2));

    size_t atOffset = 0;
    uint8_t* p = nullptr;
    // The total length is an optional result; null may be passed for it.
    ASSERT_EQ(joined->dataPointer(2, &atOffset, nullptr, &p), 0);
    EXPECT_EQ(atOffset, 1u); // only what is contiguous at that offset

    // One write is split at the seam: 'X' lands on the last byte of `a` and 'Y' on the first byte
    // of `b`. Both sources see it because the pieces are shared.
    ASSERT_EQ(joined->replaceDataBytes("XY", 2, 2), 0);
    EXPECT_EQ(a->toByteArray(), bytes("abcX"));
    EXPECT_EQ(b->toByteArray(), bytes("Yfgh"));

    // Offsets 1 to 3 of "bcXYf" cross the seam, so the result needs one block of its own to offer
    // contiguous data.
    BlockBufferRef flat = BlockBuffer::createContiguous(joined, 1, 3);
    ASSERT_TRUE(flat && flat->contiguousData());
    EXPECT_EQ(flat->toByteArray(), bytes("cXY"));

    // A buffer appending ranges of itself: within its first piece, then across all of them.
    ASSERT_EQ(joined->appendBufferReference(joined, 1, 2), 0);
    // "bcXYf" gains its own offsets 1 and 2, "cX", and is now 7 bytes long.
    EXPECT_EQ(joined->toByteArray(), bytes("bcXYfcX"));
    // Source and destination are the same buffer, so the piece list grows while it is being read.
    // Only the 7 bytes present at the start may be added, which gives 14.
    ASSERT_EQ(joined->appendBufferReference(joined, 0, 7), 0);
    EXPECT_EQ(joined->toByteArray(), bytes("bcXYfcXbcXYfcX"));
    // The second copy starts at offset 7, so offsets 6 to 9 take the final 'X' of the first copy
    // and "bcX" of the second.
    EXPECT_EQ(BlockBuffer::createReferencing(joined, 6, 4)->toByteArray(), bytes("XbcX"));
}

// Covers creation checks, the width corrected for pixel shape, equality with and without chosen
// keys, and the mapping of image buffer attachments to extensions.
TEST(FormatDescription, VideoExtensionsDimensionsAndEquality)
{
    OSStatus status = 0;
    // A zero width is refused: the result is null and the reason comes back through the status
    // pointer.
    EXPECT_FALSE(FormatDescription::createVideo(kCMVideoCodecType_AppleProRes422, 0, 1080, {}, &status));
    EXPECT_EQ(status, kCMFormatDescriptionError_InvalidParameter);

    const QVariantMap par{{kCMFormatDescriptionKey_PixelAspectRatioHorizontalSpacing, 59},
                          {kCMFormatDescriptionKey_PixelAspectRatioVerticalSpacing, 54}};
    QVariantMap ext{
        {kCMFormatDescriptionExtension_PixelAspectRatio, par},
        {kCMFormatDescriptionExtension_FieldCount, 2},
        {kCMFormatDescriptionExtension_FieldDetail, kCMFormatDescriptionFieldDetail_SpatialFirstLineLate},
        {kCMFormatDescriptionExtension_ColorPrimaries, kCMFormatDescriptionColorPrimaries_EBU_3213},
        {kCMFormatDescriptionExtension_FormatName, QStringLiteral("Apple ProRes 422")}};
    FormatDescriptionRef a = FormatDescription::createVideo(kCMVideoCodecType_AppleProRes422, 720, 576, ext);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->mediaType(), kCMMediaType_Video);
    EXPECT_EQ(a->dimensions(), (VideoDimensions{720, 576}));
    EXPECT_EQ(a->streamBasicDescription(), nullptr);
    // Pixels of 59:54 are wider than they are tall, so 720 columns are shown as 720 * 59 / 54,
    // about 786.67. The tolerance allows for floating-point rounding; without the correction the
    // width is exactly 720.
    EXPECT_NEAR(a->presentationDimensions(true, false).width(), 720.0 * 59 / 54, 1e-9);
    EXPECT_EQ(a->presentationDimensions(false, false).width(), 720.0);

    // Changing the map must not reach into `a`, which keeps the extensions it was created with. If
    // it did, the two descriptions would compare equal below.
    ext[kCMFormatDescriptionExtension_FormatName] = QStringLiteral("other");
    FormatDescriptionRef b = FormatDescription::createVideo(kCMVideoCodecType_AppleProRes422, 720, 576, ext);
    EXPECT_FALSE(a->equals(*b));
    EXPECT_TRUE(a->equalsIgnoringExtensionKeys(*b, {kCMFormatDescriptionExtension_FormatName}));
    EXPECT_FALSE(formatDescriptionsEqual(a, nullptr));
    // Two null references count as equal, while null and a real description do not, so callers can
    // compare without testing for null first.
    EXPECT_TRUE(formatDescriptionsEqual(nullptr, nullptr));

    // From an image buffer only the keys that describe the picture are kept.
    FormatDescriptionRef fromImage = FormatDescription::createVideoForImageBuffer(
        fourCC("2vuy"), 1920, 1080,
        {{kCMFormatDescriptionExtension_YCbCrMatrix, kCMFormatDescriptionYCbCrMatrix_ITU_R_709_2},
         {QStringLiteral("ColorMultiplier"), 0.5}});
    ASSERT_TRUE(fromImage);
    // Comparing the complete key list shows that the colour multiplier was dropped and that
    // nothing was added in its place.
    EXPECT_EQ(fromImage->extensions().keys(), QStringList{kCMFormatDescriptionExtension_YCbCrMatrix});
    EXPECT_EQ(fromImage->mediaSubType(), fourCC("2vuy"));

    // A decoded buffer's attachments under the buffer's own names give the same extensions; the
    // extension's name wins when both are there.
    const QVariantMap anamorphic{{kCMFormatDescriptionKey_PixelAspectRatioHorizontalSpacing, 4},
                                 {kCMFormatDescriptionKey_PixelAspectRatioVerticalSpacing, 3}};
    FormatDescriptionRef tagged = FormatDescription::createVideoForImageBuffer(
        fourCC("2vuy"), 1920, 1080,
        {{kCVImageBufferPixelAspectRatioKey, anamorphic},
         {kCVImageBufferColorPrimariesKey, kCVImageBufferColorPrimaries_ITU_R_2020},
         {kCVImageBufferTransferFunctionKey, kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ},
         {kCVImageBufferYCbCrMatrixKey, kCVImageBufferYCbCrMatrix_ITU_R_601_4},
         {kCMFormatDescriptionExtension_YCbCrMatrix, kCMFormatDescriptionYCbCrMatrix_ITU_R_709_2},
         {kCVImageBufferFieldCountKey, 2}});
    ASSERT_TRUE(tagged);
    EXPECT_EQ(tagged->extension(kCMFormatDescriptionExtension_PixelAspectRatio).toMap(), anamorphic);
    EXPECT_EQ(tagged->extension(kCMFormatDescriptionExtension_ColorPrimaries).toString(),
              kCVImageBufferColorPrimaries_ITU_R_2020);
    EXPECT_EQ(tagged->extension(kCMFormatDescriptionExtension_TransferFunction).toString(),
              kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ);
    // The matrix was supplied twice, as 601 under the buffer's key and 709 under the extension's
    // key. 709 must survive, whatever order the map is walked in.
    EXPECT_EQ(tagged->extension(kCMFormatDescriptionExtension_YCbCrMatrix).toString(),
              kCMFormatDescriptionYCbCrMatrix_ITU_R_709_2);
    EXPECT_EQ(tagged->extension(kCMFormatDescriptionExtension_FieldCount).toInt(), 2);
    // The buffer's key is translated and not kept beside the extension's key, so the aspect ratio
    // is held under one name.
    EXPECT_FALSE(tagged->extensions().contains(kCVImageBufferPixelAspectRatioKey));
}

TEST(FormatDescription, AudioTimeCodeAndCaptions)
{
    OSStatus status = 0;
    // A sample rate of zero describes no playable stream. The channel count and bit depth are
    // valid, so the rate alone causes the refusal.
    AudioStreamBasicDescription bad = AudioStreamBasicDescription::linearPCM(0, 2, 16);
    EXPECT_FALSE(FormatDescription::createAudio(bad, nullptr, {}, {}, &status));
    EXPECT_EQ(status, kCMFormatDescriptionError_InvalidParameter);
    // Every ordered comparison with NaN is false, so a test such as `rate <= 0` would accept it.
    // The check has to be written so that NaN fails as well.
    bad.mSampleRate = std::nan("");
    EXPECT_FALSE(FormatDescription::createAudio(bad));

    const AudioStreamBasicDescription pcm = AudioStreamBasicDescription::linearPCM(48000, 2, 16);
    AudioChannelLayout stereo;
    stereo.mChannelLayoutTag = kAudioChannelLayoutTag_Stereo;
    FormatDescriptionRef a = FormatDescription::createAudio(pcm, &stereo);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->mediaSubType(), kAudioFormatLinearPCM);
    // Two channels of 16 bits, interleaved: 2 * 2 = 4 bytes a frame.
    EXPECT_EQ(a->streamBasicDescription()->mBytesPerFrame, 4u);
    ASSERT_TRUE(a->channelLayout());
    EXPECT_EQ(a->channelLayout()->numberOfChannels(), 2u);
    EXPECT_TRUE(a->equals(*FormatDescription::createAudio(pcm, &stereo)));
    // The channel layout takes part in equality: the same stream description with and without a
    // layout gives two different formats.
    EXPECT_FALSE(a->equals(*FormatDescription::createAudio(pcm)));

    AudioStreamBasicDescription aac;
    aac.mSampleRate = 48000;
    aac.mFormatID = kAudioFormatMPEG4AAC;
    aac.mFramesPerPacket = 1024;
    aac.mChannelsPerFrame = 2;
    FormatDescriptionRef c1 = FormatDescription::createAudio(aac, nullptr, QByteArray("\x11\x90", 2));
    FormatDescriptionRef c2 = FormatDescription::createAudio(aac, nullptr, QByteArray("\x12\x10", 2));
    // The stream descriptions are identical and only the magic cookies differ. That must be enough
    // to tell the formats apart.
    EXPECT_FALSE(c1->equals(*c2));
    EXPECT_EQ(c1->magicCookie().size(), 2);

    // Both refusals change one argument of an otherwise usable time code format: first an invalid
    // frame duration, then a frame quanta of zero.
    EXPECT_FALSE(FormatDescription::createTimeCode(kCMTimeCodeFormatType_TimeCode32, kCMTimeInvalid, 30, 0));
    EXPECT_FALSE(FormatDescription::createTimeCode(kCMTimeCodeFormatType_TimeCode32,
                                                   MediaTime::make(1001, 30000), 0, 0));
    FormatDescriptionRef tc = FormatDescription::createTimeCode(
        kCMTimeCodeFormatType_TimeCode32, MediaTime::make(1001, 30000), 30,
        kCMTimeCodeFlag_DropFrame | kCMTimeCodeFlag_24HourMax,
        {{kCMTimeCodeFormatDescriptionExtension_SourceReferenceName,
          FormatDescription::sourceReferenceNameExtension(QStringLiteral("CAM A"), 0)}});
    ASSERT_TRUE(tc);
    EXPECT_EQ(tc->mediaType(), kCMMediaType_TimeCode);
    EXPECT_EQ(tc->frameDuration(), MediaTime::make(1001, 30000));
    // The quanta is the whole number of frames counted per second, 30, although at 1001/30000 a
    // frame the real rate is about 29.97.
    EXPECT_EQ(tc->frameQuanta(), 30u);
    EXPECT_EQ(tc->timeCodeFlags(), 3u);
    EXPECT_EQ(tc->sourceReferenceName(), QStringLiteral("CAM A"));

    FormatDescriptionRef cc = FormatDescription::createClosedCaption(kCMClosedCaptionFormatType_CEA708);
    EXPECT_EQ(cc->mediaType(), kCMMediaType_ClosedCaption);
    EXPECT_EQ(fourCCString(cc->mediaSubType()), QStringLiteral("c708"));
    // A media type of zero is refused even with a valid subtype.
    EXPECT_FALSE(FormatDescription::create(0, fourCC("VANC")));
}

TEST(FormatDescription, FourCharacterCodes)
{
    EXPECT_EQ(fourCCString(kCMVideoCodecType_H264), QStringLiteral("avc1"));
    EXPECT_EQ(fourCCString(kFourCCNoFormat), QStringLiteral("????"));
    EXPECT_EQ(fourCCString(0x61000062), QStringLiteral("a")); // a zero byte ends the text
    // The text has three characters while a code has four bytes; the missing one is filled with a
    // space, as in 'aac '.
    EXPECT_EQ(fourCCFromString(QStringLiteral("aac")), kAudioFormatMPEG4AAC);
    EXPECT_EQ(fourCCFromString(QStringLiteral("v210")), fourCC("v210"));
    // Text longer than four characters gives 0 and is not cut to fit, so it cannot match some
    // other code by accident. Empty text gives 0 too.
    EXPECT_EQ(fourCCFromString(QStringLiteral("toolong")), 0u);
    EXPECT_EQ(fourCCFromString(QString()), 0u);
    EXPECT_EQ(uint32_t(kCMMPEG2VideoProfile_IMX50_625), fourCC("mx5p"));
}

// The pool is made with a limit of 1024 bytes. A freed block of 512 fits under it and is kept for
// the next request, while one of 2048 does not.
TEST(MemoryPool, ReusesFreedBlocksOfTheSameSize)
{
    auto pool = std::make_unique<MemoryPool>(1024);
    BlockBufferRef a = pool->createBlockBuffer(512);
    ASSERT_TRUE(a && a->contiguousData());
    std::memset(a->contiguousData(), 7, 512);
    // Remembered before the block is released, so that the next block's address can be compared
    // with it.
    uint8_t* memory = a->contiguousData();
    a.reset();
#ifndef VANTREL_NO_POOLS
    EXPECT_EQ(pool->freeBytes(), 512u);
    BlockBufferRef again = pool->createBlockBuffer(512);
    EXPECT_EQ(again->contiguousData(), memory);
    // The second request was served from the kept block, so the count of real allocations has not
    // moved.
    EXPECT_EQ(pool->allocationCount(), 1u);
    // Beyond the limit freed memory is not kept.
    BlockBufferRef big = pool->createBlockBuffer(2048);
    big.reset();
    // The 512-byte block is in use again as `again`, and the 2048-byte one was given up on
    // release, so nothing is left waiting.
    EXPECT_EQ(pool->freeBytes(), 0u);
#else
    (void)memory;
    BlockBufferRef again = pool->createBlockBuffer(512);
#endif
    // A block may outlive its pool.
    pool.reset();
    // Writes to the whole block after the pool object is gone, so the memory must not have been
    // freed along with the pool.
    EXPECT_EQ(again->fillDataBytes(1, 0, 512), 0);
    // The block's release runs with no pool to return to, and so must not depend on the destroyed
    // object.
    again.reset();
}

} // namespace
