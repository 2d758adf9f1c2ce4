// Decoder selection, and decoding of ffmpeg-made files through the decoder the factory picks,
// checked against ffmpeg's own frame list; pairing, bad input and field correction.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>

#include "media/decoders/QLNDecoder.h"
#include "media/decoders/QLNFFmpegDecoder.h"
#include "media/decoders/QLNVideoToolboxDecoder.h"
#include "media/decoders/tests/DecodeAnswer.h"
#include "media/decoders/tests/PixelCompare.h"
#include "media/ffmpeg/QLNFFmpegMovieAssetReader.h"
#include "media/ffmpeg/tests/MediaTestSupport.h"
#include "platform/captions/QLNCCUtilities.h"
#include "platform/media/FFmpeg.h"

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/opt.h>
}

namespace
{

using namespace mediatest;
using Kind = QLNDecoder::Kind;

// A reader that is not the FFmpeg one, with a description of the given code.
class FakeReader : public QLNAssetReader
{
public:
    // Stands in for a reader of another class, so the factory's choice can be exercised without a
    // file. The URL is empty and nothing is opened; a test needs no more than the two values set
    // in the body.
    FakeReader(FourCharCode codec, uint64_t type) : QLNAssetReader(QUrl(), QStringLiteral("fake"))
    {
        // Both members are set directly and loadInfo is not called. The 64x48 size is just a small
        // valid picture: the tests that use this reader look at which decoder they get, and do not
        // decode.
        m_videoFormatDescription = FormatDescription::createVideo(codec, 64, 48);
        m_assetType = type;
    }
};

// Copies a sample's payload into one contiguous byte array, so that a test can change the bytes
// without touching the sample it came from.
QByteArray sampleData(const SampleBufferRef& s)
{
    // A sample may have no data buffer. The size is then taken as 0, the copy is skipped and the
    // result is an empty array, the same as for a buffer of length 0.
    const BlockBufferRef b = s->dataBuffer();
    QByteArray out(qsizetype(b ? b->dataLength() : 0), 0);
    if (b && !out.isEmpty())
        b->copyDataBytes(0, size_t(out.size()), out.data());
    return out;
}

using Answer = DecodeAnswer;

// Video samples of a file as the movie reader hands them out.
std::vector<SampleBufferRef> videoSamples(QLNFFmpegMovieAssetReader& reader)
{
    // Reads until nextPacket returns a negative value, so the reader stands at its end afterwards
    // and each test calls this once per reader. Samples keep the order in which the packets
    // arrive, which with B-frames is decoding order and not presentation order. Packets of other
    // streams, and packets for which the reader returns no sample, leave no gap in the vector.
    std::vector<SampleBufferRef> samples;
    AVPacketPtr packet = makeAVPacket();
    while (reader.nextPacket(packet.get()) >= 0)
        if (packet->stream_index == reader.videoStream()->index)
            if (SampleBufferRef s = reader.createCMSampleBufferWithVideoPacket(packet.get()))
                samples.push_back(s);
    return samples;
}

// ffmpeg's pictures of the file as uyvy422 (after the filter) on its output, and its frame list
// beside the file; the presentation times in seconds of that list, relative to the first.
QStringList peerArguments(const QString& path, const QStringList& filter)
{
    // One input with two outputs. ffmpeg applies options to the output that follows them, so the
    // map, the filter and the pixel format are repeated for each. Without the filter on both, the
    // frame list and the raw pictures would describe different images. The raw pictures go to
    // standard output and the list to the path with .framemd5 added, where framemd5Times looks for
    // it.
    QStringList args{"-i", path};
    for (const char* format : {"framemd5", "rawvideo"})
        args << QStringList{"-map", "0:v"} << filter
             << QStringList{"-pix_fmt", "uyvy422", "-f", format,
                            QLatin1String(format) == "framemd5" ? path + QStringLiteral(".framemd5") : "-"};
    return args;
}

// Turns the frame list written by a peerArguments command into seconds, in the order of its lines.
// The command must have finished before this is called. A list that cannot be opened gives an
// empty vector, which callers catch by asserting on the size before they compare anything.
std::vector<double> framemd5Times(const QString& path)
{
    QFile file(path + QStringLiteral(".framemd5"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    std::vector<double> times;
    // The time base comes from a header line ahead of the frame lines, and each frame's time is
    // multiplied by the value read so far. With "#tb 0: 1/25" it is 0.04, so a frame line whose
    // third field is 3 stands for 0.12 s.
    double tb = 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("#tb 0:")) {
            // The prefix matched above is six characters long, so what remains is the fraction,
            // for example "1/25". QList::value gives an empty array for a part that is not there
            // instead of reading past the end.
            const QList<QByteArray> r = line.mid(6).trimmed().split('/');
            tb = r.value(0).toDouble() / r.value(1).toDouble();
        } else if (!line.startsWith('#') && !line.trimmed().isEmpty()) {
            times.push_back(line.split(',').value(2).trimmed().toDouble() * tb);
        }
    }
    for (double& t : times)
        t -= times.empty() ? 0 : times.front();
    return times;
}

// Runs the ffmpeg command lines side by side (process start-up dominates these small fixtures).
bool runFFmpegTogether(const std::vector<QStringList>& commands, std::vector<QByteArray>* outputs)
{
    // A QProcess can be neither copied nor moved, so the vector holds pointers. Every process is
    // started in the first loop before the second loop waits for one; waiting inside the first
    // loop would run them one after another.
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const QStringList& args : commands) {
        processes.push_back(std::make_unique<QProcess>());
        processes.back()->start(QStringLiteral("ffmpeg"),
                                QStringList{"-y", "-hide_banner", "-loglevel", "error"} + args);
    }
    bool ok = true;
    outputs->clear();
    // Waiting goes in the order of the commands, and an output is appended for a failed command
    // too, so outputs[k] belongs to commands[k]. A process that fills its output pipe before its
    // turn is held up until then, and goes on once its output is read.
    for (auto& p : processes) {
        // Closing standard input gives ffmpeg an end of file there, so it cannot sit waiting for a
        // key or an answer. The limit on the next line, 120000 ms, applies to each process by
        // itself and not to the batch.
        p->closeWriteChannel();
        p->waitForFinished(120000);
        outputs->push_back(p->readAllStandardOutput());
        if (p->exitStatus() != QProcess::NormalExit || p->exitCode() != 0) {
            ADD_FAILURE() << p->arguments().join(' ').toStdString() << "\n"
                          << p->readAllStandardError().toStdString();
            // The loop goes on after a failure, so one run reports every failing command line with
            // its own error text, and the remaining processes are still waited for.
            ok = false;
        }
    }
    return ok;
}

} // namespace

// Pins which kind of decoder each combination of codec, asset type, reader and H.26x setting leads
// to, first by calling the rule itself and then through the factory with real reader objects.
TEST(QLNDecoder, SelectionTable)
{
    // The middle three fields are passed to decoderKind as they stand, after the code. No single
    // one decides: mp2v gives FFmpeg for type 4 with the flag set and for type 1 without it, but
    // VideoToolbox for type 2 with it set.
    struct Row {
        const char* codec;
        uint64_t type;
        bool ffmpeg;
        uint64_t h26x;
        Kind kind;
    };
    // Several neighbouring rows differ in one input, so a changed rule shows up as one failing
    // row. For avc1 of type 1 with the flag set, h26x values 0 and 1 give VideoToolbox and 2 gives
    // FFmpeg. AVdn of type 1 gives FFmpeg with the flag and None without it. A code that nothing
    // handles, here xxxx, must also end in None.
    const Row rows[] = {
        {"apch", 1, false, 0, Kind::VideoToolbox}, {"ap4h", 2, true, 0, Kind::VideoToolbox},
        {"dvc ", 5, true, 0, Kind::VideoToolbox},  {"rle ", 1, false, 0, Kind::VideoToolbox},
        {"dmb1", 1, true, 0, Kind::VideoToolbox},  {"jpeg", 8, false, 0, Kind::PixelFormat},
        {"jpeg", 1, true, 0, Kind::VideoToolbox},  {"2vuy", 1, true, 0, Kind::PixelFormat},
        {"png ", 8, false, 0, Kind::PixelFormat},  {"FFVH", 7, false, 0, Kind::FFmpeg},
        {"mp4v", 1, true, 0, Kind::FFmpeg},        {"mp2v", 4, true, 0, Kind::FFmpeg},
        {"mp2v", 1, false, 0, Kind::FFmpeg},       {"mp2v", 2, true, 0, Kind::VideoToolbox},
        {"AVdn", 1, true, 0, Kind::FFmpeg},        {"AVdn", 1, false, 0, Kind::None},
        {"vp09", 7, true, 0, Kind::FFmpeg},        {"ai52", 2, false, 0, Kind::None},
        {"avc1", 2, true, 0, Kind::FFmpeg},        {"avc1", 2, false, 0, Kind::None},
        {"avc1", 1, true, 1, Kind::VideoToolbox},  {"avc1", 1, true, 0, Kind::VideoToolbox},
        {"avc1", 1, true, 2, Kind::FFmpeg},        {"hvc1", 1, false, 2, Kind::VideoToolbox},
        {"hvc1", 4, true, 2, Kind::FFmpeg},        {"xxxx", 1, true, 0, Kind::None},
    };
    for (const Row& r : rows) {
        // The cast hands fourCC an array of five characters, four letters and the terminating
        // zero, although the table stores plain pointers. Each code in the table must therefore be
        // exactly four characters long, padded with a space where needed as in "rle "; a shorter
        // one would be read past its end.
        const FourCharCode code = fourCC(*reinterpret_cast<const char(*)[5]>(r.codec));
        EXPECT_EQ(QLNDecoder::decoderKind(code, r.type, r.ffmpeg, r.h26x), r.kind)
            << r.codec << " type " << r.type << " ffmpeg " << r.ffmpeg << " h26x " << r.h26x;
    }
    // This pixel format is the plain number 32 and not four letters, so it cannot be written as a
    // string in the table and gets a check of its own.
    EXPECT_EQ(QLNDecoder::decoderKind(kCVPixelFormatType_32ARGB, 8, false, 0), Kind::PixelFormat);

    // Through the factory with a reader that is not the FFmpeg one.
    FakeReader prores(fourCC("apcn"), 1), dnx(fourCC("AVdn"), 1), still(fourCC("jpeg"), 8);
    // The factory hands back the protocol type, so the cast is what tells which class it made. For
    // AVdn below, the answer must be a null pointer and not a decoder that fails later, in line
    // with the table's row for that code without the flag.
    EXPECT_TRUE(dynamic_cast<QLNVideoToolboxDecoder*>(QLNDecoder::copyDecoderForAsset(&prores).get()));
    EXPECT_EQ(QLNDecoder::copyDecoderForAsset(&dnx), nullptr);
    EXPECT_TRUE(QLNDecoder::copyDecoderForAsset(&still));
}

// Each fixture goes two ways: through ffmpeg to raw pictures and a list of times, and through the
// reader, the factory's decoder and its callbacks to a map of pictures. The two must agree in the
// number of pictures, in their times and nearly in every pixel. Which decoder class is picked does
// not matter here, so the same checks hold for each of them.
TEST(QLNDecoder, FixturesDecodeLikeFFmpeg)
{
    QTemporaryDir dir;
    // Entries are filled by position, so one that sets a subtype must still give an empty
    // peerFilter before it. A null subtype skips the check of the description's code.
    struct Fixture {
        const char* name;
        QStringList args;
        QStringList peerFilter;        // what ffmpeg does to show the same picture
        const char* subtype = nullptr; // the description's code, where it is the point
        int frames = 8;                // fewer for the large intra-only pictures
    };
    // The encoded picture has 608 lines, 32 more than the 576 that are shown. The peer filter
    // crop=720:576:0:32 drops those 32 from the top, and the size check further down then requires
    // that our decoder returns 576 lines as well.
    const QStringList imx = QStringList{"-s", "720x608"} + mediatest::imx50VideoOptions() +
                            QStringList{"-qmax", "12", "-ps", "1", "-f", "mxf_d10"};
    // The extension in the name chooses the container ffmpeg writes, so one codec can stand here
    // more than once to go through different ways of reading, such as H.264 in a movie and in a
    // transport stream. The arguments come after the test source, so their size and rate replace
    // its 128x96 at 25.
    const std::vector<Fixture> fixtures = {
        {"prores.mov", {"-c:v", "prores_ks", "-profile:v", "3"}, {}},
        {"prores4444.mov", {"-c:v", "prores_ks", "-profile:v", "4", "-pix_fmt", "yuv444p10le"}, {}},
        {"dnxhr.mov",
         {"-s", "256x144", "-c:v", "dnxhd", "-profile:v", "dnxhr_hqx", "-pix_fmt", "yuv422p10le"},
         {}},
        {"h264.mov", {"-c:v", "libx264", "-bf", "2", "-g", "10", "-pix_fmt", "yuv420p"}, {}},
        {"h264.ts", {"-c:v", "libx264", "-bf", "2", "-g", "10", "-pix_fmt", "yuv420p"}, {}},
        {"hevc.mov", {"-c:v", "libx265", "-x265-params", "log-level=error", "-tag:v", "hvc1"}, {}},
        {"mpeg2.ts", {"-c:v", "mpeg2video", "-bf", "2"}, {}},
        {"mpeg2.mov", {"-c:v", "mpeg2video"}, {}},
        {"imx50.mxf", imx, {"-vf", "crop=720:576:0:32"}},
        {"dv480.dv", {"-s", "720x480", "-r", "30000/1001", "-c:v", "dvvideo", "-pix_fmt", "yuv411p"}, {}},
        {"dv576.dv", {"-s", "720x576", "-c:v", "dvvideo", "-pix_fmt", "yuv420p"}, {}},
        // DVCPRO variants, in raw DV (told apart by the frame's size and header bits) and in
        // movies (by their tags).
        {"dvcpro25.dv", {"-s", "720x576", "-c:v", "dvvideo", "-pix_fmt", "yuv411p"}, {}, "dvpp", 3},
        {"dvcpro50n.mov",
         {"-s", "720x480", "-r", "30000/1001", "-c:v", "dvvideo", "-pix_fmt", "yuv422p"},
         {},
         "dv5n",
         3},
        {"dvcpro50p.dv", {"-s", "720x576", "-c:v", "dvvideo", "-pix_fmt", "yuv422p"}, {}, "dv5p", 3},
        {"dvcprohd1080i60.mov",
         {"-s", "1280x1080", "-r", "30000/1001", "-c:v", "dvvideo", "-pix_fmt", "yuv422p"},
         {},
         "dvh6",
         3},
        {"dvcprohd1080i50.dv", {"-s", "1440x1080", "-c:v", "dvvideo", "-pix_fmt", "yuv422p"}, {}, "dvh5", 3},
        {"dvcprohd720p60.dv",
         {"-s", "960x720", "-r", "60000/1001", "-c:v", "dvvideo", "-pix_fmt", "yuv422p"},
         {},
         "dvhp",
         3},
        {"dvcprohd720p50.mov",
         {"-s", "960x720", "-r", "50", "-c:v", "dvvideo", "-pix_fmt", "yuv422p"},
         {},
         "dvhq",
         3},
        {"mjpeg.mov", {"-c:v", "mjpeg", "-pix_fmt", "yuvj422p"}, {}},
        {"ffv1.mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv444p10le"}, {}},
        {"vp9.webm", {"-c:v", "libvpx-vp9", "-deadline", "realtime"}, {}},
        // Animation: each picture builds on the one before; 24-bit RGB, ARGB, 16-bit RGB, and
        // grey, whose colour table comes with the description.
        {"qtrle.mov", {"-c:v", "qtrle"}, {}, "rle "},
        {"qtrle_argb.mov", {"-c:v", "qtrle", "-pix_fmt", "argb"}, {}, "rle "},
        {"qtrle_rgb555.mov", {"-c:v", "qtrle", "-pix_fmt", "rgb555be"}, {}, "rle "},
        {"qtrle_gray.mov", {"-c:v", "qtrle", "-pix_fmt", "gray"}, {}, "rle "},
        // The other older movie codecs of the hardware-decoder class: Cinepak (RGB and grey),
        // Sorenson Video 1 (4:1:0) and H.263.
        {"cinepak.mov", {"-c:v", "cinepak"}, {}, "cvid"},
        {"cinepak_gray.mov", {"-c:v", "cinepak", "-pix_fmt", "gray"}, {}, "cvid"},
        {"svq1.mov", {"-c:v", "svq1"}, {}, "SVQ1"},
        {"h263.mov", {"-c:v", "h263"}, {}, "h263"},
        {"h263.3gp", {"-c:v", "h263"}, {}, "h263"}, // tagged 's263'
    };
    // Both lists are filled in the order of the fixtures. That is what lets raws[k] be taken as
    // the pictures of fixtures[k] later on.
    std::vector<QStringList> make, peers;
    for (const Fixture& f : fixtures) {
        make.push_back(QStringList{"-f", "lavfi", "-i", "testsrc2=size=128x96:rate=25", "-frames:v",
                                   QString::number(f.frames)} +
                       f.args + QStringList{dir.filePath(f.name)});
        peers.push_back(peerArguments(dir.filePath(f.name), f.peerFilter));
    }
    std::vector<QByteArray> raws;
    // Two batches are needed because the peers read the files that the first batch writes. The
    // same vector serves both: it is cleared at the start of each run, so after the second one it
    // holds the raw pictures.
    ASSERT_TRUE(runFFmpegTogether(make, &raws));
    ASSERT_TRUE(runFFmpegTogether(peers, &raws));
    for (size_t k = 0; k < fixtures.size(); ++k) {
        const Fixture& f = fixtures[k];
        SCOPED_TRACE(f.name);
        const QString path = dir.filePath(f.name);
        const QByteArray& raw = raws[k];
        const std::vector<double> expected = framemd5Times(path);
        ASSERT_FALSE(expected.empty());
        QLNFFmpegMovieAssetReader reader(QUrl::fromLocalFile(path), QStringLiteral("test"));
        reader.loadInfo(false, false);
        ASSERT_TRUE(reader.isValid()) << reader.validationError();
        if (f.subtype) {
            // The expected text carries quotes, as in 'dvpp', because the comparison is made on
            // the printed form of the code.
            EXPECT_EQ(pixelFormatString(reader.videoFormatDescription()->mediaSubType()),
                      QStringLiteral("'%1'").arg(QLatin1String(f.subtype)));
        }
        std::unique_ptr<QLNDecoderProtocol> decoder = QLNDecoder::copyDecoderForAsset(&reader);
        ASSERT_TRUE(decoder)
            << pixelFormatString(reader.videoFormatDescription()->mediaSubType()).toStdString();
        // The format has to be chosen before setup. It stores Cb Y Cr Y in bytes, the same layout
        // as ffmpeg's uyvy422, which is why the two outputs can be compared byte for byte without
        // conversion.
        decoder->setPixelFormat(kCVPixelFormatType_422YpCbCr8);
        ASSERT_TRUE(decoder->setup());
        const std::vector<SampleBufferRef> samples = videoSamples(reader);
        // Sized before the first request and not changed afterwards, since the callbacks write
        // into it by index and some of them run as late as finish. Each callback takes its index
        // by value for the same reason: the loop variable has moved on by then.
        std::vector<Answer> answers(samples.size());
        // Requests go in by decoding order, while ffmpeg lists its pictures by presentation time.
        // Keying by time puts ours in the same order. Two pictures with one time would overwrite
        // each other, and the count against the expected list would then fail.
        std::map<double, QByteArray> pictures;
        int width = 0, height = 0;
        for (size_t i = 0; i < samples.size(); ++i)
            decoder->decodeSampleBuffer(
                samples[i], true, [&, i](bool ok, const QString& e, const SampleBufferRef& s) {
                    answers[i].calls++;
                    answers[i].success = ok;
                    answers[i].error = e;
                    if (!s)
                        return;
                    const PixelBufferRef image = s->imageBuffer();
                    // An ASSERT inside the callback returns from the callback alone, not from the
                    // test. The picture is then missing from the map and the count further down
                    // fails as well.
                    ASSERT_EQ(image->pixelFormatType(), kCVPixelFormatType_422YpCbCr8);
                    width = image->width();
                    height = image->height();
                    // Rows are copied one by one because a pixel buffer may pad its rows. Two
                    // bytes a pixel are kept, 256 for a picture 128 wide, which gives the tightly
                    // packed form of ffmpeg's raw output.
                    QByteArray rows;
                    for (int r = 0; r < height; ++r)
                        rows.append(reinterpret_cast<const char*>(image->baseAddress() +
                                                                  size_t(r) * image->bytesPerRow()),
                                    width * 2);
                    pictures[s->presentationTimeStamp().seconds()] = rows;
                });
        // Codecs with B-frames hold pictures back, so some requests are not answered until the end
        // of the stream is announced. Checking the answers before this call would count those as
        // missing.
        decoder->finish();
        for (size_t i = 0; i < answers.size(); ++i) {
            EXPECT_EQ(answers[i].calls, 1) << i;
            EXPECT_TRUE(answers[i].success) << i << " " << answers[i].error.toStdString();
        }
        // Must stay ahead of the next line: the expected list is known not to be empty, so equal
        // sizes also prove that there is a first picture to take the time from.
        ASSERT_EQ(pictures.size(), expected.size());
        const double first = pictures.begin()->first;
        size_t n = 0;
        for (const auto& [t, bytes] : pictures)
            EXPECT_NEAR(t - first, expected[n++], 1e-3);
        const qsizetype frameBytes = qsizetype(width) * height * 2;
        // The size check makes the slicing below valid. For 128x96 a picture takes 128 * 96 * 2 =
        // 24576 bytes, and eight of them 196608. It also catches a decoder that returns another
        // size than ffmpeg, before pixels are compared at wrong offsets.
        ASSERT_EQ(raw.size(), frameBytes * qsizetype(pictures.size()));
        // The map is walked in time order, so the n-th entry is compared with the n-th slice of
        // the raw output. The limit of 50 dB allows a mean squared error of about 0.65 per byte,
        // room for rounding in the conversion but not for a wrong matrix or a shifted picture.
        n = 0;
        for (const auto& [t, bytes] : pictures)
            EXPECT_GE(pixeltest::psnr(bytes, raw.mid(frameBytes * qsizetype(n++), frameBytes)), 50.0)
                << "frame " << n - 1;
    }
}

// Whatever the bytes look like, a request must be answered exactly once, also when the decoder has
// already finished. Afterwards the codec context, which the reader shares with the decoder, is
// checked once the decoder is gone.
TEST(QLNDecoder, BadInputAnswersEveryRequestOnce)
{
    QTemporaryDir dir;
    const QString path = makeFixture(dir, "h264.ts",
                                     {"-f", "lavfi", "-i", "testsrc2=size=128x96:rate=25", "-frames:v", "30",
                                      "-c:v", "libx264", "-bf", "2", "-g", "10"});
    ASSERT_FALSE(path.isEmpty());
    QLNFFmpegMovieAssetReader reader(QUrl::fromLocalFile(path), QStringLiteral("test"));
    reader.loadInfo(false, false);
    ASSERT_TRUE(reader.isValid());
    auto decoder = QLNDecoder::copyDecoderForAsset(&reader);
    // The later checks are about the FFmpeg decoder, its error text and its codec context, so the
    // test stops here if the factory picks another class.
    ASSERT_TRUE(dynamic_cast<QLNFFmpegDecoder*>(decoder.get()));
    ASSERT_TRUE(decoder->setup());
    std::vector<SampleBufferRef> samples = videoSamples(reader);
    // Index 11, the sample left without bytes, has to exist, and good samples have to follow the
    // damaged ones. Of the 30 encoded frames more than 20 must arrive.
    ASSERT_GT(samples.size(), 20u);
    // Scrambled bytes, a cut sample and a sample without bytes among the good ones.
    std::vector<SampleBufferRef> fed;
    // A fixed seed gives the same damage on every run, so a failure can be repeated. Overflow of
    // the unsigned 32-bit product is well defined and part of the generator.
    uint32_t seed = 7;
    for (size_t i = 0; i < samples.size(); ++i) {
        // The kinds of damage can fall together. Samples 3, 8 and 13 are scrambled, 4 is cut to a
        // third, and 18 is both scrambled and cut. Sample 11 meets the rule for cutting too, but
        // is emptied right after.
        const QByteArray bytes = sampleData(samples[i]);
        QByteArray changed = bytes;
        if (i % 5 == 3)
            for (qsizetype k = 0; k < changed.size(); ++k)
                changed[k] = char(changed[k] ^ ((seed = seed * 1103515245u + 12345u) >> 24));
        if (i % 7 == 4)
            changed.truncate(changed.size() / 3);
        if (i == 11)
            changed.clear();
        // The original times are kept, so a damaged request still has its own presentation time
        // and stays distinct from its neighbours. The sample size passed further down is that of
        // the changed bytes, since the two have to agree.
        const SampleTimingInfo timing{samples[i]->duration(), samples[i]->presentationTimeStamp(),
                                      samples[i]->decodeTimeStamp()};
        BlockBufferRef block =
            changed.isEmpty() ? BlockBuffer::createWithMemoryBlock(0) : BlockBuffer::createWithData(changed);
        fed.push_back(SampleBuffer::createReady(block, samples[i]->formatDescription(), 1, {timing},
                                                {size_t(changed.size())}));
    }
    std::vector<int> calls(fed.size());
    // Stays false if request 11 is never answered, so the check after finish covers both a missing
    // answer and one that wrongly reports success.
    bool emptyFailed = false;
    for (size_t i = 0; i < fed.size(); ++i)
        decoder->decodeSampleBuffer(fed[i], true, [&, i](bool ok, const QString&, const SampleBufferRef&) {
            calls[i]++;
            if (i == 11)
                emptyFailed = !ok;
        });
    decoder->finish();
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i], 1) << i;
    EXPECT_TRUE(emptyFailed);
    // One number tells the cases apart: a failure adds 1 and a success 100. Exactly 1 therefore
    // means a single answer that was a failure, while 0 would be no answer and 2 a repeated one.
    // The check follows the call directly, so the answer must arrive before decodeSampleBuffer
    // returns.
    int afterFinish = 0;
    QString text;
    decoder->decodeSampleBuffer(samples[0], true, [&](bool ok, const QString& e, const SampleBufferRef&) {
        afterFinish += ok ? 100 : 1;
        text = e;
    });
    EXPECT_EQ(afterFinish, 1);
    EXPECT_EQ(text, QStringLiteral("FFmpegDecoder error: End of file"));

    // The decoder gave the codec pictures from its own pool; the reader keeps the context after
    // the decoder has gone, pointing at nothing of the decoder's.
    EXPECT_NE(reader.codecContext()->opaque, nullptr);
    // The decoder is destroyed here by hand so that the context can be looked at while the reader
    // still holds it. A buffer callback or pointer left behind would lead the codec into freed
    // memory at its next use.
    decoder.reset();
    ASSERT_TRUE(reader.codecContext());
    EXPECT_EQ(reader.codecContext()->get_buffer2, &avcodec_default_get_buffer2);
    EXPECT_EQ(reader.codecContext()->opaque, nullptr);
}

// Checks the numbers with which the VideoToolbox decoder places the source picture in the output.
// They follow from the description and the setters alone, so no decoder is set up and no sample is
// decoded.
TEST(QLNDecoder, FieldCorrectionOffsets)
{
    struct Row {
        int source, output;
        bool reverse;
        int offset, height;
    };
    for (const Row& r :
         {Row{480, 486, false, 3, 486}, Row{480, 486, true, 4, 486}, Row{576, 576, true, 1, 577}}) {
        QLNVideoToolboxDecoder decoder(FormatDescription::createVideo(fourCC("dvc "), 720, r.source),
                                       QString());
        decoder.setOutputDimensions(720, r.output);
        decoder.setReverseFieldOrder(r.reverse);
        const QVariantMap p = decoder.pixelTransferProperties();
        const QVariantMap aperture = p.value(kVTPixelTransferPropertyKey_DestinationCleanAperture).toMap();
        EXPECT_EQ(aperture.value(kCVImageBufferCleanApertureVerticalOffsetKey).toInt(), r.offset) << r.source;
        // The aperture keeps the height of the source in each row: the picture is moved, not
        // stretched to fill the output.
        EXPECT_EQ(aperture.value(kCVImageBufferCleanApertureHeightKey).toInt(), r.source);
        EXPECT_EQ(decoder.outputDimensions().height, r.height);
    }
    // For a 1080-line source the reversed field order alone must not produce any transfer
    // properties. The shift above is expected for the standard-definition rows.
    QLNVideoToolboxDecoder hd(FormatDescription::createVideo(fourCC("apch"), 1920, 1080), QString());
    hd.setReverseFieldOrder(true);
    EXPECT_TRUE(hd.pixelTransferProperties().isEmpty());
}

namespace
{

// H.264 access units (Annex B) whose GA94 SEI carry these triplets, frame by frame.
QList<QByteArray> encodeWithCaptions(const QList<QByteArray>& triplets, int gop = 12)
{
    // Makes one access unit for each entry of the list. The caption bytes are attached to the raw
    // frame as side data, and the encoder writes them into the stream. An empty result means the
    // encoder could not be created or opened, or a frame had no buffer; callers detect this by
    // comparing the number of packets.
    QList<QByteArray> packets;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    AVCodecContextPtr ctx = makeAVCodecContext(codec);
    if (!ctx)
        return packets;
    ctx->width = 160;
    ctx->height = 96;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, 25};
    // Without B-frames the packets come out in the order of the frames, so packet i carries entry
    // i and callers can stamp it with time i. The context asks for no global header, so the
    // parameter sets are written into the stream itself, and the packets can be decoded without
    // extra data.
    ctx->max_b_frames = 0;
    ctx->gop_size = gop;
    // This option of libx264 turns the side data into SEI messages. It is set before the encoder
    // is opened, as private options have to be.
    av_opt_set_int(ctx->priv_data, "a53cc", 1, 0);
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0)
        return packets;
    AVPacketPtr packet = makeAVPacket();
    // Empties the encoder after each frame. The loop ends on any negative result, which covers
    // both "needs more input" while frames are still coming and the end of the stream after the
    // flush. The bytes are copied out before the packet is released for reuse.
    auto drain = [&] {
        while (avcodec_receive_packet(ctx.get(), packet.get()) >= 0) {
            packets << QByteArray(reinterpret_cast<const char*>(packet->data), packet->size);
            av_packet_unref(packet.get());
        }
    };
    for (int i = 0; i < triplets.size(); ++i) {
        AVFramePtr frame = makeAVFrame();
        frame->format = ctx->pix_fmt;
        frame->width = ctx->width;
        frame->height = ctx->height;
        frame->pts = i;
        if (av_frame_get_buffer(frame.get(), 0) < 0)
            return {};
        // Each frame is a flat grey that differs from the last: 40 for the first, 70 for the
        // fourth. The whole line size is filled, padding included, over 96 rows of luma and 48 of
        // each chroma plane, as 4:2:0 halves the height.
        for (int p = 0; p < 3; ++p)
            memset(frame->data[p], 40 + 10 * i, size_t(frame->linesize[p]) * size_t(p ? 48 : 96));
        AVFrameSideData* sd =
            av_frame_new_side_data(frame.get(), AV_FRAME_DATA_A53_CC, size_t(triplets[i].size()));
        memcpy(sd->data, triplets[i].constData(), size_t(triplets[i].size()));
        avcodec_send_frame(ctx.get(), frame.get());
        drain();
    }
    // A null frame tells the encoder that no more input comes. It may still hold frames for its
    // lookahead, so the second drain is needed to get the last packets.
    avcodec_send_frame(ctx.get(), nullptr);
    drain();
    return packets;
}

// Records what a decoder reports about captions. The two decoders report differently: the FFmpeg
// test counts the caption samples received, the VideoToolbox test counts the packets found and
// reads the data from the answered sample itself.
class CaptionDelegate : public QLNDecoderDelegateProtocol
{
public:
    void didReceiveCCSampleBuffer(const SampleBufferRef& sample) override { samples.push_back(sample); }
    void didFindAnEmbeddedCCPacket() override { ++found; }
    std::vector<SampleBufferRef> samples;
    int found = 0;
};

} // namespace

// The same four access units are checked with ffprobe and then given to both decoders, and the
// caption bytes put in at the start must come back for the right frame from each of them.
TEST(QLNDecoder, CaptionsFromGA94SEIThroughBothDecoders)
{
    // Each entry is six bytes, two triplets, and differs from the others in its second byte alone:
    // c1, c2, c3 and c4. A caption delivered with the wrong frame therefore cannot compare equal.
    QList<QByteArray> triplets;
    for (int i = 0; i < 4; ++i)
        triplets << QByteArray::fromHex("fc") + QByteArray(1, char(0xC1 + i)) +
                        QByteArray::fromHex("80fd8080");
    const QList<QByteArray> packets = encodeWithCaptions(triplets);
    ASSERT_EQ(packets.size(), triplets.size());

    // The peer sees the caption side data on those frames.
    QTemporaryDir dir;
    // The packets are Annex B, so writing them one after another gives a valid elementary stream
    // that ffprobe can read without a container.
    QFile file(dir.filePath("cc.h264"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    for (const QByteArray& p : packets)
        file.write(p);
    file.close();
    QByteArray probe;
    ASSERT_TRUE(runTool("ffprobe", {"-v", "error", "-show_frames", file.fileName()}, &probe));
    // Settles first that the captions really are in the stream, one set for each frame. If this
    // fails, the encoder is at fault and the results of the decoders below say nothing.
    EXPECT_EQ(probe.count("A53"), triplets.size());

    auto description = FormatDescription::createVideo(fourCC("avc1"), 160, 96);
    std::vector<SampleBufferRef> samples;
    for (int i = 0; i < packets.size(); ++i) {
        // Frame i is stamped i/25 both for decoding and for presentation, which is right because
        // the encoder made no B-frames. The value i is also the key under which the caption is
        // looked up at the end.
        const SampleTimingInfo timing{MediaTime::make(1, 25), MediaTime::make(i, 25), MediaTime::make(i, 25)};
        samples.push_back(SampleBuffer::createReady(BlockBuffer::createWithData(packets[i]), description, 1,
                                                    {timing}, {size_t(packets[i].size())}));
    }

    AVCodecContextPtr made = makeAVCodecContext(avcodec_find_decoder(AV_CODEC_ID_H264));
    ASSERT_TRUE(made);
    // The decoder shares ownership of its context, while the helper returns a unique pointer.
    // Ownership is released into the shared pointer together with the matching deleter, so the
    // context is freed through libavcodec and not with a plain delete.
    std::shared_ptr<AVCodecContext> context(made.release(), AVCodecContextDeleter());
    QLNFFmpegDecoder ffmpeg(context, AVRational{1, 25}, false, QStringLiteral("cc"));
    CaptionDelegate ffmpegDelegate;
    ffmpeg.setDelegate(&ffmpegDelegate);
    ffmpeg.setOutputDimensions(160, 96);
    ASSERT_TRUE(ffmpeg.setup());
    // An empty callback is passed because the pictures do not matter here; the captions reach the
    // test through the delegate. The count is taken after finish, so captions belonging to delayed
    // pictures are included.
    for (const SampleBufferRef& s : samples)
        ffmpeg.decodeSampleBuffer(s, true, {});
    ffmpeg.finish();
    ASSERT_EQ(ffmpegDelegate.samples.size(), size_t(triplets.size()));

    QLNVideoToolboxDecoder toolbox(description, QStringLiteral("cc"));
    CaptionDelegate toolboxDelegate;
    toolbox.setDelegate(&toolboxDelegate);
    ASSERT_TRUE(toolbox.setup());
    // Keyed by the time stored beside the caption in the sample's attachments, not by the order of
    // the answers. If two answers carried the same time, the map would be smaller than the list
    // and the size check would fail.
    std::map<int64_t, QByteArray> attached;
    for (const SampleBufferRef& s : samples)
        toolbox.decodeSampleBuffer(s, true, [&](bool ok, const QString&, const SampleBufferRef& out) {
            ASSERT_TRUE(ok);
            ASSERT_TRUE(out);
            const QVariantMap a = out->sampleAttachments(0);
            attached[a.value(a53CCPTS).toLongLong()] = a.value(a53CCData).value<QLNCCData>().data();
        });
    toolbox.finish();
    EXPECT_EQ(toolboxDelegate.found, triplets.size());
    ASSERT_EQ(attached.size(), size_t(triplets.size()));
    // The VideoToolbox side must return the bytes exactly. On the FFmpeg side they need to be
    // contained in the caption sample, which allows further triplets around them.
    for (int i = 0; i < triplets.size(); ++i) {
        EXPECT_EQ(attached[i], triplets[i]) << i;
        const auto fromFFmpeg =
            QLNCCUtilities::tripletsFromCaptionSampleBuffer(ffmpegDelegate.samples[size_t(i)]);
        ASSERT_TRUE(fromFFmpeg);
        EXPECT_TRUE(fromFFmpeg->contains(triplets[i])) << i;
    }
}

// Bounds the list of waiting requests. A decoder that never gets a picture must not collect
// requests without end, so the oldest are answered early and the remainder when the stream
// finishes.
TEST(QLNDecoder, PendingRequestsAreCappedAndAnsweredOnce)
{
    // Requests pair with frames by presentation time: samples holding only parameter sets give no
    // picture, so their requests wait.
    const QList<QByteArray> encoded = encodeWithCaptions({QByteArray::fromHex("fc8080")});
    ASSERT_EQ(encoded.size(), 1);
    QByteArray headers;
    const QByteArray& first = encoded[0];
    // Walks the start codes of the first access unit and keeps two kinds of NAL unit, sequence (7)
    // and picture (8) parameter sets; the kind is in the low five bits of the byte after the start
    // code. The loop bound guarantees that this byte exists. A unit runs to the next start code,
    // or to the end of the data for the last one.
    for (qsizetype i = 0; i + 3 < first.size(); ++i) {
        if (first[i] != 0 || first[i + 1] != 0 || first[i + 2] != 1)
            continue;
        const int type = first[i + 3] & 0x1f;
        qsizetype end = first.indexOf(QByteArray::fromHex("000001"), i + 3);
        if (end < 0)
            end = first.size();
        // The added zero byte makes the start code four bytes long. If the next unit also began
        // with a four-byte code, its leading zero stays at the end of this one, which Annex B
        // permits.
        if (type == 7 || type == 8)
            headers += QByteArray::fromHex("00") + first.mid(i, end - i);
    }
    ASSERT_FALSE(headers.isEmpty());
    QList<QByteArray> packets(40, headers);
    auto description = FormatDescription::createVideo(fourCC("avc1"), 160, 96);
    AVCodecContextPtr made = makeAVCodecContext(avcodec_find_decoder(AV_CODEC_ID_H264));
    ASSERT_TRUE(made);
    made->flags2 |= AV_CODEC_FLAG2_CHUNKS; // a packet without a picture is no error then
    QLNFFmpegDecoder decoder(std::shared_ptr<AVCodecContext>(made.release(), AVCodecContextDeleter()),
                             AVRational{1, 25}, false, QString());
    decoder.setOutputDimensions(160, 96);
    ASSERT_TRUE(decoder.setup());
    std::vector<int> calls(size_t(packets.size()));
    std::vector<int> withoutPicture(size_t(packets.size()));
    size_t most = 0;
    // Sends 39 requests, numbered 1 to 39, each with a time of its own so that each would wait for
    // a different picture. The number waiting is read after every call, so the maximum is what the
    // decoder really leaves pending.
    for (int i = 1; i < packets.size(); ++i) {
        const SampleTimingInfo timing{MediaTime::make(1, 25), MediaTime::make(i, 25), MediaTime::make(i, 25)};
        auto sample = SampleBuffer::createReady(BlockBuffer::createWithData(packets[i]), description, 1,
                                                {timing}, {size_t(packets[i].size())});
        decoder.decodeSampleBuffer(sample, true, [&, i](bool ok, const QString&, const SampleBufferRef& s) {
            calls[size_t(i)]++;
            withoutPicture[size_t(i)] += ok && !s;
        });
        most = std::max(most, decoder.pendingCount());
    }
    // At most 21 requests wait. Request 22 pushes out request 1, and so on until request 39 pushes
    // out request 18. That makes 39 - 21 = 18 early answers, reported as success without a
    // picture, and leaves 21 for finish.
    EXPECT_EQ(most, 21u);
    decoder.finish();
    EXPECT_EQ(decoder.pendingCount(), 0u);
    for (int i = 1; i < packets.size(); ++i)
        EXPECT_EQ(calls[size_t(i)], 1) << i;
    // The oldest were pushed out as answered without a picture; the rest failed at the end.
    EXPECT_EQ(withoutPicture[1], 1);
    EXPECT_EQ(std::accumulate(withoutPicture.begin(), withoutPicture.end(), 0), 39 - 21);
}

// Covers two ways the FFmpeg decoder can deliver a ten-bit 4:2:2 picture: wrapped with its samples
// untouched, and converted to eight bits with the picture moved down a line. ffmpeg's first frame
// in both formats serves as the reference.
TEST(QLNDecoder, TenBitFramesWrappedAndReversedFieldsMoveDown)
{
    QTemporaryDir dir;
    const QString path = makeFixture(dir, "hqx.mov",
                                     {"-f", "lavfi", "-i", "testsrc2=size=256x144:rate=25", "-frames:v", "2",
                                      "-c:v", "dnxhd", "-profile:v", "dnxhr_hqx", "-pix_fmt", "yuv422p10le"});
    ASSERT_FALSE(path.isEmpty());
    QByteArray planes, packed;
    ASSERT_TRUE(runTool("ffmpeg",
                        {"-hide_banner", "-loglevel", "error", "-i", path, "-frames:v", "1", "-pix_fmt",
                         "yuv422p10le", "-f", "rawvideo", "-"},
                        &planes));
    ASSERT_TRUE(runTool("ffmpeg",
                        {"-hide_banner", "-loglevel", "error", "-i", path, "-frames:v", "1", "-pix_fmt",
                         "uyvy422", "-f", "rawvideo", "-"},
                        &packed));
    // Ten-bit samples take two bytes. Luma needs 256 * 144 * 2 = 73728 bytes and each half-width
    // chroma plane 36864, together 147456. The packed eight-bit frame is half as large, 512 bytes
    // a row.
    ASSERT_EQ(planes.size(), 256 * 144 * 2 * 2);

    for (const bool wrapped : {true, false}) {
        SCOPED_TRACE(wrapped ? "x422" : "2vuy reversed");
        QLNFFmpegMovieAssetReader reader(QUrl::fromLocalFile(path), QStringLiteral("test"));
        reader.loadInfo(false, false);
        ASSERT_TRUE(reader.isValid());
        auto decoder = QLNDecoder::copyDecoderForAsset(&reader);
        auto* ffmpeg = dynamic_cast<QLNFFmpegDecoder*>(decoder.get());
        ASSERT_TRUE(ffmpeg);
        if (wrapped) {
            // These three settings together lead to the wrapped form. The format asked for is the
            // packed ten-bit one, yet the buffer that comes back reports the bi-planar type. All
            // of them have to be set before setup.
            ffmpeg->setMetalAPIEnabled(true);
            ffmpeg->setBitDepth(10);
            ffmpeg->setPixelFormat(kCVPixelFormatType_422YpCbCr10);
        } else {
            ffmpeg->setReverseFieldOrder(true);
        }
        ASSERT_TRUE(ffmpeg->setup());
        // Keeps the first picture and ignores the second, since the references hold one frame.
        PixelBufferRef image;
        for (const SampleBufferRef& s : videoSamples(reader))
            ffmpeg->decodeSampleBuffer(s, true, [&](bool ok, const QString& e, const SampleBufferRef& out) {
                ASSERT_TRUE(ok) << e.toStdString();
                if (out && !image)
                    image = out->imageBuffer();
            });
        ffmpeg->finish();
        ASSERT_TRUE(image);
        if (wrapped) {
            EXPECT_EQ(image->pixelFormatType(), kCVPixelFormatType_422YpCbCr10BiPlanarVideoRange);
            // The frame's samples use the low ten bits of each 16-bit word, while the reported
            // format keeps them in the high ones. The multiplier makes up for the six bits
            // between: 1023 * 64 = 65472. Whoever displays the buffer has to apply it, or the
            // picture comes out almost black.
            EXPECT_EQ(image->attachment(kColorMultiplierAttachmentKey).toInt(), 64);
            QByteArray got;
            // The wrapped buffer has the three separate planes of the frame, luma 256 samples wide
            // and both chroma planes 128. Rows are copied without their padding and must equal
            // ffmpeg's bytes exactly, which shows that nothing was converted on the way.
            for (int p = 0; p < 3; ++p)
                for (int r = 0; r < 144; ++r)
                    got.append(reinterpret_cast<const char*>(image->baseAddressOfPlane(p) +
                                                             size_t(r) * image->bytesPerRowOfPlane(p)),
                               (p ? 128 : 256) * 2);
            EXPECT_EQ(got, planes);
        } else {
            const uint8_t* row0 = image->baseAddress();
            // The line that the shift leaves free at the top must be black: 80 for both chroma
            // values and 10 for luma, in Cb Y Cr Y order.
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(row0), 4), QByteArray::fromHex("80108010"));
            // Row r + 1 shows source row r (the last source row is dropped).
            QByteArray shifted;
            for (int r = 1; r < 144; ++r)
                shifted.append(
                    reinterpret_cast<const char*>(image->baseAddress() + size_t(r) * image->bytesPerRow()),
                    512);
            EXPECT_GE(pixeltest::psnr(shifted, packed.left(143 * 512)), 40.0);
        }
    }
}

// Two cases in which a request could easily be left without an answer: a stream whose picture size
// changes in the middle, and a decoding session that no longer accepts work.
TEST(QLNDecoder, SizeChangeMidStreamAndRefusedSubmissionsAnswer)
{
    QTemporaryDir dir;
    const QStringList x264{"-c:v", "libx264", "-preset", "ultrafast", "-frames:v", "3"};
    const QString big = makeFixture(
        dir, "big.ts", QStringList{"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25"} + x264);
    const QString small = makeFixture(
        dir, "small.ts", QStringList{"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25"} + x264);
    ASSERT_FALSE(big.isEmpty());
    ASSERT_FALSE(small.isEmpty());
    QFile a(big), b(small), joined(dir.filePath("joined.ts"));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) &&
                joined.open(QIODevice::WriteOnly));
    // Transport streams can be joined by writing one after the other, as they have no header or
    // index for the whole file. The result starts with three pictures of 1920x1080 and goes on
    // with three of 1280x720.
    joined.write(a.readAll());
    joined.write(b.readAll());
    joined.close();
    QLNFFmpegMovieAssetReader reader(QUrl::fromLocalFile(joined.fileName()), QStringLiteral("test"));
    reader.loadInfo(false, false);
    ASSERT_TRUE(reader.isValid());
    auto decoder = QLNDecoder::copyDecoderForAsset(&reader);
    ASSERT_TRUE(decoder);
    ASSERT_TRUE(decoder->setup());
    const std::vector<SampleBufferRef> samples = videoSamples(reader);
    ASSERT_GE(samples.size(), 6u);
    std::vector<int> calls(samples.size());
    int pictures = 0;
    std::set<int> widths;
    for (size_t i = 0; i < samples.size(); ++i)
        decoder->decodeSampleBuffer(samples[i], true, [&, i](bool, const QString&, const SampleBufferRef& s) {
            calls[i]++;
            if (s) {
                ++pictures;
                widths.insert(s->imageBuffer()->width());
            }
        });
    decoder->finish();
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i], 1) << i;
    // Each half contributes three pictures, so at least six must come out. This rules out that the
    // change of size is passed over by dropping the second half, which the check on widths alone
    // would not notice.
    EXPECT_GE(pictures, 6);
    EXPECT_EQ(widths.size(), 1u); // every picture scaled to the one output size

    // A session that refuses a request outright never answers it: the decoder does.
    QLNVideoToolboxDecoder toolbox(FormatDescription::createVideo(fourCC("avc1"), 1920, 1080),
                                   QStringLiteral("src"));
    ASSERT_TRUE(toolbox.setup());
    // Ends the session after a successful setup, so the next request is refused at submission and
    // no session callback follows. The content of the sample does not matter then. As above, a sum
    // of exactly 1 means one answer and that a failure, given before the call returns; its text
    // starts with the name passed to the constructor.
    toolbox.invalidate();
    int answered = 0;
    QString text;
    toolbox.decodeSampleBuffer(samples[0], true, [&](bool ok, const QString& e, const SampleBufferRef&) {
        answered += ok ? 100 : 1;
        text = e;
    });
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(text, QStringLiteral("src: VTDecoder: Error: Unable to decode frame (err -12903)"));
}

TEST(QLNDecoder, TenBit420FramesAreConvertedNotPacked)
{
    // 4:2:0 chroma has half the rows the bi-planar buffer's chroma plane has: packing sample
    // for sample would read past the frame, so the scaler fills the buffer.
    QTemporaryDir dir;
    const QString path = makeFixture(dir, "h264_10.ts",
                                     {"-f", "lavfi", "-i", "testsrc2=size=128x96:rate=25", "-frames:v", "2",
                                      "-c:v", "libx264", "-pix_fmt", "yuv420p10le"});
    ASSERT_FALSE(path.isEmpty());
    QByteArray expected;
    ASSERT_TRUE(runTool("ffmpeg",
                        {"-hide_banner", "-loglevel", "error", "-i", path, "-frames:v", "1", "-pix_fmt",
                         "p210le", "-f", "rawvideo", "-"},
                        &expected));
    // In p210 both planes have 96 rows of 256 bytes: 128 luma samples, or 64 pairs of Cb and Cr,
    // at two bytes each. That makes 2 * 96 * 256 = 49152 bytes.
    ASSERT_EQ(expected.size(), 128 * 96 * 2 * 2);
    QLNFFmpegMovieAssetReader reader(QUrl::fromLocalFile(path), QStringLiteral("test"));
    reader.loadInfo(false, false);
    ASSERT_TRUE(reader.isValid());
    auto decoder = QLNDecoder::copyDecoderForAsset(&reader);
    ASSERT_TRUE(dynamic_cast<QLNFFmpegDecoder*>(decoder.get()));
    // The same three settings as for the wrapped 4:2:2 case, so the outcome differs through the
    // chroma layout of the source alone. Here the buffer has two planes with interleaved chroma,
    // and its samples are already in the high bits.
    decoder->setMetalAPIEnabled(true);
    decoder->setBitDepth(10);
    decoder->setPixelFormat(kCVPixelFormatType_422YpCbCr10);
    ASSERT_TRUE(decoder->setup());
    PixelBufferRef image;
    for (const SampleBufferRef& s : videoSamples(reader))
        decoder->decodeSampleBuffer(s, true, [&](bool ok, const QString& e, const SampleBufferRef& out) {
            EXPECT_TRUE(ok) << e.toStdString();
            if (out && !image)
                image = out->imageBuffer();
        });
    decoder->finish();
    ASSERT_TRUE(image);
    ASSERT_EQ(image->pixelFormatType(), kCVPixelFormatType_422YpCbCr10BiPlanarVideoRange);
    QByteArray got;
    // One width serves both planes, because the half-width chroma plane holds two values for each
    // position.
    for (int p = 0; p < 2; ++p)
        for (int r = 0; r < 96; ++r)
            got.append(reinterpret_cast<const char*>(image->baseAddressOfPlane(p) +
                                                     size_t(r) * image->bytesPerRowOfPlane(p)),
                       256);
    // The measure works on bytes, and half of them are the low bytes of 16-bit samples. One
    // ten-bit step there is a difference of at least 64, a squared error of 4096. As 40 dB allows
    // a mean of about 6.5, no more than roughly one byte in 630 may be off by such a step.
    EXPECT_GE(pixeltest::psnr(got, expected), 40.0);
}

// Uses a stream whose last pictures appear only once the decoder is told that no more input comes,
// and then runs the same samples through the same decoder again after a flush.
TEST(QLNDecoder, HEVCLastFramesComeOutAtTheEndAndAfterAFlush)
{
    QTemporaryDir dir;
    // Four B-frames: the decoder holds pictures back until the stream ends.
    const QStringList x265{
        "-f",   "lavfi",   "-i",           "testsrc2=size=128x96:rate=25", "-frames:v", "12",
        "-c:v", "libx265", "-x265-params", "log-level=error:bframes=4",    "-tag:v",    "hvc1"};
    std::vector<QByteArray> outputs;
    if (!runFFmpegTogether(
            {x265 + QStringList{dir.filePath("hevc.mov")}, x265 + QStringList{dir.filePath("hevc.ts")}},
            &outputs))
        GTEST_SKIP() << "ffmpeg cannot encode HEVC here (libx265)";
    for (const char* name : {"hevc.mov", "hevc.ts"}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(name);
        ASSERT_TRUE(runFFmpegTogether({peerArguments(path, {})}, &outputs));
        const std::vector<double> expected = framemd5Times(path);
        ASSERT_EQ(expected.size(), 12u);
        QLNFFmpegMovieAssetReader reader(QUrl::fromLocalFile(path), QStringLiteral("test"));
        reader.loadInfo(false, false);
        ASSERT_TRUE(reader.isValid()) << reader.validationError();
        std::unique_ptr<QLNDecoderProtocol> decoder = QLNDecoder::copyDecoderForAsset(&reader);
        ASSERT_TRUE(decoder);
        ASSERT_TRUE(decoder->setup());
        const std::vector<SampleBufferRef> samples = videoSamples(reader);
        ASSERT_EQ(samples.size(), 12u);
        // The second pass shows that flush undoes finish. A decoder left in its finished state
        // would fail the requests, and one with leftovers of the first pass would return too many
        // pictures.
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass == 0 ? "first pass" : "after flush");
            // Fresh for each pass and captured by reference, so finish has to answer every request
            // before the pass ends; a later answer would write to variables that no longer exist.
            std::vector<int> calls(samples.size());
            std::vector<double> times;
            for (size_t i = 0; i < samples.size(); ++i)
                decoder->decodeSampleBuffer(samples[i], true,
                                            [&, i](bool ok, const QString& e, const SampleBufferRef& s) {
                                                calls[i]++;
                                                EXPECT_TRUE(ok) << i << " " << e.toStdString();
                                                if (s)
                                                    times.push_back(s->presentationTimeStamp().seconds());
                                            });
            const size_t beforeEnd = times.size();
            // Makes sure that the stream does what the test relies on. If all twelve pictures came
            // out during submission, finish would have nothing to deliver and the checks after it
            // would prove little.
            EXPECT_LT(beforeEnd, samples.size());
            decoder->finish();
            for (size_t i = 0; i < calls.size(); ++i)
                EXPECT_EQ(calls[i], 1) << i;
            ASSERT_EQ(times.size(), expected.size()) << beforeEnd << " before the end";
            // The times were collected in the order of the answers, which is not assumed to be
            // presentation order. Sorting matches them to the frame list and puts the earliest in
            // front for the subtraction.
            std::sort(times.begin(), times.end());
            for (size_t i = 0; i < times.size(); ++i)
                EXPECT_NEAR(times[i] - times.front(), expected[i], 1e-3) << i;
            decoder->flush();
        }
    }
}

namespace
{

// ffmpeg's frame list of a movie as uyvy422 under the decoding flags given, every frame as
// decoded (no duplicates or drops for the frame rate): frame index (by presentation time,
// relative to the first) → MD5.
std::map<int, QByteArray> framemd5ByIndex(const QString& path, int rate, const QStringList& flags)
{
    // The log is silenced because a damaged file makes ffmpeg print a great deal. If the tool
    // fails, the map is empty, which the caller asserts against.
    QByteArray out;
    if (!runTool(QStringLiteral("ffmpeg"),
                 QStringList{"-hide_banner", "-v", "quiet"} + flags +
                     QStringList{"-i", path, "-map", "0:v", "-fps_mode", "passthrough", "-pix_fmt", "uyvy422",
                                 "-f", "framemd5", "-"},
                 &out))
        return {};
    std::map<int, QByteArray> sums;
    double tb = 0, first = -1;
    for (const QByteArray& line : out.split('\n')) {
        if (line.startsWith("#tb 0:")) {
            const QList<QByteArray> r = line.mid(6).trimmed().split('/');
            tb = r.value(0).toDouble() / r.value(1).toDouble();
        } else if (!line.startsWith('#') && !line.trimmed().isEmpty()) {
            const QList<QByteArray> fields = line.split(',');
            const double t = fields.value(2).trimmed().toDouble() * tb;
            if (first < 0)
                first = t;
            // A frame line holds stream, decoding time, presentation time, duration, size and
            // digest, hence fields 2 and 5. At 25 frames a second, a picture 0.12 s after the
            // first gets index 3. Rounding to the nearest absorbs the coarse time base of some
            // containers. If two lines fall on one index, the later replaces the earlier.
            sums[int(std::lround((t - first) * rate))] = fields.value(5).trimmed();
        }
    }
    return sums;
}

// Feeding the rows one after another gives the digest of the packed picture, and the hex text has
// the form ffmpeg writes. The result can thus be compared directly with an entry of
// framemd5ByIndex.
QByteArray md5OfRows(const QList<QByteArray>& rows)
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    for (const QByteArray& r : rows)
        md5.addData(r);
    return md5.result().toHex();
}

} // namespace

// A movie damaged in its middle (random byte flips, and a few frames whose header is broken so
// that the whole frame fails) decodes with every request answered once, in order, each with its
// own time's picture or a failure: never another time's picture. Frames ffmpeg decodes whole from
// the damaged file come out exactly as ffmpeg's. The pictures carry temporal noise, so a row of a
// picture belongs to one time only.
TEST(QLNDecoder, DamagedMoviesAnswerEachRequestWithItsOwnPicture)
{
    constexpr int kRate = 25, kFrames = 60, kWidth = 320, kHeight = 240;
    struct Row {
        const char* name;
        QStringList args;
        bool movie = true; // a QuickTime movie: packets keep their places, headers can be broken
    };
    const Row rows[] = {
        {"prores.mov", {"-c:v", "prores_ks", "-profile:v", "3"}},
        {"h264.mov", {"-c:v", "libx264", "-bf", "2", "-g", "20", "-pix_fmt", "yuv420p"}},
        {"h264.ts", {"-c:v", "libx264", "-bf", "2", "-g", "20", "-pix_fmt", "yuv420p"}, false},
        {"mpeg2.mov", {"-c:v", "mpeg2video", "-bf", "2", "-g", "20", "-q:v", "4"}},
        {"mpeg2.ts", {"-c:v", "mpeg2video", "-bf", "2", "-g", "20", "-q:v", "4"}, false},
    };
    QTemporaryDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path =
            makeFixture(dir, row.name,
                        QStringList{"-f", "lavfi", "-i",
                                    QStringLiteral("testsrc2=size=%1x%2:rate=%3,noise=alls=24:allf=t")
                                        .arg(kWidth)
                                        .arg(kHeight)
                                        .arg(kRate),
                                    "-frames:v", QString::number(kFrames)} +
                            row.args);
        ASSERT_FALSE(path.isEmpty());
        // The original pictures, row by row, and which time each row belongs to.
        QByteArray raw;
        ASSERT_TRUE(runTool(QStringLiteral("ffmpeg"),
                            {"-hide_banner", "-v", "error", "-i", path, "-map", "0:v", "-pix_fmt", "uyvy422",
                             "-f", "rawvideo", "-"},
                            &raw));
        const qsizetype rowBytes = kWidth * 2;
        // The rows are cut out of one array by offset, so the size has to be right: 640 * 240 * 60
        // = 9216000 bytes. Row 10 of frame 2 is then found at (2 * 240 + 10) * 640 = 313600.
        ASSERT_EQ(raw.size(), rowBytes * kHeight * kFrames);
        // Maps the bytes of a row to the frame it came from, the means of telling later which time
        // a decoded row shows. It rests on the noise: without it many rows would be the same in
        // several frames, and the last of them would win.
        std::map<QByteArray, int> rowTime;
        std::map<int, QByteArray> original;
        for (int f = 0; f < kFrames; ++f) {
            QList<QByteArray> picture;
            for (int r = 0; r < kHeight; ++r) {
                picture << raw.mid((qsizetype(f) * kHeight + r) * rowBytes, rowBytes);
                rowTime[picture.back()] = f;
            }
            original[f] = md5OfRows(picture);
        }

        // The damage: the packets' places from ffprobe; a few whole-frame failures among flips.
        QJsonArray packets = ffprobe(path, {"-select_streams", "v", "-show_entries", "packet=pos"})
                                 .value(QStringLiteral("packets"))
                                 .toArray();
        ASSERT_EQ(packets.size(), kFrames);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        file.close();
        // ProRes's frame identifier, or the first NAL header of an H.264 access unit.
        for (int k : row.movie ? std::vector<int>{24, 25, 31, 38} : std::vector<int>{}) {
            // ffprobe writes the position as a string in its JSON, so it is read as text and then
            // converted. The offset of 4 skips the length field that comes before the identifier
            // or NAL header.
            const qsizetype at =
                packets[k].toObject().value(QStringLiteral("pos")).toString().toLongLong() + 4;
            bytes[at] = char(bytes[at] ^ 0xff);
        }
        uint32_t seed = 2024;
        // Keeps the flips in the middle fifth of the file: for one of 1000000 bytes, offsets
        // 400000 to 599999. The beginning and the end stay as they were, among them the index of a
        // movie, which ffmpeg writes last by default, so the reader can still open the file.
        const qsizetype from = bytes.size() * 2 / 5, span = bytes.size() / 5;
        for (int i = 0; i < 300; ++i) {
            // Two numbers are drawn for each flip, one for the place and one for the change.
            // Setting the lowest bit makes the change nonzero, so no flip leaves its byte as it
            // was.
            seed = seed * 1103515245u + 12345u;
            const qsizetype at = from + qsizetype(seed >> 8) % span;
            seed = seed * 1103515245u + 12345u;
            bytes[at] = char(bytes[at] ^ (((seed >> 16) & 0xff) | 1));
        }
        const QString damaged = dir.filePath(QStringLiteral("damaged-") + QLatin1String(row.name));
        QFile out(damaged);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        out.close();
        QLNFFmpegMovieAssetReader reader(QUrl::fromLocalFile(damaged), QStringLiteral("test"));
        reader.loadInfo(false, false);
        ASSERT_TRUE(reader.isValid()) << reader.validationError();
        std::unique_ptr<QLNDecoderProtocol> decoder = QLNDecoder::copyDecoderForAsset(&reader);
        ASSERT_TRUE(decoder);
        decoder->setPixelFormat(kCVPixelFormatType_422YpCbCr8);
        ASSERT_TRUE(decoder->setup());
        // ffmpeg decodes under the flags our decoder set up: libavcodec's low delay leaves slice
        // threads alone, which conceal no damage.
        QStringList peerFlags;
        // Must come after setup, since it reads the flags that the decoder itself has put on the
        // context. For a decoder of another class no flags are passed on.
        if (auto* ffmpeg = dynamic_cast<QLNFFmpegDecoder*>(decoder.get());
            ffmpeg && (ffmpeg->codecContext()->flags & AV_CODEC_FLAG_LOW_DELAY))
            peerFlags = QStringList{"-flags", "low_delay"};
        const std::map<int, QByteArray> peer = framemd5ByIndex(damaged, kRate, peerFlags);
        ASSERT_FALSE(peer.empty());
        int peerWhole = 0;
        // Counts the frames that ffmpeg still decodes exactly as in the undamaged file. An index
        // outside the sixty frames finds an empty digest, which matches nothing. At least five
        // frames have to be affected, or the comparison below would hardly test anything.
        for (const auto& [f, sum] : peer)
            peerWhole += original[f] == sum;
        EXPECT_LT(peerWhole, kFrames - 4) << "the damage left nothing to find";

        const std::vector<SampleBufferRef> samples = videoSamples(reader);
        // In a movie the index still lists every packet, so all sixty samples are expected. In a
        // transport stream the damage can cost packets, so any number above zero will do.
        if (row.movie) {
            ASSERT_EQ(samples.size(), size_t(kFrames));
        }
        ASSERT_FALSE(samples.empty());
        // Samples are in decoding order, so the earliest presentation time is searched for and not
        // taken from the first one. Indices counted from it line up with those of the peer's map,
        // which also start at the first picture.
        MediaTime first = samples[0]->presentationTimeStamp();
        for (const SampleBufferRef& s : samples)
            if (s->presentationTimeStamp() < first)
                first = s->presentationTimeStamp();
        auto indexOf = [&](const MediaTime& t) { return int(std::lround((t - first).seconds() * kRate)); };
        // The defaults describe a request that was never answered, or one that failed: no picture
        // and a label of -1, which is no valid frame index.
        struct Result {
            int calls = 0;
            bool pictured = false;
            int labelled = -1;
            QList<QByteArray> rows;
        };
        std::vector<Result> results(samples.size());
        std::vector<int> answeredInOrder;
        for (size_t i = 0; i < samples.size(); ++i)
            decoder->decodeSampleBuffer(
                samples[i], true, [&, i](bool ok, const QString&, const SampleBufferRef& s) {
                    Result& r = results[i];
                    // Counted before the early return, so failures and answers without a picture
                    // are included in the check for exactly one answer.
                    r.calls++;
                    if (!ok || !s || !s->imageBuffer())
                        return;
                    const PixelBufferRef image = s->imageBuffer();
                    ASSERT_EQ(image->width(), kWidth);
                    ASSERT_EQ(image->height(), kHeight);
                    r.pictured = true;
                    // The time on the returned sample is recorded apart from the time of the
                    // request, so that the two can be compared afterwards. A picture handed to the
                    // wrong request shows up as a label that differs from the frame asked for.
                    r.labelled = indexOf(s->presentationTimeStamp());
                    for (int y = 0; y < kHeight; ++y)
                        r.rows << QByteArray(reinterpret_cast<const char*>(image->baseAddress() +
                                                                           size_t(y) * image->bytesPerRow()),
                                             rowBytes);
                    // Notes the time that was asked for, and just for answers with a picture. The
                    // list must come out sorted: requests are submitted in decoding order but
                    // answered in presentation order.
                    answeredInOrder.push_back(indexOf(samples[i]->presentationTimeStamp()));
                });
        decoder->finish();

        int pictured = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            const Result& r = results[i];
            const int f = indexOf(samples[i]->presentationTimeStamp());
            SCOPED_TRACE(testing::Message() << "frame " << f);
            EXPECT_EQ(r.calls, 1);
            const auto p = peer.find(f);
            const bool peerWholeHere = p != peer.end() && p->second == original[f];
            // Failing is accepted when ffmpeg lost or damaged this frame too, but not when ffmpeg
            // brought it out whole.
            if (!r.pictured) {
                EXPECT_FALSE(peerWholeHere) << "ffmpeg decodes this frame whole; it failed here";
                continue;
            }
            ++pictured;
            EXPECT_EQ(r.labelled, f);
            const QByteArray sum = md5OfRows(r.rows);
            // Equal to what ffmpeg made of this time, whole or damaged, so there is nothing more
            // to examine. The checks below are for pictures that differ from ffmpeg's, or that
            // ffmpeg did not produce.
            if (p != peer.end() && sum == p->second)
                continue;
            EXPECT_FALSE(peerWholeHere) << "not ffmpeg's picture of this time";
            // Damaged here as in ffmpeg (or failed there): still no other time's picture.
            std::map<int, int> rowsOf;
            // Counts how many rows match an undamaged row of each time. Rows changed by the damage
            // match none and are left out, so the counts need not add up to the height.
            for (const QByteArray& bytesOfRow : r.rows)
                if (auto t = rowTime.find(bytesOfRow); t != rowTime.end())
                    ++rowsOf[t->second];
            // Concealment fills a damaged frame from the reference before it (MPEG-2's damaged
            // P frames came out mostly as their last reference, depending on which slices the
            // threads had done), so only a later time's rows would show a request answered wrong.
            for (const auto& [t, n] : rowsOf) {
                // With 240 rows, a later frame may account for up to 119 of them; from 120 on the
                // picture counts as that frame's.
                EXPECT_TRUE(t <= f || n < kHeight / 2) << "mostly the picture of frame " << t;
            }
            // Compares with ffmpeg's damaged output as well. A picture that was damaged and then
            // given to the wrong request matches no original rows closely, but would equal
            // ffmpeg's picture of another time.
            for (const auto& [t, other] : peer) {
                EXPECT_TRUE(t == f || sum != other) << "ffmpeg's picture of frame " << t;
            }
        }
        // A lower bound on the total, so that a decoder which answers most requests with a failure
        // cannot pass.
        EXPECT_GE(pictured, peerWhole);
        EXPECT_TRUE(std::is_sorted(answeredInOrder.begin(), answeredInOrder.end()));
    }
}

// The decoder takes the reader's codec context (libavcodec's default is one thread) and decodes
// on one thread a core as ffmpeg does, keeping low delay (no frame threads); MPEG-2, which never
// asks for it, has slice threads only.
TEST(QLNDecoder, FFmpegDecoderDecodesOnTheCodecsThreads)
{
    if (av_cpu_count() < 2)
        GTEST_SKIP() << "one core: libavcodec decodes on one thread";
    QTemporaryDir dir;
    struct Row {
        const char* name;
        const char* codec;
        int threadType;
        bool lowDelay;
    };
    for (const Row& row : {Row{"h264.ts", "libx264", FF_THREAD_SLICE, true},
                           Row{"mpeg2.ts", "mpeg2video", FF_THREAD_SLICE, false}}) {
        SCOPED_TRACE(row.name);
        const QString path = makeFixture(
            dir, row.name,
            {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v", "10", "-c:v", row.codec});
        ASSERT_FALSE(path.isEmpty());
        QLNFFmpegMovieAssetReader reader(QUrl::fromLocalFile(path), QStringLiteral("test"));
        reader.loadInfo(false, false);
        ASSERT_TRUE(reader.isValid()) << reader.validationError();
        std::unique_ptr<QLNDecoderProtocol> decoder = QLNDecoder::copyDecoderForAsset(&reader);
        auto* ffmpeg = dynamic_cast<QLNFFmpegDecoder*>(decoder.get());
        ASSERT_TRUE(ffmpeg);
        ASSERT_TRUE(decoder->setup());
        // Read after setup, because libavcodec fills in the active thread type when the codec is
        // opened. The context belongs to the decoder and its reader; the test does no more than
        // look at it.
        const AVCodecContext* codec = ffmpeg->codecContext().get();
        EXPECT_GT(codec->thread_count, 1);
        EXPECT_EQ(codec->active_thread_type, row.threadType);
        EXPECT_EQ(bool(codec->flags & AV_CODEC_FLAG_LOW_DELAY), row.lowDelay);
        int pictures = 0;
        // Adds one for each answer that is a success and carries a picture. The total is read
        // after finish, so pictures still held by the codec are counted too.
        for (const SampleBufferRef& s : videoSamples(reader))
            decoder->decodeSampleBuffer(
                s, true, [&](bool ok, const QString&, const SampleBufferRef& out) { pictures += ok && out; });
        decoder->finish();
        EXPECT_EQ(pictures, 10);
    }
}
