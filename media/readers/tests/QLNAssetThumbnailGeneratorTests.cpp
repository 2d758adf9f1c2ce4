// Thumbnails of ffmpeg-made movies against ffmpeg's own first frame after a non-precise seek
// (raw pixels by PSNR, JPEG through PIL), covers of sound files, still images, and the handler
// called exactly once on every road, bad files included.
#include <gtest/gtest.h>

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <mutex>
#include <semaphore>
#include <thread>

#include "media/decoders/tests/NoOpDecoder.h"
#include "media/decoders/tests/PixelCompare.h"
#include "media/ffmpeg/QLNFFmpegMovieAssetReader.h"
#include "media/ffmpeg/tests/MediaTestSupport.h"
#include "media/readers/QLNAssetThumbnailGenerator.h"
#include "platform/media/FFmpeg.h"
#include "platform/testing/PeerTools.h"

namespace
{

// What the handler delivered. The starting values cannot be mistaken for an answer: bytesPerRow is
// -1 until a call, while a JPEG or a failure reports 0.
struct Thumbnail {
    BlockBufferRef data;
    int64_t bytesPerRow = -1;
    int calls = 0;
    bool onCallerThread = false;
};

// Asks and waits for the handler; then drains the generation queue, so that a second call
// would have been seen.
Thumbnail thumbnailOf(const std::shared_ptr<QLNAssetThumbnailGenerator>& generator, int32_t width,
                      int32_t height, double time, int32_t format)
{
    // The state is shared with the handler and not kept on the stack: after a timeout this
    // function returns, and a late call must still find living objects to write to.
    auto result = std::make_shared<Thumbnail>();
    auto answered = std::make_shared<std::binary_semaphore>(0);
    auto lock = std::make_shared<std::mutex>();
    const std::thread::id caller = std::this_thread::get_id();
    generator->thumbnailWithDimensions(
        width, height, time, false, format,
        [result, answered, lock, caller](const BlockBufferRef& data, int64_t bpr) {
            // The handler normally runs on another thread, and a second call could arrive while
            // the result is being copied below.
            std::lock_guard guard(*lock);
            result->data = data;
            result->bytesPerRow = bpr;
            result->onCallerThread = std::this_thread::get_id() == caller;
            // Only the first call releases, since a binary semaphore must not be raised above one.
            // Further calls still raise the count, which is how a double answer is seen.
            if (++result->calls == 1)
                answered->release();
        });
    // On a timeout the test is marked as failed but goes on, and the caller gets a result with
    // calls at 0 or whatever has arrived by then.
    EXPECT_TRUE(answered->try_acquire_for(std::chrono::seconds(60)));
    generator->thumbnailGenerationQueue()->sync([] {});
    std::lock_guard guard(*lock);
    return *result;
}

std::shared_ptr<QLNAssetThumbnailGenerator> generatorFor(const QString& path)
{
    return QLNAssetThumbnailGenerator::create(QUrl::fromLocalFile(path));
}

// ffmpeg's first decoded frame after a seek to the key frame before the time. Passthrough
// timing: ffmpeg's default constant-rate output would drop the frames before the time, making
// its seek an accurate one. Scaled bilinearly, as our decoders scale.
QByteArray ffmpegFrame(const QString& path, double time, int width, int height, const char* pixelFormat,
                       bool accurate = false)
{
    QByteArray out;
    // The seek options stand before the input and so act on the demuxer. Without accurate seeking
    // the frame that comes out is the key frame, not the one at the asked time; with it, frames
    // before the time are decoded and dropped.
    mediatest::runTool(QStringLiteral("ffmpeg"),
                       {"-v",
                        "error",
                        accurate ? "-accurate_seek" : "-noaccurate_seek",
                        "-ss",
                        QString::number(time),
                        "-i",
                        path,
                        "-frames:v",
                        "1",
                        "-fps_mode",
                        "passthrough",
                        "-sws_flags",
                        "bilinear",
                        "-s",
                        QStringLiteral("%1x%2").arg(width).arg(height),
                        "-pix_fmt",
                        QString::fromLatin1(pixelFormat),
                        "-f",
                        "rawvideo",
                        "-"},
                       &out);
    return out;
}

// The rows without their padding.
QByteArray packedRows(const Thumbnail& t, int width, int height)
{
    QByteArray packed;
    const QByteArray all = t.data ? t.data->toByteArray() : QByteArray();
    // Each row starts at a multiple of bytesPerRow, but only width × 4 bytes of it are picture:
    // 1920 for a width of 480. The second condition gives an empty result for JPEGs and failures,
    // whose row size is 0 or -1.
    for (int y = 0; y < height && t.bytesPerRow > 0; ++y)
        packed += all.mid(qsizetype(y * t.bytesPerRow), width * 4);
    return packed;
}

// PIL's view of a JPEG: "format width height meanR meanG meanB".
QString pilDescription(const QByteArray& jpeg, const QTemporaryDir& dir)
{
    // The name is fixed, so each call overwrites the previous thumbnail in the same folder; calls
    // that share a folder must not overlap.
    const QString path = dir.filePath(QStringLiteral("thumbnail.jpg"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(jpeg);
    file.close();
    QByteArray out;
    // Opening an image in PIL reads little more than its header. The explicit load decodes all of
    // it, so a JPEG with a broken body gives no description.
    mediatest::runTool(
        QStringLiteral("/usr/bin/python3"),
        {"-c",
         "import sys; from PIL import Image, ImageStat; im = Image.open(sys.argv[1]); im.load(); "
         "m = ImageStat.Stat(im.convert('RGB')).mean; "
         "print(im.format, im.size[0], im.size[1], *[round(v) for v in m])",
         path},
        &out);
    // The newline that print adds has to go, because one test compares the whole text for
    // equality.
    return QString::fromUtf8(out).trimmed();
}

bool havePeers()
{
    // Callers skip their test when a tool is absent, so a machine without them reports no false
    // failures.
    return peer::havePrograms({"ffmpeg", "ffprobe"}) && QFile::exists(QStringLiteral("/usr/bin/python3"));
}

// A decoder whose every answer is chosen by the test.
class ScriptedDecoder : public decodertest::NoOpDecoder
{
public:
    // The last two modes differ in what they report: DecodeFails says the sample could not be
    // decoded, DecodesToNothing reports success but hands over no picture.
    enum Mode { SetupFails, DecodeFails, DecodesToNothing };
    explicit ScriptedDecoder(Mode mode) : m_mode(mode) {}
    bool setup() override { return m_mode != SetupFails; }
    // Answers before it returns, on the calling thread, so the generator must cope with a
    // completion that comes from inside its own call.
    void decodeSampleBuffer(const SampleBufferRef&, bool, const CompletionHandler& handler) override
    {
        handler(m_mode != DecodeFails, m_mode == DecodeFails ? QStringLiteral("broken") : QString(), nullptr);
    }

private:
    Mode m_mode;
};

// Keeps the log lines for comparison. They may be written on the generation queue while the test
// reads them from its own thread, so both sides take the lock.
class LoggingGenerator : public QLNAssetThumbnailGenerator
{
public:
    explicit LoggingGenerator(const QUrl& url) : QLNAssetThumbnailGenerator(url) {}
    QStringList lines() const
    {
        // The list is copied under the lock, so the caller's copy does not change if more lines
        // arrive.
        std::lock_guard guard(m_linesLock);
        return m_lines;
    }

protected:
    void logMessage(const QString& text, int64_t level, bool show) const override
    {
        std::lock_guard guard(m_linesLock);
        // Stored as level, show flag and text, for example "2 0 ...". The text is filled in last,
        // so a percent sign in a clip name is not taken for a placeholder.
        m_lines << QStringLiteral("%1 %2 %3").arg(level).arg(show ? 1 : 0).arg(text);
    }

private:
    mutable std::mutex m_linesLock;
    mutable QStringList m_lines;
};

struct Movie {
    const char* file;
    QStringList args;
    int width, height;         // of the thumbnail
    // The first time is 0 and the last is not. Tests rely on this: 0 is the case without a seek,
    // and the last one is used wherever a single time with a seek is wanted.
    std::vector<double> times; // seconds
};

QStringList testSource(const char* size, const char* seconds)
{
    // At 25 frames per second the frames lie 0.04 s apart, which is what the times in the table
    // are chosen by.
    return {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1:rate=25").arg(size), "-t", seconds};
}

// Times of intra-only files lie just after a frame, where ffmpeg's key frame at or before the
// time and the reader's nearest frame are the same one.
const std::vector<Movie>& movieTable()
{
    // Order and names matter: the test with four generators takes the first four entries, and the
    // name prefix "mpeg2" marks the file whose decoder must be primed. In the intra-only files
    // 0.29 s lies just after the frame at 7 × 0.04 = 0.28 s. In the H.264 file, with a key frame
    // every 25 frames, 1.3 s leads back to the one at 1.0 s.
    static const std::vector<Movie> table{
        {"h264.mov",
         testSource("1920x1080", "1.6") + QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-g", "25",
                                                      "-bf", "2", "-pix_fmt", "yuv420p"},
         480,
         270,
         {0, 1.3}},
        {"prores.mov",
         testSource("1920x1080", "0.4") + QStringList{"-c:v", "prores", "-profile:v", "2"},
         480,
         270,
         {0, 0.29}},
        {"mpeg2.mov",
         testSource("720x576", "1.2") +
             QStringList{"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-b:v", "8M"},
         360,
         288,
         {0, 1.1}},
        {"pal.dv",
         testSource("720x576", "0.4") + QStringList{"-pix_fmt", "yuv420p", "-target", "pal-dv"},
         720,
         576,
         {0, 0.29}},
        {"2vuy.mov",
         testSource("640x360", "0.4") +
             QStringList{"-c:v", "rawvideo", "-pix_fmt", "uyvy422", "-tag:v", "2vuy"},
         640,
         360,
         {0, 0.29}},
    };
    return table;
}

// A short H.264 movie of 25 frames per second.
QString h264Fixture(const QTemporaryDir& dir, const QString& name, const char* size, const char* seconds)
{
    return mediatest::makeFixture(
        dir, name, testSource(size, seconds) + QStringList{"-c:v", "libx264", "-preset", "ultrafast"});
}

// The table's movies, made once for the tests that share them.
QString movieFixture(const Movie& movie)
{
    // Static, so the folder and its files last until the program ends and paths handed to one test
    // stay good for the next.
    static QTemporaryDir dir;
    static std::mutex lock;
    static QMap<QString, QString> made;
    // Held while the file is made, so two callers cannot both make the same movie.
    std::lock_guard guard(lock);
    const QString name = QString::fromLatin1(movie.file);
    if (!made.contains(name))
        made.insert(name, mediatest::makeFixture(dir, name, movie.args));
    return made.value(name);
}

} // namespace

TEST(QLNAssetThumbnailGenerator, MovieFramesAgreeWithFFmpegAndJPEGsOpenInPIL)
{
    if (!havePeers())
        GTEST_SKIP();
    QTemporaryDir dir;
    for (const Movie& m : movieTable()) {
        SCOPED_TRACE(m.file);
        const QString path = movieFixture(m);
        ASSERT_FALSE(path.isEmpty());
        for (size_t k = 0; k < m.times.size(); ++k) {
            const double time = m.times[k];
            // Even entries ask for ARGB and odd ones for BGRA, so both byte orders are covered
            // without running every time twice.
            const bool argb = k % 2 == 0;
            SCOPED_TRACE(QStringLiteral("%1 s, %2").arg(time).arg(argb ? "argb" : "bgra").toStdString());
            // A new generator for each time, because the seek counts checked below only hold for a
            // reader that still stands at its start.
            auto generator = generatorFor(path);
            const Thumbnail t = thumbnailOf(generator, m.width, m.height, time,
                                            argb ? QLNAssetThumbnailGenerator::FormatARGB
                                                 : QLNAssetThumbnailGenerator::FormatBGRA);
            EXPECT_EQ(t.calls, 1);
            ASSERT_TRUE(t.data);
            // Rows may be padded, so the row size has only a lower limit. It must hold before
            // packedRows cuts the picture out.
            ASSERT_GE(t.bytesPerRow, m.width * 4);
            EXPECT_EQ(t.data->dataLength(), size_t(t.bytesPerRow) * size_t(m.height));
            // Compared by likeness and not byte for byte, since two scalers and colour conversions
            // may round differently. The reference is the key frame before the time: for H.264 at
            // 1.3 s that is the picture at 1.0 s, and a generator that decoded on to 1.3 s would
            // not match.
            EXPECT_GE(pixeltest::psnr(packedRows(t, m.width, m.height),
                                      ffmpegFrame(path, time, m.width, m.height, argb ? "argb" : "bgra")),
                      35.0);
            const QLNAssetThumbnailGenerator::Statistics s = generator->lastStatistics();
            EXPECT_LE(s.decodedSamples, QLNAssetThumbnailGenerator::kMaximumDecodedSamples);
            // Priming is expected only after a jump into the MPEG-2 file; reading from the start
            // needs none, and neither do the other formats in the table.
            EXPECT_EQ(s.primedDecoder, time != 0 && QByteArray(m.file).startsWith("mpeg2"));
            // Time 0 reads from the start: no seek, by the generator or inside the reader.
            EXPECT_EQ(s.seeks, time == 0 ? 0 : 1);
            // The generator's own count could miss a seek the reader makes by itself, so the
            // reader's counter is checked too.
            auto* movie = dynamic_cast<QLNFFmpegMovieAssetReader*>(generator->asset());
            ASSERT_TRUE(movie);
            EXPECT_EQ(movie->seekContext().seekCount == 0, time == 0);
        }
        const Thumbnail jpeg = thumbnailOf(generatorFor(path), m.width, m.height, m.times.back(),
                                           QLNAssetThumbnailGenerator::FormatJPEG);
        EXPECT_EQ(jpeg.calls, 1);
        ASSERT_TRUE(jpeg.data);
        // A compressed picture has no rows, so its row size is reported as 0 although there is
        // data.
        EXPECT_EQ(jpeg.bytesPerRow, 0);
        // Only format and size are compared. The space at the end of the prefix stops a height of
        // 270 from matching one that merely begins with those digits.
        EXPECT_TRUE(pilDescription(jpeg.data->toByteArray(), dir)
                        .startsWith(QStringLiteral("JPEG %1 %2 ").arg(m.width).arg(m.height)));
    }
}

TEST(QLNAssetThumbnailGenerator, AfterTheJumpIntoAnOpenGOPTheKeyFrameComesFirstNotItsLeadingPictures)
{
    if (!havePeers())
        GTEST_SKIP();
    QTemporaryDir dir;
    // Open GOPs of 12 in a program stream: in decode order each key frame is followed by two
    // pictures shown before it, which need the GOP before. The key frame before 1.1 s is at 0.96 s.
    const QString path =
        mediatest::makeFixture(dir, "open.mpg",
                               testSource("720x576", "1.2") +
                                   QStringList{"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-b:v", "8M"});
    ASSERT_FALSE(path.isEmpty());
    auto generator = generatorFor(path);
    const Thumbnail t = thumbnailOf(generator, 360, 288, 1.1, QLNAssetThumbnailGenerator::FormatBGRA);
    ASSERT_TRUE(t.data);
    EXPECT_TRUE(generator->lastStatistics().primedDecoder);
    // Here the reference is an accurate seek to 0.96 s, that is frame 24, the key frame itself.
    // The two leading pictures are frames 22 and 23, at 0.88 and 0.92 s; the moving test pattern
    // makes them differ from it.
    EXPECT_GE(pixeltest::psnr(packedRows(t, 360, 288), ffmpegFrame(path, 0.96, 360, 288, "bgra", true)),
              35.0);
}

TEST(QLNAssetThumbnailGenerator, RawResultIsTheDecodedFrameKeptLockedUntilReleased)
{
    if (!havePeers())
        GTEST_SKIP();
    QTemporaryDir dir;
    const QString path = h264Fixture(dir, "h264.mov", "640x360", "1");
    ASSERT_FALSE(path.isEmpty());
    auto generator = generatorFor(path);
    PixelBufferRef frame;
    // Set before the request, so the frame is seen when it is kept. The reference held here also
    // keeps the buffer alive after the thumbnail lets go, so its lock count can still be read.
    generator->setKeptFrameObserver([&frame](const PixelBufferRef& kept) { frame = kept; });
    Thumbnail t = thumbnailOf(generator, 640, 360, 0.5, QLNAssetThumbnailGenerator::FormatBGRA);
    ASSERT_TRUE(t.data);
    ASSERT_TRUE(frame);
    // The same address means that the thumbnail points straight into the decoded frame, with no
    // copy. That is why the frame has to stay locked as long as the data lives.
    EXPECT_EQ(t.data->contiguousData(), frame->baseAddress());
    EXPECT_EQ(t.bytesPerRow, int64_t(frame->bytesPerRow()));
    EXPECT_EQ(frame->lockCount(), 1);
    // Once the answer is out, the generator no longer holds the frame; only the returned data
    // keeps it locked.
    EXPECT_FALSE(generator->thumbnailPixelBuffer());
    // The count can fall to zero only if this was the last reference to the data. The handler
    // captured a copy as well, so the generator must also have dropped the handler by now.
    t.data.reset();
    EXPECT_EQ(frame->lockCount(), 0);

    // A second request to the same generator goes back to the start for time 0.
    const Thumbnail again = thumbnailOf(generator, 640, 360, 0, QLNAssetThumbnailGenerator::FormatBGRA);
    ASSERT_TRUE(again.data);
    // Going back costs one seek because the first request left the reader further on; a new
    // generator asked for time 0 makes none. The count covers this request alone, not both.
    EXPECT_EQ(generator->lastStatistics().seeks, 1);
    EXPECT_GE(pixeltest::psnr(packedRows(again, 640, 360), ffmpegFrame(path, 0, 640, 360, "bgra")), 35.0);
}

TEST(QLNAssetThumbnailGenerator, SoundFilesGiveTheirCoverAndImagesAJPEGOfTheAskedSize)
{
    if (!havePeers())
        GTEST_SKIP();
    QTemporaryDir dir;
    const QString cover = mediatest::makeFixture(
        dir, "cover.jpg", {"-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1"});
    ASSERT_FALSE(cover.isEmpty());
    QFile coverFile(cover);
    ASSERT_TRUE(coverFile.open(QIODevice::ReadOnly));
    const QByteArray coverBytes = coverFile.readAll();
    // The sound comes from input 0 and the cover from input 1. Copying the picture stream leaves
    // the JPEG bytes as they are, which the comparison by bytes below depends on.
    const QStringList withCover{
        "-f", "lavfi", "-i",   "sine=d=0.5",     "-i",          cover, "-map", "0", "-map",
        "1",  "-c:v",  "copy", "-disposition:v", "attached_pic"};
    const QString m4a = mediatest::makeFixture(dir, "song.m4a", withCover + QStringList{"-c:a", "aac"});
    const QString mp3 =
        mediatest::makeFixture(dir, "song.mp3", withCover + QStringList{"-c:a", "libmp3lame"});
    const QString bare =
        mediatest::makeFixture(dir, "bare.m4a", {"-f", "lavfi", "-i", "sine=d=0.5", "-c:a", "aac"});
    for (const QString& sound : {m4a, mp3}) {
        SCOPED_TRACE(sound.toStdString());
        ASSERT_FALSE(sound.isEmpty());
        const Thumbnail jpeg =
            thumbnailOf(generatorFor(sound), 320, 180, 0.2, QLNAssetThumbnailGenerator::FormatJPEG);
        ASSERT_TRUE(jpeg.data);
        // The cover is handed over unchanged: it stays 64x48 although 320x180 was asked for.
        EXPECT_EQ(jpeg.data->toByteArray(), coverBytes);
        // Formats 1 and 2 are the raw ones. A cover is not decoded for them: the handler gets no
        // data and a row size of 0.
        for (int32_t format : {1, 2}) {
            const Thumbnail raw = thumbnailOf(generatorFor(sound), 320, 180, 0.2, format);
            EXPECT_EQ(raw.calls, 1);
            EXPECT_FALSE(raw.data);
            EXPECT_EQ(raw.bytesPerRow, 0);
        }
    }
    // A sound file without a cover is no reason to stay silent: the handler is still called once,
    // with no data.
    const Thumbnail none =
        thumbnailOf(generatorFor(bare), 320, 180, 0, QLNAssetThumbnailGenerator::FormatJPEG);
    EXPECT_EQ(none.calls, 1);
    EXPECT_FALSE(none.data);

    const QString png = mediatest::makeFixture(
        dir, "still.png", {"-f", "lavfi", "-i", "testsrc2=size=640x480", "-frames:v", "1"});
    const QString jpg = mediatest::makeFixture(
        dir, "still.jpg", {"-f", "lavfi", "-i", "testsrc2=size=640x480", "-frames:v", "1"});
    // Fully transparent red: over black it is black.
    const QString clear = mediatest::makeFixture(
        dir, "clear.png", {"-f", "lavfi", "-i", "color=c=red@0.0:size=64x64,format=rgba", "-frames:v", "1"});
    struct Still {
        QString path;
        int width, height;
    };
    // Only the first size keeps the 4:3 shape of the source. The others show that the JPEG has
    // exactly the asked size even when the shape differs or the numbers are odd.
    for (const Still& s : {Still{png, 200, 150}, Still{jpg, 320, 180}, Still{png, 201, 101}}) {
        SCOPED_TRACE(s.path.toStdString());
        ASSERT_FALSE(s.path.isEmpty());
        const Thumbnail jpeg = thumbnailOf(generatorFor(s.path), s.width, s.height, 0, 0);
        ASSERT_TRUE(jpeg.data);
        EXPECT_TRUE(pilDescription(jpeg.data->toByteArray(), dir)
                        .startsWith(QStringLiteral("JPEG %1 %2 ").arg(s.width).arg(s.height)));
        for (int32_t format : {1, 2}) {
            EXPECT_FALSE(thumbnailOf(generatorFor(s.path), s.width, s.height, 0, format).data);
        }
    }
    ASSERT_FALSE(clear.isEmpty());
    const Thumbnail black = thumbnailOf(generatorFor(clear), 32, 32, 0, 0);
    ASSERT_TRUE(black.data);
    // The whole text is compared, averages included: if the hidden red came through, the first
    // average would not be 0.
    EXPECT_EQ(pilDescription(black.data->toByteArray(), dir), QStringLiteral("JPEG 32 32 0 0 0"));
}

TEST(QLNAssetThumbnailGenerator, HandlerRunsExactlyOnceOnEveryRoad)
{
    if (!havePeers())
        GTEST_SKIP();
    QTemporaryDir dir;
    const QString movie = h264Fixture(dir, "clip.mov", "320x240", "2");
    const QString soundOnly =
        mediatest::makeFixture(dir, "sound.mov", {"-f", "lavfi", "-i", "sine=d=0.5", "-c:a", "aac"});
    ASSERT_FALSE(movie.isEmpty());
    ASSERT_FALSE(soundOnly.isEmpty());
    QFile source(movie);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray whole = source.readAll();
    // The file is closed when f goes out of scope on return, so the bytes are on their way to disk
    // before any reader opens the path.
    const auto write = [&dir](const char* name, const QByteArray& bytes) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    QByteArray noise(200000, 0);
    for (char& c : noise)
        c = char(QRandomGenerator::global()->generate());
    // By default ffmpeg writes the index of a MOV file at the end, so the first third of the file
    // has none and the movie cannot be opened.
    const QString truncated = write("truncated.mov", whole.left(whole.size() / 3));
    // The same streams with the index moved to the front. Cut short, such a file still opens but
    // lacks part of its media data, so either outcome is accepted below.
    const QString fastStart =
        mediatest::makeFixture(dir, "faststart.mov", {"-i", movie, "-c", "copy", "-movflags", "+faststart"});
    QFile fastSource(fastStart);
    ASSERT_TRUE(fastSource.open(QIODevice::ReadOnly));
    const QString fastStartTruncated =
        write("faststart-truncated.mov", fastSource.readAll().left(whole.size() / 3));
    const QString random = write("random.mov", noise);
    const QString unknown = write("notes.xyz", "plain words");

    struct Case {
        const char* name;
        QString path;
        int32_t format;
        // An empty function and one that returns null are different cases: the first leaves the
        // generator's own factory in place, the second stands for a movie with no decoder.
        std::function<std::unique_ptr<QLNDecoderProtocol>(QLNAssetReader*)> decoder; // empty: the factory's
        // An int and not a bool, to leave room for -1; the true and false in the table become 1
        // and 0.
        int expectData;     // -1: either (a file cut short may still hold the frame)
        int decodedSamples; // -1: not checked
    };
    // Two steps: the outer call fixes the mode, the inner function makes a new decoder, owned by
    // the generator, each time it is asked.
    const auto scripted = [](ScriptedDecoder::Mode mode) {
        return [mode](QLNAssetReader*) { return std::make_unique<ScriptedDecoder>(mode); };
    };
    // The counts tell the failures apart. Without a working decoder no sample is decoded, a
    // decoding error ends the search after the first, and samples that decode to nothing are
    // followed by others up to 25.
    const std::vector<Case> cases{
        {"good movie", movie, 0, {}, true, -1},
        {"good movie, index first", fastStart, 1, {}, true, -1},
        {"missing file", dir.filePath("gone.mov"), 0, {}, false, -1},
        {"random bytes", random, 0, {}, false, -1},
        {"cut short, index at the end", truncated, 2, {}, false, -1},
        {"cut short, index first", fastStartTruncated, 2, {}, -1, -1},
        {"no video track", soundOnly, 0, {}, false, -1},
        {"no decoder", movie, 0, [](QLNAssetReader*) { return nullptr; }, false, 0},
        {"setup fails", movie, 0, scripted(ScriptedDecoder::SetupFails), false, 0},
        {"decode fails", movie, 2, scripted(ScriptedDecoder::DecodeFails), false, 1},
        {"25 samples decode to nothing", movie, 1, scripted(ScriptedDecoder::DecodesToNothing), false, 25},
        {"format 3", movie, 3, {}, false, -1},
        {"format -1", movie, -1, {}, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto generator = generatorFor(c.path);
        // Has to come before the request, which is what asks for the decoder.
        if (c.decoder)
            generator->setDecoderFactory(c.decoder);
        const Thumbnail t = thumbnailOf(generator, 160, 120, 1.0, c.format);
        EXPECT_EQ(t.calls, 1);
        if (c.expectData >= 0) {
            EXPECT_EQ(bool(t.data), bool(c.expectData));
        }
        // Checked for whatever case ends without data, the one with an open outcome included: a
        // row size must never be reported for a missing picture.
        if (!t.data) {
            EXPECT_EQ(t.bytesPerRow, 0);
        }
        if (c.decodedSamples >= 0) {
            EXPECT_EQ(generator->lastStatistics().decodedSamples, c.decodedSamples);
        }
    }

    // A time that is no position reads from the start.
    for (const double time : {-3.0, std::nan("")}) {
        auto generator = generatorFor(movie);
        EXPECT_TRUE(thumbnailOf(generator, 160, 120, time, 2).data) << time;
        EXPECT_EQ(generator->lastStatistics().seeks, 0) << time;
    }

    // No reader: at once, on the caller's thread.
    auto none = generatorFor(unknown);
    EXPECT_FALSE(none->asset());
    const Thumbnail t = thumbnailOf(none, 160, 120, 0, 0);
    EXPECT_EQ(t.calls, 1);
    // A handler can therefore run before the request returns. A caller that holds a lock its
    // handler also takes would block itself; thumbnailOf asks with its lock free.
    EXPECT_TRUE(t.onCallerThread);
    EXPECT_FALSE(t.data);
    EXPECT_EQ(t.bytesPerRow, 0);
}

TEST(QLNAssetThumbnailGenerator, FourGeneratorsAtOnceEachGetTheirOwnFrame)
{
    if (!havePeers())
        GTEST_SKIP();
    const std::vector<Movie>& table = movieTable();
    // The semaphore can be neither copied nor moved, so jobs are held by pointer. This also keeps
    // each address fixed for the handler, which stores a plain pointer to its job.
    struct Job {
        QString path;
        double time;
        int width, height;
        QByteArray expected;
        Thumbnail result;
        std::binary_semaphore done{0};
    };
    std::vector<std::unique_ptr<Job>> jobs;
    for (size_t i = 0; i < 4; ++i) {
        const Movie& m = table[i];
        auto job = std::make_unique<Job>();
        job->path = movieFixture(m);
        ASSERT_FALSE(job->path.isEmpty());
        job->time = m.times.back();
        job->width = m.width;
        job->height = m.height;
        // The references are made before any request starts, so the loop below can send off the
        // four requests one right after the other.
        job->expected = ffmpegFrame(job->path, job->time, m.width, m.height, "bgra");
        jobs.push_back(std::move(job));
    }
    for (auto& job : jobs) {
        // The request keeps the generator alive: the test lets go of it at once.
        generatorFor(job->path)->thumbnailWithDimensions(
            job->width, job->height, job->time, true, QLNAssetThumbnailGenerator::FormatBGRA,
            [j = job.get()](const BlockBufferRef& data, int64_t bytesPerRow) {
                j->result.data = data;
                j->result.bytesPerRow = bytesPerRow;
                ++j->result.calls;
                // Comes last: releasing the semaphore publishes the fields written above to the
                // waiting thread, so no further lock is needed.
                j->done.release();
            });
    }
    for (auto& job : jobs) {
        SCOPED_TRACE(job->path.toStdString());
        // The job may be read only after this wait; until then its handler can still be writing to
        // it.
        ASSERT_TRUE(job->done.try_acquire_for(std::chrono::seconds(60)));
        EXPECT_EQ(job->result.calls, 1);
        EXPECT_GE(pixeltest::psnr(packedRows(job->result, job->width, job->height), job->expected), 35.0);
    }
}

TEST(QLNAssetThumbnailGenerator, LogsTheStepsWithTheClipName)
{
    if (!havePeers())
        GTEST_SKIP();
    QTemporaryDir dir;
    const QString path = h264Fixture(dir, "Opening Shot.mov", "320x240", "2");
    ASSERT_FALSE(path.isEmpty());
    // The description uses the file name without folder and extension, and keeps the space in it.
    EXPECT_EQ(QLNAssetThumbnailGenerator::sourceDescriptionForURL(QUrl::fromLocalFile(path)),
              QStringLiteral("Thumbnail Generator - Clip 'Opening Shot'"));
    auto generator = std::make_shared<LoggingGenerator>(QUrl::fromLocalFile(path));
    ASSERT_TRUE(generator->asset());
    EXPECT_EQ(generator->asset()->sourceDescription(),
              QStringLiteral("Thumbnail Generator - Clip 'Opening Shot'"));
    // This also drains the generation queue, so the closing line is in the list even if it is
    // logged after the handler was called.
    const Thumbnail t = thumbnailOf(generator, 160, 120, 1.5, 0);
    ASSERT_TRUE(t.data);
    const QString d = QStringLiteral("Thumbnail Generator - Clip 'Opening Shot'");
    // The list must match in full, so an extra line fails as well as a missing one. Each step has
    // level 2 and a show flag of 0, and the time 1.5 is written with three decimals.
    EXPECT_EQ(
        generator->lines(),
        (QStringList{"2 0 " + d + " - Start loading media info",
                     "2 0 " + d + " - Finished loading media info. Start thumbnail generation (at 1.500s)",
                     "2 0 " + d + " - Finished thumbnail generation"}));
}
