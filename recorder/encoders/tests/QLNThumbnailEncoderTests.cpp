// Thumbnails: JPEG files that ffprobe and Python's PIL read at the right size, the session reuse
// and its log line, the rate limit, and the fallback bytes.
#include "recorder/encoders/QLNThumbnailEncoder.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <cstring>

namespace
{

// Checks each line as it arrives, so a test that installs this delegate also requires level 0 and
// show off for whatever the encoder logs, failures included.
struct Log : QLNThumbnailEncoderDelegate {
    QStringList lines;
    void logMessageWithLevel(int32_t level, bool show, const QString& message) override
    {
        EXPECT_EQ(level, 0);
        EXPECT_FALSE(show);
        lines << message;
    }
    int sessions() const
    {
        // Counts log lines that contain this text, so it relies on the encoder writing one for
        // each session it creates.
        return int(lines.filter("Creating new VTCompressionSession for thumbnail").size());
    }
};

// Each call makes a new buffer. Two calls give different frames to the encoder even though their
// pixels are the same, which the repeat tests depend on.
PixelBufferRef frame(int w, int h, OSType format = kCVPixelFormatType_422YpCbCr8)
{
    auto b = PixelBuffer::create(w, h, format);
    b->fillBlack(true);
    return b;
}

// Returns "codec,width,height" as ffprobe sees the picture, or an empty text on a timeout, which
// then fails the caller's comparison. The file goes away with the temporary directory on return.
QString probe(const QByteArray& jpeg)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("thumb.jpg");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(jpeg);
    // Closing flushes the bytes to disk before ffprobe opens the file.
    f.close();
    QProcess p;
    p.start("ffprobe",
            {"-v", "error", "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", path});
    if (!p.waitForFinished(60000))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The first python3 that can import PIL: the one on PATH, else the system's (a private Python
// on PATH may lack the distribution's packages). Empty when none can.
QString pythonWithPIL()
{
    QStringList candidates;
    const QString onPath = QStandardPaths::findExecutable("python3");
    if (!onPath.isEmpty())
        candidates << onPath;
    candidates << "/usr/bin/python3";
    for (const QString& python : candidates) {
        QProcess p;
        p.start(python, {"-c", "import PIL.Image"});
        // A missing program makes the wait fail, while a failed import ends Python with a non-zero
        // code. Either way the next candidate is tried.
        if (p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
            return python;
    }
    return {};
}

} // namespace

TEST(ThumbnailEncoder, SizesFollowTheFrameShape)
{
    struct Case {
        int w, h;
        bool force169;
        QSizeF size;
    };
    // The height is fixed at 90 and the width follows the shape: 90 * 1920 / 1080 = 160. The
    // 720-wide frames count as 4:3 and give 120, not the 112.5 that 720 / 576 would, unless 16:9
    // is forced.
    for (const Case& c : {Case{1920, 1080, false, {160, 90}}, Case{1920, 1080, true, {160, 90}},
                          Case{720, 576, false, {120, 90}}, Case{720, 576, true, {160, 90}},
                          Case{720, 486, false, {120, 90}}, Case{1000, 1000, false, {90, 90}}})
        EXPECT_EQ(QLNThumbnailEncoder::thumbnailSizeForPixelBufferWithWidth(c.w, c.h, c.force169, 90),
                  c.size);
}

TEST(ThumbnailEncoder, JPEGsThatFfprobeReadsAtTheThumbnailSize)
{
    struct Case {
        int w, h;
        OSType format;
        bool force169;
        QString expected;
    };
    // Widths are cut, not rounded: 1281 / 721 * 90 is 159.9 and gives 159.
    for (const Case& c : {Case{1920, 1080, kCVPixelFormatType_422YpCbCr8, false, "mjpeg,160,90"},
                          Case{720, 576, kCVPixelFormatType_422YpCbCr8, false, "mjpeg,120,90"},
                          Case{720, 576, kCVPixelFormatType_422YpCbCr10, true, "mjpeg,160,90"},
                          Case{1281, 721, kCVPixelFormatType_32BGRA, false, "mjpeg,159,90"}}) {
        // A fresh encoder per case keeps the rate limit and the last picture of one case out of
        // the next.
        QLNThumbnailEncoder encoder;
        const QByteArray jpeg =
            encoder.thumbnailDataFromPixelBuffer(frame(c.w, c.h, c.format), 90, 0.7, c.force169);
        // FF D8 opens a JPEG. The fallback answer is FF D9, so a failed compression stops here and
        // not at the probe.
        ASSERT_TRUE(jpeg.startsWith("\xff\xd8")) << c.w;
        EXPECT_EQ(probe(jpeg), c.expected);
    }
}

// Python's image reader decodes the whole picture (not only the header) at the size asked.
TEST(ThumbnailEncoder, JPEGsThatPILDecodesAtTheThumbnailSize)
{
    const QString python = pythonWithPIL();
    // Without PIL the test fails and is not skipped, so the missing package gets noticed.
    ASSERT_FALSE(python.isEmpty()) << "python3 with PIL is needed (Debian package python3-pil, "
                                      "installed by scripts/install-deps)";
    struct Case {
        int w, h;
        OSType format;
        uint64_t height;
        QString expected; // as PIL prints it
    };
    // The heights differ by case to cover scaling both ways. The width again drops its fraction:
    // 1281 / 721 * 91 is 161.7 and gives 161.
    const Case cases[] = {
        {1920, 1080, kCVPixelFormatType_422YpCbCr8, 90, "(160, 90) JPEG"}, // scaled down
        {1281, 721, kCVPixelFormatType_32BGRA, 91, "(161, 91) JPEG"},      // odd width and height
        {720, 576, kCVPixelFormatType_422YpCbCr10, 45, "(60, 45) JPEG"},
        {64, 36, kCVPixelFormatType_32BGRA, 135, "(240, 135) JPEG"}, // scaled up
    };
    QTemporaryDir dir;
    QStringList paths;
    for (const Case& c : cases) {
        QLNThumbnailEncoder encoder;
        const QByteArray jpeg =
            encoder.thumbnailDataFromPixelBuffer(frame(c.w, c.h, c.format), c.height, 0.8, false);
        ASSERT_TRUE(jpeg.startsWith("\xff\xd8")) << c.w;
        paths << dir.filePath(QStringLiteral("thumb%1.jpg").arg(paths.size()));
        // Leaving the loop body destroys the file object, which closes and flushes it before
        // Python starts.
        QFile f(paths.last());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(jpeg);
    }
    QProcess p;
    // Image.open reads lazily, so load() is what forces the full decode. One line is printed per
    // path in argument order, which lets line i be compared with case i.
    p.start(python, QStringList{"-c", "import sys\nfrom PIL import Image\nfor p in sys.argv[1:]:\n"
                                      "    im = Image.open(p); im.load(); print(im.size, im.format)"} +
                        paths);
    ASSERT_TRUE(p.waitForFinished(60000));
    // A picture that cannot be decoded raises an exception in the script and so ends it with a
    // non-zero code.
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split('\n');
    ASSERT_EQ(lines.size(), int(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(lines[int(i)].trimmed(), cases[i].expected) << cases[i].w << "x" << cases[i].h;
}

TEST(ThumbnailEncoder, SessionsAreMadeOnlyWhenTheSettingsChange)
{
    QLNThumbnailEncoder encoder;
    Log log;
    encoder.setDelegate(&log);
    encoder.setMaxAllowedCompressionsPerSeconds(1e9); // no rate limit in this test
    // Two frames are used in turn because the same frame twice in a row would be answered with the
    // last picture, without reaching the session check.
    auto a = frame(1920, 1080), b = frame(1920, 1080);
    encoder.thumbnailDataFromPixelBuffer(a, 90, 0.5, false);
    encoder.thumbnailDataFromPixelBuffer(b, 90, 0.5, false);
    EXPECT_EQ(log.sessions(), 1);
    EXPECT_EQ(log.lines.value(0),
              "Creating new VTCompressionSession for thumbnail with settings: PixelBuffer 1920x1080 "
              "(2vuy) row byte " +
                  QString::number(a->bytesPerRow()) +
                  " -> requested thumbnail 160x90 using compression 0.50");
    encoder.thumbnailDataFromPixelBuffer(a, 90, 0.6, false); // only the quality changes
    EXPECT_EQ(log.sessions(), 2);
    // The thumbnail is still 160x90 and the quality still 0.6. The 16:9 flag alone is enough to
    // call for a new session.
    encoder.thumbnailDataFromPixelBuffer(b, 90, 0.6, true);
    EXPECT_EQ(log.sessions(), 3);
    EXPECT_TRUE(log.lines.last().contains(" [16/9] -> "));
    EXPECT_EQ(encoder.thumbnailSessionCreationSettings().requestedThumbnailWidth, 160u);
}

TEST(ThumbnailEncoder, RepeatsTheLastPictureTooSoonOrForTheSameFrame)
{
    QLNThumbnailEncoder encoder;
    encoder.setMaxAllowedCompressionsPerSeconds(0.5); // one picture per 2 s at most
    const QByteArray first = encoder.thumbnailDataFromPixelBuffer(frame(640, 360), 90, 0.5, false);
    // A different frame, so the repeat can only come from the rate limit.
    const QByteArray soon = encoder.thumbnailDataFromPixelBuffer(frame(1920, 1080), 90, 0.5, false);
    EXPECT_EQ(soon.constData(), first.constData()); // the same bytes, not a copy

    QLNThumbnailEncoder fast; // the default of 100 per second
    auto same = frame(640, 360);
    const QByteArray one = fast.thumbnailDataFromPixelBuffer(same, 90, 0.5, false);
    // 100 per second allows a picture every 10 ms. After 30 ms the limit no longer applies, and a
    // repeat has to come from the frame being the same.
    QThread::msleep(30);
    EXPECT_EQ(fast.thumbnailDataFromPixelBuffer(same, 90, 0.5, false).constData(), one.constData());
    const QByteArray other = fast.thumbnailDataFromPixelBuffer(frame(640, 360), 90, 0.5, false);
    // The pixels match those of the earlier frame, so it is the buffer's identity that counts. The
    // variable one still holds its bytes, so the new picture cannot land at the same address.
    EXPECT_NE(other.constData(), one.constData());
}

TEST(ThumbnailEncoder, FailuresAnswerTheEndOfImageMarker)
{
    QLNThumbnailEncoder encoder;
    Log log;
    encoder.setDelegate(&log);
    const QByteArray marker("\xff\xd9", 2);
    EXPECT_EQ(encoder.thumbnailDataFromPixelBuffer(nullptr, 90, 0.5, false), marker);
    EXPECT_EQ(encoder.thumbnailDataFromPixelBuffer(frame(640, 360), 0, 0.5, false), marker); // no size
    // A format the scaler cannot read fails the compression; the last picture stays empty.
    auto odd = frame(64, 64);
    // The buffer borrows the pixels of odd. The release callback captures odd and so keeps that
    // memory alive as long as the callback exists.
    auto foreign = PixelBuffer::createWithBytes(64, 64, fourCC("zzzz"), odd->baseAddress(),
                                                odd->bytesPerRow(), [odd] {});
    EXPECT_EQ(encoder.thumbnailDataFromPixelBuffer(foreign, 90, 0.5, false), marker);
    // The text has to match the log line letter for letter, spelling included.
    EXPECT_TRUE(log.lines.filter("Failed to create Thumbail").size() >= 1);
    // A failure does not stick: the same encoder delivers a real picture for the next good frame.
    EXPECT_TRUE(encoder.thumbnailDataFromPixelBuffer(frame(640, 360), 90, 0.5, false).startsWith("\xff\xd8"));
}

TEST(ThumbnailEncoder, TenBitFramesOnARMGoThroughAScaled8BitBuffer)
{
    QLNThumbnailEncoder encoder;
    // Selects the ARM path whatever machine the test runs on.
    encoder.setRunsOnARMForTesting(true);
    encoder.setMaxAllowedCompressionsPerSeconds(1e9);
    const QByteArray jpeg = encoder.thumbnailDataFromPixelBuffer(
        frame(1920, 1080, kCVPixelFormatType_422YpCbCr10), 90, 0.5, false);
    EXPECT_EQ(probe(jpeg), "mjpeg,160,90");
    // The session's settings describe the temporary buffer, not the frame passed in: 8-bit, and
    // 160 pixels wide where the frame has 1920.
    EXPECT_EQ(encoder.thumbnailSessionCreationSettings().pixelBufferPixelFormat,
              kCVPixelFormatType_422YpCbCr8);
    EXPECT_EQ(encoder.thumbnailSessionCreationSettings().pixelBufferWidth, 160u);
    // A new requested size makes a temporary buffer of the new size.
    EXPECT_EQ(probe(encoder.thumbnailDataFromPixelBuffer(frame(1920, 1080, kCVPixelFormatType_422YpCbCr10),
                                                         180, 0.5, false)),
              "mjpeg,320,180");
    // Default settings print an empty format code between the brackets and carry no 16/9 mark.
    EXPECT_EQ(QLNThumbnailEncoder::stringFromThumbnailSessionCreationSettings({}),
              "PixelBuffer 0x0 () row byte 0 -> requested thumbnail 0x0 using compression 0.00");
}
