// The colour tags and HDR10 metadata a decoded picture carries: an HEVC movie that libx265 made
// with a mastering display and light levels, decoded through a session, against ffprobe's view of
// the same frame.
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/media/DecompressionSession.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"
#include "platform/testing/HDR10Movie.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mastering_display_metadata.h>
}

namespace
{

// ffprobe's rationals ("13250/50000") in the units of the platform's volume.
uint32_t units(const QJsonValue& v, int perOne)
{
    // A value without a slash leaves one part and is read as a JSON number, so a missing key comes
    // out as 0 rather than as an error.
    const QStringList parts = v.toString().split(QLatin1Char('/'));
    if (parts.size() != 2)
        return uint32_t(std::lround(v.toDouble() * perOne));
    // Scaling before the division and rounding at the end gives the same units whatever the
    // denominator: "13250/50000" at 50000 per one is 13250, and "1/4" would be 12500.
    return uint32_t(std::llround(parts[0].toDouble() * perOne / parts[1].toDouble()));
}

// Reads up to four bytes, most significant first: 0x33 0xC2 gives 0x33C2, which is 13250. The
// range is not checked here, so callers assert the array's size before they read from it.
uint32_t bigEndian(const QByteArray& d, int at, int bytes)
{
    uint32_t v = 0;
    // The cast to uint8_t matters where char is signed: 0xC2 would otherwise widen to a negative
    // number and set all the higher bits of the result.
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | uint8_t(d[at + i]);
    return v;
}

// Decodes every packet of the movie's video through a session into '2vuy'; the pictures' buffers.
std::vector<PixelBufferRef> decodeMovie(const QString& path)
{
    std::vector<PixelBufferRef> pictures;
    const peer::OpenedVideo video = peer::openVideo(path);
    if (!video.input)
        return pictures;
    // Borrowed from `video`, which owns the input and so has to stay in scope for as long as
    // packets are read and `par` is used.
    AVFormatContext* input = video.input.get();
    const int index = video.index;
    const AVCodecParameters* par = input->streams[index]->codecpar;
    const AVRational tb = input->streams[index]->time_base;
    const FormatDescriptionRef format = FormatDescription::createVideo(
        fourCC("hvc1"), par->width, par->height,
        {{kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms,
          QVariantMap{{QStringLiteral("hvcC"),
                       QByteArray(reinterpret_cast<const char*>(par->extradata), par->extradata_size)}}}});
    OSStatus status = 0;
    auto session = DecompressionSession::create(
        format, {}, {{kCVPixelBufferPixelFormatTypeKey, qlonglong(kCVPixelFormatType_422YpCbCr8)}}, &status);
    EXPECT_TRUE(session) << status;
    // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded by
    // the EXPECT and the empty list then stops the caller at its own assertion.
    if (!session)
        return pictures;
    AVPacketPtr packet = makeAVPacket();
    // Both the end of the file and a read error are negative and end the loop; pictures decoded up
    // to then are kept.
    while (av_read_frame(input, packet.get()) >= 0) {
        if (packet->stream_index == index) {
            const SampleBufferRef sample = SampleBuffer::createReadyWithOneSample(
                BlockBuffer::createWithData(packet->data, size_t(packet->size)), format,
                {MediaTime::make(packet->duration, tb.den), MediaTime::make(packet->pts * tb.num, tb.den),
                 MediaTime::make(packet->dts * tb.num, tb.den)},
                size_t(packet->size));
            session->decodeFrame(sample, 0,
                                 [&](OSStatus s, VTDecodeInfoFlags, const PixelBufferRef& image,
                                     const MediaTime&, const MediaTime&) {
                                     EXPECT_EQ(s, 0);
                                     // A failed frame may come without an image. Leaving it out
                                     // means the caller can dereference any entry of the list.
                                     if (image)
                                         pictures.push_back(image);
                                 });
        }
        // Runs for packets of other streams too: each successful av_read_frame hands over a
        // reference that must be dropped before the packet is filled again.
        av_packet_unref(packet.get());
    }
    // The callback writes to `pictures` by reference, so outstanding frames have to be finished
    // before the list is returned.
    session->waitForAsynchronousFrames();
    return pictures;
}

TEST(DecompressionSessionColour, AnHDR10PictureCarriesFFprobesMasteringDisplayAndLightLevels)
{
    QTemporaryDir dir;
    const QString movie = dir.filePath(QStringLiteral("hdr10.mp4"));
    const peer::ToolRun made = peer::makeHDR10Movie(movie);
    // An exit code of -1 is taken as the tool being absent and skips the test; any other non-zero
    // code is a real failure and shows the tool's error output.
    if (made.exitCode == -1)
        GTEST_SKIP() << "ffmpeg missing";
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const peer::HDR10Probe probed = peer::probeHDR10(movie);
    ASSERT_EQ(probed.run.exitCode, 0) << probed.run.err.toStdString();
    const QJsonObject &frame = probed.frame, &mastering = probed.mastering, &light = probed.light;
    // Checked first because units() turns absent keys into 0, which would make the comparisons
    // below fail without showing the cause.
    ASSERT_FALSE(mastering.isEmpty()) << probed.run.out.toStdString();
    ASSERT_FALSE(light.isEmpty()) << probed.run.out.toStdString();

    const std::vector<PixelBufferRef> pictures = decodeMovie(movie);
    ASSERT_FALSE(pictures.empty());
    const PixelBufferRef& first = pictures.front();
    // Starts as the opposite of the expected mode, so the check passes only if attachment() really
    // writes it.
    AttachmentMode mode = AttachmentMode::ShouldNotPropagate;
    const QByteArray volume =
        first->attachment(kCVImageBufferMasteringDisplayColorVolumeKey, &mode).toByteArray();
    EXPECT_EQ(mode, AttachmentMode::ShouldPropagate);
    // Eight 16-bit coordinates and two 32-bit luminances make 8 * 2 + 2 * 4 = 24 bytes. The
    // assertion also keeps the reads below inside the array.
    ASSERT_EQ(volume.size(), 24);
    // Green, blue, red, white; then maximum and minimum luminance.
    const char* order[] = {"green_x", "green_y", "blue_x",        "blue_y",
                           "red_x",   "red_y",   "white_point_x", "white_point_y"};
    // Coordinate i lies at byte 2 * i, so white_point_x (i = 6) is at bytes 12 and 13. Coordinates
    // count in steps of 1/50000.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(bigEndian(volume, 2 * i, 2), units(mastering[QLatin1String(order[i])], 50000)) << order[i];
    // Luminance counts in steps of 1/10000 candela per square metre, so the minimum of 50 checked
    // below is 0.005.
    EXPECT_EQ(bigEndian(volume, 16, 4), units(mastering["max_luminance"], 10000));
    EXPECT_EQ(bigEndian(volume, 20, 4), units(mastering["min_luminance"], 10000));
    EXPECT_EQ(bigEndian(volume, 0, 2), 13250u); // what the encoder was given
    EXPECT_EQ(bigEndian(volume, 20, 4), 50u);

    const QByteArray levels = first->attachment(kCVImageBufferContentLightLevelInfoKey).toByteArray();
    // Two 16-bit numbers: the maximum content light level, then the maximum frame average.
    ASSERT_EQ(levels.size(), 4);
    EXPECT_EQ(bigEndian(levels, 0, 2), uint32_t(light["max_content"].toInt()));
    EXPECT_EQ(bigEndian(levels, 2, 2), uint32_t(light["max_average"].toInt()));
    EXPECT_EQ(bigEndian(levels, 0, 2), 1000u);

    EXPECT_EQ(frame["color_primaries"].toString(), QStringLiteral("bt2020"));
    EXPECT_EQ(first->attachment(kCVImageBufferColorPrimariesKey).toString(),
              kCVImageBufferColorPrimaries_ITU_R_2020);
    EXPECT_EQ(first->attachment(kCVImageBufferTransferFunctionKey).toString(),
              kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ);
    EXPECT_EQ(first->attachment(kCVImageBufferYCbCrMatrixKey).toString(),
              kCVImageBufferYCbCrMatrix_ITU_R_2020);

    // A format description made for the picture keeps them as extensions (what the preview reads).
    const FormatDescriptionRef description = FormatDescription::createVideoForImageBuffer(
        first->pixelFormatType(), int32_t(first->width()), int32_t(first->height()),
        first->attachments(AttachmentMode::ShouldPropagate));
    ASSERT_TRUE(description);
    // The bytes must come through unchanged. Only attachments marked ShouldPropagate are passed
    // on, which is why the mode was checked above.
    EXPECT_EQ(description->extension(kCMFormatDescriptionExtension_MasteringDisplayColorVolume).toByteArray(),
              volume);
    EXPECT_EQ(description->extension(kCMFormatDescriptionExtension_ContentLightLevelInfo).toByteArray(),
              levels);
}

TEST(DecompressionSessionColour, APictureWithoutTagsOrSideDataCarriesNone)
{
    AVFramePtr frame = makeAVFrame();
    frame->color_primaries = AVCOL_PRI_UNSPECIFIED;
    frame->color_trc = AVCOL_TRC_UNSPECIFIED;
    frame->colorspace = AVCOL_SPC_UNSPECIFIED;
    EXPECT_TRUE(DecompressionSession::colourAttachmentsForFrame(frame.get()).isEmpty());
    // A mastering display with its primaries but not its luminance is not a volume the platform has.
    AVMasteringDisplayMetadata* m = av_mastering_display_metadata_create_side_data(frame.get());
    // The side data belongs to the frame and is released with it, so the test never frees `m`.
    ASSERT_TRUE(m);
    m->has_primaries = 1;
    m->display_primaries[0][0] = {34000, 50000};
    EXPECT_FALSE(DecompressionSession::colourAttachmentsForFrame(frame.get())
                     .contains(kCVImageBufferMasteringDisplayColorVolumeKey));
    // Primaries and matrix come from different standards on purpose: each tag must be mapped by
    // itself, and the transfer function, still unspecified, must stay absent rather than be
    // inferred from them.
    frame->color_primaries = AVCOL_PRI_BT709;
    frame->colorspace = AVCOL_SPC_SMPTE170M;
    const QVariantMap a = DecompressionSession::colourAttachmentsForFrame(frame.get());
    EXPECT_EQ(a.value(kCVImageBufferColorPrimariesKey).toString(), kCVImageBufferColorPrimaries_ITU_R_709_2);
    EXPECT_EQ(a.value(kCVImageBufferYCbCrMatrixKey).toString(), kCVImageBufferYCbCrMatrix_ITU_R_601_4);
    EXPECT_FALSE(a.contains(kCVImageBufferTransferFunctionKey));
}

} // namespace
