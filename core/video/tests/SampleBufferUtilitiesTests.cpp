/*
 * Checks conversion of H.264 frames from Annex B, where start codes separate the units, to AVCC,
 * where a four-byte length precedes each one, and then the sample buffer helpers around it. The
 * conversion tests build input with unit() and frame(), convert it in place and read the result
 * back with parseAvcc(), so the lengths are judged by walking them. Later tests wrap such frames
 * with makeBuffer() and cover timing, attachments and the frame type derived from attachments.
 * Failing input must give an empty result, and where an error string is passed, a text in it.
 */
#include "core/video/QLNIOLibCMSampleBufferUtilities.h"
#include "core/video/QLNRecorderEngineCMSampleBufferUtilities.h"
#include "core/video/tests/AnnexBTestSupport.h"

#include <gtest/gtest.h>

#include <type_traits>

using U = QLNRecorderEngineCMSampleBufferUtilities;
using namespace annexb;

namespace
{

// Builds a ready 320x240 H.264 buffer around the bytes. The timing fields stand in the order
// duration, presentation, decode, so the default sample lasts 1/25 s, is shown at 10/25 and
// decoded at 9/25. Creation must succeed even for zero samples, as the status is checked here for
// all callers.
SampleBufferRef makeBuffer(const QByteArray& bytes, int64_t samples = 1,
                           std::vector<SampleTimingInfo> timing = {
                               {MediaTime::make(1, 25), MediaTime::make(10, 25), MediaTime::make(9, 25)}})
{
    OSStatus status = 0;
    auto format = FormatDescription::createVideo(kCMVideoCodecType_H264, 320, 240);
    std::vector<size_t> sizes;
    // One size entry serves all samples: 20 bytes in 2 samples give a single entry of 10. With
    // zero samples the list stays empty, which also avoids a division by zero.
    if (samples > 0)
        sizes.push_back(size_t(bytes.size()) / size_t(samples));
    auto buffer = SampleBuffer::createReady(BlockBuffer::createWithData(bytes), format, samples,
                                            std::move(timing), std::move(sizes), &status);
    EXPECT_EQ(status, 0);
    return buffer;
}

// Takes the bytes by value because the conversion writes into them; the caller's array stays as it
// was. Only the first *size bytes are returned, since dropping parameter sets makes the frame
// shorter than the buffer.
std::optional<QByteArray> convert(QByteArray bytes, QString* error = nullptr)
{
    const auto size =
        U::convertAnnexBFrame(reinterpret_cast<uint8_t*>(bytes.data()), size_t(bytes.size()), error);
    if (!size)
        return std::nullopt;
    return bytes.left(qsizetype(*size));
}

} // namespace

TEST(SampleBufferUtilities, BothNamesAreOneImplementation)
{
    // Checked while compiling: the test body does nothing at run time, and two separate classes
    // would stop the build.
    static_assert(std::is_same_v<QLNIOLibCMSampleBufferUtilities, QLNRecorderEngineCMSampleBufferUtilities>);
}

// SPS and PPS units (types 7 and 8) survive only at the very start of a frame. Behind any other
// unit they are dropped, in the middle as well as at the end.
TEST(SampleBufferUtilities, AnnexBToAvccUnits)
{
    // unit(type, n) is one header byte plus n more, so unit(5, 300) has length 301. The slice has
    // 70001 bytes, written as 00 01 11 71, which shows that lengths above 16 bits come out whole.
    const QByteArray aud = unit(9, 1), sps = unit(7, 20), pps = unit(8, 4), sei = unit(6, 9),
                     idr = unit(5, 300),
                     slice =
                         unit(1, 70000); // idr: a length of 00 00 01 2D, which must not read as a start code
    const struct {
        const char* name;
        QList<QByteArray> in;
        QList<QByteArray> out;
    } rows[] = {
        {"parameter sets first are kept", {sps, pps, idr}, {sps, pps, idr}},
        {"in-band parameter sets removed", {aud, sps, pps, idr}, {aud, idr}},
        {"several PPS go with their SPS", {aud, sps, pps, pps, sei, idr}, {aud, sei, idr}},
        {"single unit", {idr}, {idr}},
        {"long unit", {aud, slice}, {aud, slice}},
        {"trailing parameter sets removed", {aud, idr, sps, pps}, {aud, idr}},
        {"trailing SPS alone removed", {slice, sps}, {slice}},
    };
    for (const auto& row : rows) {
        // Adds the row's name to failures from the parsing and comparing below, which would not
        // tell the rows apart.
        SCOPED_TRACE(row.name);
        const QByteArray in = frame(row.in);
        QString error;
        const auto out = convert(in, &error);
        // The fatal form is needed because *out is read next; an empty optional must end the test
        // here.
        ASSERT_TRUE(out) << error.toStdString();
        const auto units = parseAvcc(*out);
        ASSERT_TRUE(units);
        EXPECT_EQ(*units, row.out);
    }
    // A bare start code becomes a zero length and keeps its size.
    EXPECT_EQ(convert(QByteArray("\x00\x00\x00\x01", 4)), QByteArray(4, '\0'));
}

// Each row must give no size and also set an error text. The rows cover input shorter than a
// four-byte start code, input without one, three-byte start codes after a good unit, and units
// with no bytes, whether in front or at the end.
TEST(SampleBufferUtilities, MalformedAnnexBIsRefused)
{
    const QByteArray idr = unit(5, 40);
    const struct {
        const char* name;
        QByteArray in;
    } rows[] = {
        {"empty", {}},
        {"one byte", QByteArray(1, '\0')},
        {"three bytes", QByteArray("\x00\x00\x01", 3)},
        {"no start code", QByteArray("\x65\x01\x02\x03\x04\x05", 6)},
        {"three-byte start code inside", frame({unit(6, 5)}) + QByteArray("\x00\x00\x01", 3) + idr},
        {"three-byte start code at the end", frame({idr}) + QByteArray("\x00\x00\x01\x65", 4)},
        {"empty unit", frame({QByteArray(), idr})},
        {"start code at the end", frame({idr}) + QByteArray("\x00\x00\x00\x01", 4)},
    };
    for (const auto& row : rows) {
        // Declared inside the loop, so that a message from an earlier row cannot satisfy the check
        // for this one.
        QString error;
        EXPECT_FALSE(convert(row.in, &error)) << row.name;
        EXPECT_FALSE(error.isEmpty()) << row.name;
    }
}

// Every cut of a frame either fails or yields units that tile the bytes exactly.
TEST(SampleBufferUtilities, TruncatedFramesNeverYieldBadLengths)
{
    // Six units of 2, 13, 4, 21, 91 and 34 bytes, each behind a four-byte start code, make 189
    // bytes. The loop therefore tries 190 cuts, including the empty frame and the whole one.
    const QByteArray full =
        frame({unit(9, 1), unit(7, 12), unit(8, 3), unit(6, 20), unit(5, 90), unit(1, 33)});
    for (qsizetype cut = 0; cut <= full.size(); ++cut) {
        // A separate allocation of exactly the cut size, so that a read past it is a real overrun.
        std::vector<uint8_t> bytes(full.begin(), full.begin() + cut);
        // For cut 0 the vector is empty and data() may be null, so the converter has to accept
        // that pair. The error argument is left out here, as it is optional.
        const auto size = U::convertAnnexBFrame(bytes.data(), bytes.size());
        if (!size)
            continue;
        // Has to come before the copy below, which would read beyond the vector if the size were
        // too large.
        ASSERT_LE(*size, bytes.size());
        const QByteArray out(reinterpret_cast<const char*>(bytes.data()), qsizetype(*size));
        EXPECT_TRUE(parseAvcc(out)) << "cut " << cut;
    }
}

// Follows one frame through the wrapper: parameter sets go, timing stays, and the format
// description is the one passed in, not the one of the input buffer.
TEST(SampleBufferUtilities, AvccSampleBufferSharesTheInputBlock)
{
    const QByteArray in = frame({unit(9, 1), unit(7, 10), unit(8, 3), unit(5, 50)});
    const SampleBufferRef annexB = makeBuffer(in);
    const auto format = FormatDescription::createVideo(kCMVideoCodecType_H264, 320, 240);
    QString error;
    const SampleBufferRef avcc = U::avccSampleBufferFromAnnexBSampleBuffer(annexB, format, &error);
    ASSERT_TRUE(avcc) << error.toStdString();
    EXPECT_EQ(avcc->numSamples(), 1);
    // Taken off are the SPS (4 + 11 bytes) and the PPS (4 + 4). Of the 84 input bytes 61 remain: 6
    // for the type 9 unit and 55 for the type 5 unit.
    EXPECT_EQ(avcc->sampleSize(0), size_t(in.size() - 4 - 11 - 4 - 4));
    EXPECT_EQ(avcc->formatDescription(), format);
    // Both stamps are makeBuffer()'s defaults and must pass through unchanged.
    EXPECT_EQ(avcc->presentationTimeStamp(), MediaTime::make(10, 25));
    EXPECT_EQ(avcc->decodeTimeStamp(), MediaTime::make(9, 25));
    const auto units = parseAvcc(avcc->dataBuffer()->toByteArray());
    ASSERT_TRUE(units);
    EXPECT_EQ(*units, (QList<QByteArray>{unit(9, 1), unit(5, 50)}));
    // Converted in place: the input's block holds the AVCC bytes now.
    EXPECT_EQ(annexB->dataBuffer()->contiguousData(), avcc->dataBuffer()->contiguousData());
}

// Walks through the stages that can fail: no buffer, unconvertible bytes, no timing, and data in
// several pieces. Each stage has its own message, which callers and logs can tell apart by its
// beginning.
TEST(SampleBufferUtilities, AvccSampleBufferFailures)
{
    const auto format = FormatDescription::createVideo(kCMVideoCodecType_H264, 320, 240);
    QString error;
    EXPECT_FALSE(U::avccSampleBufferFromAnnexBSampleBuffer(nullptr, format, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Failed to get data pointer"))) << error.toStdString();

    // Cleared before each case, or the previous message could be mistaken for the new one.
    error.clear();
    EXPECT_FALSE(
        U::avccSampleBufferFromAnnexBSampleBuffer(makeBuffer(QByteArray("\x00\x00\x01", 3)), format, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Failed to convert Annex-B frame"))) << error.toStdString();

    error.clear();
    // The frame is valid and only the timing list is empty, so the timing step alone can be the
    // cause.
    EXPECT_FALSE(
        U::avccSampleBufferFromAnnexBSampleBuffer(makeBuffer(frame({unit(5, 8)}), 1, {}), format, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Failed to get SampleBuffer Timing"))) << error.toStdString();

    // Two pieces: refused, not read past the first.
    const QByteArray half = frame({unit(5, 30)});
    // A block made of two references. Both frames are 35 bytes (4 + 31), so half.size() is also
    // the right length for the second, and the block holds 70 bytes in two separate pieces.
    auto block = BlockBuffer::createWithData(half);
    ASSERT_EQ(block->appendBufferReference(BlockBuffer::createWithData(frame({unit(1, 30)})), 0,
                                           size_t(half.size())),
              0);
    // Built by hand instead of with makeBuffer(), which would wrap its bytes in a single block.
    OSStatus status = 0;
    auto pieces =
        SampleBuffer::createReady(block, format, 1, {{MediaTime::make(1, 25), kCMTimeZero, kCMTimeZero}},
                                  {block->dataLength()}, &status);
    ASSERT_TRUE(pieces);
    error.clear();
    EXPECT_FALSE(U::avccSampleBufferFromAnnexBSampleBuffer(pieces, format, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("not contiguous"))) << error.toStdString();
    EXPECT_EQ(block->toByteArray().left(half.size()), half); // untouched
}

// Attachments belong to a buffer's sample. The typed getters return an invalid variant when the
// stored value has another type, and null buffers or queues are accepted without effect.
TEST(SampleBufferUtilities, Attachments)
{
    const SampleBufferRef a = makeBuffer(frame({unit(5, 8)}));
    const SampleBufferRef b = makeBuffer(frame({unit(5, 8)}));
    EXPECT_FALSE(U::attachmentObjectForKey(QStringLiteral("k"), a).isValid());
    EXPECT_FALSE(U::attachmentObjectForKey(QStringLiteral("k"), nullptr).isValid());

    U::setAttachments({{QStringLiteral("n"), 42},
                       {QStringLiteral("s"), QStringLiteral("text")},
                       {QStringLiteral("l"), QVariantList{1, 2}}},
                      a);
    EXPECT_EQ(U::attachmentObjectForKey(QStringLiteral("s"), a), QVariant(QStringLiteral("text")));
    EXPECT_EQ(U::attachmentNumberForKey(QStringLiteral("n"), a), QVariant(42));
    EXPECT_FALSE(U::attachmentNumberForKey(QStringLiteral("s"), a).isValid());
    EXPECT_EQ(U::attachmentArrayForKey(QStringLiteral("l"), a), QVariant(QVariantList{1, 2}));
    EXPECT_FALSE(U::attachmentArrayForKey(QStringLiteral("n"), a).isValid());

    // Copying an absent key must not create an empty entry in the target: b ends up with one
    // attachment, not two.
    U::copyAttachementForKey(QStringLiteral("n"), a, b);
    U::copyAttachementForKey(QStringLiteral("missing"), a, b);
    EXPECT_EQ(U::attachmentNumberForKey(QStringLiteral("n"), b), QVariant(42));
    EXPECT_EQ(b->sampleAttachments(0).size(), 1);

    U::removeAttachmentForKey(QStringLiteral("n"), a);
    EXPECT_FALSE(U::attachmentObjectForKey(QStringLiteral("n"), a).isValid());
    U::removeAttachmentForKey(QStringLiteral("n"), nullptr);

    // An empty queue and a null queue both give an invalid variant, not an error.
    BufferQueue queue;
    EXPECT_FALSE(
        U::attachmentObjectForKeyFromFirstSampleBufferInQueue(QStringLiteral("s"), &queue).isValid());
    EXPECT_FALSE(U::numberForKey(QStringLiteral("s"), nullptr).isValid());
    ASSERT_EQ(queue.enqueue(a), 0);
    ASSERT_EQ(queue.enqueue(b), 0);
    // Only a holds "s", so finding the text proves that the head of the queue was read and not b.
    EXPECT_EQ(U::attachmentObjectForKeyFromFirstSampleBufferInQueue(QStringLiteral("s"), &queue),
              QVariant(QStringLiteral("text")));
    // The key exists at the head but holds text, so the number lookup finds nothing.
    EXPECT_FALSE(U::numberForKey(QStringLiteral("s"), &queue).isValid());
    EXPECT_EQ(queue.bufferCount(), 2); // the head stays queued

    // A buffer without samples has no attachments to write.
    const SampleBufferRef empty = makeBuffer(QByteArray(), 0, {});
    // Creating a buffer without samples succeeds, and the write below must then do nothing instead
    // of reaching for sample 0.
    ASSERT_TRUE(empty);
    U::setAttachmentObject(1, QStringLiteral("k"), empty);
    EXPECT_FALSE(U::attachmentObjectForKey(QStringLiteral("k"), empty).isValid());
}

// The frame type is not stored but worked out from the dependency attachments, so the test writes
// those from a coding number and reads the type back. 0 gives I, 1 gives P, and other values such
// as 2 or 9 give B.
TEST(SampleBufferUtilities, FrameTypesFromDependencyAttachments)
{
    for (uint64_t coding : {0u, 1u, 2u, 9u}) {
        const SampleBufferRef buffer = makeBuffer(frame({unit(5, 8)}));
        U::appendAttachmentsIntoBuffer(buffer, coding);
        const QLNFrameType expected = coding == 0   ? QLNFrameTypeI
                                      : coding == 1 ? QLNFrameTypeP
                                                    : QLNFrameTypeB;
        EXPECT_EQ(U::frameTypeFromSampleBuffer(buffer), expected) << coding;
        EXPECT_EQ(buffer->sampleAttachments(0).contains(kCMSampleAttachmentKey_NotSync), coding != 0);
    }
    const SampleBufferRef plain = makeBuffer(frame({unit(5, 8)}));
    EXPECT_EQ(U::frameTypeFromSampleBuffer(plain), QLNFrameTypeI);
    EXPECT_EQ(U::frameTypeFromSampleBuffer(nullptr), QLNFrameTypeI);

    // Add semantics: a present key keeps its value.
    const SampleBufferRef marked = makeBuffer(frame({unit(5, 8)}));
    // Coding 2 alone reads as B, as in the loop above. Here IsDependedOnByOthers is already true
    // and stays so, which turns the result into P.
    U::setAttachmentObject(true, kCMSampleAttachmentKey_IsDependedOnByOthers, marked);
    U::appendAttachmentsIntoBuffer(marked, 2);
    EXPECT_EQ(U::frameTypeFromSampleBuffer(marked), QLNFrameTypeP);

    const SampleBufferRef dependsOnly = makeBuffer(frame({unit(5, 8)}));
    // DependsOnOthers by itself is not enough to choose a type. With NotSync and PartialSync
    // added, the same buffer counts as I.
    U::setAttachmentObject(true, kCMSampleAttachmentKey_DependsOnOthers, dependsOnly);
    EXPECT_EQ(U::frameTypeFromSampleBuffer(dependsOnly), QLNFrameTypeUnknown);
    U::setAttachmentObject(true, kCMSampleAttachmentKey_NotSync, dependsOnly);
    U::setAttachmentObject(true, kCMSampleAttachmentKey_PartialSync, dependsOnly);
    EXPECT_EQ(U::frameTypeFromSampleBuffer(dependsOnly), QLNFrameTypeI);

    EXPECT_EQ(U::stringFromFrameType(0), QStringLiteral("i"));
    EXPECT_EQ(U::stringFromFrameType(1), QStringLiteral("p"));
    EXPECT_EQ(U::stringFromFrameType(2), QStringLiteral("b"));
    EXPECT_EQ(U::stringFromFrameType(3), QStringLiteral("unknown"));
    EXPECT_EQ(U::stringFromFrameType(7), QStringLiteral("unknown"));
}

// The offset is added to presentation times: 1/5 s is 5/25, so 4/25 becomes 9/25 and 5/25 becomes
// 10/25. Durations stay, and an invalid decode time stays invalid instead of becoming a number.
TEST(SampleBufferUtilities, ShiftingTiming)
{
    const MediaTime d = MediaTime::make(1, 25);
    const SampleBufferRef source = makeBuffer(
        QByteArray(20, 'x'), 2,
        {{d, MediaTime::make(4, 25), kCMTimeInvalid}, {d, MediaTime::make(5, 25), kCMTimeInvalid}});
    SampleBufferRef shifted;
    ASSERT_EQ(U::CMSampleBufferCreateCopyByShiftingTiming(source, MediaTime::make(1, 5), &shifted), 0);
    ASSERT_TRUE(shifted);
    const auto& timing = shifted->sampleTimingInfoArray();
    ASSERT_EQ(timing.size(), 2u);
    EXPECT_EQ(timing[0].presentationTimeStamp, MediaTime::make(9, 25));
    EXPECT_EQ(timing[1].presentationTimeStamp, MediaTime::make(10, 25));
    EXPECT_FALSE(timing[0].decodeTimeStamp.isValid());
    EXPECT_EQ(timing[1].duration, d);
    // The source keeps its times.
    EXPECT_EQ(source->presentationTimeStamp(), MediaTime::make(4, 25));

    // A null source, an invalid offset and a null target each return a nonzero status, and out
    // must remain null through all of them.
    SampleBufferRef out;
    EXPECT_NE(U::CMSampleBufferCreateCopyByShiftingTiming(nullptr, d, &out), 0);
    EXPECT_NE(U::CMSampleBufferCreateCopyByShiftingTiming(source, kCMTimeInvalid, &out), 0);
    EXPECT_NE(U::CMSampleBufferCreateCopyByShiftingTiming(source, d, nullptr), 0);
    EXPECT_FALSE(out);
}
