// Caption distribution packets and the caption sample operations.
#include <gtest/gtest.h>

#include "platform/captions/QLNCCUtilities.h"
#include "platform/captions/QLNCaptionDistributionPacket.h"
#include "platform/captions/QLNCaptionsError.h"

namespace
{

// These frame durations are exact fractions of a second, and k2997 is exactly twice k5994, so two
// 59.94 fps samples fill one 29.97 fps sample without rounding. The concatenate and split test
// depends on that.
const MediaTime k2997 = MediaTime::make(1001, 30000);
const MediaTime k5994 = MediaTime::make(1001, 60000);

QByteArray hex(const char* text)
{
    // fromHex skips characters that are not hex digits, so a mistyped literal gives different or
    // shorter bytes instead of an error.
    return QByteArray::fromHex(text);
}

// The CDP inside a c708 sample's 'ccdp' atom.
QByteArray cdpOf(const SampleBufferRef& s)
{
    const QByteArray bytes = QLNCCUtilities::sampleBytes(s);
    // The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    // After a failure the code goes on, and mid(8) past the end gives an empty array. The 8 bytes
    // are the atom header: a 4-byte size and the 4-byte type.
    EXPECT_GE(bytes.size(), 8);
    EXPECT_EQ(bytes.mid(4, 4), QByteArray("ccdp"));
    return bytes.mid(8);
}

// Drops padding by testing bit 0x04 in the first byte of each triplet, the cc_valid flag: fc4142
// stays (0xFC & 0x04 is 4) and fa0000 goes (0xFA & 0x04 is 0). This lets captions be compared
// without depending on where the padding lies.
QByteArray validTriplets(const QByteArray& t)
{
    QByteArray out;
    // The bound stops before a partial triplet, so 7 bytes yield at most two triplets.
    for (int i = 0; i + 2 < t.size(); i += 3)
        if (uint8_t(t[i]) & 0x04)
            out += t.mid(i, 3);
    return out;
}

TEST(CaptionDistributionPacket, BuildsAndParsesEverySection)
{
    QLNCaptionDistributionPacket p;
    p.frameRateCode = 4;
    p.sequenceCounter = 0xBEEF;
    p.timeCode = hex("01020304");
    p.ccData = hex("fc942c"
                   "fd8080"
                   "fa0000");
    p.serviceInfo = hex("e1"
                        "40656e6780c000");
    const QByteArray bytes = p.build();
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_EQ(bytes.left(2), hex("9669"));
    EXPECT_EQ(uint8_t(bytes[2]), bytes.size());
    // The rate code is the high nibble and the low nibble is all ones, so code 4 gives 0x4F.
    EXPECT_EQ(uint8_t(bytes[3]), 0x4F);
    // The top three bits announce the time code, caption data and service information filled in
    // above. With only the caption data bit of the three set, the byte is 0x43, as in the empty
    // sample test.
    EXPECT_EQ(uint8_t(bytes[4]), 0x80 | 0x40 | 0x20 | 0x02 | 0x01);
    EXPECT_EQ(bytes.mid(5, 2), hex("beef"));
    EXPECT_EQ(bytes.mid(7, 5), hex("7101020304"));
    // 0xE3 is 0xE0 | 3: the triplet count sits below three marker bits. The time code section took
    // bytes 7 to 11, which puts this one at 12.
    EXPECT_EQ(bytes.mid(12, 2), hex("72e3"));
    // The footer is the last 4 bytes: 0x74, the header's counter again, then the checksum.
    EXPECT_EQ(bytes.mid(bytes.size() - 4, 3), hex("74beef"));
    // The 8-bit sum wraps at 256, and the checksum byte is chosen to bring the whole packet to 0.
    uint8_t sum = 0;
    for (char c : bytes)
        sum = uint8_t(sum + uint8_t(c));
    EXPECT_EQ(sum, 0);

    Error error;
    // The parser has to stop at the length in byte 2, not at the end of the buffer, so bytes
    // behind the packet must not disturb it.
    const auto parsed = QLNCaptionDistributionPacket::parse(bytes + QByteArray("trailing"), &error);
    ASSERT_TRUE(parsed) << qPrintable(error.description());
    EXPECT_EQ(parsed->frameRateCode, 4);
    EXPECT_EQ(parsed->sequenceCounter, 0xBEEF);
    EXPECT_EQ(parsed->timeCode, p.timeCode);
    EXPECT_EQ(parsed->ccData, p.ccData);
    EXPECT_EQ(parsed->serviceInfo, p.serviceInfo);
    EXPECT_EQ(parsed->build(), bytes);
}

TEST(CaptionDistributionPacket, RejectsDamagedPacketsWithAClearError)
{
    QLNCaptionDistributionPacket p;
    p.timeCode = hex("01020304");
    p.ccData = hex("fc942c"
                   "fd8080");
    const QByteArray good = p.build();

    // Every truncation, read from a buffer of exactly that size.
    for (int n = 0; n < good.size(); ++n) {
        const QByteArray cut = good.left(n);
        // A fresh Error each round keeps the domain set by an earlier cut from satisfying the
        // check. The empty array at n = 0 must be reported too.
        Error error;
        EXPECT_FALSE(QLNCaptionDistributionPacket::parse(cut, &error)) << n;
        EXPECT_EQ(error.domain(), QLNCaptionsErrorDomain);
    }
    struct Case {
        const char* name;
        int index;
        uint8_t value;
        int code;
    };
    // Changing the identifier or the length also spoils the checksum, yet those two cases expect
    // MalformedData, so the parser has to test both before it sums. With 2 triplets the packet is
    // 24 bytes, and the third case claims 25.
    const Case cases[] = {
        {"identifier", 1, 0x68, QLNCaptionsErrorMalformedData},
        {"checksum", int(good.size()) - 1, uint8_t(good[good.size() - 1] + 1), QLNCaptionsErrorChecksum},
        {"length past the data", 2, uint8_t(good.size() + 1), QLNCaptionsErrorMalformedData},
    };
    for (const Case& c : cases) {
        QByteArray bad = good;
        bad[c.index] = char(c.value);
        Error error;
        EXPECT_FALSE(QLNCaptionDistributionPacket::parse(bad, &error)) << c.name;
        EXPECT_EQ(error.code(), c.code) << c.name;
    }
    // Consistent checksums around inconsistent sections: a cc_count past the packet and a footer
    // counter that differs from the header's.
    auto resum = [](QByteArray b) {
        uint8_t sum = 0;
        for (int i = 0; i < b.size() - 1; ++i)
            sum = uint8_t(sum + uint8_t(b[i]));
        // Negating the sum of the other bytes makes the total 0 again: a sum of 0x30 gives 0xD0.
        // Without this step parse could stop at the checksum and never reach the damage under
        // test. The array is taken by value, so the caller's stays as it was.
        b[b.size() - 1] = char(uint8_t(-sum));
        return b;
    };
    QByteArray overrun = good;
    // Byte 13 is the count byte behind 0x72. Nine triplets need 27 bytes, more than the whole
    // 24-byte packet.
    overrun[13] = char(0xE0 | 9);
    Error error;
    EXPECT_FALSE(QLNCaptionDistributionPacket::parse(resum(overrun), &error));
    // The failure reason has to name the section that ran over.
    EXPECT_TRUE(error.localizedFailureReason().contains(QStringLiteral("0x72")))
        << qPrintable(error.localizedFailureReason());
    QByteArray counter = good;
    // The last byte is the checksum, so size - 2 is the low byte of the footer's counter.
    counter[good.size() - 2] = char(0x55);
    EXPECT_FALSE(QLNCaptionDistributionPacket::parse(resum(counter), &error));
}

TEST(CCUtilities, TripletCountAndSlotSizeFollowTheFrameRate)
{
    struct Case {
        MediaTime duration;
        int ccCount;
        uint8_t rateCode;
    };
    // The counts keep the flow at about 600 triplets a second: 600 / 25 fps is 24, 600 / 50 is 12,
    // 600 / 60 is 10. The 1001-based rates share the count of their whole-number neighbour but
    // have their own rate code. An invalid duration gets the 29.97 fps values.
    const Case cases[] = {
        {MediaTime::make(1001, 24000), 25, 1},
        {MediaTime::make(1, 24), 25, 2},
        {MediaTime::make(1000, 25000), 24, 3},
        {k2997, 20, 4},
        {MediaTime::make(1, 30), 20, 5},
        {MediaTime::make(1, 50), 12, 6},
        {k5994, 10, 7},
        {MediaTime::make(1, 60), 10, 8},
        {MediaTime::invalid(), 20, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QLNCaptionDistributionPacket::ccCountForFrameDuration(c.duration), c.ccCount)
            << qPrintable(c.duration.description());
        EXPECT_EQ(QLNCaptionDistributionPacket::frameRateCodeForFrameDuration(c.duration), c.rateCode);
        // The slot holds the fullest sample this layer makes at that rate.
        QLNCaptionDistributionPacket full;
        full.timeCode = QByteArray(4, '\0');
        full.ccData = QByteArray(3 * c.ccCount, char(0xFA));
        // 0xEF is 0xE0 | 15, so this is a count byte and 15 entries of 7 bytes, 106 bytes in all.
        full.serviceInfo = QByteArray(1, char(0xEF)) + QByteArray(7 * 15, 'x');
        // The 8 bytes added are the atom header. The test asks for equality, so a change to
        // build() that alters the length of a full packet needs a matching change in the size
        // function.
        EXPECT_EQ(size_t(full.build().size()) + 8,
                  QLNCCUtilities::closedCaptionMaxSampleSizeForFrameDuration(c.duration));
    }
}

TEST(CCUtilities, EmptySamplesCarryTheirTimingAndCounter)
{
    const MediaTime pts = MediaTime::make(3003, 30000);
    const SampleBufferRef s708 = QLNCCUtilities::createEmptyCEA708SampleBufferWithPTS(pts, k2997, 0x1234);
    ASSERT_TRUE(s708);
    EXPECT_EQ(s708->formatDescription()->mediaType(), kCMMediaType_ClosedCaption);
    EXPECT_EQ(s708->formatDescription()->mediaSubType(), kCMClosedCaptionFormatType_CEA708);
    EXPECT_EQ(s708->presentationTimeStamp(), pts);
    EXPECT_EQ(s708->duration(), k2997);
    const QByteArray bytes = QLNCCUtilities::sampleBytes(s708);
    // The atom's size field is big-endian and counts its own header. Its two low bytes are enough
    // for a sample below 65536 bytes.
    EXPECT_EQ(uint32_t(bytes.size()), (uint8_t(bytes[2]) << 8 | uint8_t(bytes[3])));
    const auto cdp = QLNCaptionDistributionPacket::parse(cdpOf(s708));
    ASSERT_TRUE(cdp);
    EXPECT_EQ(cdp->sequenceCounter, 0x1234);
    EXPECT_EQ(cdp->flags, 0x43); // what the growing file's normalisation writes too
    EXPECT_EQ(cdp->ccCount(), 20);
    // The data opens with a null pair for each CEA-608 field: 0xFC marks field 1, 0xFD field 2,
    // and 0x80 is zero with its odd parity bit.
    EXPECT_EQ(cdp->ccData.left(6), hex("fc8080fd8080"));
    EXPECT_LE(size_t(bytes.size()), QLNCCUtilities::closedCaptionMaxSampleSizeForFrameDuration(k2997));

    const SampleBufferRef s608 = QLNCCUtilities::createEmptyCEA608SampleBufferWithPTS(pts, k2997, 7);
    ASSERT_TRUE(s608);
    EXPECT_EQ(s608->formatDescription()->mediaSubType(), kCMClosedCaptionFormatType_CEA608);
    // The size of 10 covers the 8-byte header and one null pair.
    EXPECT_EQ(QLNCCUtilities::sampleBytes(s608), hex("0000000a636461748080"));
    EXPECT_EQ(s608->duration(), k2997);
}

TEST(CCUtilities, A53DataBecomesOneFramesCDP)
{
    const SampleTimingInfo timing{k5994, MediaTime::make(2002, 60000), MediaTime::invalid()};
    EXPECT_FALSE(
        QLNCCUtilities::createCEA708SampleBufferWithSampleTimingInfo(timing, k5994, 0, QByteArray()));
    // Two bytes hold no whole triplet, which gives no sample, just like the empty array above.
    EXPECT_FALSE(QLNCCUtilities::createCEA708SampleBufferWithSampleTimingInfo(timing, k5994, 0, hex("fc94")));

    // 12 triplets (4 of them padding) for a rate that carries 10: the padding goes, the data stays
    // in order with the CEA-608 triplets first; a partial triplet at the end is ignored.
    const QByteArray a53 = hex("fe0102"
                               "fc942c"
                               "fa0000"
                               "ff0304"
                               "fa0000"
                               "fe0506"
                               "fa0000"
                               "fe0708"
                               "fd8080"
                               "fa0000"
                               "fe090a"
                               "fe0b0c"
                               "ee");
    const SampleBufferRef s =
        QLNCCUtilities::createCEA708SampleBufferWithSampleTimingInfo(timing, k5994, 9, a53);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->presentationTimeStamp(), timing.presentationTimeStamp);
    const auto cdp = QLNCaptionDistributionPacket::parse(cdpOf(s));
    ASSERT_TRUE(cdp);
    EXPECT_EQ(cdp->frameRateCode, 7);
    // fd8080 moves up from ninth place to follow fc942c. The CEA-708 triplets keep their order,
    // which matters because 0xFF opens a DTVCC packet and 0xFE continues one. Two fa0000 then fill
    // the 8 valid triplets up to the 10 of this rate.
    EXPECT_EQ(cdp->ccData, hex("fc942c"
                               "fd8080"
                               "fe0102"
                               "ff0304"
                               "fe0506"
                               "fe0708"
                               "fe090a"
                               "fe0b0c"
                               "fa0000"
                               "fa0000"));
}

TEST(CCUtilities, ConcatenateAndSplitKeepTheCaptionData)
{
    const MediaTime pts = MediaTime::make(0, 60000);
    const SampleTimingInfo t1{k5994, pts, MediaTime::invalid()};
    const SampleTimingInfo t2{k5994, pts + k5994, MediaTime::invalid()};
    const SampleBufferRef a =
        QLNCCUtilities::createCEA708SampleBufferWithSampleTimingInfo(t1, k5994, 4, hex("fc4142fe0102"));
    const SampleBufferRef b =
        QLNCCUtilities::createCEA708SampleBufferWithSampleTimingInfo(t2, k5994, 5, hex("fd4344fe0304"));

    const SampleBufferRef joined =
        QLNCCUtilities::createConcatenatedSampleBufferWithSampleBuffer(a, b, k2997);
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->presentationTimeStamp(), pts);
    EXPECT_EQ(joined->duration(), k2997);
    auto cdp = QLNCaptionDistributionPacket::parse(cdpOf(joined));
    ASSERT_TRUE(cdp);
    EXPECT_EQ(cdp->ccCount(), 20);
    EXPECT_EQ(cdp->sequenceCounter, 4);
    // The CEA-608 triplets of both inputs come before the CEA-708 ones, and within each kind the
    // first sample's data leads.
    EXPECT_EQ(validTriplets(cdp->ccData), hex("fc4142fd4344fe0102fe0304"));

    SampleBufferRef first, second;
    ASSERT_TRUE(QLNCCUtilities::splitSampleBuffer(joined, &first, &second, k5994));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->presentationTimeStamp(), pts);
    EXPECT_EQ(second->presentationTimeStamp(), pts + k5994);
    EXPECT_EQ(second->duration(), k5994);
    // Each kind has to be shared out separately to get the inputs back. Cutting the joined list in
    // the middle would give the first half both CEA-608 triplets, fc4142 and fd4344.
    EXPECT_EQ(validTriplets(QLNCaptionDistributionPacket::parse(cdpOf(first))->ccData), hex("fc4142fe0102"));
    EXPECT_EQ(validTriplets(QLNCaptionDistributionPacket::parse(cdpOf(second))->ccData), hex("fd4344fe0304"));

    // Two CEA-608 samples stay CEA-608, pairs in order.
    const SampleBufferRef c = QLNCCUtilities::createCaptionSampleBuffer(
        kCMClosedCaptionFormatType_CEA608,
        QLNCCUtilities::atom(QLNCCUtilities::kCEA608Field1AtomType, hex("c1c2")), pts, k5994);
    const SampleBufferRef d = QLNCCUtilities::createCaptionSampleBuffer(
        kCMClosedCaptionFormatType_CEA608,
        QLNCCUtilities::atom(QLNCCUtilities::kCEA608Field1AtomType, hex("c3c4")), pts, k5994);
    const SampleBufferRef cd = QLNCCUtilities::createConcatenatedSampleBufferWithSampleBuffer(c, d, k2997);
    ASSERT_TRUE(cd);
    EXPECT_EQ(cd->formatDescription()->mediaSubType(), kCMClosedCaptionFormatType_CEA608);
    // The size is 12: the 8-byte header and two pairs in one atom.
    EXPECT_EQ(QLNCCUtilities::sampleBytes(cd), hex("0000000c63646174c1c2c3c4"));

    // Nothing readable: no sample, no split.
    const SampleBufferRef junk = QLNCCUtilities::createCaptionSampleBuffer(
        kCMClosedCaptionFormatType_CEA708, hex("0000ffff63636470"), pts, k5994);
    EXPECT_FALSE(QLNCCUtilities::createConcatenatedSampleBufferWithSampleBuffer(junk, nullptr, k2997));
    // The size field in junk claims 65535 bytes for an 8-byte sample. first and second still hold
    // the samples of the earlier split, so the checks below prove that a failed split clears its
    // outputs.
    EXPECT_FALSE(QLNCCUtilities::splitSampleBuffer(junk, &first, &second, k5994));
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
}

TEST(CCUtilities, ConformTurnsCEA608IntoACDPAndLeavesCEA708Alone)
{
    const MediaTime pts = MediaTime::make(1001, 30000);
    const SampleBufferRef s608 = QLNCCUtilities::createCaptionSampleBuffer(
        kCMClosedCaptionFormatType_CEA608,
        QLNCCUtilities::atom(QLNCCUtilities::kCEA608Field1AtomType, hex("942c")) +
            QLNCCUtilities::atom(QLNCCUtilities::kCEA608Field2AtomType, hex("1520")),
        pts, k2997);
    const SampleBufferRef conformed = QLNCCUtilities::conformSampleBufferToCEA708(s608, k2997);
    ASSERT_TRUE(conformed);
    ASSERT_NE(conformed, s608);
    EXPECT_EQ(conformed->formatDescription()->mediaSubType(), kCMClosedCaptionFormatType_CEA708);
    EXPECT_EQ(conformed->presentationTimeStamp(), pts);
    const auto cdp = QLNCaptionDistributionPacket::parse(cdpOf(conformed));
    ASSERT_TRUE(cdp);
    // The pair of the field 1 atom becomes a 0xFC triplet and that of the field 2 atom a 0xFD
    // triplet, with the parity bits left as they are.
    EXPECT_EQ(cdp->ccData.left(6), hex("fc942cfd1520"));

    // This compares pointers: a sample that is already CEA-708 comes back as the same object, not
    // a copy, and null passes through as null.
    EXPECT_EQ(QLNCCUtilities::conformSampleBufferToCEA708(conformed, k2997), conformed);
    EXPECT_EQ(QLNCCUtilities::conformSampleBufferToCEA708(nullptr, k2997), nullptr);
}

TEST(CCUtilities, DescribesTriplets)
{
    const QLNCCData data(hex("fcc8e9"
                             "f98080"
                             "fe0102"));
    // An x marks a triplet whose valid bit is clear, as in 0xF9. The quoted text comes from the
    // CEA-608 bytes without their parity bit: 0xC8 & 0x7F is H and 0xE9 & 0x7F is i.
    EXPECT_EQ(data.descriptionForCEA708Triplets(),
              QStringLiteral("608f1:c8 e9 x608f2:80 80 708d:01 02 \"Hi\""));
}

} // namespace
