// Pictures decoded into one pooled buffer each: the same pixels as libavcodec's own allocator
// gives, frame-threaded and sliced codecs and planar layouts of every kind alike, with the
// buffers reused from frame to frame.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/media/DecodedPicturePool.h"
#include "platform/media/FFmpeg.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

namespace
{

// Runs the ffmpeg tool and waits up to four minutes. `args` come after the input, so they shape
// the output: "-s" scales the 176x144 test pattern. False means that the tool did not start, ran
// too long, crashed or returned an error.
bool makeMovie(const QString& path, const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi",
                                                  "-i", "testsrc2=size=176x144:rate=25", "-frames:v", "60"} +
                                          args + QStringList{path});
    return p.waitForFinished(240000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// What one decoding run leaves for comparison. If the movie cannot be opened, the list stays empty
// and the buffer count stays -1, which a run that got further replaces.
struct Decoded {
    std::vector<QByteArray> pictures; // the visible samples of each plane, row by row
    int buffersMade = -1;
    int askedFromOtherThreads = 0; // pictures asked for on threads other than the sender's
};

// Stands between libavcodec and the pool's callback to see on which threads pictures are asked for.
int (*g_installedGetBuffer)(AVCodecContext*, AVFrame*, int) = nullptr;
std::thread::id g_sender;
// Atomic because several decoder threads may ask for pictures at the same moment.
std::atomic<int> g_askedFromOtherThreads{0};

// Counts the request and passes it on unchanged, so the picture still comes from the pool's own
// callback.
int watchedGetBuffer(AVCodecContext* codec, AVFrame* frame, int flags)
{
    if (std::this_thread::get_id() != g_sender)
        ++g_askedFromOtherThreads;
    return g_installedGetBuffer(codec, frame, flags);
}

// Decodes the whole video stream, with the pool's buffers or libavcodec's own, and copies out the
// visible pixels. Setup failures fall through to the cleanup at the end, so a broken run shows up
// as missing pictures.
Decoded decode(const QString& path, bool ownPool)
{
    Decoded out;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return out;
    DecodedPicturePool pool;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto take = [&] {
        // One packet may release several pictures or none, so this reads until the decoder has no
        // more to give for now.
        while (avcodec_receive_frame(codec, frame) >= 0) {
            const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
            QByteArray bytes;
            int lineBytes[4] = {};
            // Gives the bytes of real picture in a row, without padding. The two allocators may
            // pad rows differently, so only these bytes can be compared.
            av_image_fill_linesizes(lineBytes, AVPixelFormat(frame->format), frame->width);
            for (int p = 0; p < 4 && frame->data[p]; ++p) {
                // Planes 1 and 2 may have fewer rows, and the division rounds up. For 4:2:0 at 98
                // rows each has 49.
                const int rows =
                    p == 1 || p == 2 ? AV_CEIL_RSHIFT(frame->height, d->log2_chroma_h) : frame->height;
                for (int r = 0; r < rows; ++r)
                    bytes.append(
                        reinterpret_cast<const char*>(frame->data[p] + ptrdiff_t(r) * frame->linesize[p]),
                        lineBytes[p]);
            }
            out.pictures.push_back(bytes);
            // Lets go of the picture once it is copied, so that its buffer can serve a later
            // frame.
            av_frame_unref(frame);
        }
    };
    const int stream = avformat_find_stream_info(format, nullptr) >= 0
                           ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                           : -1;
    const AVCodec* decoder =
        stream >= 0 ? avcodec_find_decoder(format->streams[stream]->codecpar->codec_id) : nullptr;
    codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
    if (codec && avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) >= 0) {
        codec->thread_count = 4; // frame threads where the codec has them
        if (ownPool) {
            // The order matters: the pool installs its callback, that callback is saved, and only
            // then is the watcher put in front. All of it comes before the codec is opened, since
            // opening may start the threads that use it.
            pool.install(codec);
            g_installedGetBuffer = codec->get_buffer2;
            codec->get_buffer2 = &watchedGetBuffer;
            g_sender = std::this_thread::get_id();
            g_askedFromOtherThreads = 0;
        }
        if (avcodec_open2(codec, decoder, nullptr) >= 0) {
            while (av_read_frame(format, packet) >= 0) {
                if (packet->stream_index == stream && avcodec_send_packet(codec, packet) >= 0)
                    take();
                av_packet_unref(packet);
            }
            // A null packet tells the decoder that the input is over. Pictures held back for
            // reordering or by frame threads come out only after it.
            avcodec_send_packet(codec, nullptr);
            take();
        }
    }
    // Freeing the context ends its threads, so the counts read next are final. The pool was
    // declared earlier and is still alive while the codec gives its buffers back.
    avcodec_free_context(&codec);
    out.buffersMade = pool.buffersMade();
    out.askedFromOtherThreads = g_askedFromOtherThreads.load();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&format);
    return out;
}

} // namespace

// Each movie is decoded twice, and libavcodec's own allocation is the reference for the pooled
// one. The cases vary bit depth, chroma layout, reordering and a size that is no multiple of 16.
TEST(DecodedPicturePool, PicturesEqualLibavcodecsOwnAndReuseTheirBuffers)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QStringList args;
        bool frameThreads = false;
    };
    const std::vector<Case> cases = {
        {"h264.mov", {"-c:v", "libx264", "-bf", "2", "-g", "12", "-pix_fmt", "yuv420p"}, true},
        {"h264-422-10.mkv", {"-c:v", "libx264", "-pix_fmt", "yuv422p10le"}, true},
        {"prores.mov", {"-c:v", "prores_ks", "-profile:v", "3"}, true},
        {"dv411.dv", {"-s", "720x480", "-r", "30000/1001", "-c:v", "dvvideo", "-pix_fmt", "yuv411p"}},
        {"mpeg2.ts", {"-c:v", "mpeg2video", "-bf", "2"}},
        {"ffv1.mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv444p10le"}},
        {"mjpeg.avi", {"-c:v", "mjpeg", "-pix_fmt", "yuvj422p"}},
        {"odd.mkv", {"-s", "170x98", "-c:v", "libx264", "-pix_fmt", "yuv420p"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QLatin1String(c.name));
        if (!makeMovie(path, c.args)) {
            // Records the failure and moves on, so one encoder that is unavailable does not hide
            // the results of the other formats.
            ADD_FAILURE() << "ffmpeg could not make the fixture";
            continue;
        }
        const Decoded theirs = decode(path, false);
        const Decoded ours = decode(path, true);
        // Stops the test if pictures are missing, because the loop below indexes both lists by the
        // same number.
        ASSERT_EQ(theirs.pictures.size(), 60u);
        ASSERT_EQ(ours.pictures.size(), theirs.pictures.size());
        for (size_t i = 0; i < ours.pictures.size(); ++i)
            EXPECT_TRUE(ours.pictures[i] == theirs.pictures[i]) << "picture " << i;
        EXPECT_GT(ours.buffersMade, 0);
        // With 60 pictures decoded, fewer than 30 buffers is possible only if buffers are used
        // again.
        EXPECT_LT(ours.buffersMade, 30); // pictures in flight and referenced, not one a frame
        // The pool is safe to call from any thread: frame threads ask it themselves rather than
        // through the sending thread, which would wait on them.
        if (c.frameThreads) {
            EXPECT_GT(ours.askedFromOtherThreads, 0);
        }
    }
}
