// The debug text of an HDR10 frame (libx265 through ffmpeg) against ffprobe's side-data numbers.
#include "app/previews/QLNAVSampleBufferDisplayView.h"
#include "app/previews/tests/PreviewsTestSupport.h"
#include "platform/media/DecompressionSession.h"
#include "platform/media/FFmpeg.h"
#include "platform/testing/HDR10Movie.h"

#include <QJsonObject>
#include <QTemporaryDir>

using namespace previews_testing;

namespace
{

// The first decoded frame of a file.
AVFramePtr firstFrame(const QString& path)
{
    // Owns the opened input; the plain pointer taken from it below is valid only while this lives.
    const peer::OpenedVideo video = peer::openVideo(path);
    if (!video.input)
        return nullptr;
    AVFormatContext* input = video.input.get();
    const int index = video.index;
    const AVCodec* codec = avcodec_find_decoder(input->streams[index]->codecpar->codec_id);
    AVCodecContextPtr decoder = makeAVCodecContext(codec);
    if (!decoder || avcodec_parameters_to_context(decoder.get(), input->streams[index]->codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return nullptr;
    AVPacketPtr packet = makeAVPacket();
    AVFramePtr frame = makeAVFrame();
    bool flushed = false;
    // Asks the decoder for a frame before feeding it, so the first picture is returned as soon as
    // it is ready and no packet is sent while output is waiting.
    while (true) {
        const int got = avcodec_receive_frame(decoder.get(), frame.get());
        if (got == 0)
            return frame;
        // EAGAIN means the decoder needs more input. Any other code, end of stream included, gives
        // up, and so does EAGAIN after the flush, which keeps the loop from running forever.
        if (got != AVERROR(EAGAIN) || flushed)
            return nullptr;
        if (av_read_frame(input, packet.get()) < 0) {
            // A null packet starts draining. A decoder may hold pictures back for reordering, so a
            // short movie can yield its first frame only after this.
            avcodec_send_packet(decoder.get(), nullptr);
            flushed = true;
            continue;
        }
        if (packet->stream_index == index)
            avcodec_send_packet(decoder.get(), packet.get());
        // Needed for packets of other streams too: the packet is reused, and sending it leaves
        // this reference with the caller.
        av_packet_unref(packet.get());
    }
}

double rational(const QJsonValue& v)
{
    // A fraction in text is divided out: "34000/50000" gives 0.68. A JSON number has no string
    // form, so it yields one empty part and is read directly.
    const QStringList parts = v.toString().split(QLatin1Char('/'));
    return parts.size() == 2 ? parts[0].toDouble() / parts[1].toDouble() : v.toDouble();
}

// Follows one movie along two routes: ffprobe's JSON gives the expected numbers, while the decoded
// frame's side data becomes buffer attachments that the view turns into text.
TEST(SampleBufferViewPeer, TheDebugTextOfAnHDR10FrameShowsFFprobesSideData)
{
    if (!peer::havePrograms({"ffmpeg", "ffprobe"}))
        GTEST_SKIP() << "ffmpeg or ffprobe missing";
    QTemporaryDir dir;
    const QString movie = dir.filePath(QStringLiteral("hdr10.mp4"));
    const peer::ToolRun made = peer::makeHDR10Movie(movie);
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const peer::HDR10Probe probed = peer::probeHDR10(movie);
    ASSERT_EQ(probed.run.exitCode, 0) << probed.run.err.toStdString();
    const QJsonObject &mastering = probed.mastering, &light = probed.light;
    ASSERT_FALSE(mastering.isEmpty());
    ASSERT_FALSE(light.isEmpty());

    const AVFramePtr decoded = firstFrame(movie);
    ASSERT_TRUE(decoded);
    // Takes only the size from the decoded frame; its pixels are not copied, since the text is
    // checked against tags and format. The format chosen here is the "2vuy" expected in the output
    // line below.
    PixelBufferRef buffer =
        PixelBuffer::create(decoded->width, decoded->height, kCVPixelFormatType_422YpCbCr8);
    buffer->fillBlack();
    // Tagged as the decoders tag their pictures.
    buffer->setAttachments(DecompressionSession::colourAttachmentsForFrame(decoded.get()),
                           AttachmentMode::ShouldPropagate);

    app::QLNAVSampleBufferDisplayView view;
    view.setEnableDebugInfoString(true);
    view.setPixelBuffer(buffer);
    view.waitUntilDrawn();
    // The text is polled for separately, so the test does not rely on it being ready once the draw
    // has finished.
    ASSERT_TRUE(waitFor([&] { return !view.debugInfoString().isEmpty(); }));
    const QStringList lines = view.debugInfoString().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 17) << view.debugInfoString().toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Color Primaries            : ITU_R_2020"));
    EXPECT_EQ(lines[1], QStringLiteral("Transfer Function          : SMPTE_ST_2084_PQ"));
    EXPECT_EQ(lines[2], QStringLiteral("YUV Matrix                 : ITU_R_2020"));
    EXPECT_EQ(lines[3], QStringLiteral("Gamma Level                : Not Available"));
    EXPECT_EQ(lines[5], QStringLiteral("Content Light Level        : Max CLL %1 Max FALL %2")
                            .arg(light["max_content"].toInt())
                            .arg(light["max_average"].toInt()));
    // Both sides are compared as printed, so they must agree only to three decimals for
    // chromaticities and six for luminances: 34000/50000 prints as 0.680 and 50/10000 as 0.005000.
    const QString expected = QString::asprintf(
        "Mastering Display Color    : R:[%0.3f;%0.3f], G:[%0.3f;%0.3f], B:[%0.3f;%0.3f], "
        "W:[%0.3f;%0.3f] min:%0.6f max:%0.6f",
        rational(mastering["red_x"]), rational(mastering["red_y"]), rational(mastering["green_x"]),
        rational(mastering["green_y"]), rational(mastering["blue_x"]), rational(mastering["blue_y"]),
        rational(mastering["white_point_x"]), rational(mastering["white_point_y"]),
        rational(mastering["min_luminance"]), rational(mastering["max_luminance"]));
    EXPECT_EQ(lines[6], expected);
    EXPECT_EQ(lines[10], QStringLiteral("Output Pixel Format        : 2vuy"));
    EXPECT_EQ(lines[11], QStringLiteral("HDR+ Data                  : Not Available"));
    EXPECT_EQ(lines[15], QStringLiteral("Compositing                : NO"));
}

} // namespace
