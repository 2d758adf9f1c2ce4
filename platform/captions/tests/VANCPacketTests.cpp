// Ancillary-data packets: SMPTE 436M in both directions, caption samples and atoms.
#include <gtest/gtest.h>

#include "platform/captions/QLNCCUtilities.h"
#include "platform/captions/QLNCaptionsError.h"
#include "platform/captions/QLNVANCPacket.h"

namespace
{

TEST(VANCPacket, SMPTE436MRoundTripKeepsEveryPacketAndItsType)
{
    struct Case {
        uint8_t did, sdid;
        int type;
        int size;
    };
    // The sizes include both ends of the range: no user data at all, and 255 bytes, the most the
    // one-byte data count can express.
    const Case cases[] = {{0x61, 0x02, QLNVANCPacket::PacketTypeCEA608, 3},
                          {0x61, 0x01, QLNVANCPacket::PacketTypeCEA708, 73},
                          {0x43, 0x02, QLNVANCPacket::PacketTypeOP47, 238},
                          {0x41, 0x07, QLNVANCPacket::PacketTypeSCTE104, 0},
                          {0x52, 0x01, QLNVANCPacket::PacketTypeOther, 255}};
    QList<QLNVANCPacketRef> packets;
    int line = 9;
    for (const Case& c : cases) {
        // The payload depends on the DID and each packet gets its own line number, so packets that
        // were swapped or mixed up would fail the comparison after the round trip.
        QByteArray data(c.size, '\0');
        for (int i = 0; i < c.size; ++i)
            data[i] = char(i * 7 + c.did);
        packets << std::make_shared<const QLNVANCPacket>(uint16_t(line++), c.did, c.sdid, data,
                                                         uint8_t(QLNVANCPacket::VANCField1));
    }
    const QByteArray mxf = QLNVANCPacket::MXFDataPacketWithVANCPackets(packets);
    // count, then per packet 14 header bytes and the payload words padded to 4 bytes
    EXPECT_EQ(mxf.left(2), QByteArray::fromHex("0005"));
    EXPECT_EQ(mxf.mid(2, 14), QByteArray::fromHex("0009"
                                                  "02"
                                                  "04"
                                                  "0007"
                                                  "00000008"
                                                  "00000001"));
    EXPECT_EQ(mxf.mid(16, 6), QByteArray::fromHex("610203"
                                                  "61686f"));
    // The checksum word holds the low 8 bits of DID + SDID + DC + UDW.
    EXPECT_EQ(uint8_t(mxf[22]), uint8_t(0x61 + 0x02 + 3 + 0x61 + 0x68 + 0x6F));
    // The seven words end at byte 22, so one zero byte pads the array and the next packet's header
    // starts at 24.
    EXPECT_EQ(mxf[23], '\0');

    Error error;
    const QList<QLNVANCPacketRef> back =
        QLNVANCPacket::VANCPacketsWithMXFBuffer(reinterpret_cast<const uint8_t*>(mxf.constData()),
                                                size_t(mxf.size()), kCMVideoCodecType_422YpCbCr8, &error);
    EXPECT_TRUE(error.isNull());
    ASSERT_EQ(back.size(), packets.size());
    for (int i = 0; i < back.size(); ++i) {
        // The type is neither given to the constructor nor stored in the 436M bytes. It has to
        // follow from the DID and SDID, as the table above pairs them.
        EXPECT_EQ(back[i]->packetType(), cases[i].type) << i;
        EXPECT_EQ(back[i]->lineNumber(), packets[i]->lineNumber());
        EXPECT_EQ(back[i]->DID(), packets[i]->DID());
        EXPECT_EQ(back[i]->SDID(), packets[i]->SDID());
        EXPECT_EQ(back[i]->wrappingType(), QLNVANCPacket::VANCField1);
        EXPECT_EQ(back[i]->userData(), packets[i]->userData());
    }
}

TEST(VANCPacket, TruncatedOrOddSMPTE436MData)
{
    const QList<QLNVANCPacketRef> packets{
        std::make_shared<const QLNVANCPacket>(9, 0x61, 0x01, QByteArray(20, 'a')),
        std::make_shared<const QLNVANCPacket>(10, 0x41, 0x07, QByteArray(9, 'b'))};
    const QByteArray mxf = QLNVANCPacket::MXFDataPacketWithVANCPackets(packets);
    // The first packet ends at byte 40: 2 bytes of packet count, 14 of header and 3 + 20 + 1 = 24
    // words, which need no padding.
    const int firstEnd = 2 + 14 + 24;
    for (int n = 0; n < mxf.size(); ++n) {
        // This constructor copies, so the parser gets a buffer of exactly n bytes.
        const QByteArray cut(mxf.constData(), n);
        Error error;
        const auto got =
            QLNVANCPacket::VANCPacketsWithMXFBuffer(reinterpret_cast<const uint8_t*>(cut.constData()),
                                                    size_t(n), kCMVideoCodecType_422YpCbCr8, &error);
        // A packet that is complete before the cut is still returned, together with the error. A
        // caller can therefore get packets and an error from the same call.
        EXPECT_EQ(got.size(), n >= firstEnd ? 1 : 0) << n;
        EXPECT_EQ(error.code(), QLNCaptionsErrorMalformedData) << n;
    }
    // 10-bit coding and a data count larger than the samples are skipped, not misread.
    QByteArray odd = mxf;
    // Byte 5 is the sample coding of the first packet, behind the count (2), the line (2) and the
    // wrapping type (1).
    odd[5] = char(7);
    // This is the data count of the second packet, behind its header, DID and SDID. It claims 200
    // bytes where the packet has 13 words in all.
    odd[firstEnd + 14 + 2] = char(200);
    const auto got = QLNVANCPacket::VANCPacketsWithMXFBuffer(
        reinterpret_cast<const uint8_t*>(odd.constData()), size_t(odd.size()), kCMVideoCodecType_422YpCbCr8);
    EXPECT_TRUE(got.isEmpty());
    // A huge array count in the header is refused without reading.
    QByteArray huge = mxf;
    // Byte 8 is the top byte of the first packet's array count, so 24 becomes 0x7F000018, over two
    // billion. The length must be checked against the buffer before it is used.
    huge[8] = char(0x7F);
    Error error;
    EXPECT_TRUE(QLNVANCPacket::VANCPacketsWithMXFBuffer(reinterpret_cast<const uint8_t*>(huge.constData()),
                                                        size_t(huge.size()), kCMVideoCodecType_422YpCbCr8,
                                                        &error)
                    .isEmpty());
    EXPECT_FALSE(error.isNull());
}

TEST(VANCPacket, FromCaptionSamplesAtomsAndMetadata)
{
    const MediaTime fd = MediaTime::make(1001, 30000);
    const SampleBufferRef s708 =
        QLNCCUtilities::createEmptyCEA708SampleBufferWithPTS(MediaTime::zero(), fd, 3);
    // The ancillary packet carries the bare CDP, so the 8-byte atom header has to come off before
    // the comparison below.
    const QByteArray cdp = QLNCCUtilities::sampleBytes(s708).mid(8);
    auto packets = QLNVANCPacket::VANCPacketsWithCMSampleBuffer(s708);
    ASSERT_EQ(packets.size(), 1);
    EXPECT_EQ(packets[0]->packetType(), QLNVANCPacket::PacketTypeCEA708);
    EXPECT_EQ(packets[0]->lineNumber(), 9);
    EXPECT_EQ(packets[0]->userData(), cdp);

    const SampleBufferRef s608 = QLNCCUtilities::createEmptyCEA608SampleBufferWithPTS(MediaTime::zero(), fd);
    packets = QLNVANCPacket::VANCPacketsWithCMSampleBuffer(s608);
    ASSERT_EQ(packets.size(), 1);
    EXPECT_EQ(packets[0]->packetType(), QLNVANCPacket::PacketTypeCEA608);
    // One leading byte comes before the null pair, so CEA-608 user data is three bytes long, the
    // size used in the round trip test.
    EXPECT_EQ(packets[0]->userData(), QByteArray::fromHex("898080"));

    // An ancillary-data sample holding a 436M element gives its packets back.
    const QList<QLNVANCPacketRef> scte{
        std::make_shared<const QLNVANCPacket>(12, 0x41, 0x07, QByteArray("trigger"))};
    const QByteArray mxf = QLNVANCPacket::MXFDataPacketWithVANCPackets(scte);
    // The sample holds the 436M element as its only data, with one sample size and no timing. Its
    // format description says metadata with the VANC subtype, not captions, so the bytes have to
    // be read as packets and not as an atom.
    const SampleBufferRef vanc = SampleBuffer::createReady(
        BlockBuffer::createWithData(mxf), FormatDescription::create(kCMMediaType_Metadata, fourCC("VANC")), 1,
        {}, {size_t(mxf.size())});
    packets = QLNVANCPacket::VANCPacketsWithCMSampleBuffer(vanc);
    ASSERT_EQ(packets.size(), 1);
    EXPECT_EQ(packets[0]->packetType(), QLNVANCPacket::PacketTypeSCTE104);
    EXPECT_EQ(packets[0]->userData(), QByteArray("trigger"));

    // Metadata: on the line asked, none when it does not fit one packet.
    const QByteArray meta("\x00\x00\x00\x10mebxsome-data", 16);
    // meta is built with an explicit length because its leading zero bytes would end a C string at
    // once. The 16 agrees with the atom's own size field, 0x10.
    const QLNVANCPacketRef m = QLNVANCPacket::appleMetadataVANCPacketWithData(meta, 10);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->lineNumber(), 10);
    EXPECT_EQ(m->userData(), meta);
    // 256 is one more than the one-byte data count can hold. Empty metadata is refused as well.
    EXPECT_FALSE(QLNVANCPacket::appleMetadataVANCPacketWithData(QByteArray(256, 'x'), 10));
    EXPECT_FALSE(QLNVANCPacket::appleMetadataVANCPacketWithData(QByteArray(), 10));

    const QByteArray ccdp = QLNCCUtilities::atom(QLNCCUtilities::kCDPAtomType, cdp);
    // The atom header is removed again, and the line comes from the caller, 10 here, where the
    // sample path above gave 9.
    const QLNVANCPacketRef fromAtom = QLNVANCPacket::VANCPacketWithQuickTimeAtomBuffer(
        reinterpret_cast<const uint8_t*>(ccdp.constData()), size_t(ccdp.size()), 10);
    ASSERT_TRUE(fromAtom);
    EXPECT_EQ(fromAtom->packetType(), QLNVANCPacket::PacketTypeCEA708);
    EXPECT_EQ(fromAtom->lineNumber(), 10);
    // An atom whose size disagrees with the buffer is refused.
    EXPECT_FALSE(QLNVANCPacket::VANCPacketWithQuickTimeAtomBuffer(
        reinterpret_cast<const uint8_t*>(ccdp.constData()), size_t(ccdp.size() - 1), 10));
}

} // namespace
