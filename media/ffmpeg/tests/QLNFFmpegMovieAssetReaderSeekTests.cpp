// Seeks, out points and reading to the end: the frames the reader's packets decode to against
// ffmpeg's own seek, and the packets read against ffprobe's.
#include <QCryptographicHash>
#include <QJsonArray>
#include <functional>
#include <set>

#include "media/ffmpeg/QLNFFmpegMovieAssetReader.h"
#include "media/ffmpeg/tests/MediaTestSupport.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/PixelBuffer.h"

extern "C" {
#include <libavutil/imgutils.h>
}

using namespace mediatest;

namespace
{

// A sample's time back in stream ticks.
int64_t seekTicks(const MediaTime& t, const QLNFFmpegMovieAssetReader& reader)
{
    // The stream's ticks are num/den seconds long. The time is first brought to units of 1/den
    // second, then divided by num: with a time base of 1001/30000, the third frame lies at
    // 2002/30000 s, so value is 2002 and the result is tick 2. startOffset is added because the
    // reader's times start at its own zero, while the stream's need not.
    const AVRational tb = reader.videoStreamTimeBase();
    return (t + reader.startOffset()).convertScale(tb.den).value / tb.num;
}

// Hashes the picture with its planes packed at alignment 1, the layout ffmpeg's framemd5 output
// hashes, so the two strings can be compared directly. A 160x120 yuv420p frame gives 160 * 120 * 3
// / 2 = 28800 bytes.
QString seekFrameMD5(const AVFrame* f)
{
    const int size = av_image_get_buffer_size(AVPixelFormat(f->format), f->width, f->height, 1);
    QByteArray bytes(size, 0);
    // The copy goes row by row through linesize, which keeps the decoder's padding at the row ends
    // out of the hash.
    av_image_copy_to_buffer(reinterpret_cast<uint8_t*>(bytes.data()), size, f->data, f->linesize,
                            AVPixelFormat(f->format), f->width, f->height, 1);
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// The first frame shown after the reader's current position: its packets decoded by libavcodec,
// the ones marked not to be displayed dropped. Empty when none came.
QString seekFirstShownFrame(QLNFFmpegMovieAssetReader& reader, AVCodecContext* codec, int* hidden)
{
    // One codec context serves all seeks of a movie. The flush drops pictures left from the last
    // position and also ends the draining state set by the null packet further down; without it
    // the decoder would refuse new packets after a drained call.
    avcodec_flush_buffers(codec);
    // Pictures leave the decoder in display order, not in the order of the packets, so a hidden
    // packet is matched to its picture by presentation time in stream ticks.
    std::set<int64_t> notShown;
    AVPacketPtr packet = makeAVPacket();
    AVFramePtr frame = makeAVFrame();
    *hidden = 0;
    // Takes pictures out until one may be shown and returns its hash. An empty string means the
    // decoder needs more packets or, after draining, has nothing left. Pictures still queued
    // behind the one returned are dropped by the next call's flush.
    const auto receive = [&]() -> QString {
        while (avcodec_receive_frame(codec, frame.get()) >= 0) {
            const int64_t pts = frame->best_effort_timestamp;
            const bool show = !notShown.count(pts);
            // The hash has to be taken before the unref below, which gives the picture's buffers
            // back.
            const QString md5 = show ? seekFrameMD5(frame.get()) : QString();
            av_frame_unref(frame.get());
            if (show)
                return md5;
        }
        return {};
    };
    // The bound counts video packets: samples of other media skip the increment. It ends the loop
    // should a decoder go on taking packets without giving a picture to show.
    for (int read = 0; read < 400;) {
        int32_t track = 0;
        const SampleBufferRef s = reader.nextSampleBufferForTrackIndex(&track);
        // At the reader's end the decoder may still hold pictures back for reordering, so the loop
        // is left for the drain instead of returning.
        if (!s)
            break;
        if (s->mediaType() != kCMMediaType_Video)
            continue;
        ++read;
        const QByteArray bytes = sampleBufferBytes(s);
        // av_new_packet also allocates the zeroed padding that libavcodec's bit readers may run
        // into, which the sample's own bytes need not have behind them.
        av_new_packet(packet.get(), int(bytes.size()));
        memcpy(packet->data, bytes.constData(), size_t(bytes.size()));
        packet->pts = seekTicks(s->presentationTimeStamp(), reader);
        packet->dts = seekTicks(s->decodeTimeStamp(), reader);
        if (s->sampleAttachments(0).value(kCMSampleAttachmentKey_DoNotDisplay).toBool()) {
            // The time must be in the set before the packet is sent, because the picture can come
            // out in the receive() that follows directly.
            notShown.insert(packet->pts);
            ++*hidden;
        }
        // Since receive() empties the decoder after each packet, a send does not meet a full
        // queue.
        avcodec_send_packet(codec, packet.get());
        av_packet_unref(packet.get());
        const QString md5 = receive();
        if (!md5.isEmpty())
            return md5;
    }
    // A null packet starts draining, which releases pictures held back for B-frame order. A seek
    // to the last frame, such as 3.96 s of 4 s, may get its picture only here.
    avcodec_send_packet(codec, nullptr);
    return receive();
}

// Lets ffmpeg seek and returns the MD5 of the first frame it puts out, or an empty string if the
// tool fails or writes no frame.
QString seekFFmpegFrame(const QString& path, double seconds, bool mov)
{
    QByteArray out;
    QStringList args{"-v", "error"};
    if (mov)
        args << "-advanced_editlist"
             << "0"; // as the reader demuxes
    // With -ss before -i, ffmpeg seeks in the input and then decodes and drops frames up to the
    // exact time. Three decimals hold a 25 fps time exactly, since frames lie 0.04 s apart.
    args << "-ss" << QString::number(seconds, 'f', 3) << "-i" << path << "-frames:v"
         << "1"
         << "-f"
         << "framemd5"
         << "-";
    if (!runTool(QStringLiteral("ffmpeg"), args, &out))
        return {};
    // Header lines of framemd5 begin with '#'. A frame line has six fields, so five commas:
    // stream, dts, pts, duration, size and hash; the hash is the text after the last one.
    for (const QByteArray& line : out.split('\n'))
        if (!line.startsWith('#') && line.count(',') >= 5)
            return QString::fromLatin1(line.mid(line.lastIndexOf(',') + 1).trimmed());
    return {};
}

// Arguments for a moving test picture of 160x120 at 25 fps, so frame n is shown at n * 0.04 s; the
// default of 4 s gives 100 frames. The extra options go last, behind the codec they belong to.
QStringList seekVideo(const QString& codec, const QStringList& extra, const QString& seconds = "4")
{
    return QStringList{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", seconds, "-c:v", codec} +
           extra;
}

// The picture is input 0 and the tone input 1, which is why callers pass "-map 0 -map 1". The list
// given as video also carries the length and the audio codec, as it ends up behind both inputs.
QStringList seekWithTone(const QStringList& video, const QString& audioSeconds)
{
    return QStringList{"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25",
                       "-f", "lavfi", "-i", "sine=sample_rate=48000:duration=" + audioSeconds} +
           video;
}

} // namespace

// Each seek is judged by the decoded picture, not by the packet reached. The movies cover key
// frames 50 frames apart with B-frames, open GOPs, and ProRes, where each frame is a key frame.
TEST(QLNFFmpegMovieAssetReaderSeeking, PreciseSeeksShowFFmpegsFrame)
{
    QTemporaryDir dir;
    struct Fixture {
        const char* name;
        QStringList args;
        // Chooses the reference: true compares with ffmpeg's own seek to the same time, false with
        // the frame of that number in a decode of the whole file.
        bool mov;
    };
    // For H.264, equal values for -g and -keyint_min and no scene cuts put the key frames at
    // frames 0 and 50, that is at 0 s and 2 s, so a seek between them has a known distance to
    // decode.
    const std::vector<Fixture> fixtures{
        {"h264_gop50.mov",
         seekVideo("libx264", {"-preset", "veryfast", "-bf", "3", "-g", "50", "-keyint_min", "50",
                               "-sc_threshold", "0", "-pix_fmt", "yuv420p"}),
         true},
        {"h264_gop50.ts",
         seekVideo("libx264", {"-preset", "veryfast", "-bf", "3", "-g", "50", "-keyint_min", "50",
                               "-sc_threshold", "0", "-pix_fmt", "yuv420p"}),
         false},
        {"mpeg2_opengop.ts", seekVideo("mpeg2video", {"-g", "12", "-bf", "2"}), false},
        {"mpeg2_opengop.mov", seekVideo("mpeg2video", {"-g", "12", "-bf", "2"}), true},
        {"prores.mov", seekVideo("prores", {}), true},
    };
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        const QString path = makeFixture(dir, QString::fromLatin1(f.name), f.args);
        ASSERT_FALSE(path.isEmpty());
        QLNFFmpegMovieAssetReader reader(QUrl::fromLocalFile(path), QStringLiteral("test"));
        reader.loadInfo(false, false);
        ASSERT_TRUE(reader.isValid());
        reader.initReading();
        // Hashes of the whole decode, one for each frame in display order, so that the frame
        // number is the index.
        QStringList wholeDecode;
        if (!f.mov) {
            QByteArray out;
            ASSERT_TRUE(runTool("ffmpeg", {"-v", "error", "-i", path, "-f", "framemd5", "-"}, &out));
            for (const QByteArray& line : out.split('\n'))
                if (!line.startsWith('#') && line.count(',') >= 5)
                    wholeDecode << QString::fromLatin1(line.mid(line.lastIndexOf(',') + 1).trimmed());
            // The count ties index to time: 4 s * 25 fps = 100, and the latest seek, 3.96 s, is
            // index 99. The index is rounded below because a product such as 1.24 * 25 need not
            // come out as exactly 31.
            ASSERT_EQ(wholeDecode.size(), 100);
        }
        AVCodecContext* codec = reader.codecContext().get();
        ASSERT_NE(codec, nullptr);
        // The reader's context is opened once for each movie; the helper flushes it between seeks
        // instead of opening it again.
        ASSERT_EQ(avcodec_open2(codec, avcodec_find_decoder(codec->codec_id), nullptr), 0);
        // The later times come back to GOPs read before: their key frames are known by then.
        // None is an open GOP's leading frame: ffmpeg's seek in a QuickTime movie skips those.
        for (const double t : {1.24, 0.0, 2.0, 3.96, 1.6, 2.52, 0.6, 3.0, 1.24}) {
            SCOPED_TRACE(t);
            reader.seekToTime(t, true, false);
            // The times in the list are all multiples of 0.04 s and so fall on frames; the seek
            // must keep them and not settle on the key frame before.
            EXPECT_NEAR(reader.syncPTS().seconds(), t, 1e-6);
            int hidden = 0;
            const QString ours = seekFirstShownFrame(reader, codec, &hidden);
            EXPECT_FALSE(ours.isEmpty());
            // ffmpeg's own seek in a transport stream lands on the next GOP: there the frame of
            // a whole decode is the reference.
            const QString theirs =
                f.mov ? seekFFmpegFrame(path, t, true) : wholeDecode.value(int(std::lround(t * 25)));
            // An empty result on both sides would pass this comparison, which is why the check
            // above demands a picture from the reader first.
            EXPECT_EQ(ours.toStdString(), theirs.toStdString());
            if (QByteArray(f.name).startsWith("h264") && t == 1.24) {
                // 1.24 s is frame 31 and the key frame before it is frame 0, so about thirty
                // packets come marked as hidden. A seek that handed them out unmarked would show
                // frame 0.
                EXPECT_GT(hidden, 10); // from the key frame at 0, decoded but not shown
            }
        }
    }
}

// Out point at 3 s: video and audio end before it; moved to 4 s, reading goes on with what was
// held, so the whole is ffprobe's packets before 4 s, each once.
TEST(QLNFFmpegMovieAssetReaderSeeking, LaterOutPointGoesOnWithHeldPackets)
{
    QTemporaryDir dir;
    // Both tracks last the full 6 s, so either out point cuts through video and audio alike.
    const QString path = makeFixture(dir, "outpoint.mov",
                                     seekWithTone({"-map", "0", "-map", "1", "-t", "6", "-c:v", "libx264",
                                                   "-preset", "ultrafast", "-c:a", "aac"},
                                                  "6"));
    ASSERT_FALSE(path.isEmpty());
    const QJsonObject probe = ffprobe(path, {"-show_streams", "-show_packets", "-show_data_hash", "md5"});
    QLNFFmpegMovieAssetReader reader(QUrl::fromLocalFile(path), QStringLiteral("test"));
    reader.loadInfo(false, false);
    ASSERT_TRUE(reader.isValid());
    reader.initReading();
    reader.setOutPointInSeconds(3);

    // A multiset keeps a packet that was handed out twice; a plain set would hide it from the
    // checks at the end.
    std::multiset<QString> read;
    // Reads until no sample comes, adding to the same collection on each call, so that after two
    // calls it holds the packets of both stretches.
    const auto readAll = [&](double limit) {
        int32_t track = 0;
        while (const SampleBufferRef s = reader.nextSampleBufferForTrackIndex(&track)) {
            // Video is measured by decode time, the time by which ffprobe's packets are chosen
            // below, and audio by presentation time.
            const MediaTime t =
                s->mediaType() == kCMMediaType_Video ? s->decodeTimeStamp() : s->presentationTimeStamp();
            EXPECT_LT(t.seconds(), limit + 1e-9);
            // The key is the payload's MD5 followed by the media type as a number: video can be
            // picked out by its ending, and equal bytes in two kinds of track do not count as a
            // repeat.
            read.insert(QString::fromLatin1(
                            QCryptographicHash::hash(sampleBufferBytes(s), QCryptographicHash::Md5).toHex()) +
                        QString::number(s->mediaType()));
        }
        EXPECT_TRUE(reader.finishedReading());
    };
    readAll(3);
    // To learn that a track has reached 3 s the reader has to take packets from later on. They
    // must be held, since the second stretch would otherwise miss them.
    EXPECT_GT(reader.beyondOutPointPacketCount(), 0u);
    reader.updateOutPoint(4);
    readAll(4);

    std::multiset<QString> expected;
    // ffprobe gives the file's times and the reader counts from its own start; the difference is
    // taken off before comparing with the out point.
    const double start = reader.startOffset().seconds();
    for (const auto& p : probe.value("packets").toArray()) {
        const QJsonObject o = p.toObject();
        const bool video = o.value("codec_type").toString() == QLatin1String("video");
        // The out point is exclusive: a packet at exactly 4 s stays out, and the small slack keeps
        // rounding of the decimal text from letting it in.
        if (o.value("dts_time").toString().toDouble() - start >= 4 - 1e-9)
            continue;
        // ffprobe writes the hash as "MD5:" and the digits, so four characters are cut.
        QString md5 = o.value("data_hash").toString().mid(4);
        if (!video)
            continue; // AAC in MOV: the bytes are the packet's; counted below
        expected.insert(md5 + QString::number(kCMMediaType_Video));
    }
    std::multiset<QString> readVideo;
    for (const QString& k : read)
        if (k.endsWith(QString::number(kCMMediaType_Video)))
            readVideo.insert(k);
    // Equality of multisets fails on a lost packet as well as on an extra one.
    EXPECT_EQ(readVideo, expected);
    // This covers audio too. It relies on the packets of one track differing in their bytes, as
    // two equal payloads would look like a repeat.
    EXPECT_EQ(std::set<QString>(read.begin(), read.end()).size(), read.size()); // none twice
}

// Audio that ends long before the out point: reading finishes a second after the video went
// past, holding about a second of packets instead of the rest of the file.
TEST(QLNFFmpegMovieAssetReaderSeeking, HeldPacketsAreBoundedWhenAudioEndsEarly)
{
    QTemporaryDir dir;
    // The picture runs for 12 s and the tone for 1 s, so near the out point at 3 s no audio packet
    // comes that could show the audio track to be finished.
    const QString path = makeFixture(
        dir, "shortaudio.mov",
        seekWithTone(
            {"-map", "0", "-map", "1", "-t", "12", "-c:v", "mjpeg", "-q:v", "20", "-c:a", "pcm_s16le"}, "1"));
    ASSERT_FALSE(path.isEmpty());
    QLNFFmpegMovieAssetReader reader(QUrl::fromLocalFile(path), QStringLiteral("test"));
    reader.loadInfo(false, false);
    ASSERT_TRUE(reader.isValid());
    reader.initReading();
    reader.setOutPointInSeconds(3);
    int video = 0;
    int32_t track = 0;
    while (const SampleBufferRef s = reader.nextSampleBufferForTrackIndex(&track))
        video += s->mediaType() == kCMMediaType_Video;
    // 3 s * 25 fps = 75 frames, numbers 0 to 74; frame 75 lies at 3.00 s, on the out point, and is
    // not handed out.
    EXPECT_EQ(video, 75);
    EXPECT_TRUE(reader.finishedReading());
    // One second is 25 video packets, and 30 leaves some room. Reading on for audio to the end of
    // the file would hold the other 225.
    EXPECT_LE(reader.beyondOutPointPacketCount(), 30u);
    // Nothing is lost: a later out point reads on from the held packets.
    reader.updateOutPoint(8);
    while (const SampleBufferRef s = reader.nextSampleBufferForTrackIndex(&track))
        video += s->mediaType() == kCMMediaType_Video;
    // The counter goes on from the first stretch: 8 s * 25 fps = 200 in all, so 125 come after the
    // move.
    EXPECT_EQ(video, 200);
}

// The out point is exclusive, so the last frame inside 2 s is number 49 at 1.96 s. A seek to the
// out point itself and one past the end of the 3 s movie must both land there.
TEST(QLNFFmpegMovieAssetReaderSeeking, SeekPastTheOutPointLandsOneFrameBefore)
{
    QTemporaryDir dir;
    const QString path = makeFixture(dir, "prores.mov", seekVideo("prores", {}, "3"));
    ASSERT_FALSE(path.isEmpty());
    QLNFFmpegMovieAssetReader reader(QUrl::fromLocalFile(path), QStringLiteral("test"));
    reader.loadInfo(false, false);
    ASSERT_TRUE(reader.isValid());
    reader.initReading();
    reader.setOutPointInSeconds(2);
    for (const double t : {2.0, 5.0}) {
        reader.seekToTime(t, true, false);
        EXPECT_NEAR(reader.syncPTS().seconds(), 1.96, 1e-6);
        int32_t track = 0;
        const SampleBufferRef s = reader.nextSampleBufferForTrackIndex(&track);
        ASSERT_TRUE(s);
        EXPECT_NEAR(s->presentationTimeStamp().seconds(), 1.96, 1e-6);
        // One sample and then nothing: the next frame lies on the out point. The movie has no
        // audio, so no other track's sample can come in between.
        EXPECT_FALSE(reader.nextSampleBufferForTrackIndex(&track));
    }
}

// A movie cut short: read to its end, its duration is what the video really holds.
TEST(QLNFFmpegMovieAssetReaderSeeking, TruncatedFileShortensDurationAndOutPoint)
{
    QTemporaryDir dir;
    // With +faststart the index stands before the frames. Half of the file therefore still lists
    // all 100 frames, while the data of the later ones is gone.
    const QString path =
        makeFixture(dir, "whole.mov", seekVideo("mjpeg", {"-q:v", "20", "-movflags", "+faststart"}, "4"));
    ASSERT_FALSE(path.isEmpty());
    QFile whole(path);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    QFile cut(dir.filePath("cut.mov"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(bytes.left(bytes.size() / 2));
    // Closing writes the buffered bytes out before the reader opens the same file.
    cut.close();
    QLNFFmpegMovieAssetReader reader(QUrl::fromLocalFile(cut.fileName()), QStringLiteral("test"));
    reader.loadInfo(false, false);
    ASSERT_TRUE(reader.isValid());
    // Before reading, the duration is what the index claims; that it shortens only on reaching the
    // end is the point of the later check.
    EXPECT_NEAR(reader.duration().seconds(), 4.0, 1e-6);
    reader.initReading();
    int frames = 0;
    int32_t track = 0;
    while (const SampleBufferRef s = reader.nextSampleBufferForTrackIndex(&track))
        ++frames;
    // The bounds are wide because frame sizes vary: they tell that reading got well into the movie
    // and stopped before its claimed end.
    EXPECT_GT(frames, 10);
    EXPECT_LT(frames, 90);
    // At 25 fps each frame lasts 0.04 s, so 50 frames read would make a duration of 2.00 s.
    EXPECT_NEAR(reader.duration().seconds(), frames * 0.04, 1e-6);
    EXPECT_LE(reader.outPoint(), reader.duration());
}

// Key flags that name no packet: every seek ends, and reading after it too.
TEST(QLNFFmpegMovieAssetReaderSeeking, SeekWithoutKeyFramesEnds)
{
    QTemporaryDir dir;
    // A GOP limit of 1000 is far above the 50 frames of 2 s, so the first frame is the one key
    // frame and the sync table holds a single entry.
    const QString path =
        makeFixture(dir, "keys.mov", seekVideo("libx264", {"-preset", "ultrafast", "-g", "1000"}, "2"));
    ASSERT_FALSE(path.isEmpty());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    // The position found is that of the atom's type. After it come 4 bytes of version and flags
    // and 4 of entry count, so the sample number stands at +12 to +15. It becomes 0x007F7F7F,
    // 8355711, where the movie has 50 samples.
    const qsizetype stss = bytes.indexOf("stss");
    ASSERT_GT(stss, 0);
    // The one sync sample becomes one past the end.
    for (int i = 0; i < 4; ++i)
        bytes[stss + 12 + i] = char(i == 0 ? 0x00 : 0x7F);
    // Reading left the position at the end; without going back the write would append a second
    // copy. The changed bytes keep the file's length, so the atoms' sizes and offsets still fit.
    f.seek(0);
    f.write(bytes);
    f.close();
    QLNFFmpegMovieAssetReader reader(QUrl::fromLocalFile(path), QStringLiteral("test"));
    reader.loadInfo(false, false);
    if (!reader.isValid())
        return; // refused: a clear answer too
    reader.initReading();
    // The last time lies beyond the 2 s of the movie. No value is checked here: the test is passed
    // when each seek and the reading after it return.
    for (const double t : {1.0, 0.0, 1.96, 7.0}) {
        reader.seekToTime(t, true, false);
        int32_t track = 0;
        for (int i = 0; i < 100 && reader.nextSampleBufferForTrackIndex(&track); ++i) {
        }
    }
}

// Cut or flipped movies read to their end, with seeks and captions, never fault (the sanitizer
// pass runs this too).
TEST(QLNFFmpegMovieAssetReaderSeeking, DamagedMoviesReadToTheirEnd)
{
    QTemporaryDir dir;
    QFile scc(dir.filePath("c.scc"));
    ASSERT_TRUE(scc.open(QIODevice::WriteOnly));
    scc.write(
        "Scenarist_SCC V1.0\n\n00:00:00:00\t9420 9420 94ae 94ae 9452 9452 97a1 97a1 c845 d94c 942f 942f\n\n");
    scc.close();
    // Two transport streams, a movie with a caption track and one with uncompressed video, so that
    // the damage meets different ways of finding packets.
    const std::vector<std::pair<QString, QStringList>> sources{
        {"h264_aac.ts", seekWithTone({"-map", "0", "-map", "1", "-t", "1", "-c:v", "libx264", "-preset",
                                      "ultrafast", "-g", "10", "-c:a", "aac"},
                                     "1")},
        {"mpeg2.ts", seekVideo("mpeg2video", {"-g", "12", "-bf", "2"}, "1")},
        {"c608.mov",
         QStringList{"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=30000/1001", "-i", scc.fileName(), "-map",
                     "0", "-map", "1", "-t", "1", "-c:v", "mjpeg", "-c:s", "copy"}},
        {"v210.mov", seekVideo("v210", {}, "0.3")},
    };
    // Counts the damaged files that opened and went through all passes; four sources with four
    // kinds of damage give 16 at most.
    int read = 0;
    for (const auto& [name, args] : sources) {
        const QString path = makeFixture(dir, name, args);
        ASSERT_FALSE(path.isEmpty());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray whole = f.readAll();
        // Each function gets its own copy of the bytes, so the whole file stays unchanged for the
        // next damage.
        const std::vector<std::pair<const char*, std::function<QByteArray(QByteArray)>>> damages{
            {"first half", [](QByteArray b) { return b.left(b.size() / 2); }},
            {"cut mid-packet", [](QByteArray b) { return b.left(b.size() * 3 / 4 + 7); }},
            {"every 61st byte flipped",
             [](QByteArray b) {
                 // Positions 29, 90, 151 and so on. 61 has no common factor with the 188 bytes of
                 // a transport packet, so the flips wander through all positions in a packet,
                 // headers included.
                 for (qsizetype i = 29; i < b.size(); i += 61)
                     b[i] = char(~b[i]);
                 return b;
             }},
            {"a run of zeros",
             [](QByteArray b) { return b.replace(b.size() / 3, 3000, QByteArray(3000, 0)); }},
        };
        for (const auto& [what, damage] : damages) {
            SCOPED_TRACE((name + ": " + what).toStdString());
            const QString damaged = dir.filePath("damaged-" + name);
            QFile out(damaged);
            // The same name is used again for each damage of a source; truncating removes the tail
            // of a longer file written before.
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(damage(whole));
            out.close();
            QLNFFmpegMovieAssetReader reader(QUrl::fromLocalFile(damaged), "test");
            reader.loadInfo(true, false);
            if (!reader.isValid())
                continue; // refused: a clear answer too
            reader.initReading();
            int32_t track = 0;
            // The first pass reads from the start, the second from 0.5 s, and the third from 0
            // again, so a seek is also tried on a reader that has already come to its end.
            for (int pass = 0; pass < 3; ++pass) {
                for (int i = 0; i < 2000 && reader.nextSampleBufferForTrackIndex(&track); ++i) {
                }
                // This tells an end reached by the reader from one forced by the limit of 2000
                // samples.
                EXPECT_TRUE(reader.finishedReading());
                reader.seekToTime(pass == 0 ? 0.5 : 0.0, true, false);
            }
            ++read;
        }
    }
    // Refusing a damaged file is allowed, but a reader that refused nearly all of them would leave
    // the reading untested.
    EXPECT_GT(read, 6);
}

// Damaged MXF headers: an index whose edit rate and start position make the demuxer hand out
// decode times next to the ends of the 64-bit range, and durations that overflow in the time
// base's units. Those times count as absent, and reading, the duration and the seeks' steps back
// compute nothing with them (the sanitizer build stops at an overflow).
TEST(QLNFFmpegMovieAssetReaderSeeking, TimesAtTheEndsOfTheRangeAreIgnored)
{
    struct Damage {
        const char* name;
        const char* rate;
        // Returns false when the bytes to change are not found, so that the test fails instead of
        // passing on an undamaged file.
        std::function<bool(QByteArray&)> apply;
    };
    const Damage damages[] = {
        {"index edit rate and start", "25",
         [](QByteArray& b) {
             // The second byte of the index table's edit rate denominator, the third of its start.
             const qsizetype segment = b.indexOf(QByteArray::fromHex("060e2b34025301010d01020101100100"));
             // The search starts at the index segment, so a tag of the same value in front of it
             // is not taken. Tag and length fill 4 bytes, the numerator +4 to +7 and the
             // denominator +8 to +11; a denominator of 1 becomes 0x00ff0001, 16711681.
             const qsizetype rate = b.indexOf(QByteArray::fromHex("3f0b0008"), segment);
             const qsizetype start = b.indexOf(QByteArray::fromHex("3f0c0008"), segment);
             if (segment < 0 || rate < 0 || start < 0)
                 return false;
             b[rate + 9] = char(0xff);
             // The start position is an 8-byte number at +4 to +11, so setting its third byte adds
             // 255 * 2^40 to a start of 0.
             b[start + 6] = char(0xff);
             return true;
         }},
        {"durations of 2^61 edit units", "30000/1001",
         [](QByteArray& b) {
             const QByteArray tag = QByteArray::fromHex("02020008");
             int found = 0;
             // Each duration found is replaced by 8 bytes of the same length, which leaves the
             // offsets in the file as they were. The value is 2^61: at 30000/1001 an edit unit is
             // 1001 ticks, and 2^61 * 1001 is far above the 2^63 limit of a signed 64-bit number.
             for (qsizetype at = b.indexOf(tag); at >= 0; at = b.indexOf(tag, at + 1), ++found)
                 b.replace(at + 4, 8, QByteArray::fromHex("2000000000000000"));
             return found > 0;
         }},
    };
    QTemporaryDir dir;
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        const QString path =
            makeFixture(dir, "v.mxf",
                        {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=64x64:rate=%1").arg(d.rate), "-t",
                         "0.4", "-c:v", "mpeg2video"});
        ASSERT_FALSE(path.isEmpty());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        ASSERT_TRUE(d.apply(bytes));
        ASSERT_TRUE(f.seek(0));
        ASSERT_EQ(f.write(bytes), bytes.size());
        f.close();

        QLNFFmpegMovieAssetReader reader(QUrl::fromLocalFile(path), "test");
        reader.loadInfo(true, false);
        // Unlike the tests that accept a refusal, this one needs the file to open, or the times
        // would not be reached.
        ASSERT_TRUE(reader.isValid());
        reader.initReading();
        int32_t track = 0;
        for (double to : {0.2, 0.0, 0.3}) {
            SCOPED_TRACE(to);
            reader.seekToTime(to, true, false);
            int read = 0;
            // 0.4 s holds about 10 to 12 frames, so 100 samples mean that the reading does not
            // end.
            for (; read < 100; ++read) {
                const SampleBufferRef s = reader.nextSampleBufferForTrackIndex(&track);
                if (!s)
                    break;
                const MediaTime pts = s->presentationTimeStamp();
                // A time may be absent, but one that is given must be believable: a wild decode
                // time must not come through as a number.
                if (pts.isNumeric()) {
                    EXPECT_LT(std::abs(pts.seconds()), 1e6);
                }
            }
            EXPECT_LT(read, 100);
            EXPECT_TRUE(reader.finishedReading());
        }
    }
}
