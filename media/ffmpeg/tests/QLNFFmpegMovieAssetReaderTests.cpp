// The movie reader's description step over ffmpeg-made fixtures, checked against ffprobe; the
// cases no tool here writes on stream parameters the test sets; the read-ahead bound; and
// damaged files, which must give clear answers and never a crash.
#include <QCryptographicHash>
#include <QFileInfo>
#include <QtEndian>
#include <cmath>
#include <functional>
#include <mutex>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "media/ffmpeg/QLNFFmpegMovieAssetReader.h"
#include "media/ffmpeg/tests/MediaTestSupport.h"
#include "platform/captions/QLNVANCPacket.h"
#include "platform/media/AudioSpecificConfig.h"
#include "platform/media/FFmpeg.h"

using namespace mediatest;

namespace
{

// Keeps the reader's messages in memory, so tests can check the text and level of a refusal, and
// opens the way to set an asset type without opening a file.
class TestMovieReader : public QLNFFmpegMovieAssetReader
{
public:
    explicit TestMovieReader(const QString& path)
        : QLNFFmpegMovieAssetReader(QUrl::fromLocalFile(path), QStringLiteral("test"))
    {
    }
    // The method is const in the base class, so the list and its lock have to be mutable to be
    // filled here.
    void logMessage(const QString& text, int64_t level, bool) const override
    {
        std::lock_guard g(lock);
        lines.push_back({text, level});
    }
    void setAssetTypeForTest(uint64_t type) { setAssetType(type); }
    mutable std::mutex lock;
    mutable std::vector<std::pair<QString, int64_t>> lines;
};

// What the open of the movie reader does before its description step: the ring under the
// demuxer, the stream information, the asset type from the demuxer's name, and the chosen
// streams.
bool openForDescription(TestMovieReader& reader, const QString& path)
{
    QLNFileContext& file = reader.fileContext();
    if (!file.openFile(path, false))
        return false;
    // The I/O context calls back into the reader's own file object through the pointer given here,
    // so that object has to live as long as the context does.
    AVIOContextPtr io = makeAVIOContext(int(file.demuxerBufferSize), false, &file,
                                        &QLNFileContext::readPacket, nullptr, &QLNFileContext::seek);
    AVFormatContext* ctx = avformat_alloc_context();
    // Setting pb before the open makes libavformat read through this context; the path passed
    // below then serves as a name and not as a file to open.
    ctx->pb = io.get();
    ctx->probesize = 10485760;
    // The custom I/O flag leaves the closing of pb to its owner, and GENPTS fills in presentation
    // times that the container lacks.
    ctx->flags |= AVFMT_FLAG_GENPTS | AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    // With the advanced edit list handling off, a QuickTime movie's packets come as they are
    // stored, not cut or moved to fit its edit list.
    av_dict_set(&options, "advanced_editlist", "0", 0);
    const int ret = avformat_open_input(&ctx, QFile::encodeName(path).constData(), nullptr, &options);
    av_dict_free(&options);
    // avformat_open_input frees the context when it fails, so nothing is released here; the
    // options are freed before the check for the same reason of leaving no path without it.
    if (ret < 0)
        return false;
    // From here on the early returns close the input by themselves. It is declared after io and so
    // destroyed before it, which matters because it still points to io.
    AVFormatInputPtr format(ctx);
    if (avformat_find_stream_info(ctx, nullptr) < 0)
        return false;
    // The demuxers' long names tell the container, for instance "QuickTime / MOV" or "MPEG-TS
    // (MPEG-2 Transport Stream)". A name that matches none of the tests leaves the type unknown.
    const QString name = QString::fromUtf8(ctx->iformat->long_name ? ctx->iformat->long_name : "");
    uint64_t type = QLNAssetTypeUnknown;
    if (name.contains(QLatin1String("QuickTime")))
        type = QLNAssetTypeQuickTimeMovie;
    else if (name.startsWith(QLatin1String("MXF")))
        type = QLNAssetTypeMXF;
    else if (name.contains(QLatin1String("DV")))
        type = QLNAssetTypeDV;
    else if (name.contains(QLatin1String("MPEG-TS")) || name.contains(QLatin1String("MPEG-2")))
        type = QLNAssetTypeMPEG2Movie;
    else if (name.contains(QLatin1String("AVI")))
        type = QLNAssetTypeAVI;
    else if (name.contains(QLatin1String("Matroska")))
        type = QLNAssetTypeMKV;
    // The type has to be set before the descriptions are made, because the choice of codec tags,
    // caption kinds and atoms depends on it.
    reader.setAssetTypeForTest(type);

    const int video = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // Cover art is also listed as a video stream; a file with nothing but that is no movie for the
    // reader.
    if (video < 0 || (ctx->streams[video]->disposition & AV_DISPOSITION_ATTACHED_PIC))
        return false;
    AVStream* cc = nullptr;
    AVStream* data = nullptr;
    AVStream* tmcd = nullptr;
    // MXF carries captions as ancillary data in a data stream, while the other containers have
    // them in a subtitle stream.
    const AVMediaType ccType = type == QLNAssetTypeMXF ? AVMEDIA_TYPE_DATA : AVMEDIA_TYPE_SUBTITLE;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVStream* s = ctx->streams[i];
        // A timecode track is a data stream too. It is told by its tag and kept apart, as it would
        // otherwise be taken for captions in MXF or for VANC data in QuickTime.
        const bool isTmcd = s->codecpar->codec_type == AVMEDIA_TYPE_DATA &&
                            s->codecpar->codec_tag == MKTAG('t', 'm', 'c', 'd');
        // The first stream of each kind wins; later ones are passed over.
        if (isTmcd && !tmcd)
            tmcd = s;
        if (s->codecpar->codec_type == ccType && !cc && !isTmcd)
            cc = s;
        if (type == QLNAssetTypeQuickTimeMovie && s->codecpar->codec_type == AVMEDIA_TYPE_DATA && !isTmcd &&
            !data)
            data = s;
    }
    // The reader takes over both objects. ctx stays usable as a plain pointer afterwards, because
    // the move changes the owner and not the address.
    reader.setInput(std::move(format), std::move(io));
    reader.setStreams(ctx->streams[video], cc, data, tmcd);
    return true;
}

// The first character is in the highest byte: 0x61766331 gives "avc1". The length is passed along
// because the four bytes have no terminator.
QString fourCCText(FourCharCode c)
{
    const char text[4] = {char(c >> 24), char(c >> 16), char(c >> 8), char(c)};
    return QString::fromLatin1(text, 4);
}

const QStringList kSmallVideo{"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25", "-c:v", "mjpeg"};

// The tone becomes input 1 behind the test picture, and both are mapped. The sine source is mono,
// so -ac spreads it over the channels asked for; the codec options go last, where they apply to
// the output.
QStringList withTone(const QStringList& audioCodec, int channels = 2, int rate = 48000)
{
    QStringList a = kSmallVideo;
    a << "-f"
      << "lavfi"
      << "-i" << QStringLiteral("sine=frequency=440:sample_rate=%1").arg(rate) << "-map"
      << "0"
      << "-map"
      << "1"
      << "-ac" << QString::number(channels) << "-t"
      << "0.4";
    a << audioCodec;
    return a;
}

// Arguments for a movie with one video stream. The default of 0.2 s gives 5 frames at 25 fps,
// enough for a description and cheap to encode at 1920x1080.
QStringList videoOnly(const QString& size, const QString& rate, const QStringList& codec,
                      const QString& duration = "0.2")
{
    QStringList a{"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1:rate=%2").arg(size, rate),
                  "-t", duration};
    a << codec;
    return a;
}

struct VideoCase {
    const char* file;
    QStringList args;
    // What the reader must report as four characters each: the media subtype, and the MPEG-2
    // profile kept in an extension of the description.
    const char* subtype;
    const char* profile; // nullptr: none
};

// Checks of the video description every fixture shares, against ffprobe's stream.
void expectVideoAgreesWithProbe(const TestMovieReader& reader, const QJsonObject& probe, bool imx)
{
    const FormatDescriptionRef& d = reader.videoFormatDescription();
    // A fatal check in a helper leaves the helper alone; the calling test goes on with its next
    // check.
    ASSERT_TRUE(d);
    EXPECT_EQ(d->dimensions().width, probe.value("width").toInt());
    EXPECT_EQ(d->dimensions().height, probe.value("height").toInt());
    // The D-10 picture was padded from 576 to 608 lines, with 32 lines on top. The description
    // gives the coded height, while the decoded size leaves those lines out.
    if (imx) {
        EXPECT_EQ(reader.decodedFrameSize(), QSizeF(720, 576));
    } else {
        EXPECT_EQ(reader.decodedFrameSize(), QSizeF(d->dimensions().width, d->dimensions().height));
    }

    // Only the three plain answers of ffprobe are compared. For any other value, such as a missing
    // field order, nothing is asserted.
    const QString field = probe.value("field_order").toString();
    const QVariant count = d->extension(kCMFormatDescriptionExtension_FieldCount);
    const QString detail = d->extension(kCMFormatDescriptionExtension_FieldDetail).toString();
    if (field == QLatin1String("progressive")) {
        EXPECT_EQ(count.toInt(), 1);
    } else if (field == QLatin1String("tt")) {
        EXPECT_EQ(count.toInt(), 2);
        EXPECT_EQ(detail, kCMFormatDescriptionFieldDetail_TemporalTopFirst);
    } else if (field == QLatin1String("bb")) {
        EXPECT_EQ(count.toInt(), 2);
        EXPECT_EQ(detail, kCMFormatDescriptionFieldDetail_TemporalBottomFirst);
    }

    const QStringList sar = probe.value("sample_aspect_ratio").toString().split(QLatin1Char(':'));
    const QVariantMap par = d->extension(kCMFormatDescriptionExtension_PixelAspectRatio).toMap();
    // The extension is expected from a numerator of 2 upwards: 720x576 shown at 16:9 has 64:45.
    // With 1:1, 0:1 or no ratio at all the description must leave it out.
    if (sar.size() == 2 && sar[0].toInt() >= 2) {
        EXPECT_EQ(par.value(kCMFormatDescriptionKey_PixelAspectRatioHorizontalSpacing).toInt(),
                  sar[0].toInt());
        EXPECT_EQ(par.value(kCMFormatDescriptionKey_PixelAspectRatioVerticalSpacing).toInt(), sar[1].toInt());
    } else {
        EXPECT_TRUE(par.isEmpty()) << probe.value("sample_aspect_ratio").toString().toStdString();
    }
}

} // namespace

// Each movie is made, probed and described, then compared twice: with the subtype and profile
// written in the table, and with what ffprobe reads from the same file.
TEST(QLNFFmpegMovieAssetReader, VideoDescriptionsAgreeWithFFprobe)
{
    QTemporaryDir dir;
    // Added to some of the MPEG-2 cases. The 1440x1080 ones show why it matters: with these flags
    // the profile must be xdv3, without them xdv7, at the same size, rate and chroma.
    const QStringList interlaced{"-flags", "+ilme+ildct", "-top", "1", "-field_order", "tt"};
    const QStringList mpeg2_422{"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-b:v", "50M"};
    // The chroma format takes part in the choice as well: 1920x1080 interlaced at 25 fps is xd5c
    // with 4:2:2 and xdvc with 4:2:0.
    const QStringList mpeg2_420{"-c:v", "mpeg2video", "-pix_fmt", "yuv420p", "-b:v", "25M"};
    const std::vector<VideoCase> cases{
        {"xd5c.mov", videoOnly("1920x1080", "25", mpeg2_422 + interlaced), "mp2v", "xd5c"},
        {"xd5a.mov", videoOnly("1280x720", "50", mpeg2_422), "mp2v", "xd5a"},
        {"xdv3.mov", videoOnly("1440x1080", "25", mpeg2_420 + interlaced), "mp2v", "xdv3"},
        {"xdvc.mov", videoOnly("1920x1080", "25", mpeg2_420 + interlaced), "mp2v", "xdvc"},
        {"xdv7.mov", videoOnly("1440x1080", "25", mpeg2_420), "mp2v", "xdv7"},
        {"mpeg2_169.ts", videoOnly("720x576", "25", mpeg2_420 + interlaced + QStringList{"-aspect", "16:9"}),
         "mp2v", nullptr},
        {"mpeg2_169.vob",
         videoOnly("720x576", "25", mpeg2_420 + interlaced + QStringList{"-aspect", "16:9", "-f", "vob"}),
         "mp2v", nullptr},
        {"imx50.mxf",
         QStringList{"-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25", "-f", "lavfi", "-i",
                     "sine=sample_rate=48000", "-t", "0.2", "-vf", "pad=720:608:0:32"} +
             mediatest::imx50VideoOptions() +
             QStringList{"-qmax", "3", "-top", "1", "-field_order", "tt", "-c:a", "pcm_s16le", "-ac", "2",
                         "-f", "mxf_d10"},
         "mp2v", "mx5p"},
        {"h264.mov", videoOnly("320x240", "25", {"-c:v", "libx264", "-preset", "ultrafast"}), "avc1",
         nullptr},
        {"h264.ts", videoOnly("320x240", "25", {"-c:v", "libx264", "-preset", "ultrafast"}), "avc1", nullptr},
        {"h264_ai5q.mov",
         videoOnly("320x240", "25", {"-c:v", "libx264", "-preset", "ultrafast", "-tag:v", "ai5q"}), "ai5q",
         nullptr},
        {"hevc.mov",
         videoOnly("320x240", "25",
                   {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error"}),
         "hvc1", nullptr},
        {"mpeg4.mov", videoOnly("320x240", "25", {"-c:v", "mpeg4"}), "mp4v", nullptr},
        {"mjpeg.mov", videoOnly("320x240", "25", {"-c:v", "mjpeg"}), "jpeg", nullptr},
        {"ffv1.mkv", videoOnly("320x240", "25", {"-c:v", "ffv1"}), "FFVH", nullptr},
        {"v210.mov", videoOnly("320x240", "25", {"-c:v", "v210"}), "v210", nullptr},
        {"2vuy.mov", videoOnly("320x240", "25", {"-c:v", "rawvideo", "-pix_fmt", "uyvy422"}), "2vuy",
         nullptr},
        {"prores.mov", videoOnly("320x240", "25", {"-c:v", "prores", "-profile:v", "3"}), "apch", nullptr},
    };
    for (const VideoCase& k : cases) {
        SCOPED_TRACE(k.file);
        const QString path = makeFixture(dir, QString::fromLatin1(k.file), k.args);
        ASSERT_FALSE(path.isEmpty());
        // The data option adds the codec's extradata as a hex dump, from which the expected atoms
        // are built below.
        const QJsonObject probe = ffprobe(path, {"-select_streams", "v:0", "-show_streams", "-show_data"})
                                      .value("streams")[0]
                                      .toObject();
        TestMovieReader reader(path);
        ASSERT_TRUE(openForDescription(reader, path));
        ASSERT_TRUE(reader.createFormatDescriptions());
        const FormatDescriptionRef& d = reader.videoFormatDescription();
        EXPECT_EQ(fourCCText(d->mediaSubType()), QString::fromLatin1(k.subtype));
        // The profile is checked in both directions: a movie with no profile in the table must
        // have no such extension at all, rather than one with a zero value.
        const QVariant profile = d->extension(kCMFormatDescriptionConformsToMPEG2VideoProfile);
        if (k.profile) {
            EXPECT_EQ(fourCCText(FourCharCode(profile.toInt())), QString::fromLatin1(k.profile));
        } else {
            EXPECT_FALSE(profile.isValid());
        }
        expectVideoAgreesWithProbe(reader, probe, QByteArray(k.file).startsWith("imx"));

        const QByteArray extradata = bytesFromHexDump(probe.value("extradata").toString());
        const QVariantMap atoms = reader.sampleDescriptionExtensionAtoms();
        const QString subtype = QString::fromLatin1(k.subtype);
        if (subtype == QLatin1String("avc1")) {
            EXPECT_EQ(atoms.value("avcC").toByteArray(), extradata);
        } else if (subtype == QLatin1String("hvc1")) {
            EXPECT_EQ(atoms.value("hvcC").toByteArray(), extradata);
        } else if (subtype == QLatin1String("mp4v")) {
            // Without this, a missing atom would equal missing extradata and the next check would
            // prove nothing.
            EXPECT_FALSE(extradata.isEmpty());
            EXPECT_EQ(atoms.value("esds").toByteArray(), extradata);
        } else {
            // All remaining subtypes must come without atoms; ai5q is among them, although it is
            // H.264 as well.
            EXPECT_TRUE(atoms.isEmpty());
        }
        const QLNH26xFormat h = reader.h26xFormat();
        if (QByteArray(k.file).startsWith("h264") || subtype == QLatin1String("hvc1")) {
            // A configuration record gives length prefixes, start codes or nothing Annex B.
            const bool record = !extradata.isEmpty() && extradata[0] == 1;
            // Format 1 means NAL units with a length in front, 2 means start codes, and 0 below
            // means that the stream is neither H.264 nor HEVC. A first byte of 1 is the version
            // number that opens an avcC or hvcC record.
            EXPECT_EQ(h.format, record ? 1u : 2u);
            // Checks the fixture rather than the reader: the transport stream and the ai5q movie
            // must lack the record, or the start code branch would not be tried.
            EXPECT_EQ(record, !QByteArray(k.file).endsWith(".ts") && !QByteArray(k.file).contains("ai5q"));
            if (h.format == 1) {
                EXPECT_EQ(h.nal_length_size, 4);
            }
        } else {
            EXPECT_EQ(h.format, 0u);
        }
        EXPECT_EQ(reader.isUncompressed(),
                  subtype == QLatin1String("v210") || subtype == QLatin1String("2vuy"));
        // ffprobe gives this value as text and leaves it out when unknown, which turns into 0
        // here. The reader then has to fall back to the depth of the pixel format.
        const int probedBits = probe.value("bits_per_raw_sample").toString().toInt();
        if (probedBits > 0) {
            EXPECT_EQ(reader.bitsPerRawSample(), probedBits);
        } else {
            EXPECT_EQ(reader.bitsPerRawSample(),
                      QLNFFmpegMovieAssetReader::bitsPerRawSampleFromPixelFormat(
                          av_get_pix_fmt(probe.value("pix_fmt").toString().toLatin1().constData())));
        }
    }
}

// DV without a telling tag: the subtype from the first frame's size and, at 144000 bytes, the
// DVCPRO marks; always bottom field first.
TEST(QLNFFmpegMovieAssetReader, RawDVIsToldByItsFirstFrame)
{
    QTemporaryDir dir;
    // The 576-line files differ in chroma sampling, and the 480-line one in frame size, so the
    // first frame is the place where they can be told apart.
    for (const auto& [file, size, rate, pixel] : {std::tuple{"dv420.dv", "720x576", "25", "yuv420p"},
                                                  {"dv411pal.dv", "720x576", "25", "yuv411p"},
                                                  {"dv411.dv", "720x480", "30000/1001", "yuv411p"}}) {
        SCOPED_TRACE(file);
        const QString path = makeFixture(dir, QString::fromLatin1(file),
                                         videoOnly(QString::fromLatin1(size), QString::fromLatin1(rate),
                                                   {"-c:v", "dvvideo", "-pix_fmt", pixel, "-f", "dv"}));
        ASSERT_FALSE(path.isEmpty());
        QFile raw(path);
        ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
        // One DV frame is 120000 bytes with 480 lines and 144000 with 576, so this reads exactly
        // the first frame of the raw file.
        const QByteArray frame = raw.read(QByteArray(size).endsWith("480") ? 120000 : 144000);
        const auto* b = reinterpret_cast<const uint8_t*>(frame.constData());
        // The expected answer is worked out from the frame's own bytes: 120000 bytes mean "dvc ".
        // At 144000 bytes all three bit tests must hold for "dvpp"; if one fails, it is "dvcp".
        const char* expected = frame.size() == 120000                                          ? "dvc "
                               : ((b[3] & 0x80) && (b[451] & 0x1F) == 0 && (b[4] & 0x07) != 0) ? "dvpp"
                                                                                               : "dvcp";
        TestMovieReader reader(path);
        ASSERT_TRUE(openForDescription(reader, path));
        // A raw DV file must be recognised by its demuxer's name, because the look at the first
        // frame is tied to this asset type.
        EXPECT_EQ(reader.assetType(), uint64_t(QLNAssetTypeDV));
        ASSERT_TRUE(reader.createFormatDescriptions());
        EXPECT_EQ(fourCCText(reader.videoFormatDescription()->mediaSubType()), QString::fromLatin1(expected));
        EXPECT_EQ(reader.fieldOrder(), int32_t(AV_FIELD_BB));
        EXPECT_EQ(
            reader.videoFormatDescription()->extension(kCMFormatDescriptionExtension_FieldDetail).toString(),
            kCMFormatDescriptionFieldDetail_TemporalBottomFirst);
        EXPECT_TRUE(reader.isIFrameOnlyCodec());
        // The frame read to decide waits in the read-ahead list.
        EXPECT_GE(reader.bufferedPacketCount(), 1u);
    }
}

TEST(QLNFFmpegMovieAssetReader, DNxHDGetsItsARESAtom)
{
    QTemporaryDir dir;
    struct Case {
        const char* file;
        QStringList extra;
        // The numbers expected in the atom, in the order of its fields; height is that of one
        // field when there are two.
        uint32_t id, height, fields, format;
    };
    // The interlaced case halves the height, 1080 / 2 = 540, and has two fields; the progressive
    // one keeps 1080 and has one.
    for (const Case& k : {Case{"dnxhd_i.mov", {"-flags", "+ildct", "-field_order", "tt"}, 1242, 540, 2, 4},
                          Case{"dnxhd_p.mov", {}, 1237, 1080, 1, 5}}) {
        SCOPED_TRACE(k.file);
        const QString path = makeFixture(
            dir, QString::fromLatin1(k.file),
            videoOnly("1920x1080", "25",
                      QStringList{"-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p"} + k.extra, "0.08"));
        ASSERT_FALSE(path.isEmpty());
        TestMovieReader reader(path);
        ASSERT_TRUE(openForDescription(reader, path));
        ASSERT_TRUE(reader.createFormatDescriptions());
        EXPECT_EQ(fourCCText(reader.videoFormatDescription()->mediaSubType()), QStringLiteral("AVdn"));
        const QByteArray ares = reader.sampleDescriptionExtensionAtoms().value("ARES").toByteArray();
        // The payload is 8 bytes of signature, six 32-bit words up to byte 32, and 80 zero bytes:
        // 8 + 24 + 80 = 112.
        ASSERT_EQ(ares.size(), 112);
        const auto* b = reinterpret_cast<const uint8_t*>(ares.constData());
        EXPECT_EQ(ares.left(8), QByteArray("ARES0001"));
        // The words are read as big-endian whatever the machine's own order is. The word at 24 is
        // left unchecked.
        EXPECT_EQ(qFromBigEndian<uint32_t>(b + 8), k.id);
        EXPECT_EQ(qFromBigEndian<uint32_t>(b + 12), 1920u);
        EXPECT_EQ(qFromBigEndian<uint32_t>(b + 16), k.height);
        EXPECT_EQ(qFromBigEndian<uint32_t>(b + 20), k.fields);
        EXPECT_EQ(qFromBigEndian<uint32_t>(b + 28), k.format);
        EXPECT_EQ(ares.mid(32), QByteArray(80, '\0'));
        // The atoms went through the stream's dictionary and were taken off it.
        EXPECT_EQ(reader.opaquePointerWithStream(reader.videoStream()), nullptr);
    }
}

TEST(QLNFFmpegMovieAssetReader, TimecodeTrackTellsDropFrame)
{
    QTemporaryDir dir;
    // The semicolon before the frame number asks ffmpeg for drop frame counting. The 24000/1001
    // case makes sure that a fractional rate alone is not taken as a sign of it.
    for (const auto& [file, rate, timecode, drop] :
         {std::tuple{"tc2997.mov", "30000/1001", "01:00:00;00", true},
          {"tc25.mov", "25", "01:00:00:00", false},
          {"tc23976.mov", "24000/1001", "01:00:00:00", false}}) {
        SCOPED_TRACE(file);
        const QString path =
            makeFixture(dir, QString::fromLatin1(file),
                        videoOnly("320x240", QString::fromLatin1(rate),
                                  {"-c:v", "prores", "-timecode", QString::fromLatin1(timecode)}));
        ASSERT_FALSE(path.isEmpty());
        const QJsonArray streams = ffprobe(path, {"-show_streams"}).value("streams").toArray();
        QString probed;
        for (const auto& s : streams)
            if (s.toObject().value("codec_tag_string").toString() == QLatin1String("tmcd"))
                probed = s.toObject().value("tags").toObject().value("timecode").toString();
        // Confirms that ffmpeg wrote the track as asked; otherwise a wrong flag could be the
        // fixture's doing.
        EXPECT_EQ(probed, QString::fromLatin1(timecode));
        TestMovieReader reader(path);
        ASSERT_TRUE(openForDescription(reader, path));
        ASSERT_NE(reader.tmcdStream(), nullptr);
        ASSERT_TRUE(reader.createFormatDescriptions());
        const FormatDescriptionRef& tc = reader.timeCodeFormatDescription();
        ASSERT_TRUE(tc);
        EXPECT_EQ(tc->mediaSubType(), kCMTimeCodeFormatType_TimeCode32);
        EXPECT_EQ((tc->timeCodeFlags() & kCMTimeCodeFlag_DropFrame) != 0, drop);
        EXPECT_EQ(reader.isDropFrame(), drop);
        // The quanta are whole frames in one second of timecode, so fractional rates round up:
        // 29.97 gives 30, 23.976 gives 24, and 25 stays 25.
        EXPECT_EQ(tc->frameQuanta(), uint32_t(std::ceil(reader.framerate())));
        // The timecode track is no VANC data.
        EXPECT_FALSE(reader.quickTimeDataFormatDescription());
    }
}

// The listing takes the movie's name with the ending .tc. The movie is compared byte for byte
// before and after, and inputs that cannot be listed must leave no file behind.
TEST(QLNFFmpegMovieAssetReader, TheTimecodeListingIsWrittenBesideTheMovieAndNothingElseChanges)
{
    QTemporaryDir dir;
    const QString path = makeFixture(
        dir, QStringLiteral("Cam 1.mov"),
        videoOnly("320x240", QStringLiteral("25"), {"-c:v", "prores", "-timecode", "10:00:00:00"}));
    ASSERT_FALSE(path.isEmpty());
    // A file that cannot be opened reads as empty, so a missing listing fails the comparison with
    // the expected text.
    const auto readFile = [](const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray movie = readFile(path);
    ASSERT_TRUE(QLNFFmpegMovieAssetReader::printTimecodesFromFileAtURL(QUrl::fromLocalFile(path)));
    // The reader hands out no timecode samples: only the (empty) jump positions are listed.
    EXPECT_EQ(readFile(dir.filePath(QStringLiteral("Cam 1.tc"))),
              QByteArray("[number of indexes: 0 (in 0 ranges), indexes: ()]"));
    EXPECT_EQ(readFile(path), movie);

    // Nothing is written for what is no movie or no file.
    const QString text = dir.filePath(QStringLiteral("notes.mov"));
    {
        // The inner block closes the file, and so writes the text out, before the reader is given
        // its path.
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a movie");
    }
    // Four refusals: text under a movie's name, a path with no file, a network address and an
    // empty URL.
    for (const QUrl& url :
         {QUrl::fromLocalFile(text), QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.mov"))),
          QUrl(QStringLiteral("http://127.0.0.1:9/live.mov")), QUrl()})
        EXPECT_FALSE(QLNFFmpegMovieAssetReader::printTimecodesFromFileAtURL(url))
            << url.toString().toStdString();
    // The folder must hold the one listing made above, so a refused input has not left an empty
    // one either.
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.tc")}, QDir::Files),
              QStringList{QStringLiteral("Cam 1.tc")});
}

TEST(QLNFFmpegMovieAssetReader, AudioDescriptionsAgreeWithFFprobe)
{
    QTemporaryDir dir;
    struct AudioCase {
        const char* file;
        QStringList args;
        const char* format;
        int channels;
    };
    // The linear formats vary size, byte order and float against integer, because these become
    // flags of one and the same format ID. The rest have IDs of their own, and the DVD cases bring
    // 6 and 8 channels.
    const std::vector<AudioCase> cases{
        {"s16le.mov", withTone({"-c:a", "pcm_s16le"}), "lpcm", 2},
        {"s16be.mov", withTone({"-c:a", "pcm_s16be"}), "lpcm", 2},
        {"s24le.mov", withTone({"-c:a", "pcm_s24le"}), "lpcm", 2},
        {"s24be.mov", withTone({"-c:a", "pcm_s24be"}), "lpcm", 2},
        {"s32le.mov", withTone({"-c:a", "pcm_s32le"}), "lpcm", 2},
        {"s32be.mov", withTone({"-c:a", "pcm_s32be"}), "lpcm", 2},
        {"s8.mov", withTone({"-c:a", "pcm_s8"}), "lpcm", 2},
        {"u8.mov", withTone({"-c:a", "pcm_u8"}), "lpcm", 2},
        {"f32le.mov", withTone({"-c:a", "pcm_f32le"}), "lpcm", 2},
        {"f32be.mov", withTone({"-c:a", "pcm_f32be"}), "lpcm", 2},
        {"f64be.mov", withTone({"-c:a", "pcm_f64be"}), "lpcm", 2},
        {"ulaw.mov", withTone({"-c:a", "pcm_mulaw"}, 1), "ulaw", 1},
        {"alaw.mov", withTone({"-c:a", "pcm_alaw"}, 1), "alaw", 1},
        {"ima4.mov", withTone({"-c:a", "adpcm_ima_qt"}), "ima4", 2},
        {"mp2.mov", withTone({"-c:a", "mp2"}), ".mp2", 2},
        {"mp3.mov", withTone({"-c:a", "libmp3lame"}), ".mp3", 2},
        {"aac.mov", withTone({"-c:a", "aac"}), "aac ", 2},
        {"aac_adts.ts", withTone({"-c:a", "aac"}, 2, 44100), "aac ", 2},
        {"ac3.mov", withTone({"-c:a", "ac3"}, 6), "ac-3", 6},
        {"ac3_441.mov", withTone({"-c:a", "ac3"}, 2, 44100), "ac-3", 2},
        {"alac.mov", withTone({"-c:a", "alac"}), "alac", 2},
        {"flac.mkv", withTone({"-c:a", "flac"}), "flac", 2},
        {"lpcm6.vob", QStringList{"-f",   "lavfi",   "-i",   "testsrc2=size=720x576:rate=25",
                                  "-f",   "lavfi",   "-i",   "sine=sample_rate=48000",
                                  "-map", "0",       "-map", "1",
                                  "-t",   "0.4",     "-c:v", "mpeg2video",
                                  "-c:a", "pcm_dvd", "-ac",  "6",
                                  "-f",   "vob"},
         "lpcm", 6},
        {"lpcm8.vob", QStringList{"-f",   "lavfi",   "-i",   "testsrc2=size=720x576:rate=25",
                                  "-f",   "lavfi",   "-i",   "sine=sample_rate=48000",
                                  "-map", "0",       "-map", "1",
                                  "-t",   "0.4",     "-c:v", "mpeg2video",
                                  "-c:a", "pcm_dvd", "-ac",  "8",
                                  "-f",   "vob"},
         "lpcm", 8},
    };
    for (const AudioCase& k : cases) {
        SCOPED_TRACE(k.file);
        const QString path = makeFixture(dir, QString::fromLatin1(k.file), k.args);
        ASSERT_FALSE(path.isEmpty());
        // The interval "%+#1" ends the probe after one packet, whose size serves as the reference
        // for the AC-3 frame size.
        const QJsonObject probeAll = ffprobe(path, {"-select_streams", "a:0", "-show_streams", "-show_data",
                                                    "-show_packets", "-read_intervals", "%+#1"});
        const QJsonObject probe = probeAll.value("streams")[0].toObject();
        TestMovieReader reader(path);
        ASSERT_TRUE(openForDescription(reader, path));
        ASSERT_TRUE(reader.createFormatDescriptions());
        ASSERT_EQ(reader.numberOfAudioTracks(), 1);
        const FormatDescriptionRef d = reader.audioFormatDescriptionForTrackIndex(0);
        ASSERT_TRUE(d);
        const AudioStreamBasicDescription* a = d->streamBasicDescription();
        EXPECT_EQ(fourCCText(a->mFormatID), QString::fromLatin1(k.format));
        EXPECT_EQ(a->mSampleRate, probe.value("sample_rate").toString().toDouble());
        EXPECT_EQ(int(a->mChannelsPerFrame), probe.value("channels").toInt());
        // Compared with the table as well as with ffprobe, so a fixture made with the wrong number
        // of channels does not pass unseen.
        EXPECT_EQ(int(a->mChannelsPerFrame), k.channels);
        EXPECT_EQ(reader.numberOfAudioChannels(), k.channels);
        const int bits = probe.value("bits_per_sample").toInt();
        if (a->mFormatID == kAudioFormatLinearPCM || a->mFormatID == fourCC("ulaw") ||
            a->mFormatID == fourCC("alaw")) {
            // For DVD audio the sample depth is taken from the raw sample field; the other formats
            // have it in bits_per_sample.
            const int expectedBits = QByteArray(k.file).startsWith("lpcm")
                                         ? probe.value("bits_per_raw_sample").toString().toInt()
                                         : bits;
            EXPECT_EQ(int(a->mBitsPerChannel), expectedBits);
            // A frame holds one sample for each channel: 24-bit stereo makes 2 * 24 / 8 = 6 bytes.
            // Uncompressed audio has one frame in a packet.
            EXPECT_EQ(int(a->mBytesPerFrame), k.channels * expectedBits / 8);
            EXPECT_EQ(a->mFramesPerPacket, 1u);
            // ffmpeg's codec names end in "be" for big-endian samples; DVD audio is big-endian
            // too, though its name does not say so. One-byte formats must come without the flag.
            const QString codec = probe.value("codec_name").toString();
            EXPECT_EQ((a->mFormatFlags & kAudioFormatFlagIsBigEndian) != 0,
                      codec.endsWith(QLatin1String("be")) || codec == QLatin1String("pcm_dvd"))
                << codec.toStdString();
            EXPECT_EQ((a->mFormatFlags & kAudioFormatFlagIsFloat) != 0,
                      codec.startsWith(QLatin1String("pcm_f")));
        }
        const QByteArray extradata = bytesFromHexDump(probe.value("extradata").toString());
        if (a->mFormatID == kAudioFormatMPEG4AAC) {
            // AAC in a transport stream has its parameters in the ADTS headers and may come
            // without extradata; there is nothing to build a cookie from then.
            if (extradata.isEmpty()) {
                EXPECT_TRUE(d->magicCookie().isEmpty());
            } else {
                EXPECT_TRUE(d->magicCookie().endsWith(extradata));
                // The configuration is wrapped in descriptors that take 31 bytes: two bytes of
                // extradata make a cookie of 33.
                EXPECT_EQ(d->magicCookie().size(), extradata.size() + 31);
            }
            EXPECT_EQ(a->mFramesPerPacket, 1024u);
        }
        if (a->mFormatID == kAudioFormatAppleLossless) {
            // The ALAC extradata is handed on unchanged, with no wrapping as for AAC.
            EXPECT_EQ(d->magicCookie(), extradata);
        }
        if (a->mFormatID == kAudioFormatAC3) {
            const QJsonArray packets = probeAll.value("packets").toArray();
            ASSERT_FALSE(packets.isEmpty());
            // The frame size the reader finds in the AC-3 header must be the size of the packet
            // itself, as one packet holds one frame.
            EXPECT_EQ(qlonglong(reader.ac3FrameSize()),
                      packets[0].toObject().value("size").toString().toLongLong());
        }
        // Each described track carries its dictionary.
        const QVariantMap* dict = reader.opaquePointerWithStream(reader.formatContext()->streams[1]);
        // The audio is stream 1 of the file, behind the video.
        ASSERT_NE(dict, nullptr);
        // The index counts audio tracks, not streams, and so starts at 0 here.
        EXPECT_EQ(dict->value("index").toInt(), 0);
        // A new track has not gone past the out point; a flag set from the start would end its
        // reading early.
        EXPECT_EQ(dict->value(isBeyondOutPoint).toBool(), false);
    }
}

// EIA-608 muxed from a Scenarist file is a caption stream of its own.
TEST(QLNFFmpegMovieAssetReader, CaptionStreamsAndEmbeddedCaptions)
{
    QTemporaryDir dir;
    QFile scc(dir.filePath("captions.scc"));
    ASSERT_TRUE(scc.open(QIODevice::WriteOnly));
    scc.write(
        "Scenarist_SCC V1.0\n\n00:00:00:00\t9420 9420 94ae 94ae 9452 9452 97a1 97a1 c845 d94c 4cef 942f "
        "942f\n\n00:00:00:20\t942c 942c\n\n");
    // The text must be on disk before ffmpeg reads it as its second input.
    scc.close();
    const QString path = makeFixture(dir, "c608.mov",
                                     QStringList{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30000/1001",
                                                 "-i", scc.fileName(), "-map", "0", "-map", "1", "-t", "1",
                                                 "-c:v", "mjpeg", "-c:s", "copy"});
    ASSERT_FALSE(path.isEmpty());
    TestMovieReader reader(path);
    ASSERT_TRUE(openForDescription(reader, path));
    ASSERT_NE(reader.ccStream(), nullptr);
    EXPECT_EQ(reader.ccStream()->codecpar->codec_id, AV_CODEC_ID_EIA_608);
    ASSERT_TRUE(reader.createFormatDescriptions());
    ASSERT_TRUE(reader.closedCaptionFormatDescription());
    // A stream of its own gets its own media type, and 608 is reported both as the subtype and as
    // the captioning type, which are kept in different places.
    EXPECT_EQ(reader.closedCaptionFormatDescription()->mediaType(), kCMMediaType_ClosedCaption);
    EXPECT_EQ(reader.closedCaptionFormatDescription()->mediaSubType(), kCMClosedCaptionFormatType_CEA608);
    EXPECT_EQ(reader.captioningType(), QLNCaptioningTypeCEA608);
    // Embedded captions are those inside the video's packets; a separate caption track must not be
    // counted as such.
    EXPECT_FALSE(reader.hasEmbeddedCaptions());
}

// The cases no tool here writes, on stream parameters the test sets.
TEST(QLNFFmpegMovieAssetReader, DescriptionsFromParametersAlone)
{
    // The file does not have to exist: the test puts a bare format context into the reader and
    // uses the path for the name in the messages.
    TestMovieReader reader(QStringLiteral("/tmp/clip.mov"));
    AVFormatContext* ctx = avformat_alloc_context();
    // The reader owns the context from here, and with it the streams added later through the plain
    // pointer.
    reader.setInput(AVFormatInputPtr(ctx), nullptr);
    // New streams are added to the same context and get rising indexes, which is how waiting
    // packets are matched to them further down.
    const auto addStream = [&](AVMediaType type, AVCodecID id, uint32_t tag) {
        AVStream* s = avformat_new_stream(ctx, nullptr);
        s->codecpar->codec_type = type;
        s->codecpar->codec_id = id;
        s->codecpar->codec_tag = tag;
        s->time_base = {1, 25};
        return s;
    };

    AVStream* hevc = addStream(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_HEVC, MKTAG('h', 'v', 'c', '1'));
    hevc->codecpar->width = 1920;
    hevc->codecpar->height = 1080;
    // HEVC without extradata has no parameter sets to describe it with, so size and tag alone are
    // not enough.
    EXPECT_FALSE(reader.createVideoFormatDescriptionFromVideoStream(hevc, nullptr));
    reader.setStreams(hevc, nullptr, nullptr, nullptr);
    EXPECT_FALSE(reader.createFormatDescriptions());
    // Failing to describe the chosen video makes the whole reader invalid, with 6 as the error of
    // the description step; the damage test expects the same number.
    EXPECT_EQ(reader.validationError(), 6);
    EXPECT_FALSE(reader.isValid());
    const QLNH26xFormat h = QLNFFmpegMovieAssetReader::probe_h26x_from_stream(hevc);
    EXPECT_TRUE(h.is_hevc);
    EXPECT_EQ(h.format, 2u); // no extradata: Annex B

    reader.setAssetTypeForTest(QLNAssetTypeQuickTimeMovie);
    AVStream* pcm = addStream(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_PCM_S16LE, MKTAG('a', 'b', 'c', 'd'));
    pcm->codecpar->sample_rate = 48000;
    av_channel_layout_default(&pcm->codecpar->ch_layout, 2);
    // The codec ID names a known PCM format, yet the unknown tag is refused: in a QuickTime movie
    // the tag decides.
    EXPECT_FALSE(reader.createAudioFormatDescriptionFromAudioStream(pcm));
    ASSERT_FALSE(reader.lines.empty());
    // The tag appears in the message as a decimal number, and the file by its name without the
    // folder.
    EXPECT_EQ(reader.lines.back().first,
              QStringLiteral("MovieAssetReader: clip.mov: Unknown audio format (%1)")
                  .arg(int32_t(MKTAG('a', 'b', 'c', 'd'))));
    EXPECT_EQ(reader.lines.back().second, 0);
    pcm->codecpar->codec_tag = MKTAG('s', 'o', 'w', 't');
    // The same stream is accepted once its tag is a known one, so the tag was the sole reason for
    // the refusal.
    EXPECT_TRUE(reader.createAudioFormatDescriptionFromAudioStream(pcm));

    AVStream* teletext = addStream(AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_DVB_TELETEXT, 0);
    const FormatDescriptionRef t = reader.createClosedCaptionFormatDescriptionFromCCStream(teletext);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->mediaType(), kCMMediaType_Subtitle);
    EXPECT_EQ(t->mediaSubType(), fourCC("txtt"));
    EXPECT_EQ(reader.captioningType(), QLNCaptioningTypeOP47);

    // The stream has no codec ID, so the tag is what marks it as CEA-708.
    AVStream* c708 = addStream(AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_NONE, MKTAG('c', '7', '0', '8'));
    const FormatDescriptionRef c = reader.createClosedCaptionFormatDescriptionFromCCStream(c708);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->mediaSubType(), kCMClosedCaptionFormatType_CEA708);
    EXPECT_EQ(reader.captioningType(), QLNCaptioningTypeCEA708);
    // Subtitles that are pictures, as on a DVD, are no captions the reader can describe.
    EXPECT_FALSE(reader.createClosedCaptionFormatDescriptionFromCCStream(
        addStream(AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_DVD_SUBTITLE, 0)));

    // SMPTE 436M in MXF: the first packet of the data stream (waiting in the read-ahead list)
    // tells the captioning type.
    reader.setAssetTypeForTest(QLNAssetTypeMXF);
    AVStream* anc = addStream(AVMEDIA_TYPE_DATA, AV_CODEC_ID_NONE, 0);
    // A caption element as MXF stores it. The pair 0x61, 0x01 is the SMPTE 334 identifier for
    // CEA-708, from which the captioning type checked below follows.
    const QByteArray element = QLNVANCPacket::MXFDataPacketWithVANCPackets({std::make_shared<QLNVANCPacket>(
        uint16_t(9), uint8_t(0x61), uint8_t(0x01), QByteArray(40, char(0x42)))});
    AVPacketPtr packet = makeAVPacket();
    ASSERT_EQ(av_new_packet(packet.get(), int(element.size())), 0);
    memcpy(packet->data, element.constData(), size_t(element.size()));
    // The packet must bear the stream's index, or the look through the waiting packets would not
    // find it for this stream.
    packet->stream_index = anc->index;
    reader.bufferPacket(packet.get());
    const FormatDescriptionRef v = reader.createClosedCaptionFormatDescriptionFromCCStream(anc);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->mediaType(), kCMMediaType_Metadata);
    EXPECT_EQ(v->mediaSubType(), fourCC("VANC"));
    EXPECT_EQ(reader.captioningType(), QLNCaptioningTypeCEA708);
    EXPECT_EQ(reader.bufferedPacketCount(), 1u); // still there for reading

    // DNxHD of an unknown container: the ARES atom from the extradata's atom list.
    reader.setAssetTypeForTest(QLNAssetTypeUnknown);
    AVStream* dnx = addStream(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_DNXHD, 0);
    dnx->codecpar->width = 1920;
    dnx->codecpar->height = 1080;
    // A small atom of 24 bytes: 4 of size, 4 of type and 16 of payload, which is the signature,
    // the ID 1242 at byte 16 and four zero bytes.
    QByteArray ares(8 + 16, '\0');
    qToBigEndian<uint32_t>(8 + 16, ares.data());
    ares.replace(4, 4, "ARES");
    ares.replace(8, 8, "ARES0001");
    qToBigEndian<uint32_t>(1242, ares.data() + 16);
    const QByteArray junk = QByteArray::fromHex("0000000c6a756e6b00000000");
    // The list starts with a 12-byte atom of another type, so the walk has to step over it by its
    // size to find the one wanted.
    const QByteArray list = junk + ares;
    // The memory comes from libavutil because the stream's parameters free it with the context,
    // and it has the padding that libavcodec asks for behind extradata.
    dnx->codecpar->extradata =
        static_cast<uint8_t*>(av_mallocz(size_t(list.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
    memcpy(dnx->codecpar->extradata, list.constData(), size_t(list.size()));
    dnx->codecpar->extradata_size = int(list.size());
    const FormatDescriptionRef dd = reader.createVideoFormatDescriptionFromVideoStream(dnx, nullptr);
    ASSERT_TRUE(dd);
    // The 8 bytes of size and type are left off; the extension holds the payload alone.
    EXPECT_EQ(
        dd->extension(kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms).toMap().value("ARES"),
        ares.mid(8));
    // Making the description also writes the field order into the stream.
    EXPECT_EQ(dnx->codecpar->field_order, AV_FIELD_TT); // 1242 is interlaced

    // An atom list that claims more than it holds stops the walk: the atom is built instead.
    qToBigEndian<uint32_t>(4000, dnx->codecpar->extradata + junk.size());
    // The earlier call left TT here, so the value is reset; otherwise the check for a progressive
    // result would see the old answer or the reader would trust it.
    dnx->codecpar->field_order = AV_FIELD_UNKNOWN;
    const FormatDescriptionRef built = reader.createVideoFormatDescriptionFromVideoStream(dnx, nullptr);
    ASSERT_TRUE(built);
    const QByteArray payload = built->extension(kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms)
                                   .toMap()
                                   .value("ARES")
                                   .toByteArray();
    // A full 112-byte payload shows that the atom was built and not copied, as the one in the list
    // has 16 bytes.
    ASSERT_EQ(payload.size(), 112);
    // With no usable atom and no waiting packet for this stream there is no source for the ID, so
    // it stays 0 and the picture counts as progressive.
    EXPECT_EQ(qFromBigEndian<uint32_t>(payload.constData() + 8), 0u);
    EXPECT_EQ(dnx->codecpar->field_order, AV_FIELD_PROGRESSIVE);

    // An atom shorter than its own header stops the walk too, instead of looping on it.
    qToBigEndian<uint32_t>(5, dnx->codecpar->extradata);
    // The first atom now claims 5 bytes, less than its own 8-byte header, so nothing behind it can
    // be reached and the atom is built again.
    const FormatDescriptionRef shortAtom = reader.createVideoFormatDescriptionFromVideoStream(dnx, nullptr);
    ASSERT_TRUE(shortAtom);
    EXPECT_EQ(shortAtom->extension(kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms)
                  .toMap()
                  .value("ARES")
                  .toByteArray()
                  .size(),
              112);

    // Animation is described with its depth, which its decoder needs; without one, not at all.
    AVStream* rle = addStream(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_QTRLE, MKTAG('r', 'l', 'e', ' '));
    rle->codecpar->width = 64;
    rle->codecpar->height = 48;
    // The depth is still 0 at this point, which is refused; the size and the tag are already in
    // place.
    EXPECT_FALSE(reader.createVideoFormatDescriptionFromVideoStream(rle, nullptr));
    rle->codecpar->bits_per_coded_sample = 32;
    const FormatDescriptionRef animation = reader.createVideoFormatDescriptionFromVideoStream(rle, nullptr);
    ASSERT_TRUE(animation);
    EXPECT_EQ(animation->mediaSubType(), fourCC("rle "));
    EXPECT_EQ(animation->extension(kCMFormatDescriptionExtension_Depth).toInt(), 32);
    // An indexed depth takes its colour table from the palette beside the first packet (waiting
    // in the read-ahead list); without one the stream is refused.
    rle->codecpar->bits_per_coded_sample = 4;
    // This packet carries no palette, so the first try at depth 4 has to fail.
    AVPacketPtr first = makeAVPacket();
    ASSERT_EQ(av_new_packet(first.get(), 16), 0);
    first->stream_index = rle->index;
    reader.bufferPacket(first.get());
    EXPECT_FALSE(reader.createVideoFormatDescriptionFromVideoStream(rle, nullptr));
    // A second stream is needed because the packet without a palette is still waiting as the first
    // one of the old stream.
    AVStream* indexedRLE = addStream(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_QTRLE, MKTAG('r', 'l', 'e', ' '));
    indexedRLE->codecpar->width = 64;
    indexedRLE->codecpar->height = 48;
    indexedRLE->codecpar->bits_per_coded_sample = 4;
    first->stream_index = indexedRLE->index;
    // The side data has room for 256 entries of 4 bytes, 1024 in all, although a depth of 4 bits
    // uses the first 16.
    uint8_t* palette = av_packet_new_side_data(first.get(), AV_PKT_DATA_PALETTE, AVPALETTE_SIZE);
    ASSERT_TRUE(palette);
    for (int i = 0; i < 256; ++i) {
        // Red rises with the index, green falls and blue stays fixed, so a swapped channel or a
        // shifted entry shows up. Entry 3 is red 03, green fc, blue 40.
        const uint32_t argb = 0xFF000000u | uint32_t(i) << 16 | uint32_t(255 - i) << 8 | 0x40;
        memcpy(palette + 4 * i, &argb, 4);
    }
    reader.bufferPacket(first.get());
    const FormatDescriptionRef indexed =
        reader.createVideoFormatDescriptionFromVideoStream(indexedRLE, nullptr);
    ASSERT_TRUE(indexed);
    const QByteArray table = indexed->extension(kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms)
                                 .toMap()
                                 .value(QStringLiteral("ctab"))
                                 .toByteArray();
    ASSERT_EQ(table.size(), 8 + 16 * 8); // 16 entries for 4 bits
    // The header's last field is the highest index and not the count: 15 for 16 entries.
    EXPECT_EQ(table.mid(6, 2), QByteArray::fromHex("000f"));
    // Entry 3 starts at 8 + 3 * 8 = 32. Each colour grows from 8 to 16 bits by repeating its byte,
    // so fc becomes fcfc.
    EXPECT_EQ(table.mid(8 + 3 * 8, 8), QByteArray::fromHex("00030303fcfc4040")); // index, red, green, blue

    // Cinepak at depth 8 indexes a colour table as well; at other depths it is RGB.
    AVStream* cinepak = addStream(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_CINEPAK, MKTAG('c', 'v', 'i', 'd'));
    cinepak->codecpar->width = 64;
    cinepak->codecpar->height = 48;
    // Depth 8 makes the colour table necessary; the packet added next has no palette, so the
    // stream is refused.
    cinepak->codecpar->bits_per_coded_sample = 8;
    AVPacketPtr plain = makeAVPacket();
    ASSERT_EQ(av_new_packet(plain.get(), 16), 0);
    plain->stream_index = cinepak->index;
    reader.bufferPacket(plain.get());
    EXPECT_FALSE(reader.createVideoFormatDescriptionFromVideoStream(cinepak, nullptr));
    // The same stream and the same waiting packet now pass, because at depth 24 no palette is
    // looked for.
    cinepak->codecpar->bits_per_coded_sample = 24;
    const FormatDescriptionRef cvid = reader.createVideoFormatDescriptionFromVideoStream(cinepak, nullptr);
    ASSERT_TRUE(cvid);
    EXPECT_EQ(cvid->mediaSubType(), fourCC("cvid"));
    EXPECT_EQ(cvid->extension(kCMFormatDescriptionExtension_Depth).toInt(), 24);

    // Sorenson Video 3 needs its sequence header, which comes in the "SMI " atom of FFmpeg's
    // atom list; without one the stream is refused.
    AVStream* svq3 = addStream(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_SVQ3, MKTAG('S', 'V', 'Q', '3'));
    svq3->codecpar->width = 64;
    svq3->codecpar->height = 48;
    // Unlike DNxHD, whose atom can be built, this codec's header cannot be made up, so the stream
    // is refused without it.
    EXPECT_FALSE(reader.createVideoFormatDescriptionFromVideoStream(svq3, nullptr));
    const QByteArray smiBody = QByteArray("SEQH") + QByteArray::fromHex("00000005e00000000000");
    QByteArray smi(8, '\0');
    // The size counts the header too: 8 + 14 = 22 bytes. With the 12-byte atom in front the list
    // has 34.
    qToBigEndian<uint32_t>(uint32_t(8 + smiBody.size()), smi.data());
    smi.replace(4, 4, "SMI ");
    const QByteArray svq3List = junk + smi + smiBody;
    svq3->codecpar->extradata =
        static_cast<uint8_t*>(av_mallocz(size_t(svq3List.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
    memcpy(svq3->codecpar->extradata, svq3List.constData(), size_t(svq3List.size()));
    svq3->codecpar->extradata_size = int(svq3List.size());
    const FormatDescriptionRef sorenson = reader.createVideoFormatDescriptionFromVideoStream(svq3, nullptr);
    ASSERT_TRUE(sorenson);
    EXPECT_EQ(sorenson->mediaSubType(), fourCC("SVQ3"));
    EXPECT_EQ(sorenson->extension(kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms)
                  .toMap()
                  .value(QStringLiteral("SMI ")),
              smiBody);
    // An atom list that runs past its end holds nothing.
    svq3->codecpar->extradata_size -= 1;
    EXPECT_FALSE(reader.createVideoFormatDescriptionFromVideoStream(svq3, nullptr));
}

// Packets too short for what is read from them: ARES bytes 40-43, the DVD LPCM header, AC-3
// headers (fscod 3 has no frame size, frmsizecod above 37 no description).
TEST(QLNFFmpegMovieAssetReader, ShortOrOddPacketsAreCheckedBeforeReading)
{
    // The path is a name and no file is opened; the packets come from the test through the
    // read-ahead list.
    TestMovieReader reader(QStringLiteral("/tmp/clip.mov"));
    AVFormatContext* ctx = avformat_alloc_context();
    reader.setInput(AVFormatInputPtr(ctx), nullptr);
    reader.setAssetTypeForTest(QLNAssetTypeMPEG2Movie);
    // Adds a stream and puts one packet with the given bytes in the list as its first. Rate,
    // channels and size are set on all of them, so that a refusal has to come from the packet.
    const auto streamWithPacket = [&](AVMediaType type, AVCodecID id, const QByteArray& bytes) {
        AVStream* s = avformat_new_stream(ctx, nullptr);
        s->codecpar->codec_type = type;
        s->codecpar->codec_id = id;
        s->codecpar->sample_rate = 48000;
        av_channel_layout_default(&s->codecpar->ch_layout, 2);
        s->codecpar->width = 1920;
        s->codecpar->height = 1080;
        AVPacketPtr p = makeAVPacket();
        EXPECT_EQ(av_new_packet(p.get(), int(bytes.size())), 0);
        // An empty array leaves nothing to copy, and the packet then keeps its size of 0.
        if (!bytes.isEmpty())
            memcpy(p->data, bytes.constData(), size_t(bytes.size()));
        p->stream_index = s->index;
        reader.bufferPacket(p.get());
        return s;
    };

    // Bytes 40 to 43 need a packet of 44, so 43 is one too few. The filling of 0x11 would give an
    // ID other than 0 if the bytes were read all the same.
    AVStream* dnx = streamWithPacket(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_DNXHD, QByteArray(43, char(0x11)));
    const FormatDescriptionRef d = reader.createVideoFormatDescriptionFromVideoStream(dnx, nullptr);
    ASSERT_TRUE(d);
    const QByteArray ares = d->extension(kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms)
                                .toMap()
                                .value("ARES")
                                .toByteArray();
    ASSERT_EQ(ares.size(), 112);
    EXPECT_EQ(qFromBigEndian<uint32_t>(ares.constData() + 8), 0u);

    // One byte is shorter than the 3-byte header in which DVD audio states its depth, rate and
    // channels, and without that there is no description.
    EXPECT_FALSE(reader.createAudioFormatDescriptionFromAudioStream(
        streamWithPacket(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_PCM_DVD, QByteArray::fromHex("a0"))));
    const FormatDescriptionRef dvd = reader.createAudioFormatDescriptionFromAudioStream(streamWithPacket(
        AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_PCM_DVD, QByteArray::fromHex("00059f") + QByteArray(24, 0)));
    ASSERT_TRUE(dvd);
    // The low three bits of the second header byte hold the channels less one: 0x05 gives 5 + 1 =
    // 6, against the 2 set on the stream, so the packet wins.
    EXPECT_EQ(dvd->streamBasicDescription()->mChannelsPerFrame, 6u); // low bits 5
    // The top two bits of the same byte are 0, which stands for 16 bits.
    EXPECT_EQ(dvd->streamBasicDescription()->mBitsPerChannel, 16u);

    struct AC3Case {
        const char* name;
        QByteArray header;
        bool described;
        double rate;
        uint32_t channels;
        uint64_t frameSize;
    };
    for (const AC3Case& k : {
             // Byte 4 holds fscod in its top two bits and frmsizecod in the other six. 0x1c is 0
             // and 28: 48 kHz at 384 kbit/s, 1536 bytes. 0x55 is 1 and 21: 44.1 kHz at 192 kbit/s,
             // 836 bytes. 0xd4 has fscod 3, and 0x26 gives 38, one above the table. The last
             // header is cut short, so the stream's own rate and channels stand.
             AC3Case{"48 kHz 384 kbit/s 5.1", QByteArray::fromHex("0b7700001c40e100"), true, 48000, 6, 1536},
             AC3Case{"44.1 kHz 192 kbit/s 2.0", QByteArray::fromHex("0b77000055404000"), true, 44100, 2, 836},
             AC3Case{"fscod 3: the stream's rate, no frame size", QByteArray::fromHex("0b770000d4404000"),
                     true, 48000, 2, 0},
             AC3Case{"frmsizecod 38", QByteArray::fromHex("0b77000026404000"), false, 0, 0, 0},
             AC3Case{"7 bytes: the stream's values", QByteArray::fromHex("0b7700001c40"), true, 48000, 2, 0},
         }) {
        SCOPED_TRACE(k.name);
        // Each case gets a reader of its own, so a frame size found by one case cannot be seen by
        // the next.
        TestMovieReader r(QStringLiteral("/tmp/clip.ts"));
        AVFormatContext* c = avformat_alloc_context();
        r.setInput(AVFormatInputPtr(c), nullptr);
        AVStream* s = avformat_new_stream(c, nullptr);
        s->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        s->codecpar->codec_id = AV_CODEC_ID_AC3;
        s->codecpar->sample_rate = 48000;
        av_channel_layout_default(&s->codecpar->ch_layout, 2);
        AVPacketPtr p = makeAVPacket();
        ASSERT_EQ(av_new_packet(p.get(), int(k.header.size())), 0);
        memcpy(p->data, k.header.constData(), size_t(k.header.size()));
        // The packet's stream index is left at its default of 0, which is the index of the single
        // stream.
        r.bufferPacket(p.get());
        const FormatDescriptionRef a = r.createAudioFormatDescriptionFromAudioStream(s);
        ASSERT_EQ(bool(a), k.described);
        if (a) {
            EXPECT_EQ(a->streamBasicDescription()->mSampleRate, k.rate);
            EXPECT_EQ(a->streamBasicDescription()->mChannelsPerFrame, k.channels);
        }
        // Checked for refused headers as well: they must leave the size at 0.
        EXPECT_EQ(r.ac3FrameSize(), k.frameSize);
    }
}

TEST(QLNFFmpegMovieAssetReader, BitsPerRawSampleAndMagicCookies)
{
    // The answer is the depth of the deepest component: RGB565 gives 6 for its green, BGR8 with 3,
    // 3 and 2 bits gives 3. A hardware format has no samples to measure and gives 0, as do the two
    // values that name no format.
    for (const auto& [format, bits] : {std::pair{AV_PIX_FMT_YUV420P, 8},
                                       {AV_PIX_FMT_UYVY422, 8},
                                       {AV_PIX_FMT_MONOWHITE, 1},
                                       {AV_PIX_FMT_BGR8, 3},
                                       {AV_PIX_FMT_BGR4, 2},
                                       {AV_PIX_FMT_RGB565LE, 6},
                                       {AV_PIX_FMT_RGB555LE, 5},
                                       {AV_PIX_FMT_RGB444LE, 4},
                                       {AV_PIX_FMT_GRAY16LE, 16},
                                       {AV_PIX_FMT_RGB48LE, 16},
                                       {AV_PIX_FMT_YUV422P10LE, 10},
                                       {AV_PIX_FMT_YUV420P12LE, 12},
                                       {AV_PIX_FMT_GRAYF32LE, 32},
                                       {AV_PIX_FMT_VAAPI, 0},
                                       {AV_PIX_FMT_NONE, 0},
                                       {AV_PIX_FMT_NB, 0}})
        EXPECT_EQ(QLNFFmpegMovieAssetReader::bitsPerRawSampleFromPixelFormat(format), bits)
            << av_get_pix_fmt_name(format);

    // AAC LC, 48 kHz, stereo.
    const QByteArray asc = QByteArray::fromHex("1190");
    const QByteArray cookie = QLNFFmpegMovieAssetReader::audioAACMagicCookieFromExtradata(
        reinterpret_cast<const uint8_t*>(asc.constData()), int(asc.size()));
    // The descriptors nest, and each length counts what lies inside. 0x02 is the configuration;
    // 0x14 is 20, made of 13 bytes of fields, 5 of the inner header and those 2; 0x1c is 28, made
    // of 3 + 5 + 20. Each length is written in the four-byte form with 80 80 80 in front.
    EXPECT_EQ(cookie.toHex(), QByteArray("03808080") + "1c" + "000000" + "04808080" + "14" + "4015" +
                                  "000000" + "00000000" + "00000000" + "05808080" + "02" + "1190");
    // The bits of 0x1190 read 00010, 0011, 0010: object type 2, rate index 3 for 48 kHz, and 2
    // channels.
    const auto config = AudioSpecificConfig::parse(reinterpret_cast<const uint8_t*>(asc.constData()), 2);
    ASSERT_TRUE(config);
    const auto asbd = config->streamBasicDescription();
    ASSERT_TRUE(asbd);
    EXPECT_EQ(asbd->mFormatID, kAudioFormatMPEG4AAC);
    EXPECT_EQ(asbd->mSampleRate, 48000);
    EXPECT_EQ(asbd->mChannelsPerFrame, 2u);
    // The format flags carry the object type, 2 for AAC LC.
    EXPECT_EQ(asbd->mFormatFlags, 2u);
    // Type, rate and channels need 13 bits, so a single byte must give no result.
    EXPECT_FALSE(AudioSpecificConfig::parse(reinterpret_cast<const uint8_t*>(asc.constData()), 1));
    // HE-AAC with explicit SBR signalling: 24 kHz core, 48 kHz output, 2048 frames.
    const QByteArray he = QByteArray::fromHex("2b1188");
    // Here the bits read 00101, 0110, 0010, 0011, 00010: type 5 for SBR, a core rate index of 6
    // for 24 kHz, 2 channels, an output rate index of 3 for 48 kHz, and then the core's type 2.
    const auto heConfig = AudioSpecificConfig::parse(reinterpret_cast<const uint8_t*>(he.constData()), 3);
    ASSERT_TRUE(heConfig);
    EXPECT_EQ(heConfig->streamBasicDescription()->mSampleRate, 48000);
    // SBR doubles the rate, so the 1024 frames of a core packet become 2048 at the output.
    EXPECT_EQ(heConfig->streamBasicDescription()->mFramesPerPacket, 2048u);
}

// A stream that never shows up stops the look-ahead at its bound; the packets read stay in the
// list for reading.
TEST(QLNFFmpegMovieAssetReader, LookAheadIsBounded)
{
    QTemporaryDir dir;
    // High quality makes the pictures large, so the bound set below is passed long before the 50
    // frames of the 2 s are read.
    const QString path =
        makeFixture(dir, "long.mov", videoOnly("320x240", "25", {"-c:v", "mjpeg", "-q:v", "2"}, "2"));
    ASSERT_FALSE(path.isEmpty());
    TestMovieReader reader(path);
    ASSERT_TRUE(openForDescription(reader, path));
    reader.setMaximumLookAheadBytes(100000);
    // The movie has no stream 7, so without a bound the search would read the file to its end and
    // hold all of it.
    EXPECT_FALSE(reader.nextPacketForStreamIndex(7, true));
    int64_t bytes = 0;
    AVPacketPtr p = makeAVPacket();
    // The count is taken before the loop below, which empties the list.
    const size_t waiting = reader.bufferedPacketCount();
    while (reader.nextBufferedPacket(p.get())) {
        bytes += p->size;
        av_packet_unref(p.get());
    }
    // The packet that passes the bound is kept as well, so the sum lies above it; the 60000 bytes
    // of room in the next check are for that last packet.
    EXPECT_GT(bytes, 100000);
    EXPECT_LT(bytes, 100000 + 60000);
    // Fewer than the movie's 50 frames: the search stopped at the bound and not at the end of the
    // file.
    EXPECT_LT(waiting, 50u);
    ASSERT_FALSE(reader.lines.empty());
    // Giving up has to leave a message that names the file and the stream; the rest of its text is
    // left open.
    EXPECT_TRUE(reader.lines.back().first.startsWith(
        QStringLiteral("MovieAssetReader: long.mov: no packet of stream 7")));
}

// Fixtures cut short or with bytes flipped: the description step answers (valid or not) and
// never crashes; the sanitizer pass runs this too.
TEST(QLNFFmpegMovieAssetReader, DamagedFilesNeverCrash)
{
    QTemporaryDir dir;
    // The sources are chosen for the descriptions that read into the data itself: parameter sets,
    // sequence headers, the DNxHD atom, the first DV frame, and the AC-3 and DVD audio headers.
    const std::vector<std::pair<QString, QStringList>> sources{
        {"h264.mov", videoOnly("320x240", "25", {"-c:v", "libx264", "-preset", "ultrafast"}, "0.4")},
        {"mpeg2.ts", videoOnly("720x576", "25", {"-c:v", "mpeg2video", "-flags", "+ilme+ildct"}, "0.4")},
        {"dnxhd.mov",
         videoOnly("1920x1080", "25", {"-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p"}, "0.08")},
        {"dv.dv", videoOnly("720x576", "25", {"-c:v", "dvvideo", "-f", "dv"}, "0.2")},
        {"ac3.mov", withTone({"-c:a", "ac3"}, 6)},
        {"lpcm.vob", QStringList{"-f",   "lavfi",   "-i",   "testsrc2=size=720x576:rate=25",
                                 "-f",   "lavfi",   "-i",   "sine=sample_rate=48000",
                                 "-map", "0",       "-map", "1",
                                 "-t",   "0.3",     "-c:v", "mpeg2video",
                                 "-c:a", "pcm_dvd", "-ac",  "6",
                                 "-f",   "vob"}},
    };
    // Six sources with six kinds of damage make 36 files; this counts those that got as far as the
    // description step.
    int opened = 0;
    for (const auto& [name, args] : sources) {
        const QString path = makeFixture(dir, name, args);
        ASSERT_FALSE(path.isEmpty());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray whole = f.readAll();
        struct Damage {
            const char* name;
            // Takes the bytes by value, so the flips work on a copy and the next damage starts
            // from the whole file again.
            std::function<QByteArray(QByteArray)> apply;
        };
        const std::vector<Damage> damages{
            {"first 1000 bytes", [](QByteArray b) { return b.left(1000); }},
            {"first tenth", [](QByteArray b) { return b.left(b.size() / 10); }},
            {"first half", [](QByteArray b) { return b.left(b.size() / 2); }},
            {"last half", [](QByteArray b) { return b.mid(b.size() / 2); }},
            {"every 97th byte flipped",
             [](QByteArray b) {
                 // Positions 13, 110, 207 and so on to the end, so both headers and packet data
                 // are hit.
                 for (qsizetype i = 13; i < b.size(); i += 97)
                     b[i] = char(~b[i]);
                 return b;
             }},
            {"header bytes flipped",
             [](QByteArray b) {
                 // Every seventh byte of the first 4096 is changed, or fewer if the file is
                 // shorter. This aims at the structures from which the container is recognised and
                 // its streams are set up.
                 for (qsizetype i = 4; i < std::min<qsizetype>(b.size(), 4096); i += 7)
                     b[i] = char(b[i] ^ 0x5A);
                 return b;
             }},
        };
        for (const Damage& damage : damages) {
            SCOPED_TRACE((name + QStringLiteral(": ") + QString::fromLatin1(damage.name)).toStdString());
            const QString damaged = dir.filePath(QStringLiteral("damaged-") + name);
            QFile out(damaged);
            // The file is rewritten for each damage under one name; truncating keeps the end of a
            // longer version from staying behind a cut one.
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(damage.apply(whole));
            out.close();
            TestMovieReader reader(damaged);
            if (!openForDescription(reader, damaged))
                continue; // refused at open: a clear answer too
            ++opened;
            if (!reader.createFormatDescriptions()) {
                // A refusal must come with the error number of the description step and not leave
                // the reader without a reason.
                EXPECT_EQ(reader.validationError(), 6);
            }
            AVPacketPtr p = makeAVPacket();
            // Reading goes on even if the description failed, over at most 200 packets. A negative
            // result is the end or an error, and each packet is released before the next is read
            // into it.
            for (int i = 0; i < 200 && reader.nextPacketAndBufferIt(p.get()) >= 0; ++i)
                av_packet_unref(p.get());
        }
    }
    // Guards against a test that passes because nearly all files were refused at the open.
    EXPECT_GT(opened, 10);
}
