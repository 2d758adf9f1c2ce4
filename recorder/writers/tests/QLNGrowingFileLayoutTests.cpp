// The growing file's layout: block size, offset rule and its inverses, chunk plans, header
// duration limits, the header region's tail and caption packet normalisation.
#include "recorder/writers/QLNGrowingFileLayout.h"

#include <gtest/gtest.h>

namespace
{

using Layout = QLNGrowingFileLayout;
constexpr quint64 H = Layout::kHeaderSize;

Layout::Parameters params(MediaTime fd, quint64 S, std::vector<Layout::AudioTrack> audio = {},
                          bool perFrame = true, quint64 M = 0, quint64 W = 4096)
{
    Layout::Parameters p;
    p.frameDuration = fd;
    p.maxVideoFrameSize = S;
    p.audioTracks = std::move(audio);
    p.perFrameTimecode = perFrame;
    p.closedCaptions = M > 0;
    p.maxClosedCaptionSize = M;
    p.writeBlockSize = W;
    return p;
}

Layout make(const Layout::Parameters& p)
{
    QString error;
    auto l = Layout::make(p, &error);
    EXPECT_TRUE(l) << error.toStdString();
    return l.value_or(Layout::make(params(MediaTime::make(1000, 25000), 1)).value());
}

quint32 be32(const QByteArray& b, qsizetype at)
{
    return (quint32(quint8(b[at])) << 24) | (quint32(quint8(b[at + 1])) << 16) |
           (quint32(quint8(b[at + 2])) << 8) | quint32(quint8(b[at + 3]));
}

TEST(GrowingFileLayout, blockSizeAndOffsetsOfTheWorkedExample)
{
    const Layout l = make(params(MediaTime::make(1000, 25000), 500000, {{48000, 6}}));
    EXPECT_EQ(l.roundedFramePerSeconds(), 25);
    EXPECT_EQ(l.audioSamplesCountForRoundedFrameRate(), 48000u);
    EXPECT_EQ(l.audioBytesPerSecond(), 288000u);
    EXPECT_EQ(l.timecodeBytesPerSecond(), 100u);
    const quint64 raw = 25 * 500000 + 288000 + 100;
    EXPECT_EQ(l.rawBytesPerSecond(), raw);
    EXPECT_EQ(l.bytesPerSecond(), (raw / 4096 + 1) * 4096);
    EXPECT_EQ(l.fileOffsetForFrameNumber(37), H + l.bytesPerSecond() + 12 * 500000);
    // Before the file is opened W is unknown and B is unrounded.
    EXPECT_EQ(make(params(MediaTime::make(1000, 25000), 500000, {{48000, 6}}, true, 0, 0)).bytesPerSecond(),
              raw);

    // Inverses: every slot maps back to its frame; whole blocks count for the audio total.
    for (quint64 n : {0ull, 1ull, 24ull, 25ull, 37ull, 1000ull}) {
        EXPECT_EQ(l.frameNumberAtFileOffset(l.fileOffsetForFrameNumber(n)), n);
        EXPECT_EQ(l.frameNumberAtFileOffset(l.fileOffsetForFrameNumber(n) + 499999), n);
    }
    EXPECT_EQ(l.frameNumberAtFileOffset(100), 0u);
    EXPECT_EQ(l.totalFramesWrittenWithAudio(H), 0u);
    EXPECT_EQ(l.totalFramesWrittenWithAudio(H + 2 * l.bytesPerSecond() + 5), 50u);
    EXPECT_EQ(l.fileOffsetForFrameNumber(55, 50), l.fileOffsetForFrameNumber(5));
}

TEST(GrowingFileLayout, roundedRatesAndAudioSamplesPerBlock)
{
    struct Case {
        MediaTime fd;
        qint64 R;
        quint64 C;
    };
    for (const Case& c :
         {Case{MediaTime::make(1000, 25000), 25, 48000}, Case{MediaTime::make(1001, 30000), 30, 48048},
          Case{MediaTime::make(1001, 60000), 60, 48048}, Case{MediaTime::make(1001, 24000), 24, 48048}}) {
        const Layout l = make(params(c.fd, 1000, {{48000, 4}, {48000, 2}}));
        EXPECT_EQ(l.roundedFramePerSeconds(), c.R) << c.fd.description().toStdString();
        EXPECT_EQ(l.audioSamplesCountForRoundedFrameRate(), c.C);
        EXPECT_EQ(l.audioBytesPerSecond(), c.C * 6);
        EXPECT_EQ(l.audioOffsetInBlock(1), quint64(c.R) * 1000 + c.C * 4);
    }
}

TEST(GrowingFileLayout, everyCodecFillsWholeSlots)
{
    // A long-GOP stream still writes one slot of S per frame, so its blocks must hold R slots.
    auto p = params(MediaTime::make(1000, 25000), 500000, {{48000, 6}});
    p.iFrameOnly = false;
    const Layout l = make(p);
    EXPECT_GE(l.bytesPerSecond(), 25u * 500000 + l.audioBytesPerSecond() + l.timecodeBytesPerSecond());
    EXPECT_EQ(l.audioOffsetInBlock(0), 25u * 500000);
}

TEST(GrowingFileLayout, badParametersAreRefusedWithAReason)
{
    struct Case {
        const char* name;
        Layout::Parameters p;
    };
    auto capNoSlot = params(MediaTime::make(1000, 25000), 1000);
    capNoSlot.closedCaptions = true;
    for (const Case& c :
         {Case{"invalid duration", params(MediaTime::invalid(), 1000)},
          Case{"zero duration", params(MediaTime::make(0, 25000), 1000)},
          Case{"no slot", params(MediaTime::make(1000, 25000), 0)},
          Case{"mixed rates", params(MediaTime::make(1000, 25000), 1000, {{48000, 4}, {44100, 4}})},
          Case{"fractional rate", params(MediaTime::make(1000, 25000), 1000, {{44099.5, 4}})},
          Case{"no packet size", params(MediaTime::make(1000, 25000), 1000, {{48000, 0}})},
          Case{"captions without slot", capNoSlot}}) {
        QString error;
        EXPECT_FALSE(Layout::make(c.p, &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
}

TEST(GrowingFileLayout, videoChunkTableBands)
{
    using V = std::vector<quint32>;
    EXPECT_EQ(Layout::videoChunksTable(250000, 30), V(10, 3));
    EXPECT_EQ(Layout::videoChunksTable(1500000, 25), V(5, 5));
    EXPECT_EQ(Layout::videoChunksTable(1500001, 25), V(25, 1));
    EXPECT_EQ(Layout::videoChunksTable(200000, 50), (V{18, 18, 14}));
    EXPECT_EQ(Layout::videoChunksTable(200001, 25), (V{4, 4, 4, 4, 4, 4, 1}));
    EXPECT_EQ(Layout::videoChunksTable(400001, 60), V(6, 10));
    EXPECT_FALSE(Layout::videoChunksTable(250000, 29));
    for (qint64 R : {24, 25, 30, 50, 60})
        for (quint64 S : {1000ull, 300000ull, 500000ull, 1000000ull, 2000000ull}) {
            quint64 sum = 0;
            const std::vector<quint32> table = Layout::videoChunksTable(S, R).value();
            for (quint32 n : table)
                sum += n;
            EXPECT_EQ(sum, quint64(R)) << R << " " << S;
        }
}

TEST(GrowingFileLayout, chunkPlansStayInsideTheirBlocks)
{
    // R = 29 has no table row: one video chunk per second.
    const Layout l = make(params(MediaTime::make(1000, 29000), 250000, {{48000, 4}}, true, 64));
    const auto infos = l.trackInfos(1, {3}, 2, 4);
    ASSERT_EQ(infos.size(), 4u);
    const auto video = l.chunkPlan(infos[0], 29 * 2 + 5);
    EXPECT_EQ(video.chunkOffsets,
              (std::vector<quint64>{H, H + l.bytesPerSecond(), H + 2 * l.bytesPerSecond()}));
    EXPECT_EQ(video.runs, (std::vector<Layout::ChunkRun>{{1, 29}, {3, 5}}));

    const Layout l25 = make(params(MediaTime::make(1000, 25000), 100000, {{48000, 4}}, true, 64));
    const auto i25 = l25.trackInfos(1, {3}, 2, 4);
    const auto v25 = l25.chunkPlan(i25[0], 50);
    EXPECT_EQ(v25.chunkOffsets.size(), 8u);
    EXPECT_EQ(v25.chunkOffsets[3], H + 21 * 100000);
    EXPECT_EQ(v25.chunkOffsets[4], H + l25.bytesPerSecond());
    EXPECT_EQ(v25.runs, (std::vector<Layout::ChunkRun>{{1, 7}, {4, 4}, {5, 7}, {8, 4}}));
    const auto sound = l25.chunkPlan(i25[1], 48000 * 2 + 100);
    EXPECT_EQ(sound.chunkOffsets, (std::vector<quint64>{H + 2500000, H + l25.bytesPerSecond() + 2500000,
                                                        H + 2 * l25.bytesPerSecond() + 2500000}));
    const auto captions = l25.chunkPlan(i25[3], 30);
    EXPECT_EQ(captions.chunkOffsets[1], H + l25.bytesPerSecond() + l25.closedCaptionOffsetInBlock());
    EXPECT_EQ(l25.closedCaptionOffsetInBlock(), 2500000u + 192000 + 100);
    // Global-timecode mode: no timecode part, and the captions follow the audio directly.
    const Layout g = make(params(MediaTime::make(1000, 25000), 100000, {{48000, 4}}, false, 64));
    EXPECT_EQ(g.trackInfos(1, {3}, 2, 4).size(), 3u);
    EXPECT_EQ(g.closedCaptionOffsetInBlock(), 2500000u + 192000);
}

TEST(GrowingFileLayout, headerDurationFitsThirtyTwoBitFields)
{
    const Layout video = make(params(MediaTime::make(1001, 60000), 1000));
    const MediaTime D = video.headerDuration(MediaTime::make(90000LL * 60000, 60000));
    EXPECT_EQ(D.value, 4294967295LL - 4294967295LL % 1001);
    EXPECT_EQ(video.frameCountForHeaderDuration(D), quint64(D.value / 1001));
    const Layout pal = make(params(MediaTime::make(1000, 25000), 1000));
    EXPECT_EQ(pal.frameCountForHeaderDuration(pal.headerDuration(MediaTime::make(90000LL * 25000, 25000))),
              2250000u);
    // 90000 s at 48 kHz is more sound samples than a 32-bit sample table counts: D is cut again.
    const Layout sound = make(params(MediaTime::make(1000, 25000), 1000, {{48000, 4}}));
    const MediaTime Ds = sound.headerDuration(MediaTime::make(90000LL * 25000, 25000));
    EXPECT_LE(sound.audioSampleCountForHeaderDuration(Ds, 0), Layout::kMax32);
    EXPECT_EQ(Ds.value % 1000, 0);
    EXPECT_GT(sound.audioSampleCountForHeaderDuration(Ds, 0), Layout::kMax32 - 48000);
}

TEST(GrowingFileLayout, aPartialLastBlockKeepsItsPartsAtFullBlockOffsets)
{
    const Layout l = make(params(MediaTime::make(1000, 25000), 100000, {{48000, 4}}, true, 64));
    const MediaTime D = MediaTime::make(30 * 1000, 25000); // one block and 5 frames
    const quint64 block1 = H + l.bytesPerSecond();
    // The last described bytes are the fifth caption of block 1, at its full-block offset.
    EXPECT_EQ(l.dataEndOffsetForHeaderDuration(D), block1 + l.closedCaptionOffsetInBlock() + 5 * 64);
    EXPECT_EQ(l.dataEndOffsetForHeaderDuration(MediaTime::make(25 * 1000, 25000)), block1);
    EXPECT_EQ(l.dataEndOffsetForHeaderDuration(MediaTime::make(0, 25000)), H);
    EXPECT_EQ(l.audioSampleCountForFrameCount(30, 0), 57600u);
}

TEST(GrowingFileLayout, headerRegionTail)
{
    const QByteArray moov(1000, 'm');
    const Layout l = make(params(MediaTime::make(1000, 25000), 100000));
    const QByteArray r = *l.headerRegion(moov, H + 5000);
    ASSERT_EQ(quint64(r.size()), H);
    EXPECT_EQ(be32(r, 1000), H - 1000 - 16);
    EXPECT_EQ(r.mid(1004, 4), "free");
    // The mdat atom starts at H - 16 and ends exactly at the end of the data.
    EXPECT_EQ(be32(r, H - 16), 5000u + 16);
    EXPECT_EQ(r.mid(H - 12, 4), "mdat");
    EXPECT_EQ(be32(r, H - 8), 8u);
    EXPECT_EQ(r.mid(H - 4, 4), "wide");

    const quint64 bigEnd = H + 6000000000ull;
    const QByteArray big = *l.headerRegion(moov, bigEnd);
    EXPECT_EQ(be32(big, H - 16), 1u);
    EXPECT_EQ((quint64(be32(big, H - 8)) << 32) | be32(big, H - 4), bigEnd - (H - 16));
    const Layout g = make(params(MediaTime::make(1000, 25000), 100000, {}, false));
    const QByteArray toEnd = *g.headerRegion(moov, bigEnd);
    EXPECT_EQ(be32(toEnd, H - 16), 0u);
    EXPECT_EQ(toEnd.mid(H - 8, 8), QByteArray(8, '\0'));

    EXPECT_TRUE(l.headerRegion(QByteArray(qsizetype(H - 16), 'm'), H));
    EXPECT_FALSE(l.headerRegion(QByteArray(qsizetype(H - 20), 'm'), H)); // 4 bytes cannot hold "free"
    EXPECT_FALSE(l.headerRegion(QByteArray(qsizetype(H - 15), 'm'), H));
}

// A caption sample: atom header, packet header, the sections, then (when asked) a valid checksum.
QByteArray cdp(quint8 flags, const QByteArray& sections, bool footer = true)
{
    QByteArray s;
    s.append(QByteArray::fromHex("00000000") + "ccdp");
    s.append(QByteArray::fromHex("9669"));
    s.append(char(0)); // length, below
    s.append(char(0x4f));
    s.append(char(flags));
    s.append(QByteArray::fromHex("1234"));
    s.append(sections);
    if (footer)
        s.append(QByteArray::fromHex("741234") + QByteArray(1, '\0'));
    s[10] = char(s.size() - 8);
    s[3] = char(s.size());
    quint8 sum = 0;
    for (qsizetype i = 8; i < s.size() - 1; ++i)
        sum = quint8(sum + quint8(s[i]));
    s[s.size() - 1] = char(quint8(-sum));
    return s;
}

QByteArray ccData(int count)
{
    QByteArray d(1, char(0x72));
    d.append(char(0xe0 | count));
    for (int i = 0; i < count; ++i)
        d.append(QByteArray::fromHex("fc8080"));
    return d;
}

quint8 packetSum(const QByteArray& s)
{
    quint8 sum = 0;
    for (qsizetype i = 8; i < qsizetype(quint8(s[10])) + 8; ++i)
        sum = quint8(sum + quint8(s[i]));
    return sum;
}

TEST(GrowingFileLayout, captionNormalisation)
{
    // Time code, 20 caption triplets, footer: the time code goes, the rest is kept.
    const QByteArray in = cdp(0xc3, QByteArray::fromHex("7101020304") + ccData(20));
    bool invalid = true;
    const QByteArray out = Layout::normalizedClosedCaptionSample(in, &invalid);
    EXPECT_FALSE(invalid);
    ASSERT_EQ(out.size(), 81);
    EXPECT_EQ(quint8(out[10]), 73);
    EXPECT_EQ(quint8(out[12]), 0x43);
    EXPECT_EQ(quint8(out[3]), 81);
    EXPECT_EQ(out.mid(15, 62), ccData(20));
    EXPECT_EQ(quint8(out[77]), 0x74);
    EXPECT_EQ(packetSum(out), 0);

    // Service information is dropped too.
    const QByteArray svc = cdp(0x63, ccData(2) + QByteArray::fromHex("7361") + QByteArray(7, 'x'));
    const QByteArray svcOut = Layout::normalizedClosedCaptionSample(svc);
    EXPECT_EQ(svcOut.size(), 15 + 8 + 4);
    EXPECT_EQ(packetSum(svcOut), 0);

    // Short samples are stored unchanged.
    const QByteArray tiny = QByteArray::fromHex("0000000c6363647096690a4f");
    EXPECT_EQ(Layout::normalizedClosedCaptionSample(tiny), tiny);
}

TEST(GrowingFileLayout, anAlreadyNormalisedPacketIsKept)
{
    const QByteArray good = cdp(0x43, ccData(10));
    EXPECT_EQ(Layout::normalizedClosedCaptionSample(good), good);

    // Flags 0x43 with a broken checksum: rebuilt (same sections, checksum mended).
    QByteArray bad = good;
    bad[bad.size() - 1] = char(bad[bad.size() - 1] + 1);
    const QByteArray mended = Layout::normalizedClosedCaptionSample(bad);
    EXPECT_EQ(mended.size(), good.size());
    EXPECT_EQ(packetSum(mended), 0);
    EXPECT_EQ(mended, good);
}

TEST(GrowingFileLayout, brokenCaptionPacketsNeverReadPastTheSample)
{
    // Caption data announcing 31 triplets in a sample that holds 2: invalid, cut where it broke.
    QByteArray truncated = cdp(0xc3, ccData(2));
    truncated[16] = char(0xff);
    truncated[10] = char(120);
    bool invalid = false;
    const QByteArray out = Layout::normalizedClosedCaptionSample(truncated, &invalid);
    EXPECT_TRUE(invalid);
    EXPECT_LE(out.size(), truncated.size());
    // An unknown section of length 0 would never advance.
    const QByteArray zeroLength = cdp(0xc3, QByteArray::fromHex("7500") + ccData(1));
    Layout::normalizedClosedCaptionSample(zeroLength, &invalid);
    EXPECT_TRUE(invalid);

    const Layout l = make(params(MediaTime::make(1000, 25000), 1000, {}, true, 40));
    EXPECT_EQ(l.closedCaptionSlot(QByteArray(12, 'a')), QByteArray(12, 'a') + QByteArray(28, '\0'));
    EXPECT_EQ(l.closedCaptionSlot(cdp(0x43, ccData(20))).size(), 40);
}

} // namespace
