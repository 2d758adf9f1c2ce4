// Sample buffers: timing entries, sizes, attachments, trims and the copies.
#include <cstring>
#include <gtest/gtest.h>

#include "platform/media/SampleBuffer.h"

namespace
{

// Checks what the create functions of SampleBuffer accept and refuse, how timing, size and
// attachment lookups resolve, and what each kind of copy shares, keeps or drops. The helpers
// supply two kinds of input: interleaved 16-bit PCM at 48000 Hz, where one timing entry and one
// size serve every frame, and a two-packet compressed stream whose packet places come from
// descriptions. A refused call gives back an empty reference and reports its reason through the
// optional status pointer, so many checks come in pairs. The tests share no state and can run in
// any order.
FormatDescriptionRef pcmFormat(uint32_t channels = 2, bool planar = false)
{
    return FormatDescription::createAudio(
        AudioStreamBasicDescription::linearPCM(48000, channels, 16, false, false, planar));
}

// The 1024 frames per packet are what turn a packet count into time: two packets last 2048/48000
// s. Packet sizes are not part of this format, so buffers made with it need packet descriptions.
FormatDescriptionRef aacFormat()
{
    AudioStreamBasicDescription aac;
    aac.mSampleRate = 48000;
    aac.mFormatID = kAudioFormatMPEG4AAC;
    aac.mFramesPerPacket = 1024;
    aac.mChannelsPerFrame = 2;
    return FormatDescription::createAudio(aac);
}

// Interleaved 16-bit stereo whose frame i holds i in both channels.
SampleBufferRef pcmBuffer(int64_t frames, int64_t firstFrame)
{
    // Two channels of two bytes make 4 bytes a frame, so 480 frames take 1920 bytes.
    BlockBufferRef data = BlockBuffer::createWithMemoryBlock(size_t(frames) * 4);
    auto* s = reinterpret_cast<int16_t*>(data->contiguousData());
    for (int64_t i = 0; i < frames; ++i)
        s[2 * i] = s[2 * i + 1] = int16_t(i);
    // PCM passes an empty description list because every frame is a sample of the same size. The
    // start time counts in 48000ths, so frame n of the buffer begins at firstFrame + n.
    return SampleBuffer::createAudioReadyWithPacketDescriptions(data, pcmFormat(), frames,
                                                                MediaTime::make(firstFrame, 48000), {});
}

// The start time is in 48000ths of a second and may be negative.
SampleBufferRef aacBuffer(int64_t pts, OSStatus* status = nullptr)
{
    // Different fill bytes let a test tell from the contents alone which packet a copy took.
    BlockBufferRef data = BlockBuffer::createWithData(QByteArray(300, 'a') + QByteArray(200, 'b'));
    // Each description gives start offset, variable frame count and byte size. The second ends at
    // 300 + 200 = 500, exactly the length of the data.
    return SampleBuffer::createAudioReadyWithPacketDescriptions(
        data, aacFormat(), 2, MediaTime::make(pts, 48000), {{0, 0, 300}, {300, 0, 200}}, status);
}

TEST(SampleBuffer, EntryCountsAndSizesAreChecked)
{
    BlockBufferRef data = BlockBuffer::createWithMemoryBlock(100);
    const SampleTimingInfo t{MediaTime::make(1, 25), kCMTimeZero, kCMTimeInvalid};
    OSStatus status = 0;
    // Timing entries may be absent, one for all samples, or one per sample. Two entries for three
    // samples fit none of these.
    EXPECT_FALSE(SampleBuffer::createReady(data, nullptr, 3, {t, t}, {}, &status));
    EXPECT_EQ(status, kCMSampleBufferError_InvalidEntryCount);
    EXPECT_FALSE(SampleBuffer::createReady(data, nullptr, 3, {t}, {40}, &status)); // 120 bytes in 100
    EXPECT_EQ(status, kCMSampleBufferError_InvalidSampleData);
    // A negative count is refused even with no entries to compare it with.
    EXPECT_FALSE(SampleBuffer::createReady(data, nullptr, -1, {}, {}, &status));
    // The sizes add up to exactly 100, so filling the block to its last byte is allowed.
    EXPECT_TRUE(SampleBuffer::createReady(data, nullptr, 3, {t}, {30, 30, 40}, &status));

    // A buffer made before its data is ready takes the block later, once.
    SampleBufferRef later = SampleBuffer::create(nullptr, false, nullptr, 1, {t}, {100});
    ASSERT_TRUE(later);
    EXPECT_FALSE(later->dataIsReady());
    EXPECT_EQ(later->setDataBuffer(data), 0);
    // The second call fails although it passes the same block: what counts is that a block is
    // already set.
    EXPECT_EQ(later->setDataBuffer(data), kCMSampleBufferError_AlreadyHasDataBuffer);
    // Attaching the block and marking the data ready are separate steps, and both are done before
    // the buffer is expected to report ready.
    later->setDataReady();
    EXPECT_TRUE(later->dataIsReady());

    OSStatus imageStatus = 0;
    // The image is the one thing this form cannot do without, so a null image has its own error,
    // apart from those for counts and sizes.
    EXPECT_FALSE(SampleBuffer::createReadyWithImageBuffer(nullptr, nullptr, t, &imageStatus));
    EXPECT_EQ(imageStatus, kCMSampleBufferError_RequiredParameterMissing);
}

TEST(SampleBuffer, SingleTimingEntryAppliesToEverySample)
{
    SampleBufferRef b = pcmBuffer(480, 96000);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->numSamples(), 480);
    EXPECT_EQ(b->mediaType(), kCMMediaType_Audio);
    // One entry is stored for 480 samples. Its duration is that of a single frame, and the
    // buffer's duration is 480 times it.
    EXPECT_EQ(b->sampleTimingInfoArray().size(), 1u);
    EXPECT_EQ(b->duration(), MediaTime::make(480, 48000));
    EXPECT_EQ(b->presentationTimeStamp(), MediaTime::make(96000, 48000));
    EXPECT_EQ(b->sampleSize(479), 4u);
    // Valid indexes run from 0 to 479. Past the end, sampleSize answers 0, while sampleTimingInfo
    // below reports an error.
    EXPECT_EQ(b->sampleSize(480), 0u);
    EXPECT_EQ(b->totalSampleSize(), 1920u);

    SampleTimingInfo t;
    // Later samples get their time by stepping from the single entry: 96000 + 10 frames of one
    // tick each gives 96010.
    ASSERT_EQ(b->sampleTimingInfo(10, &t), 0);
    EXPECT_EQ(t.presentationTimeStamp, MediaTime::make(96010, 48000));
    EXPECT_EQ(b->sampleTimingInfo(480, &t), kCMSampleBufferError_SampleIndexOutOfRange);
    // Index 0 is in range here, so the error can only come from the missing timing entries. Such a
    // buffer is legal to make, but it has no times to give.
    EXPECT_EQ(SampleBuffer::createReady(nullptr, nullptr, 1, {}, {})->sampleTimingInfo(0, &t),
              kCMSampleBufferError_BufferHasNoSampleTimingInfo);

    // Per-sample entries: the buffer's times are the earliest ones.
    const MediaTime fd = MediaTime::make(1001, 30000);
    // The samples sit in decode order 0, 1001, 2002, while their presentation times run 2002, 0,
    // 1001. Taking the first entry's presentation time would give 2002 instead of 0.
    SampleBufferRef video =
        SampleBuffer::createReady(BlockBuffer::createWithMemoryBlock(30), nullptr, 3,
                                  {{fd, MediaTime::make(2002, 30000), MediaTime::make(0, 30000)},
                                   {fd, MediaTime::make(0, 30000), MediaTime::make(1001, 30000)},
                                   {fd, MediaTime::make(1001, 30000), MediaTime::make(2002, 30000)}},
                                  {10, 10, 10});
    EXPECT_EQ(video->presentationTimeStamp(), kCMTimeZero);
    EXPECT_EQ(video->decodeTimeStamp(), kCMTimeZero);
    // Three frames of 1001 make 3003, which is also the span from the earliest start, 0, to the
    // latest end, 2002 + 1001.
    EXPECT_EQ(video->duration(), MediaTime::make(3003, 30000));
}

TEST(SampleBuffer, AttachmentsPerSampleAndPerBuffer)
{
    SampleBufferRef none = SampleBuffer::createReady(nullptr, nullptr, 0, {}, {});
    // With no samples even index 0 is out of range, and the refused call must not leave an
    // attachment array behind.
    EXPECT_FALSE(none->setSampleAttachment(0, kCMSampleAttachmentKey_NotSync, true));
    EXPECT_FALSE(none->hasSampleAttachments());

    SampleBufferRef frame =
        SampleBuffer::createReady(BlockBuffer::createWithMemoryBlock(8), nullptr, 1,
                                  {{MediaTime::make(1, 25), kCMTimeZero, kCMTimeZero}}, {8});
    EXPECT_TRUE(frame->sampleAttachments().isEmpty());
    EXPECT_FALSE(frame->hasSampleAttachments()); // reading does not create the array
    EXPECT_TRUE(frame->setSampleAttachment(0, kCMSampleAttachmentKey_DependsOnOthers, true));
    // The buffer holds one sample, so index 1 is refused and index 0 is the only valid one.
    EXPECT_FALSE(frame->setSampleAttachment(1, kCMSampleAttachmentKey_NotSync, true));
    EXPECT_EQ(frame->sampleAttachments(0).value(kCMSampleAttachmentKey_DependsOnOthers), QVariant(true));
    EXPECT_TRUE(frame->removeSampleAttachment(0, kCMSampleAttachmentKey_DependsOnOthers));
    // Removal reports whether the key was there, so repeating it returns false.
    EXPECT_FALSE(frame->removeSampleAttachment(0, kCMSampleAttachmentKey_DependsOnOthers));

    // No mode is given here, and the copy below still carries this attachment: the default mode is
    // to propagate.
    frame->setAttachment(kOverlayInfoAttachmentKey, QVariantMap{{"text", "A"}});
    frame->setAttachment(QStringLiteral("local"), 1, kCMAttachmentMode_ShouldNotPropagate);
    frame->setSampleAttachment(0, kCMSampleAttachmentKey_NotSync, true);
    // Starts at the opposite of the expected value, so the check below passes only if the call
    // really wrote the mode.
    CMAttachmentMode mode = kCMAttachmentMode_ShouldPropagate;
    EXPECT_EQ(frame->attachment(QStringLiteral("local"), &mode), QVariant(1));
    EXPECT_EQ(mode, kCMAttachmentMode_ShouldNotPropagate);

    // A copy carries the propagated attachments and the per-sample ones, not the local ones.
    SampleBufferRef copy = frame->copy();
    EXPECT_TRUE(copy->attachment(kOverlayInfoAttachmentKey).isValid());
    EXPECT_FALSE(copy->attachment(QStringLiteral("local")).isValid());
    EXPECT_EQ(copy->sampleAttachments(0).value(kCMSampleAttachmentKey_NotSync), QVariant(true));
    // Changing the copy must not reach back into the source: the per-sample values are independent
    // once copied, though both buffers still point at the same data block.
    copy->setSampleAttachment(0, kCMSampleAttachmentKey_NotSync, false);
    EXPECT_EQ(frame->sampleAttachments(0).value(kCMSampleAttachmentKey_NotSync), QVariant(true));
    EXPECT_EQ(copy->dataBuffer(), frame->dataBuffer());

    // Looks only for fragments, so the rest of the text can change without breaking the test.
    const QString text = frame->description();
    EXPECT_TRUE(text.contains(QStringLiteral("numSamples = 1")));
    EXPECT_TRUE(text.contains(QStringLiteral("OverlayInfo")));
}

TEST(SampleBuffer, TrimmedOutputTimesAndShiftedCopies)
{
    SampleBufferRef b = aacBuffer(-2112);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->duration(), MediaTime::make(2048, 48000));
    EXPECT_EQ(b->sampleSize(1), 200u);
    // With no trim set the getter gives an invalid time rather than zero, and the output time is
    // simply the presentation time.
    EXPECT_FALSE(b->trimDurationAtStart().isValid());
    EXPECT_EQ(b->outputPresentationTimeStamp(), MediaTime::make(-2112, 48000));

    b->setTrimDurationAtStart(MediaTime::make(1024, 48000));
    b->setTrimDurationAtEnd(MediaTime::make(24, 48000));
    // The start trim moves the output time forward: -2112 + 1024 = -1088.
    EXPECT_EQ(b->outputPresentationTimeStamp(), MediaTime::make(-1088, 48000));
    // Both trims shorten the output: 2048 - 1024 - 24 = 1000. The plain duration stays at 2048.
    EXPECT_EQ(b->outputDuration(), MediaTime::make(1000, 48000));
    // The attachment is the {value, timescale} dictionary that writers read back.
    const QVariantMap trim = b->attachment(kCMSampleBufferAttachmentKey_TrimDurationAtStart).toMap();
    EXPECT_EQ(trim.value("value").toLongLong(), 1024);
    EXPECT_EQ(trim.value("timescale").toInt(), 48000);

    // Shifting moves valid times only and keeps the trims.
    SampleBufferRef shifted = b->copyByShiftingTiming(MediaTime::make(2112, 48000));
    ASSERT_TRUE(shifted);
    EXPECT_EQ(shifted->presentationTimeStamp(), kCMTimeZero);
    EXPECT_FALSE(shifted->decodeTimeStamp().isValid());
    // The carried trim is applied to the shifted time: 0 + 1024.
    EXPECT_EQ(shifted->outputPresentationTimeStamp(), MediaTime::make(1024, 48000));
    EXPECT_EQ(shifted->duration(), b->duration());

    // A time set explicitly wins over the trim.
    shifted->setOutputPresentationTimeStamp(MediaTime::make(5, 1));
    EXPECT_EQ(shifted->outputPresentationTimeStamp(), MediaTime::make(5, 1));

    OSStatus status = 0;
    // The buffer has two samples, so three timing entries are refused, by the same count rule as
    // at creation.
    EXPECT_FALSE(b->copyWithNewTiming({{}, {}, {}}, &status));
    EXPECT_EQ(status, kCMSampleBufferError_InvalidEntryCount);
    // One entry covers both packets. The new timing replaces the old one whole, so the result has
    // a decode time although the source had none.
    SampleBufferRef retimed =
        b->copyWithNewTiming({{MediaTime::make(1024, 48000), kCMTimeZero, kCMTimeZero}});
    EXPECT_EQ(retimed->decodeTimeStamp(), kCMTimeZero);
}

TEST(SampleBuffer, RangeCopiesShareOrGatherTheData)
{
    // The last 80 frames of 480: same memory, later time, no trims.
    SampleBufferRef b = pcmBuffer(480, 0);
    // Set on the source to see which of them a range copy takes along: the trim is dropped, even
    // though the range reaches the trimmed end, and the segment mark stays.
    b->setTrimDurationAtEnd(MediaTime::make(10, 48000));
    b->setAttachment(kStartNewSegmentAttachmentKey, true);
    SampleBufferRef tail = b->copyForRange(400, 80);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->numSamples(), 80);
    EXPECT_EQ(tail->presentationTimeStamp(), MediaTime::make(400, 48000));
    EXPECT_EQ(tail->duration(), MediaTime::make(80, 48000));
    EXPECT_FALSE(tail->trimDurationAtEnd().isValid());
    EXPECT_TRUE(tail->attachment(kStartNewSegmentAttachmentKey).toBool());
    // Frame 400 starts 1600 bytes into the source. Equal addresses show that the copy refers to
    // the source's memory and did not duplicate it.
    EXPECT_EQ(tail->dataBuffer()->contiguousData(), b->dataBuffer()->contiguousData() + 400 * 4);

    OSStatus status = 0;
    // 400 + 81 is one frame past the 480 in the buffer.
    EXPECT_FALSE(b->copyForRange(400, 81, &status));
    EXPECT_EQ(status, kCMSampleBufferError_SampleIndexOutOfRange);
    // A negative start is refused even though the range would end inside the buffer.
    EXPECT_FALSE(b->copyForRange(-1, 2, &status));

    // Packets: new descriptions start at 0 in the new data.
    SampleBufferRef second = aacBuffer(0)->copyForRange(1, 1);
    ASSERT_TRUE(second);
    ASSERT_EQ(second->packetDescriptions().size(), 1u);
    EXPECT_EQ(second->packetDescriptions()[0].mStartOffset, 0);
    EXPECT_EQ(second->dataBuffer()->toByteArray(), QByteArray(200, 'b'));
    // Skipping one packet moves the start by its 1024 frames.
    EXPECT_EQ(second->presentationTimeStamp(), MediaTime::make(1024, 48000));

    // Planar PCM: each channel's part of the range is gathered.
    BlockBufferRef planes = BlockBuffer::createWithMemoryBlock(2 * 4 * 2);
    auto* s = reinterpret_cast<int16_t*>(planes->contiguousData());
    for (int i = 0; i < 8; ++i)
        s[i] = int16_t(i < 4 ? i : 100 + i - 4); // left 0..3, right 100..103
    SampleBufferRef planar =
        SampleBuffer::createAudioReadyWithPacketDescriptions(planes, pcmFormat(2, true), 4, kCMTimeZero, {});
    ASSERT_TRUE(planar);
    // Frames 1 and 2 lie at bytes 2 to 5 for the left channel and 10 to 13 for the right, so no
    // single run of the source holds the range.
    SampleBufferRef middle = planar->copyForRange(1, 2);
    ASSERT_TRUE(middle);
    int16_t out[4];
    // Reads through copyDataBytes, which does not depend on the gathered parts lying next to each
    // other in memory.
    ASSERT_EQ(middle->dataBuffer()->copyDataBytes(0, sizeof out, out), 0);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[2], 101);
    EXPECT_EQ(out[3], 102);
}

TEST(SampleBuffer, AudioPacketDescriptionsMustLieInTheData)
{
    OSStatus status = 0;
    BlockBufferRef data = BlockBuffer::createWithMemoryBlock(100);
    // The second packet would end at 60 + 41 = 101, one byte past the data.
    EXPECT_FALSE(SampleBuffer::createAudioReadyWithPacketDescriptions(data, aacFormat(), 2, kCMTimeZero,
                                                                      {{0, 0, 50}, {60, 0, 41}}, &status));
    EXPECT_EQ(status, kCMSampleBufferError_InvalidSampleData);
    // The negative start offset is the only fault, since both packets are short enough for the
    // data.
    EXPECT_FALSE(SampleBuffer::createAudioReadyWithPacketDescriptions(data, aacFormat(), 2, kCMTimeZero,
                                                                      {{-1, 0, 10}, {0, 0, 10}}, &status));
    // One description for two packets counts as a missing parameter, not as bad sample data.
    EXPECT_FALSE(SampleBuffer::createAudioReadyWithPacketDescriptions(data, aacFormat(), 2, kCMTimeZero,
                                                                      {{0, 0, 50}}, &status));
    EXPECT_EQ(status, kCMSampleBufferError_RequiredParameterMissing);
    // PCM frames that do not fit the data are refused too.
    EXPECT_FALSE(SampleBuffer::createAudioReadyWithPacketDescriptions(data, pcmFormat(), 26, kCMTimeZero, {},
                                                                      &status));
    // 26 frames of 4 bytes need 104 bytes, and only 25 fit in 100.
    EXPECT_EQ(status, kCMSampleBufferError_InvalidSampleData);
    // An audio call with a video format is refused for its media type.
    EXPECT_FALSE(SampleBuffer::createAudioReadyWithPacketDescriptions(
        data, FormatDescription::createVideo(fourCC("avc1"), 16, 16), 1, kCMTimeZero, {}, &status));
    EXPECT_EQ(status, kCMSampleBufferError_InvalidMediaTypeForOperation);
}

// The one-sample and array forms, which take no lists of the caller's, make what the list forms
// make and refuse what they refuse; a recycled buffer keeps none of its last packets.
TEST(SampleBuffer, OneSampleAndArrayFormsMatchTheListForms)
{
    BlockBufferRef data = BlockBuffer::createWithMemoryBlock(100);
    // Duration, presentation and decode time all differ, so a form that swapped two of them would
    // not match the other.
    const SampleTimingInfo t{MediaTime::make(1, 25), MediaTime::make(3, 25), MediaTime::make(2, 25)};
    // The sample may be smaller than its block: 60 of the 100 bytes are used.
    const SampleBufferRef one = SampleBuffer::createReadyWithOneSample(data, pcmFormat(), t, 60);
    const SampleBufferRef list = SampleBuffer::createReady(data, pcmFormat(), 1, {t}, {60});
    ASSERT_TRUE(one && list);
    EXPECT_EQ(one->numSamples(), 1);
    EXPECT_TRUE(one->dataIsReady());
    EXPECT_EQ(one->sampleSizeArray(), list->sampleSizeArray());
    EXPECT_EQ(compare(one->presentationTimeStamp(), list->presentationTimeStamp()), 0);
    EXPECT_EQ(compare(one->decodeTimeStamp(), list->decodeTimeStamp()), 0);
    EXPECT_EQ(compare(one->duration(), list->duration()), 0);
    OSStatus status = 0;
    // One byte more than the block holds.
    EXPECT_FALSE(SampleBuffer::createReadyWithOneSample(data, nullptr, t, 101, &status));
    EXPECT_EQ(status, kCMSampleBufferError_InvalidSampleData);

    const AudioStreamPacketDescription packets[] = {{0, 0, 300}, {300, 0, 200}};
    BlockBufferRef aac = BlockBuffer::createWithMemoryBlock(500);
    // Both buffers of a pass are released at its end, so later passes can be given the same
    // objects. Two packets with two sizes alternate with PCM that has no packets and one size, so
    // leftovers from the previous use would show in the counts.
    for (int i = 0; i < 20; ++i) { // through the recycled buffers
        const SampleBufferRef a = SampleBuffer::createAudioReadyWithPacketDescriptions(
            aac, aacFormat(), 2, MediaTime::make(1024 * i, 48000), packets, 2);
        ASSERT_TRUE(a);
        ASSERT_EQ(a->packetDescriptions().size(), 2u);
        EXPECT_EQ(a->packetDescriptions()[1].mStartOffset, 300);
        EXPECT_EQ(a->sampleSize(1), 200u);
        EXPECT_EQ(compare(a->duration(), MediaTime::make(2048, 48000)), 0);
        const SampleBufferRef pcm = pcmBuffer(10, 0);
        EXPECT_TRUE(pcm->packetDescriptions().empty());
        EXPECT_EQ(pcm->sampleSizeArray().size(), 1u);
    }
    // A null array with a count of 2 must be refused before anything is read through it.
    EXPECT_FALSE(SampleBuffer::createAudioReadyWithPacketDescriptions(aac, aacFormat(), 2, kCMTimeZero,
                                                                      nullptr, 2, &status));
    EXPECT_EQ(status, kCMSampleBufferError_RequiredParameterMissing);
    // The second packet ends at 300 + 201 = 501, one byte past the 500 of data.
    const AudioStreamPacketDescription outside[] = {{0, 0, 300}, {300, 0, 201}};
    EXPECT_FALSE(SampleBuffer::createAudioReadyWithPacketDescriptions(aac, aacFormat(), 2, kCMTimeZero,
                                                                      outside, 2, &status));
    EXPECT_EQ(status, kCMSampleBufferError_InvalidSampleData);
}

} // namespace
