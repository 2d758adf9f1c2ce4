// The pixel-format decoder against ffmpeg's own conversions (v210 and 2vuy to uyvy422, ARGB
// scaled to 720p uyvy422), its failure texts, the kept RGB intermediate and the frame record.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>

#include "media/decoders/QLNFFmpegFrameToDecode.h"
#include "media/decoders/QLNPixelFormatDecoder.h"
#include "media/decoders/tests/DecodeAnswer.h"
#include "media/decoders/tests/PixelCompare.h"
#include "media/ffmpeg/tests/MediaTestSupport.h"
#include "platform/media/FFmpeg.h"

namespace
{

// A raw frame file (rows packed at rowBytes) copied into a new buffer of the format.
PixelBufferRef loadFrame(const QString& path, int width, int height, OSType format, size_t rowBytes)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray bytes = f.readAll();
    // A file with fewer than height whole rows gives null instead of a read past its end; extra
    // bytes at the end are ignored.
    if (size_t(bytes.size()) < rowBytes * size_t(height))
        return nullptr;
    auto buffer = PixelBuffer::create(width, height, format);
    // The row copy below writes rowBytes into each row, so a buffer whose rows are narrower has to
    // be refused here.
    if (!buffer || buffer->bytesPerRow() < rowBytes)
        return nullptr;
    // Rows are copied one at a time because the buffer's stride may be wider than the file's
    // packed rows; a single copy would then shear the picture.
    for (int r = 0; r < height; ++r)
        std::memcpy(buffer->baseAddress() + size_t(r) * buffer->bytesPerRow(),
                    bytes.constData() + size_t(r) * rowBytes, rowBytes);
    return buffer;
}

SampleBufferRef stillSample(const PixelBufferRef& buffer, const SampleTimingInfo& timing)
{
    // Subtype and dimensions are read from the buffer itself, so the description cannot disagree
    // with the picture it goes with.
    auto description = FormatDescription::createVideoForImageBuffer(buffer->pixelFormatType(),
                                                                    buffer->width(), buffer->height(), {});
    return SampleBuffer::createReadyWithImageBuffer(buffer, description, timing);
}

using Result = DecodeAnswer;

// Runs one decode and collects the handler's answer. The handler captures the local r by
// reference, so this relies on the decoder answering before decodeSampleBuffer returns.
Result decode(QLNPixelFormatDecoder& decoder, const SampleBufferRef& sample)
{
    Result r;
    decoder.decodeSampleBuffer(sample, true, [&](bool ok, const QString& error, const SampleBufferRef& out) {
        r.take(ok, error, out);
    });
    return r;
}

// The decoded 2vuy picture's rows, packed.
QByteArray packedRows(const PixelBuffer& b)
{
    QByteArray out;
    // Two bytes a pixel holds for '2vuy' only. Leaving out the stride's padding gives the same
    // layout as ffmpeg's rawvideo output, so the two can be compared byte by byte.
    const size_t row = size_t(b.width()) * 2;
    for (int r = 0; r < b.height(); ++r)
        out.append(reinterpret_cast<const char*>(b.baseAddress() + size_t(r) * b.bytesPerRow()),
                   qsizetype(row));
    return out;
}

// Gives an empty array when the file can't be opened; in the uncompressed test the size comparison
// then fails before any byte is indexed.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Duration 1/25 s, presentation time 3/25 s and no decode time. The nonzero presentation time
// shows that timing is carried over and not restarted at zero.
const SampleTimingInfo kStillTiming{MediaTime::make(1, 25), MediaTime::make(3, 25), kCMTimeInvalid};

} // namespace

// v210 (whole and partial 6-pixel groups) and 2vuy sources at their own size: every code within
// one of what ffmpeg's v210 decoder and swscale make of the same bytes.
TEST(QLNPixelFormatDecoder, UncompressedSourcesMatchFFmpegUyvy)
{
    QTemporaryDir dir;
    struct Case {
        const char* format;
        int width, height;
    };
    // A v210 group packs 6 pixels. 1920 is 320 whole groups, while 1000 is 166 groups and 4 pixels
    // over, which exercises the partial group at the row's end. The fixture names below contain
    // only the size, so each case needs a size of its own.
    for (const Case& c : {Case{"v210", 1920, 36}, Case{"v210", 1000, 64}, Case{"2vuy", 720, 486}}) {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.width << "x" << c.height);
        const bool v210 = std::strcmp(c.format, "v210") == 0;
        const QString size = QStringLiteral("%1x%2").arg(c.width).arg(c.height);
        // The noise varies the codes in the pattern's flat areas, so low-bit and rounding errors
        // have many values to show up in.
        const QString src = mediatest::makeFixture(
            dir, QStringLiteral("src-%1.raw").arg(size),
            {"-f", "lavfi", "-i",
             QStringLiteral("testsrc2=size=%1,format=yuv422p10le,noise=alls=20:allf=t").arg(size),
             "-frames:v", "1", "-c:v", v210 ? "v210" : "rawvideo", "-pix_fmt",
             v210 ? "yuv422p10le" : "uyvy422", "-f", "rawvideo"});
        ASSERT_FALSE(src.isEmpty());
        // Raw files carry no header, so format and size must be stated, and before -i, where
        // ffmpeg applies them to the input.
        const QStringList input =
            v210 ? QStringList{"-f", "v210", "-video_size", size, "-i", src}
                 : QStringList{"-f", "rawvideo", "-pix_fmt", "uyvy422", "-video_size", size, "-i", src};
        const QString ref =
            mediatest::makeFixture(dir, QStringLiteral("ref-%1.uyvy").arg(size),
                                   input + QStringList{"-pix_fmt", "uyvy422", "-f", "rawvideo"});
        ASSERT_FALSE(ref.isEmpty());

        const OSType format = v210 ? kCVPixelFormatType_422YpCbCr10 : kCVPixelFormatType_422YpCbCr8;
        // v210 rows are padded to whole blocks of 48 pixels in 128 bytes: 1920 gives 40 blocks and
        // 5120 bytes, 1000 rounds up to 21 blocks and 2688 bytes. '2vuy' at 720 is simply 1440
        // bytes.
        const size_t rowBytes = v210 ? size_t((c.width + 47) / 48) * 128 : size_t(c.width) * 2;
        auto frame = loadFrame(src, c.width, c.height, format, rowBytes);
        ASSERT_TRUE(frame);
        auto description = FormatDescription::createVideo(format, c.width, c.height);
        // The same bytes as a pixel buffer (a movie's picture) and as a raw data block (a
        // recorded clip's frame).
        const QByteArray raw = readAll(src).left(qsizetype(rowBytes) * c.height);
        const SampleBufferRef blockSample = SampleBuffer::createReady(
            BlockBuffer::createWithData(raw), description, 1, {kStillTiming}, {size_t(raw.size())});
        // Both samples hold the same bytes and are held to the same reference, so the two input
        // paths must agree with ffmpeg separately. Each gets a new decoder, so nothing carries
        // over from the first to the second.
        for (const SampleBufferRef& sample : {stillSample(frame, kStillTiming), blockSample}) {
            SCOPED_TRACE(sample->imageBuffer() ? "picture" : "data block");
            QLNPixelFormatDecoder decoder(description, QStringLiteral("clip"));
            ASSERT_TRUE(decoder.setup());
            const Result r = decode(decoder, sample);
            // Checked before the result is used: without exactly one answer, success and sample
            // say nothing reliable.
            ASSERT_EQ(r.calls, 1);
            ASSERT_TRUE(r.success) << r.error.toStdString();
            const PixelBuffer& out = *r.sample->imageBuffer();
            ASSERT_EQ(out.pixelFormatType(), kCVPixelFormatType_422YpCbCr8);
            EXPECT_EQ(r.sample->presentationTimeStamp(), kStillTiming.presentationTimeStamp);
            const QByteArray ours = packedRows(out), theirs = readAll(ref);
            // The loop below indexes both arrays by the length of ours, so unequal sizes must stop
            // the test here.
            ASSERT_EQ(ours.size(), theirs.size());
            int worst = 0;
            // The cast to uint8_t matters where char is signed: 0x7F against 0x80 would otherwise
            // count as 255 apart instead of 1.
            for (qsizetype i = 0; i < ours.size(); ++i)
                worst = std::max(worst, std::abs(int(uint8_t(ours[i])) - int(uint8_t(theirs[i]))));
            // Going from 10 to 8 bits leaves room for a rounding difference: 514 / 4 is 128.5, so
            // 128 and 129 are both fair. '2vuy' already has the output's layout and must come
            // through byte for byte.
            EXPECT_LE(worst, v210 ? 1 : 0);
        }
    }
}

// A 1080p ARGB still (A,R,G,B in memory) decoded to 1280x720 '2vuy' keeps the still's timing and
// looks like ffmpeg's own scale to 720p of the same frame.
TEST(QLNPixelFormatDecoder, ArgbStillScaledTo720pLikeFFmpeg)
{
    QTemporaryDir dir;
    const QString src = mediatest::makeFixture(dir, QStringLiteral("still.argb"),
                                               {"-f", "lavfi", "-i", "testsrc2=size=1920x1080", "-frames:v",
                                                "1", "-pix_fmt", "argb", "-f", "rawvideo"});
    ASSERT_FALSE(src.isEmpty());
    // Matrix and range are spelled out so that the reference is BT.709 at video range and does not
    // depend on the scaler's defaults.
    const QString ref = mediatest::makeFixture(
        dir, QStringLiteral("ref.uyvy"),
        {"-f", "rawvideo", "-pix_fmt", "argb", "-video_size", "1920x1080", "-i", src, "-vf",
         "scale=1280:720:out_color_matrix=bt709:out_range=tv", "-pix_fmt", "uyvy422", "-f", "rawvideo"});
    ASSERT_FALSE(ref.isEmpty());
    auto frame = loadFrame(src, 1920, 1080, kCVPixelFormatType_32ARGB, 1920 * 4);
    ASSERT_TRUE(frame);

    QLNPixelFormatDecoder decoder(FormatDescription::createVideo(kCVPixelFormatType_32ARGB, 1920, 1080),
                                  QStringLiteral("still"));
    // Without these the output would not be 1280x720; the uncompressed test sets no dimensions and
    // gets the source's size.
    decoder.setOutputDimensions(1280, 720);
    decoder.setPixelBufferPoolSize(3);
    ASSERT_TRUE(decoder.setup());
    const Result r = decode(decoder, stillSample(frame, kStillTiming));
    ASSERT_TRUE(r.success) << r.error.toStdString();
    // A success must hand over a null string, which is stricter than an empty one.
    EXPECT_TRUE(r.error.isNull());
    const PixelBuffer& out = *r.sample->imageBuffer();
    EXPECT_EQ(out.width(), 1280);
    EXPECT_EQ(out.height(), 720);
    EXPECT_EQ(out.pixelFormatType(), kCVPixelFormatType_422YpCbCr8);
    EXPECT_EQ(r.sample->formatDescription()->mediaSubType(), kCVPixelFormatType_422YpCbCr8);
    EXPECT_EQ(r.sample->duration(), kStillTiming.duration);
    EXPECT_EQ(r.sample->presentationTimeStamp(), kStillTiming.presentationTimeStamp);
    // The still has no decode time, and the decoder must not make one up.
    EXPECT_FALSE(r.sample->decodeTimeStamp().isValid());
    const double db = pixeltest::psnr(packedRows(out), readAll(ref));
    // Different scaling filters never match exactly, so closeness is measured instead. With a peak
    // of 255, 35 dB is a mean squared error of about 20.6, or roughly 4.5 codes RMS.
    EXPECT_GE(db, 35.0);
}

// Each failure answers the handler once, with NO, its text and no sample.
TEST(QLNPixelFormatDecoder, FailuresAnswerWithTheirTexts)
{
    auto description = FormatDescription::createVideo(kCVPixelFormatType_422YpCbCr8, 64, 32);
    QLNPixelFormatDecoder ready(description, QString());
    ASSERT_TRUE(ready.setup());
    // setup() is deliberately not called on this one; the last case depends on that.
    QLNPixelFormatDecoder neverSetUp(description, QString());

    // Data blocks shorter than the picture: refused before any byte is read.
    auto blockSample = SampleBuffer::createReady(BlockBuffer::createWithMemoryBlock(16), description, 1,
                                                 {kStillTiming}, {16});
    ASSERT_TRUE(blockSample);
    // One byte under the 64 * 32 * 2 = 4096 needed, which pins the size check to its exact limit.
    auto oneShort = SampleBuffer::createReady(BlockBuffer::createWithMemoryBlock(64 * 32 * 2 - 1),
                                              description, 1, {kStillTiming}, {64 * 32 * 2 - 1});
    ASSERT_TRUE(oneShort);
    // The decoder under test was made for '2vuy', yet the expected text names 'v210' and 8192
    // bytes (256 * 32): the layout must come from the sample's own description.
    auto v210Description = FormatDescription::createVideo(kCVPixelFormatType_422YpCbCr10, 64, 32);
    // 64 pixels take two 48-pixel groups: 256 bytes a row, not 64 * 8 / 3.
    auto v210Short = SampleBuffer::createReady(BlockBuffer::createWithMemoryBlock(171 * 32), v210Description,
                                               1, {kStillTiming}, {171 * 32});
    ASSERT_TRUE(v210Short);
    // 4096 bytes would be enough for a '2vuy' picture of this size, so the refusal must come from
    // the subtype and not from the length.
    auto noLayout = SampleBuffer::createReady(BlockBuffer::createWithMemoryBlock(4096),
                                              FormatDescription::createVideo(fourCC("png "), 64, 32), 1,
                                              {kStillTiming}, {4096});
    ASSERT_TRUE(noLayout);
    // The message includes the sample's own description, so the expected text has to be built from
    // the very sample that is decoded.
    auto blockText = [](const SampleBufferRef& s, const QString& why) {
        return QStringLiteral("Can't use the data of sampleBuffer ") + s->description() +
               QStringLiteral(": ") + why;
    };
    // A complete picture, so that the missing setup is the only thing left to fail in the last
    // case.
    auto pixels = PixelBuffer::create(64, 32, kCVPixelFormatType_422YpCbCr8);
    pixels->fillBlack();

    struct Case {
        QLNPixelFormatDecoder* decoder;
        SampleBufferRef sample;
        QString text;
    };
    // The first five cases share one decoder, so a failure must also leave it able to answer the
    // next sample properly.
    for (const Case& c :
         {Case{&ready, nullptr, QStringLiteral("Can't decode nil SampleBuffer")},
          Case{&ready, blockSample,
               blockText(blockSample,
                         QStringLiteral("16 bytes cannot hold a 64x32 '2vuy' picture of 4096 bytes"))},
          Case{&ready, oneShort,
               blockText(oneShort,
                         QStringLiteral("4095 bytes cannot hold a 64x32 '2vuy' picture of 4096 bytes"))},
          Case{&ready, v210Short,
               blockText(v210Short,
                         QStringLiteral("5472 bytes cannot hold a 64x32 'v210' picture of 8192 bytes"))},
          Case{&ready, noLayout, blockText(noLayout, QStringLiteral("No packed layout for 'png '"))},
          Case{&neverSetUp, stillSample(pixels, kStillTiming),
               QStringLiteral("Could not create pixel buffer for PixelFormatDecoder (-6661)")}}) {
        SCOPED_TRACE(c.text.toStdString());
        const Result r = decode(*c.decoder, c.sample);
        EXPECT_EQ(r.calls, 1);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.error.toStdString(), c.text.toStdString());
        EXPECT_FALSE(r.sample);
    }
}

// Switching the source from ARGB to BGRA replaces the intermediate once; the same format reuses it.
TEST(QLNPixelFormatDecoder, IntermediateFollowsTheSourceFormat)
{
    QLNPixelFormatDecoder decoder(FormatDescription::createVideo(kCVPixelFormatType_32ARGB, 96, 54),
                                  QString());
    // The output is two thirds of the 96x54 source, so each decode has to scale and therefore
    // needs the intermediate.
    decoder.setOutputDimensions(64, 36);
    ASSERT_TRUE(decoder.setup());
    // Only addresses are compared at the end; each entry is dereferenced just in the round that
    // added it, because a later format change replaces the buffer.
    std::vector<const PixelBuffer*> seen;
    for (OSType format : {kCVPixelFormatType_32ARGB, kCVPixelFormatType_32ARGB, kCVPixelFormatType_32BGRA,
                          kCVPixelFormatType_32BGRA}) {
        auto source = PixelBuffer::create(96, 54, format);
        source->fillBlack(true);
        const Result r = decode(decoder, stillSample(source, kStillTiming));
        ASSERT_TRUE(r.success) << r.error.toStdString();
        // The intermediate takes its format from the source and its size from the output: 64 wide
        // here, not 96.
        seen.push_back(decoder.resizedPixelBufferRGBAWithPixelFormat(format).get());
        EXPECT_EQ(seen.back()->pixelFormatType(), format);
        EXPECT_EQ(seen.back()->width(), 64);
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_NE(seen[1], seen[2]);
    EXPECT_EQ(seen[2], seen[3]);
}

// The record holds its own reference to the packet's data; given away, it is not freed with it.
TEST(QLNFFmpegFrameToDecode, HoldsItsOwnReference)
{
    AVPacketPtr packet = makeAVPacket();
    ASSERT_EQ(av_new_packet(packet.get(), 32), 0);
    // av_new_packet leaves the payload uninitialised, so a known value is written for the later
    // checks.
    std::memset(packet->data, 7, 32);
    packet->pts = 42;
    auto record = std::make_unique<QLNFFmpegFrameToDecode>(packet.get());
    ASSERT_TRUE(record->packet());
    EXPECT_TRUE(record->shouldUnrefAndFreePacket());
    // The original goes first; the reads that follow work only if the record has its own fields
    // and its own hold on the data.
    packet.reset();
    EXPECT_EQ(record->packet()->pts, 42);
    EXPECT_EQ(record->packet()->size, 32);
    EXPECT_EQ(record->packet()->data[31], 7);

    // For a moment both taken and the record would free the same packet. The flag must be cleared
    // before the record is destroyed, or the packet is freed twice.
    AVPacketPtr taken(record->packet());
    record->setShouldUnrefAndFreePacket(false);
    record.reset();
    EXPECT_EQ(taken->data[0], 7);
}
