// Sample buffers of the other kinds against ffprobe's packets: captions, VANC data, uncompressed
// frames, AC-3 frames and DVD LPCM.
#include <QCryptographicHash>
#include <QJsonArray>

#include "media/ffmpeg/QLNFFmpegMovieAssetReader.h"
#include "media/ffmpeg/tests/MediaTestSupport.h"
#include "platform/captions/QLNVANCPacket.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/PixelBuffer.h"

using namespace mediatest;

namespace
{

class KindsReader : public QLNFFmpegMovieAssetReader
{
public:
    explicit KindsReader(const QString& path) : QLNFFmpegMovieAssetReader(QUrl::fromLocalFile(path), "test")
    {
    }
    void setCaptionDescription(FormatDescriptionRef d) { m_closedCaptionFormatDescription = std::move(d); }
    void setDataDescription(FormatDescriptionRef d) { m_quickTimeDataFormatDescription = std::move(d); }
    void setType(uint64_t type) { setAssetType(type); }
};

QString kindsMD5(const QByteArray& b)
{
    return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex());
}

AVPacketPtr kindsPacket(const QByteArray& bytes, int streamIndex)
{
    AVPacketPtr p = makeAVPacket();
    av_new_packet(p.get(), int(bytes.size()));
    memcpy(p->data, bytes.constData(), size_t(bytes.size()));
    p->stream_index = streamIndex;
    p->pts = p->dts = 0;
    return p;
}

} // namespace

// EIA-608 from a Scenarist file: each pair of a packet is a 2-byte sample, a frame apart.
TEST(QLNFFmpegMovieAssetReaderKinds, EIA608PairsAreSamplesAFrameApart)
{
    QTemporaryDir dir;
    QFile scc(dir.filePath("captions.scc"));
    ASSERT_TRUE(scc.open(QIODevice::WriteOnly));
    scc.write(
        "Scenarist_SCC V1.0\n\n00:00:00:00\t9420 9420 94ae 94ae 9452 9452 97a1 97a1 c845 d94c 4cef 942f "
        "942f\n\n00:00:00:20\t942c 942c\n\n");
    scc.close();
    const QString path =
        makeFixture(dir, "c608.mov",
                    {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30000/1001", "-i", scc.fileName(),
                     "-map", "0", "-map", "1", "-t", "1", "-c:v", "mjpeg", "-c:s", "copy"});
    ASSERT_FALSE(path.isEmpty());
    const QJsonObject probe = ffprobe(path, {"-select_streams", "s", "-show_packets", "-show_data"});
    struct Pair {
        QByteArray bytes;
        double time;
    };
    std::vector<Pair> expected;
    for (const auto& p : probe.value("packets").toArray()) {
        const QJsonObject o = p.toObject();
        const QByteArray triplets = bytesFromHexDump(o.value("data").toString());
        ASSERT_EQ(triplets.size() % 3, 0);
        for (qsizetype i = 0, k = 0; i < triplets.size(); i += 3)
            if (uint8_t(triplets[i]) == 0xFC)
                expected.push_back({triplets.mid(i + 1, 2),
                                    o.value("pts_time").toString().toDouble() + double(k++) * 33 / 1000.0});
    }
    ASSERT_GE(expected.size(), 13u);

    QLNFFmpegMovieAssetReader reader(QUrl::fromLocalFile(path), "test");
    reader.loadInfo(false, false);
    ASSERT_TRUE(reader.isValid());
    reader.initReading();
    std::vector<Pair> read;
    int32_t track = -1;
    while (const SampleBufferRef s = reader.nextSampleBufferForTrackIndex(&track)) {
        if (s->mediaType() != kCMMediaType_ClosedCaption)
            continue;
        EXPECT_EQ(track, reader.ccStream()->index);
        EXPECT_NEAR(s->duration().seconds(), 0.033, 1e-9);
        read.push_back({sampleBufferBytes(s), s->presentationTimeStamp().seconds()});
    }
    ASSERT_EQ(read.size(), expected.size());
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].bytes.toHex(), expected[i].bytes.toHex()) << i;
        EXPECT_NEAR(read[i].time, expected[i].time, 1e-9) << i;
    }
}

// A SMPTE 436M packet holding a CDP becomes a 'ccdp' atom; its data count is checked against the
// packet before any byte is read or written.
TEST(QLNFFmpegMovieAssetReaderKinds, MXFCaptionPacketsAreBoundsChecked)
{
    QTemporaryDir dir;
    const QString path = makeFixture(
        dir, "v.mov", {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25", "-t", "0.2", "-c:v", "mjpeg"});
    ASSERT_FALSE(path.isEmpty());
    KindsReader reader(path);
    reader.loadInfo(false, false);
    ASSERT_TRUE(reader.isValid());
    reader.setType(QLNAssetTypeMXF);
    reader.setCaptionDescription(FormatDescription::createClosedCaption(kCMClosedCaptionFormatType_CEA708));
    struct Case {
        int size;
        int count;
        bool sample;
    };
    for (const Case c : {Case{8, 0, false},
                         {18, 0, false},
                         {19, 0, true},
                         {28, 10, false},
                         {29, 10, true},
                         {200, 100, true},
                         {200, 255, false}}) {
        SCOPED_TRACE(c.size);
        QByteArray bytes(c.size, char(0x33));
        if (c.size > 18)
            bytes[18] = char(c.count);
        AVPacketPtr p = kindsPacket(bytes, 0);
        const SampleBufferRef s = reader.createCMSampleBufferWithCCPacket(p.get());
        ASSERT_EQ(bool(s), c.sample);
        if (!s)
            continue;
        const QByteArray atom = sampleBufferBytes(s);
        ASSERT_EQ(atom.size(), c.count + 8);
        EXPECT_EQ(uint8_t(atom[3]), c.count + 8);
        EXPECT_EQ(atom.mid(4, 4), QByteArray("ccdp"));
        EXPECT_EQ(atom.mid(8), bytes.mid(19, c.count));
    }
    // Data packets of a movie: one Apple-metadata VANC packet on line 10.
    reader.setType(QLNAssetTypeQuickTimeMovie);
    reader.setDataDescription(FormatDescription::create(kCMMediaType_Metadata, fourCC("VANC")));
    const QByteArray payload("0123456789abcdefghij");
    AVPacketPtr p = kindsPacket(payload, 0);
    const SampleBufferRef s = reader.createCMSampleBufferWithQuickTimeDataPacket(p.get());
    ASSERT_TRUE(s);
    const QByteArray mxf = sampleBufferBytes(s);
    const QList<QLNVANCPacketRef> vanc = QLNVANCPacket::VANCPacketsWithMXFBuffer(
        reinterpret_cast<const uint8_t*>(mxf.constData()), size_t(mxf.size()), fourCC("2vuy"));
    ASSERT_EQ(vanc.size(), 1);
    EXPECT_EQ(vanc[0]->lineNumber(), 10);
    EXPECT_EQ(vanc[0]->userData(), payload);
}

// A timed data track of a QuickTime movie, written by ffmpeg: each of ffprobe's packets comes back
// as one Apple-metadata VANC packet on line 10 holding its bytes, at its time. (ffmpeg writes no
// SMPTE 436M track into MXF, so MXF captions are checked on made packets above.)
TEST(QLNFFmpegMovieAssetReaderKinds, QuickTimeDataTrackPacketsAreVANCAsFFprobeReadsThem)
{
    QTemporaryDir dir;
    QFile data(dir.filePath("data.bin"));
    ASSERT_TRUE(data.open(QIODevice::WriteOnly));
    for (int i = 0; i < 6 * 200; ++i)
        data.putChar(char((i * 7 + i / 1024) & 0xFF));
    data.close();
    // Packets of 200 bytes (a VANC packet holds at most 255), with no times of their own: one a
    // frame apart.
    QStringList args =
        QStringLiteral("-f lavfi -i testsrc2=size=64x64:rate=25 -f data -raw_packet_size 200 -i").split(' ');
    args << data.fileName()
         << QStringLiteral("-t 1 -map 0 -map 1 -c:v mjpeg -c:d copy -bsf:d setts=ts=N/TB/25 -tag:d gpmd")
                .split(' ');
    const QString path = makeFixture(dir, "data.mov", args);
    ASSERT_FALSE(path.isEmpty());
    // Demuxed as the reader does (without the edit list, which would cut the last packet).
    const QJsonObject probe = ffprobe(
        path, {"-select_streams", "d", "-show_packets", "-show_data_hash", "md5", "-advanced_editlist", "0"});
    struct Expected {
        QString md5;
        double time;
    };
    std::vector<Expected> expected;
    for (const auto& p : probe.value("packets").toArray())
        expected.push_back({p.toObject().value("data_hash").toString().mid(4).toLower(),
                            p.toObject().value("pts_time").toString().toDouble()});
    ASSERT_EQ(expected.size(), 6u);

    QLNFFmpegMovieAssetReader reader(QUrl::fromLocalFile(path), "test");
    reader.loadInfo(false, false);
    ASSERT_TRUE(reader.isValid());
    ASSERT_TRUE(reader.quickTimeDataFormatDescription());
    reader.initReading();
    size_t read = 0;
    int32_t track = -1;
    while (const SampleBufferRef s = reader.nextSampleBufferForTrackIndex(&track)) {
        if (s->mediaType() != kCMMediaType_Metadata)
            continue;
        ASSERT_LT(read, expected.size());
        SCOPED_TRACE(read);
        EXPECT_EQ(s->formatDescription()->mediaSubType(), fourCC("VANC"));
        const QByteArray mxf = sampleBufferBytes(s);
        const QList<QLNVANCPacketRef> vanc = QLNVANCPacket::VANCPacketsWithMXFBuffer(
            reinterpret_cast<const uint8_t*>(mxf.constData()), size_t(mxf.size()), fourCC("2vuy"));
        ASSERT_EQ(vanc.size(), 1);
        EXPECT_EQ(vanc[0]->lineNumber(), 10);
        EXPECT_EQ(kindsMD5(vanc[0]->userData()), expected[read].md5);
        EXPECT_NEAR(s->presentationTimeStamp().seconds(), expected[read].time, 1e-9);
        ++read;
    }
    EXPECT_EQ(read, expected.size());
}

// Uncompressed frames are pixel buffers over the packet; AC-3 packets are described frame by
// frame; the DVD LPCM header is not audio.
TEST(QLNFFmpegMovieAssetReaderKinds, UncompressedAC3AndDVDLPCMAgreeWithFFprobe)
{
    QTemporaryDir dir;
    const QStringList video{"-f", "lavfi", "-i", "testsrc2=size=128x72:rate=25"};
    const QStringList tone{"-f", "lavfi", "-i", "sine=sample_rate=48000"};
    struct Fixture {
        const char* name;
        QStringList args;
    };
    const std::vector<Fixture> fixtures{
        {"v210.mov", video + QStringList{"-t", "0.2", "-c:v", "v210"}},
        {"2vuy.mov",
         video + QStringList{"-t", "0.2", "-c:v", "rawvideo", "-pix_fmt", "uyvy422", "-tag:v", "2vuy"}},
        {"ac3.mov", video + tone + QStringList{"-t", "0.3", "-c:v", "mjpeg", "-c:a", "ac3", "-ac", "6"}},
        {"lpcm.vob",
         video + tone +
             QStringList{"-t", "0.3", "-c:v", "mpeg2video", "-c:a", "pcm_dvd", "-ac", "6", "-f", "vob"}},
    };
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        const QString path = makeFixture(dir, f.name, f.args);
        ASSERT_FALSE(path.isEmpty());
        const QJsonObject probe = ffprobe(path, {"-show_streams", "-show_packets", "-show_data_hash", "md5"});
        QLNFFmpegMovieAssetReader reader(QUrl::fromLocalFile(path), "test");
        reader.loadInfo(false, false);
        ASSERT_TRUE(reader.isValid());
        reader.initReading();
        int checked = 0;
        for (const auto& p : probe.value("packets").toArray()) {
            const QJsonObject o = p.toObject();
            int32_t track = 0;
            const SampleBufferRef s = reader.nextSampleBufferForTrackIndex(&track);
            ASSERT_TRUE(s);
            const int size = o.value("size").toString().toInt();
            if (o.value("codec_type").toString() == QLatin1String("video")) {
                ASSERT_EQ(s->mediaType(), kCMMediaType_Video);
                if (!reader.isUncompressed())
                    continue;
                const std::shared_ptr<PixelBuffer>& image = s->imageBuffer();
                ASSERT_TRUE(image);
                EXPECT_EQ(image->bytesPerRow(), size_t(size / 72));
                const QByteArray bytes(reinterpret_cast<const char*>(image->baseAddress()), size);
                EXPECT_EQ(kindsMD5(bytes).toStdString(),
                          o.value("data_hash").toString().mid(4).toLower().toStdString());
                ++checked;
                continue;
            }
            ASSERT_EQ(s->mediaType(), kCMMediaType_Audio);
            const QByteArray bytes = sampleBufferBytes(s);
            if (QByteArray(f.name).startsWith("ac3")) {
                EXPECT_EQ(kindsMD5(bytes).toStdString(),
                          o.value("data_hash").toString().mid(4).toLower().toStdString());
                ASSERT_EQ(s->packetDescriptions().size(), size_t(size) / reader.ac3FrameSize());
                EXPECT_EQ(s->packetDescriptions()[0].mDataByteSize, reader.ac3FrameSize());
            } else {
                EXPECT_EQ(bytes.size(), size - 3);
                const auto* asbd = s->formatDescription()->streamBasicDescription();
                EXPECT_EQ(s->numSamples(), (size - 3) / int(asbd->mBytesPerPacket));
            }
            ++checked;
        }
        EXPECT_GT(checked, 4);
    }
}

// The movie's metadata, read from its user data and metadata keys, is ffprobe's format tags.
TEST(QLNFFmpegMovieAssetReaderKinds, MetadataIsTheFormatTags)
{
    QTemporaryDir dir;
    for (const QStringList& flags : {QStringList{}, QStringList{"-movflags", "use_metadata_tags"}}) {
        SCOPED_TRACE(flags.join(' ').toStdString());
        const QString path = makeFixture(dir, "m.mov",
                                         QStringList{"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25", "-t",
                                                     "0.2", "-c:v", "mjpeg", "-metadata", "title=Take five",
                                                     "-metadata", "com.example.take=5"} +
                                             flags);
        ASSERT_FALSE(path.isEmpty());
        const QJsonObject tags =
            ffprobe(path, {"-show_format"}).value("format").toObject().value("tags").toObject();
        ASSERT_TRUE(tags.contains("title"));
        QLNFFmpegMovieAssetReader reader(QUrl::fromLocalFile(path), "test");
        reader.loadInfo(true, false);
        ASSERT_TRUE(reader.isValid());
        QVariantMap expected;
        for (auto it = tags.begin(); it != tags.end(); ++it)
            expected.insert(it.key(), it.value().toString());
        EXPECT_EQ(reader.metadata(), expected)
            << QStringList(reader.metadata().keys()).join(' ').toStdString();
    }
}
