// Subtitle files and the subtitle packetizer.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <bit>
#include <semaphore>

#include "platform/captions/QLNCCUtilities.h"
#include "platform/captions/QLNCEA608Encoder.h"
#include "platform/captions/QLNCaptionDistributionPacket.h"
#include "platform/captions/QLNCaptionsError.h"
#include "platform/captions/QLNSRTFileReader.h"
#include "platform/captions/QLNSTLFileReader.h"
#include "platform/captions/QLNSubtitlesPacketizer.h"

namespace
{

// One frame at 25 fps, 40 ms. With a timescale of 25000, frame n starts at n * 1000.
const MediaTime k25 = MediaTime::make(1000, 25000);

TEST(SRTFileReader, ReadsEntriesInEveryEncodingAndLineEnd)
{
    // The markup has to vanish from the text: the <i> tags, the {\an8} override and the X1/X2
    // coordinates behind the second time line.
    const QByteArray plain = "1\n00:00:01,000 --> 00:00:02,500\nHello <i>world</i>\n\n"
                             "2\n00:00:03,040 --> 00:00:04,000 X1:10 X2:20\n{\\an8}Two\nlines\n";
    QByteArray crlf = plain;
    crlf.replace("\n", "\r\n");
    const QByteArray bom = "\xEF\xBB\xBF" + crlf;
    // 0xE9 followed by a line end is not valid UTF-8, so the reader has to fall back to a
    // single-byte encoding to get the é.
    const QByteArray latin1 = "1\n00:00:01,000 --> 00:00:02,500\nCaf\xE9\n";
    for (const QByteArray& data : {plain, crlf, bom}) {
        Error error;
        // A frame duration of 0.0 turns rounding off, so the times below keep their milliseconds.
        const auto records = QLNSRTFileReader::subtitleRecordsFromSRTData(data, 1, 0.0, &error);
        EXPECT_TRUE(error.isNull()) << qPrintable(error.description());
        ASSERT_EQ(records.size(), 2);
        EXPECT_EQ(records[0]->attributedString(), QStringLiteral("Hello world"));
        EXPECT_DOUBLE_EQ(records[0]->startTimeInSeconds(), 1.0);
        EXPECT_DOUBLE_EQ(records[0]->endTimeInSeconds(), 2.5);
        EXPECT_EQ(records[1]->attributedString(), QStringLiteral("Two\nlines"));
        EXPECT_DOUBLE_EQ(records[1]->startTimeInSeconds(), 3.04);
    }
    const auto records = QLNSRTFileReader::subtitleRecordsFromSRTData(latin1, 1, 0.0);
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0]->attributedString(), QStringLiteral("Café"));

    // Frame rounding at 25 fps: 3.04 is frame 76, 2.5 is 62.5 frames (rounded away from zero).
    const auto snapped = QLNSRTFileReader::subtitleRecordsFromSRTData(plain, 1, 0.04);
    // 76 * 0.04 and 63 * 0.04 are not exact in binary, hence the tolerance here instead of the
    // exact comparisons above.
    EXPECT_NEAR(snapped[1]->startTimeInSeconds(), 3.04, 1e-9);
    EXPECT_NEAR(snapped[0]->endTimeInSeconds(), 2.52, 1e-9);
}

TEST(SRTFileReader, SkipsMalformedEntriesWithOneClearError)
{
    // Only the first and the last of the seven blocks are usable. The others have a letter in the
    // time, an end before the start, 75 seconds, no text and no time line. The last shows that the
    // index line may be missing.
    const QByteArray data = "1\n00:00:01,000 --> 00:00:02,000\nGood\n\n"
                            "2\n00:00:0x,000 --> 00:00:03,000\nBad time\n\n"
                            "3\n00:00:05,000 --> 00:00:04,000\nBackwards\n\n"
                            "4\n00:01:75,000 --> 00:01:76,000\nSeconds out of range\n\n"
                            "5\n00:00:06,000 --> 00:00:07,000\n\n"
                            "just some text\n\n"
                            "00:00:08,000 --> 00:00:09,000\nNo index\n";
    Error error;
    const auto records =
        QLNSRTFileReader::subtitleRecordsFromSRTData(data, 2, 0.0, &error, QStringLiteral("x.srt"));
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0]->attributedString(), QStringLiteral("Good"));
    EXPECT_EQ(records[1]->attributedString(), QStringLiteral("No index"));
    EXPECT_EQ(error.domain(), QLNCaptionsErrorDomain);
    // The error arrives together with the good records, so a caller must not take a set error to
    // mean that nothing was read.
    EXPECT_EQ(error.code(), QLNCaptionsErrorEntriesSkipped);
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("x.srt")));
    EXPECT_TRUE(error.localizedFailureReason().startsWith(
        QStringLiteral("5 malformed subtitle entries were skipped, the first at line 5")))
        << qPrintable(error.localizedFailureReason());

    // The formula gives the same noise on each run, so a failure can be repeated. The reader has
    // to come through it without finding a record.
    QByteArray garbage(4096, '\0');
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 131) ^ (i >> 3));
    EXPECT_TRUE(QLNSRTFileReader::subtitleRecordsFromSRTData(garbage, 1, 0.0, &error).isEmpty());
}

// Text is wrapped at word breaks, a word longer than a row is cut across rows, and only the first
// rows are kept; a line of megabytes without a space is read at once, not cut into every row of it.
TEST(SRTFileReader, TextIsWrappedToTheFirstRows)
{
    // 1 << 22 is 4,194,304 characters, of which only the first 4 * 32 = 128 are shown.
    const QString huge(1 << 22, QLatin1Char('x'));
    const QString row(32, QLatin1Char('x'));
    struct Case {
        const char* name;
        QString text;
        QString shown;
    };
    // "one two three four five six" has 27 characters, and " seven" would make 33, one more than a
    // row holds. In the second case the long word has 34 characters, so it starts a row of its own
    // and leaves two for the next. The third has five lines and loses the fifth.
    const Case cases[] = {
        {"words wrapped", QStringLiteral("one two three four five six seven eight nine ten"),
         QStringLiteral("one two three four five six\nseven eight nine ten")},
        {"long word cut after a short one", QStringLiteral("go ") + row + QStringLiteral("yz"),
         QStringLiteral("go\n") + row + QStringLiteral("\nyz")},
        {"first rows only", QStringLiteral("a\nb\nc\nd\ne"), QStringLiteral("a\nb\nc\nd")},
        {"a word of megabytes", huge, QStringList(4, row).join(QLatin1Char('\n'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray srt = "1\n00:00:01,000 --> 00:00:02,000\n" + c.text.toUtf8() + "\n";
        const auto records = QLNSRTFileReader::subtitleRecordsFromSRTData(srt, 1, 0.0);
        ASSERT_EQ(records.size(), 1);
        EXPECT_EQ(records[0]->attributedString(), c.shown);
    }
}

TEST(SRTFileReader, CompletionIsCalledOnceWithTheRecordsOrTheFailure)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.srt"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("1\n00:00:01,000 --> 00:00:02,000\nHi\n");
    // Closing flushes the text to disk before the reader opens the path.
    f.close();
    // The semaphore starts at 0, so acquire() blocks until the completion has released it, and
    // works the same if the completion runs before the call returns. The lambda writes to locals
    // by reference. Waiting keeps them alive and makes the results visible to this thread.
    std::binary_semaphore done(0);
    QList<QLNSubtitleRecordRef> got;
    Error gotError;
    QLNSRTFileReader::subtitleRecordsFromSRTFileAtPath(path, 1, 0.0,
                                                       [&](const auto& records, const Error& error) {
                                                           got = records;
                                                           gotError = error;
                                                           done.release();
                                                       });
    done.acquire();
    EXPECT_EQ(got.size(), 1);
    EXPECT_TRUE(gotError.isNull());

    // A missing file still has to reach the completion, or the acquire below would wait forever.
    // got holds the record of the first read until then, so the empty list proves that it was
    // replaced.
    QLNSTLFileReader::subtitleRecordsFromSTLFileAtPath(dir.filePath(QStringLiteral("missing.stl")),
                                                       [&](const auto& records, const Error& error) {
                                                           got = records;
                                                           gotError = error;
                                                           done.release();
                                                       });
    done.acquire();
    EXPECT_TRUE(got.isEmpty());
    EXPECT_EQ(gotError.code(), QLNCaptionsErrorFileUnreadable);
}

// A GSI block and TTI blocks in the layout of EBU Tech 3264.
QByteArray stlFile(const QByteArray& dfc, const QByteArray& tcp, const QList<QByteArray>& ttis)
{
    // The header block is 1024 bytes, blank where no field is set. The offsets hold the code page
    // (0), the disk format code with the frame rate (3), the character table (12) and the
    // programme start time code (256). A replacement must be as long as the field it covers, or
    // all later offsets shift.
    QByteArray gsi(1024, ' ');
    gsi.replace(0, 3, "850");
    gsi.replace(3, 8, dfc);
    gsi.replace(12, 2, "00");
    gsi.replace(256, 8, tcp);
    QByteArray out = gsi;
    for (const QByteArray& t : ttis)
        out += t;
    return out;
}

QByteArray tti(int number, uint8_t ebn, const uint8_t in[4], const uint8_t outTC[4], const QByteArray& text,
               bool comment = false)
{
    // A text block is 128 bytes: 16 of fields and 112 of text, with 0x8F as filler for unused text
    // space. The text passed in must therefore not exceed 112 bytes.
    QByteArray b(128, char(0x8F));
    b[0] = 0;
    // The subtitle number is stored low byte first.
    b[1] = char(number & 0xFF);
    b[2] = char(number >> 8);
    // 0xFF marks the last block of a subtitle; a lower number means that more blocks with the same
    // subtitle number follow.
    b[3] = char(ebn);
    b[4] = 0;
    for (int i = 0; i < 4; ++i) {
        // Times here are four binary bytes, hours to frames, unlike the digits of the header's
        // start time.
        b[5 + i] = char(in[i]);
        b[9 + i] = char(outTC[i]);
    }
    b[13] = 20;
    b[14] = 2;
    b[15] = comment ? 1 : 0;
    b.replace(16, text.size(), text);
    return b;
}

TEST(STLFileReader, ReadsTimesTextAndExtensionBlocks)
{
    // The header's programme start is 10:00:00:00 and is subtracted from these times, so in1
    // becomes 1.0 s and out1 becomes 2 + 12 / 25 = 2.48 s.
    const uint8_t in1[4] = {10, 0, 1, 0}, out1[4] = {10, 0, 2, 12};
    const uint8_t in2[4] = {10, 0, 3, 0}, out2[4] = {10, 0, 4, 0};
    // 61 seconds is out of range, so the block that uses this time has to be skipped and reported.
    const uint8_t bad[4] = {10, 0, 61, 0};
    // "Caf" + acute prefix + "e", line break, boxed colour codes; then a two-block subtitle.
    const QByteArray data =
        stlFile("STL25.01", "10000000",
                {tti(1, 0xFF, in1, out1,
                     QByteArray("  Caf\xC2"
                                "e\x8A\x0B\x0B\x07Na\xC8\x69ve  ")),
                 tti(2, 0xFF, in1, out1, "a comment", true), tti(3, 0x00, in2, out2, "first part"),
                 tti(3, 0xFF, in2, out2, "second part"), tti(4, 0xFF, bad, out2, "bad time")});
    Error error;
    const auto records = QLNSTLFileReader::subtitleRecordsFromSTLData(data, &error, QStringLiteral("s.stl"));
    // Five blocks give two records: the comment and the bad time drop out, and the two blocks with
    // number 3 become one.
    ASSERT_EQ(records.size(), 2);
    // The accent codes 0xC2 and 0xC8 stand before their letter and merge with it into é and ï.
    // 0x8A is the line break, the 0x0B and 0x07 codes leave nothing behind, and the outer spaces
    // are trimmed.
    EXPECT_EQ(records[0]->attributedString(), QStringLiteral("Café\nNaïve"));
    EXPECT_DOUBLE_EQ(records[0]->startTimeInSeconds(), 1.0);
    EXPECT_DOUBLE_EQ(records[0]->endTimeInSeconds(), 2.48);
    // The parts are joined with a line break, although neither block contains one.
    EXPECT_EQ(records[1]->attributedString(), QStringLiteral("first part\nsecond part"));
    EXPECT_DOUBLE_EQ(records[1]->startTimeInSeconds(), 3.0);
    EXPECT_EQ(error.code(), QLNCaptionsErrorEntriesSkipped);

    struct Case {
        const char* name;
        QByteArray data;
    };
    // 1000 bytes are fewer than the header needs, and the XX in the format code gives no frame
    // rate to turn frames into seconds.
    const Case broken[] = {{"short", QByteArray(1000, ' ')},
                           {"format code", stlFile("STLXX.01", "00000000", {})},
                           {"not STL", stlFile("PNG\r\n\x1a\n\0", "00000000", {})}};
    for (const Case& c : broken) {
        Error e;
        EXPECT_TRUE(QLNSTLFileReader::subtitleRecordsFromSTLData(c.data, &e).isEmpty()) << c.name;
        EXPECT_EQ(e.code(), QLNCaptionsErrorMalformedData) << c.name;
    }
    // A cut last block is ignored.
    EXPECT_EQ(QLNSTLFileReader::subtitleRecordsFromSTLData(data.left(1024 + 128 + 60)).size(), 1);
}

// The byte pair a c608 sample or a CDP sample carries for channel 1.
uint16_t pairOf(const SampleBufferRef& s)
{
    const QByteArray bytes = QLNCCUtilities::sampleBytes(s);
    // A c608 sample has its pair right behind the 8-byte atom header.
    if (s->formatDescription()->mediaSubType() == kCMClosedCaptionFormatType_CEA608)
        return uint16_t((uint8_t(bytes[8]) << 8) | uint8_t(bytes[9]));
    const auto cdp = QLNCaptionDistributionPacket::parse(bytes.mid(8));
    EXPECT_TRUE(cdp);
    // Channel 1 is in field 1, so the first triplet must be a valid field 1 triplet for the next
    // two bytes to be the pair.
    EXPECT_EQ(uint8_t(cdp->ccData[0]), 0xFC);
    return uint16_t((uint8_t(cdp->ccData[1]) << 8) | uint8_t(cdp->ccData[2]));
}

// Tests each byte on its own. In 0x9420, 0x94 has three bits set and 0x20 has one, so the pair
// passes; the null pair 0x8080 has one in each and passes too.
bool oddParity(uint16_t pair)
{
    return std::popcount(unsigned(pair >> 8)) % 2 == 1 && std::popcount(unsigned(pair & 0xFF)) % 2 == 1;
}

TEST(SubtitlesPacketizer, SendsAPopOnCaptionOnePairPerFrameThenClearsIt)
{
    for (bool hd : {false, true}) {
        QLNSubtitlesPacketizer packetizer(1, hd);
        const QLNSubtitleRecordRef record = QLNSubtitleRecord::create(QStringLiteral("Hi there"), 1.0, 2.0);
        // The later record goes in first, so lookup must not rely on the order of the list.
        packetizer.setSubtitleRecords({QLNSubtitleRecord::create(QStringLiteral("later"), 5.0, 6.0), record});
        // A record is shown from its start up to but not including its end: 1.0 finds it and 2.0
        // does not.
        EXPECT_EQ(packetizer.subtitleForTime(0.99), nullptr);
        EXPECT_EQ(packetizer.subtitleForTime(1.0), record);
        EXPECT_EQ(packetizer.subtitleForTime(2.0), nullptr);
        // RCL RCL ENM ENM PAC PAC + 4 character pairs + EOC EOC
        EXPECT_EQ(record->numberOfCEA608Packets(), 12);

        QList<uint16_t> pairs;
        // 75 frames cover 0 to 3 s: the wait, the caption, the clearing at 2 s and the time after
        // it. The record at 5 s stays out of reach.
        for (int frame = 0; frame < 75; ++frame) {
            const MediaTime pts = MediaTime::make(frame * 1000, 25000);
            const SampleBufferRef s = packetizer.copyNextSubtitleSampleBufferAtPTS(pts, k25);
            ASSERT_TRUE(s);
            EXPECT_EQ(s->presentationTimeStamp(), pts);
            EXPECT_EQ(s->duration(), k25);
            EXPECT_EQ(s->formatDescription()->mediaSubType(),
                      hd ? kCMClosedCaptionFormatType_CEA708 : kCMClosedCaptionFormatType_CEA608);
            pairs << pairOf(s);
            EXPECT_TRUE(oddParity(pairs.last())) << frame;
        }
        // Nothing before 1 s; the caption from frame 25, its EOC at frames 35 and 36; null pairs;
        // then EDM twice at 2 s.
        for (int f = 0; f < 25; ++f)
            EXPECT_EQ(pairs[f], 0x8080) << f;
        // From frame 25 on, each control code takes two frames because CEA-608 sends them doubled:
        // RCL at 25 and 26, ENM at 27 and 28, the PAC at 29 and 30. The text pairs are not
        // repeated and fill frames 31 to 34.
        EXPECT_EQ(pairs[25], 0x9420);
        EXPECT_EQ(pairs[27], 0x94AE);
        EXPECT_EQ(pairs[29], 0x9476); // row 15, indent 12 (centred "Hi there")
        EXPECT_EQ(pairs[31], uint16_t((QLNCEA608Encoder::withOddParity('H') << 8) |
                                      QLNCEA608Encoder::withOddParity('i')));
        EXPECT_EQ(pairs[35], 0x942F);
        EXPECT_EQ(pairs[36], 0x942F);
        for (int f = 37; f < 50; ++f)
            EXPECT_EQ(pairs[f], 0x8080) << f;
        EXPECT_EQ(pairs[50], 0x942C);
        EXPECT_EQ(pairs[51], 0x942C);
        EXPECT_EQ(pairs[52], 0x8080);
    }
}

TEST(SubtitlesPacketizer, LiveRecordsIgnoreTheTime)
{
    QLNSubtitlesPacketizer packetizer(1, false);
    packetizer.setSubtitleRecords({QLNSubtitleRecord::create(QStringLiteral("file"), 0.0, 100.0)});
    // The file record covers time zero and the live one has no duration, so only the priority of
    // the live record can bring the A out below.
    packetizer.setLiveSubtitleRecordToDisplay(QLNSubtitleRecord::create(QStringLiteral("A"), 0, 0));
    QList<uint16_t> pairs;
    for (int i = 0; i < 12; ++i)
        pairs << pairOf(packetizer.copyNextSubtitleSampleBufferAtPTS(MediaTime::zero(), k25));
    EXPECT_EQ(pairs[0], 0x9420);
    // A single character is filled up with 0x80 to make a pair. The caption is then RCL, ENM and
    // PAC twice each, one text pair at 6 and EOC at 7 and 8, with null pairs after it.
    EXPECT_EQ(pairs[6], uint16_t((QLNCEA608Encoder::withOddParity('A') << 8) | 0x80));
    EXPECT_EQ(pairs[8], 0x942F);
    EXPECT_EQ(pairs[10], 0x8080);
    packetizer.setLiveSubtitleRecordToDisplay(nullptr);
    // Taking the live record away makes the next sample start with EDM, which clears the screen,
    // though the time has not moved.
    EXPECT_EQ(pairOf(packetizer.copyNextSubtitleSampleBufferAtPTS(MediaTime::zero(), k25)), 0x942C);
}

TEST(SubtitlesPacketizer, OP47ModeSendsAWholeTeletextPageEveryFrame)
{
    QLNSubtitlesPacketizer packetizer(2, true);
    // 0.08 s is two frames at 25 fps, so frames 0 and 1 show the page and frames 2 and 3 come
    // after it.
    packetizer.setSubtitleRecords(
        {QLNSubtitleRecord::create(QStringLiteral("Line one\nLine two"), 0.0, 0.08)});
    QList<QByteArray> sdps;
    for (int frame = 0; frame < 4; ++frame) {
        const SampleBufferRef s =
            packetizer.copyNextSubtitleSampleBufferAtPTS(MediaTime::make(frame * 1000, 25000), k25);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->formatDescription()->mediaType(), kCMMediaType_Subtitle);
        EXPECT_EQ(s->formatDescription()->mediaSubType(), QLNSubtitlesPacketizer::kOP47SubtitleFormatType);
        sdps << QLNCCUtilities::sampleBytes(s);
    }
    for (const QByteArray& sdp : sdps) {
        EXPECT_EQ(sdp.left(2), QByteArray("\x51\x15"));
        // The length byte counts the whole packet, including itself and the checksum that brings
        // the 8-bit sum to 0.
        EXPECT_EQ(uint8_t(sdp[2]), sdp.size());
        uint8_t sum = 0;
        for (char c : sdp)
            sum = uint8_t(sum + uint8_t(c));
        EXPECT_EQ(sum, 0);
    }
    // Header plus two rows while shown, the header alone once cleared.
    EXPECT_EQ(sdps[0].size(), 13 + 3 * 45);
    // Each teletext packet takes 45 bytes. The other 13 are 9 in front, which is why the offsets
    // below start at 9, and 4 behind.
    EXPECT_EQ(sdps[2].size(), 13 + 45);
    // The erase bit (in S2, Hamming-coded) only on the first frame of each change.
    const int s2 = 9 + 5 + 3;
    // Hamming coding turns 8, the erase bit alone, into 0xD0 and 0 into 0x15. Frame 0 brings the
    // text up and frame 2 takes it away; frames 1 and 3 only repeat the page.
    EXPECT_EQ(uint8_t(sdps[0][s2]), 0xD0);
    EXPECT_EQ(uint8_t(sdps[1][s2]), 0x15);
    EXPECT_EQ(uint8_t(sdps[2][s2]), 0xD0);
    EXPECT_EQ(uint8_t(sdps[3][s2]), 0x15);
    // Row text with odd parity between start and end boxes.
    QByteArray boxed("\x0B\x0B", 2);
    for (char c : QByteArray("Line one"))
        boxed.append(char(QLNCEA608Encoder::withOddParity(uint8_t(c))));
    // 0x0A has two bits set and needs the parity bit, giving 0x8A. The start box 0x0B has three
    // and can be written as it is.
    const char endBox = char(QLNCEA608Encoder::withOddParity(0x0A));
    // The first text row is the second 45-byte packet, behind the page header. The check uses
    // contains because the column of the text within the row is not under test.
    EXPECT_TRUE(sdps[0].mid(9 + 45, 45).contains(boxed + endBox + endBox));
}

} // namespace
