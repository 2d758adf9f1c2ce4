// What FFmpeg says reaches the technical log without any set-up by the program.
#include "core/log/QLNLogController.h"
#include "platform/media/FFmpeg.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>

namespace
{

QString everyLogLine(const QString& folder)
{
    QString all;
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        QFile f(QDir(folder).filePath(name));
        if (f.open(QIODevice::ReadOnly))
            all += QString::fromUtf8(f.readAll());
    }
    return all;
}

// A slice of an H.264 stream whose parameter sets were never sent: the decoder complains in its
// own words, and a checked call that fails is logged under its function's name.
TEST(FFmpegLog, DecoderComplaintsAndFailedCallsAppearInTheTechnicalLog)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    QLNLogController& log = QLNLogController::sharedLogController();
    const QString before = log.technicalLogFolderPath();
    log.setTechnicalLogFolderPath(tmp.path());
    QLNLogControllerDelegate application; // lines are written once the application takes them
    log.setLogDelegate(&application);

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    ASSERT_TRUE(codec);
    AVCodecContextPtr ctx = makeAVCodecContext(codec);
    ASSERT_TRUE(ctx);
    ASSERT_TRUE(FF_CHECK(nullptr, avcodec_open2, ctx.get(), codec, nullptr));
    static const uint8_t slice[] = {0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x84, 0x00, 0x33, 0xff, 0xfe,
                                    0xf6, 0xf0, 0xfe, 0x05, 0x36, 0x56, 0x04, 0x50, 0x96, 0x7b, 0x3f};
    AVPacketPtr packet = makeAVPacket();
    ASSERT_EQ(av_new_packet(packet.get(), int(sizeof slice)), 0);
    std::memcpy(packet->data, slice, sizeof slice);
    avcodec_send_packet(ctx.get(), packet.get()); // its answer does not matter: what it logs does
    // A warning written in two pieces is one line; FFmpeg's chatter below warnings stays out.
    av_log(ctx.get(), AV_LOG_WARNING, "first half, ");
    av_log(ctx.get(), AV_LOG_WARNING, "second half\n");
    av_log(ctx.get(), AV_LOG_INFO, "informational chatter\n");
    AVFramePtr frame = makeAVFrame();
    frame->format = AV_PIX_FMT_NONE;
    EXPECT_FALSE(FF_CHECK(nullptr, av_frame_get_buffer, frame.get(), 0));

    log.flush();
    const QString lines = everyLogLine(tmp.path());
    log.setLogDelegate(nullptr);
    log.setTechnicalLogFolderPath(before);
    EXPECT_TRUE(lines.contains(QStringLiteral("FFmpeg h264: "))) << lines.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("av_frame_get_buffer failed"))) << lines.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("\t\tFFmpeg h264: first half, second half\r\n")))
        << lines.toStdString();
    EXPECT_FALSE(lines.contains(QStringLiteral("chatter"))) << lines.toStdString();
    EXPECT_FALSE(lines.contains(QStringLiteral(" @ 0x"))) << lines.toStdString();
}

} // namespace
