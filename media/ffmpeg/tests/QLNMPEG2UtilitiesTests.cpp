// MPEG-2 header reading: hand-made byte cases, and every picture of ffmpeg-made streams against
// what FFmpeg's decoder reports for it (ffprobe -show_frames).
#include <QMap>
#include <QtGlobal>

#include "media/ffmpeg/QLNMPEG2Utilities.h"
#include "media/ffmpeg/tests/MediaTestSupport.h"
#include "platform/media/FFmpeg.h"

using namespace mediatest;

namespace
{

// Takes ints so that values above 0x7F can stand in the braces: a list of char would refuse 0xB3
// as narrowing where char is signed. Zeros stay as data, since nothing here goes through a C
// string.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

// After the start code come 12 bits of width and 12 of height: 2D 02 60 splits into 0x2D0 = 720
// and 0x260 = 608. The low half of byte 7 (0x33) is frame rate code 3, 25 frames a second. The
// next 18 bits are the bit rate field: 0x7A12 and two zero bits give 31250 * 4 = 125000. Tests
// below patch byte 7 to get other rates.
const QByteArray kSequence720x608 =
    bytes({0, 0, 1, 0xB3, 0x2D, 0x02, 0x60, 0x33, 0x7A, 0x12, 0x00, 0x10, 0x00});
const QByteArray kGOP = bytes({0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x00});
// temporal_reference 3, picture_coding_type 3 (B)
const QByteArray kPictureB3 = bytes({0, 0, 1, 0x00, 0x00, 0xD8, 0xFF, 0xF8});
// The payload holds no zero byte, so nothing inside a slice can be taken for another start code.
const QByteArray kSlice = bytes({0, 0, 1, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66});

// The high half of 0x8F is identifier 8, picture coding extension. The top bit of byte 7 is
// top_field_first and the top bit of byte 8 is progressive_frame, so a reader needs at least nine
// bytes to know the field order.
QByteArray pictureCodingExtension(bool progressive, bool topFirst)
{
    return bytes({0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF3, topFirst ? 0x80 : 0x00, progressive ? 0x80 : 0x00, 0x00});
}

// qInstallMessageHandler takes a plain function pointer, which carries no state, so the count has
// to be a global. A test sets it to 0 before installing the handler.
int g_weirdExtensions = 0;
// While this is installed it swallows messages with any other text, so it should stay in place
// only around the call under test.
void countWeirdExtensions(QtMsgType, const QMessageLogContext&, const QString& text)
{
    if (text == QLatin1String("Weird MPEG2 extension header"))
        ++g_weirdExtensions;
}

// The pointer is borrowed from b and holds only while b lives unmodified, which is why the cases
// keep their buffers in named arrays.
const uint8_t* u8(const QByteArray& b)
{
    return reinterpret_cast<const uint8_t*>(b.constData());
}

} // namespace

TEST(QLNMPEG2Utilities, ReadsSequenceGOPAndPictureHeaders)
{
    const QByteArray packet = kSequence720x608 + kGOP + kPictureB3 + kSlice + kSlice;
    int32_t w = 0, h = 0, rate = 0;
    ASSERT_TRUE(QLNMPEG2Utilities::parseBufferForWidthHeightBitrate(u8(packet), size_t(packet.size()), &w, &h,
                                                                    &rate));
    EXPECT_EQ(w, 720);
    EXPECT_EQ(h, 608);
    // The rate is the raw 18-bit field, not multiplied by the 400 bit/s unit that MPEG-2 gives it.
    EXPECT_EQ(rate, 125000);
    MediaTime frame;
    ASSERT_TRUE(QLNMPEG2Utilities::parseBufferForFrameDuration(u8(packet), size_t(packet.size()), &frame));
    EXPECT_EQ(frame, MediaTime::make(1000, 25000));

    uint64_t type = 0;
    int32_t order = -1;
    ASSERT_TRUE(QLNMPEG2Utilities::parseBufferForFrameType(u8(packet), size_t(packet.size()), &type, &order));
    EXPECT_EQ(type, QLNMPEG2FrameTypeB);
    EXPECT_EQ(order, 3);

    // The header found is a view of the caller's bytes up to the next start code.
    const QByteArray header = QLNMPEG2Utilities::mpeg2HeaderDataFromBuffer(packet, QLNMPEG2HeaderTypePicture);
    EXPECT_EQ(header, kPictureB3);
    // EXPECT_EQ on two char pointers compares addresses, not text, so this fails if the header is
    // a copy. The picture header starts at 13 + 8 = 21.
    EXPECT_EQ(header.constData(), packet.constData() + kSequence720x608.size() + kGOP.size());
}

TEST(QLNMPEG2Utilities, ByteCases)
{
    struct FrameTypeCase {
        const char* name;
        QByteArray buffer;
        bool answer;
        uint64_t type;
        int32_t order;
    };
    // The first 10 bits after the start code are the temporal reference and the next 3 the picture
    // type: 05 10 is 0000010100 010, so reference 20, type 2. 06 58 gives reference 25, which is
    // refused: the order becomes 0 while the type keeps its 99. The other failures leave both
    // outputs alone.
    const std::vector<FrameTypeCase> frameTypes{
        {"I picture, reference 0", bytes({0, 0, 1, 0, 0x00, 0x08, 0xFF, 0xF8}), true, 1, 0},
        {"P picture, reference 20", bytes({0, 0, 1, 0, 0x05, 0x10, 0xFF, 0xF8}), true, 2, 20},
        {"reference 25 refused", bytes({0, 0, 1, 0, 0x06, 0x58, 0xFF, 0xF8}), false, 99, 0},
        {"slices only", kSlice + kSlice, false, 99, -1},
        {"header of 5 bytes", bytes({0, 0, 1, 0, 0x00}), false, 99, -1},
        {"fewer than 4 bytes", bytes({0, 0, 1}), false, 99, -1},
        {"empty", QByteArray(), false, 99, -1},
    };
    for (const FrameTypeCase& k : frameTypes) {
        SCOPED_TRACE(k.name);
        // No case yields 99 or -1 from a header, so the checks below also show whether an output
        // was written at all.
        uint64_t type = 99;
        int32_t order = -1;
        EXPECT_EQ(
            QLNMPEG2Utilities::parseBufferForFrameType(u8(k.buffer), size_t(k.buffer.size()), &type, &order),
            k.answer);
        EXPECT_EQ(type, k.type);
        EXPECT_EQ(order, k.order);
    }

    struct FieldCase {
        const char* name;
        QByteArray buffer;
        bool answer;
        int32_t order;
    };
    // Identifier 4 shares no bit with 1, 2 or 8, the identifiers of the extensions used in this
    // test.
    const QByteArray weird = bytes({0, 0, 1, 0xB5, 0x4F, 0x00, 0x00, 0x00, 0x00, 0x00});
    // Order 1 is progressive, 2 top field first, 3 bottom field first, and progressive wins over a
    // set top-first bit. The short extension ends after byte 7, before the progressive bit: the
    // answer is true, but the order keeps its -7.
    const std::vector<FieldCase> fields{
        {"interlaced, top first", kPictureB3 + pictureCodingExtension(false, true), true, 2},
        {"interlaced, bottom first", kPictureB3 + pictureCodingExtension(false, false), true, 3},
        {"progressive with top first", kPictureB3 + pictureCodingExtension(true, true), true, 1},
        {"progressive", pictureCodingExtension(true, false), true, 1},
        {"weird extension stepped over", weird + pictureCodingExtension(false, true), true, 2},
        {"extension too short", bytes({0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF3, 0x80}), true, -7},
        {"no extension", kPictureB3 + kSlice, false, -7},
    };
    for (const FieldCase& k : fields) {
        SCOPED_TRACE(k.name);
        int32_t order = -7;
        EXPECT_EQ(QLNMPEG2Utilities::parseBufferForFieldOrder(u8(k.buffer), size_t(k.buffer.size()), &order),
                  k.answer);
        EXPECT_EQ(order, k.order);
    }

    g_weirdExtensions = 0;
    // The handler is swapped for one call and put back before the checks, so later messages go
    // where they went before. The single unknown extension must be logged exactly once, and the
    // sequence header after it must not pass for a sequence extension.
    const QtMessageHandler previous = qInstallMessageHandler(countWeirdExtensions);
    const QByteArray weirdThenSequence = weird + kSequence720x608;
    const QByteArray found =
        QLNMPEG2Utilities::mpeg2HeaderDataFromBuffer(weirdThenSequence, QLNMPEG2HeaderTypeSequenceExtension);
    qInstallMessageHandler(previous);
    EXPECT_TRUE(found.isNull());
    EXPECT_EQ(g_weirdExtensions, 1);

    // The three extensions told apart by single bits of their identifier.
    const QByteArray sequenceExtension = bytes({0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00});
    const QByteArray displayExtension =
        bytes({0, 0, 1, 0xB5, 0x23, 0x05, 0x05, 0x05, 0x0B, 0x42, 0x12, 0x00});
    const QByteArray all = kSequence720x608 + sequenceExtension + displayExtension + kPictureB3 +
                           pictureCodingExtension(false, true) + kSlice;
    // Each result must equal the whole header, so these checks also cover where it ends: at the
    // next start code, not at a fixed size.
    EXPECT_EQ(QLNMPEG2Utilities::mpeg2HeaderDataFromBuffer(all, QLNMPEG2HeaderTypeSequenceExtension),
              sequenceExtension);
    EXPECT_EQ(QLNMPEG2Utilities::mpeg2HeaderDataFromBuffer(all, QLNMPEG2HeaderTypeSequenceDisplayExtension),
              displayExtension);
    EXPECT_EQ(QLNMPEG2Utilities::mpeg2HeaderDataFromBuffer(all, QLNMPEG2HeaderTypePictureCodingExtension),
              pictureCodingExtension(false, true));
    EXPECT_TRUE(QLNMPEG2Utilities::mpeg2HeaderDataFromBuffer(all, 5).isNull());

    for (const auto& [code, value, scale] :
         {std::tuple{1, 1001, 24000}, {4, 1001, 30000}, {7, 1001, 60000}}) {
        QByteArray s = kSequence720x608;
        // Keeps the high half of the byte and replaces only the rate code; s is a copy, so the
        // shared constant stays as it was. Code 4, for instance, gives 1001/30000 s a frame.
        s[7] = char(0x30 | code);
        MediaTime d;
        EXPECT_TRUE(QLNMPEG2Utilities::parseBufferForFrameDuration(u8(s), size_t(s.size()), &d));
        EXPECT_EQ(d, MediaTime::make(value, scale)) << code;
    }
    QByteArray badRate = kSequence720x608;
    // Code 9 has no frame rate in MPEG-2. The parser must answer false and leave the caller's
    // duration untouched.
    badRate[7] = char(0x39);
    MediaTime unchanged = MediaTime::make(7, 7);
    EXPECT_FALSE(
        QLNMPEG2Utilities::parseBufferForFrameDuration(u8(badRate), size_t(badRate.size()), &unchanged));
    EXPECT_EQ(unchanged, MediaTime::make(7, 7));

    // ATSC A/53 caption user data: 00 00 01 B2 "GA94", then user_data_type_code 3 for cc_data.
    QByteArray triplets;
    for (int i = 0; i < 60; ++i)
        triplets.append(char(i + 1));
    // The low five bits of 0xD4 are the count: 20 triplets of 3 bytes, the 60 bytes appended.
    // Their values run from 1 to 60, so no zero among them can begin a start code. The extra zero
    // in front checks the four-byte form of the code.
    const QByteArray cc = bytes({0, 0, 0, 1, 0xB2, 'G', 'A', '9', '4', 3, 0xD4, 0xFF}) + triplets;
    const QByteArray other = bytes({0, 0, 1, 0xB2, 'G', 'A', '9', '4', 6, 0x00, 0x00});
    struct CaptionCase {
        const char* name;
        QByteArray buffer;
        bool answer, flag;
    };
    for (const CaptionCase& k : {CaptionCase{"cc_data", kPictureB3 + cc, true, true},
                                 CaptionCase{"bar data", kPictureB3 + other, true, false},
                                 CaptionCase{"no user data", kPictureB3 + kSlice, false, false}}) {
        SCOPED_TRACE(k.name);
        // Starts as the opposite of the expected value, so the flag must be written in each case,
        // even where the answer is false.
        bool flag = !k.flag;
        EXPECT_EQ(QLNMPEG2Utilities::parseBufferForCaptions(u8(k.buffer), size_t(k.buffer.size()), &flag),
                  k.answer);
        EXPECT_EQ(flag, k.flag);
    }
    EXPECT_EQ(QLNMPEG2Utilities::getCaptionsFromBuffer(u8(cc), size_t(cc.size())), triplets);
    // With 59 of the 60 bytes present the result is null, not a shortened list.
    EXPECT_TRUE(QLNMPEG2Utilities::getCaptionsFromBuffer(u8(cc), size_t(cc.size()) - 1).isNull());

    for (const auto& [type, name] :
         {std::pair{0, "Unknown"}, {1, "I"}, {2, "P"}, {3, "B"}, {4, "D"}, {5, "Unknown"}})
        EXPECT_EQ(QLNMPEG2Utilities::stringFromFrameType(uint64_t(type)), QString::fromLatin1(name));
}

// Every MPEG-2 picture of ffmpeg-made streams (progressive with B-frames, interlaced top and
// bottom first) reads as FFmpeg's decoder reports it: picture type, interlacing, field order.
// Where the scan finds a start code: 01 bytes without two zeros before them, runs of zeros, a
// code whose header runs to the end, and one after a long stretch without any.
TEST(QLNMPEG2Utilities, StartCodeScanEdges)
{
    QByteArray filler(65536, char(0x01)); // every byte a 01, none a start code
    // Gives 00 01 01 00 01 01 and so on, with a single zero before a 01 at most. As 65535 divides
    // by 3, the last byte is a zero too: a sequence header put after the filler follows a third
    // zero, yet must be found at 65536, not one byte earlier.
    for (int i = 0; i < filler.size(); i += 3)
        filler[i] = 0;
    struct ScanCase {
        const char* name;
        QByteArray buffer;
        qsizetype offset; // of the sequence header, -1 for none
        qsizetype length;
    };
    const QByteArray tail = bytes({0x2D, 0x02, 0x60, 0x33, 0x7A, 0x12, 0x00, 0x10, 0x00});
    // In the run of zeros the 01 is at index 4, so the header begins at 2, with the last two
    // zeros. A following code within the last 9 bytes does not end the header: its length is 13 +
    // 6 = 19, up to the end of the buffer.
    const std::vector<ScanCase> cases{
        {"01 first, then one zero before 01", bytes({1, 0, 1, 0, 0, 1, 0xB3}) + tail, 3, 4 + tail.size()},
        {"run of zeros", bytes({0, 0, 0, 0, 1, 0xB3}) + tail, 2, 4 + tail.size()},
        {"up to the next code", kSequence720x608 + kGOP + kSlice, 0, kSequence720x608.size()},
        {"next code in the last 9 bytes", kSequence720x608 + bytes({0, 0, 1, 0xB8, 0, 8}), 0,
         kSequence720x608.size() + 6},
        {"after a long stretch", filler + kSequence720x608, filler.size(), kSequence720x608.size()},
        {"code without its type byte", bytes({1, 2, 0, 0, 1}), -1, 0},
        {"no code", filler, -1, 0},
    };
    for (const ScanCase& k : cases) {
        SCOPED_TRACE(k.name);
        const QByteArray h =
            QLNMPEG2Utilities::mpeg2HeaderDataFromBuffer(k.buffer, QLNMPEG2HeaderTypeSequence);
        if (k.offset < 0) {
            EXPECT_TRUE(h.isNull());
            continue;
        }
        ASSERT_FALSE(h.isNull());
        EXPECT_EQ(h.constData() - k.buffer.constData(), k.offset);
        EXPECT_EQ(h.size(), k.length);
    }
}

TEST(QLNMPEG2Utilities, AgreesWithTheDecoderOnEveryPicture)
{
    QTemporaryDir dir;
    struct StreamCase {
        const char* name;
        QStringList encode;
    };
    // One second at 25 frames a second makes the 25 pictures counted below. Two B-frames between
    // references and a group length of 12 bring I, P and B pictures into each stream.
    const QStringList source{"-f",   "lavfi",      "-i", "testsrc2=size=720x576:rate=25:duration=1",
                             "-c:v", "mpeg2video", "-g", "12",
                             "-bf",  "2"};
    for (const StreamCase& k :
         {StreamCase{"progressive.ts", {}}, StreamCase{"top.ts", {"-flags", "+ilme+ildct", "-top", "1"}},
          StreamCase{"bottom.ts", {"-flags", "+ilme+ildct", "-top", "0"}}}) {
        SCOPED_TRACE(k.name);
        const QString path = makeFixture(dir, QString::fromLatin1(k.name), source + k.encode);
        ASSERT_FALSE(path.isEmpty());
        const QJsonArray frames = ffprobe(path, {"-select_streams", "v", "-show_frames", "-show_entries",
                                                 "frame=pts,pict_type,interlaced_frame,top_field_first"})
                                      .value("frames")
                                      .toArray();
        // Packets arrive in decoding order and frames are listed in display order, which differ
        // once there are B-frames, so the two are matched by pts. A map keeps one entry per key,
        // so a size of 25 also shows that no pts repeats.
        QMap<qint64, QJsonObject> byPts;
        for (const auto& f : frames)
            byPts.insert(f.toObject().value("pts").toInteger(), f.toObject());
        ASSERT_EQ(byPts.size(), 25);

        RingInput in;
        ASSERT_TRUE(in.open(path));
        AVPacketPtr pkt = makeAVPacket();
        int checked = 0;
        while (av_read_frame(in.format.get(), pkt.get()) >= 0) {
            if (in.format->streams[pkt->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                ASSERT_TRUE(byPts.contains(pkt->pts)) << pkt->pts;
                const QJsonObject f = byPts.value(pkt->pts);
                uint64_t type = 0;
                int32_t order = -1;
                int32_t field = 0;
                ASSERT_TRUE(
                    QLNMPEG2Utilities::parseBufferForFrameType(pkt->data, size_t(pkt->size), &type, &order));
                ASSERT_TRUE(
                    QLNMPEG2Utilities::parseBufferForFieldOrder(pkt->data, size_t(pkt->size), &field));
                EXPECT_EQ(QLNMPEG2Utilities::stringFromFrameType(type), f.value("pict_type").toString())
                    << pkt->pts;
                const int interlaced = f.value("interlaced_frame").toInt();
                // Field order 1 means progressive; 2 and 3 both count as interlaced. Which field
                // is first is compared only for interlaced pictures.
                EXPECT_EQ(field == 1 ? 0 : 1, interlaced) << pkt->pts;
                if (interlaced) {
                    EXPECT_EQ(field == 2 ? 1 : 0, f.value("top_field_first").toInt()) << pkt->pts;
                }
                ++checked;
            }
            // av_read_frame does not release what the packet held before, so each turn has to do
            // it, for skipped streams as well.
            av_packet_unref(pkt.get());
        }
        // Without this count the test would pass on a file from which no video packet was read.
        EXPECT_EQ(checked, 25);
    }
}
