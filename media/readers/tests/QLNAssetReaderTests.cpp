// The reader base: points and duration, their warnings, drop frame from the rate, caption
// descriptions and the read counters.
#include <gtest/gtest.h>

#include "media/readers/QLNAssetReader.h"

namespace
{
// A reader with no media behind it: the tests put duration, rate and formats in by hand, so the
// base class can be checked alone. The clip name passed here is the one that opens each warning
// text.
class PointsReader : public QLNAssetReader
{
public:
    PointsReader()
        : QLNAssetReader(QUrl::fromLocalFile(QStringLiteral("/tmp/clip.mov")), QStringLiteral("Clip"))
    {
    }
    // Besides keeping the text, it holds each warning to level 2 with the show flag set, so a
    // message logged in another way fails whichever test provoked it.
    void logMessage(const QString& text, int64_t level, bool show) const override
    {
        lines.push_back(text);
        EXPECT_EQ(level, 2);
        EXPECT_TRUE(show);
    }
    double framerate() const override { return rate; }
    // Only the width varies, because the caption kind is chosen by it in the tests below; the
    // height stays at 576.
    void setVideo(int32_t width)
    {
        m_videoFormatDescription = FormatDescription::createVideo(fourCC("apcn"), width, 576);
    }
    // Zero stands for a rate that is not known yet. Tests change it between calls, and isDropFrame
    // has to follow the new value.
    double rate = 0;
    // Mutable because logMessage is const in the base class but still has to append here.
    mutable QStringList lines;
};
} // namespace

TEST(QLNAssetReader, DurationFillsOnlyUnsetPoints)
{
    PointsReader r;
    // One second in units of 1/25000. With nothing set before, the in point and start position
    // become zero and the out point becomes the whole duration, all in the duration's timescale.
    r.setDuration(MediaTime::make(25000, 25000));
    EXPECT_EQ(r.inPoint(), MediaTime::make(0, 25000));
    EXPECT_EQ(r.outPoint(), MediaTime::make(25000, 25000));
    EXPECT_EQ(r.startPosition(), MediaTime::make(0, 25000));
    // A longer duration replaces the old one but leaves the out point at one second, since that
    // point is already set.
    r.setDuration(MediaTime::make(50000, 25000));
    EXPECT_EQ(r.outPoint(), MediaTime::make(25000, 25000));
    EXPECT_EQ(r.duration(), MediaTime::make(50000, 25000));
}

TEST(QLNAssetReader, PointsInSecondsAreCheckedAgainstTheDuration)
{
    PointsReader r;
    r.setDuration(MediaTime::make(250, 25)); // 10 s
    // Seconds are turned into units of the duration's timescale: 2.5 × 25 = 62.5, rounded away
    // from zero to 63.
    r.setInPointInSeconds(2.5);
    EXPECT_EQ(r.inPoint(), MediaTime::make(63, 25)); // llround(62.5)
    // The in point must lie strictly before the end. A refused value does not leave the earlier 63
    // in place: the point goes back to zero and a line is logged.
    r.setInPointInSeconds(10.0);                     // exactly the duration: refused
    EXPECT_EQ(r.inPoint(), MediaTime::make(0, 25));
    // The out point may equal the duration, unlike the in point, because it marks the end of the
    // range.
    r.setOutPointInSeconds(10.0); // exactly the duration: accepted
    EXPECT_EQ(r.outPoint(), MediaTime::make(250, 25));
    r.setOutPointInSeconds(4.0);
    EXPECT_EQ(r.outPoint(), MediaTime::make(100, 25));
    r.setOutPointInSeconds(0); // the whole duration, no line
    EXPECT_EQ(r.outPoint(), MediaTime::make(250, 25));
    // The result is the same as for 0, but a negative value counts as an error and adds a warning.
    r.setOutPointInSeconds(-1);
    EXPECT_EQ(r.outPoint(), MediaTime::make(250, 25));
    r.setStartPositionInSeconds(3.0);
    EXPECT_EQ(r.startPosition(), MediaTime::make(75, 25));
    // The start position must be less than out minus in, here 10 - 0 = 10 seconds, so 10 is
    // refused and the position falls back to zero.
    r.setStartPositionInSeconds(10.0); // at out minus in
    EXPECT_EQ(r.startPosition(), MediaTime::make(0, 25));
    // The whole list is compared, in order, so this also proves that the accepted values and the
    // out point of 0 logged nothing.
    EXPECT_EQ(r.lines,
              QStringList({QStringLiteral("\"Clip\": Invalid in point 10.000 (Duration: 10.000)"),
                           QStringLiteral("\"Clip\": Invalid out point -1.000 (Duration: 10.000)"),
                           QStringLiteral("\"Clip\": Invalid start position in seconds 10.000 (In: 0.000 "
                                          "Out: 10.000)")}));
}

TEST(QLNAssetReader, DropFrameCaptionsAndCounters)
{
    PointsReader r;
    // 23.976 is fractional and still not drop frame, so a test for a rate that is not a whole
    // number would be wrong; only the rates near 30 and 60 qualify here.
    for (const auto& [rate, drop] : {std::pair{29.97, true}, {30.0, false}, {23.976, false}, {59.94, true}}) {
        r.rate = rate;
        EXPECT_EQ(r.isDropFrame(), drop) << rate;
    }
    // A width of 720 gives CEA-608 captions and 1280 gives CEA-708.
    r.setVideo(720);
    r.createCCSampleFormatDescription();
    EXPECT_EQ(r.captioningType(), QLNCaptioningTypeCEA608);
    EXPECT_EQ(r.closedCaptionFormatDescription()->mediaSubType(), fourCC("c608"));
    r.setVideo(1280);
    r.createCCSampleFormatDescription(); // a second call changes nothing
    EXPECT_EQ(r.captioningType(), QLNCaptioningTypeCEA608);
    // A fresh reader is needed for the wide case, as r keeps the caption description it already
    // made.
    PointsReader wide;
    wide.setVideo(1280);
    wide.createCCSampleFormatDescription();
    EXPECT_EQ(wide.captioningType(), QLNCaptioningTypeCEA708);
    wide.createQuickTimeDataFormatDescription();
    EXPECT_EQ(wide.quickTimeDataFormatDescription()->mediaSubType(), fourCC("VANC"));

    // Reading a counter returns the sum since the last read and clears it: 10 + 5 = 15, then 0.
    // The two counters clear separately, so the elapsed time is still 0.5 after the frame count
    // was read twice.
    r.didReadFrames(10, 0.25);
    r.didReadFrames(5, 0.25);
    EXPECT_EQ(r.diskReadPerformanceCpt(), 15);
    EXPECT_EQ(r.diskReadPerformanceCpt(), 0);
    EXPECT_EQ(r.diskReadPerformanceElapsedTime(), 0.5);
    EXPECT_EQ(r.diskReadPerformanceElapsedTime(), 0);

    // Numbers without a name of their own get a fallback text, "Unknown" for asset types and
    // "None" for captioning types.
    EXPECT_EQ(QLNAssetReader::stringFromAssetType(2), QStringLiteral("MXF"));
    EXPECT_EQ(QLNAssetReader::stringFromAssetType(12), QStringLiteral("Unknown"));
    EXPECT_EQ(QLNAssetReader::captioningTypeDescriptionForType(3), QStringLiteral("OP47"));
    EXPECT_EQ(QLNAssetReader::captioningTypeDescriptionForType(7), QStringLiteral("None"));
    // No audio track was ever added, so even index 0 must give an empty description and not fail.
    EXPECT_FALSE(r.audioFormatDescriptionForTrackIndex(0));
}

#include <QDir>
#include <QTemporaryDir>

#include "media/ffmpeg/QLNFFmpegMovieAssetReader.h"
#include "media/ffmpeg/tests/MediaTestSupport.h"
#include "media/readers/QLNAudioAssetReader.h"
#include "media/readers/QLNImageAssetReader.h"

TEST(QLNAssetReader, FactoryChoosesMovieThenImageThenAudio)
{
    QTemporaryDir dir;
    const QStringList video{"-f", "lavfi", "-i", "testsrc=s=64x48:d=0.2:r=25"};
    const QStringList still{"-f", "lavfi", "-i", "testsrc=s=64x48", "-frames:v", "1"};
    const QStringList sound{"-f", "lavfi", "-i", "sine=d=0.2"};
    // None marks a URL that no reader accepts; the loop below derives every expectation from this
    // one value.
    enum Kind { Movie, Image, Audio, None };
    struct Case {
        QString name;
        QStringList args;
        Kind kind;
    };
    const std::vector<Case> files{
        {"a.mov", video, Movie}, {"a.mxf", video + QStringList{"-c:v", "mpeg2video"}, Movie},
        {"a.ts", video, Movie},  {"a.mkv", video, Movie},
        {"a.avi", video, Movie}, {"a.png", still, Image},
        {"a.jpg", still, Image}, {"a.tiff", still, Image},
        {"a.wav", sound, Audio}, {"a.aiff", sound, Audio},
        {"a.m4a", sound, Audio}, {"a.mp3", sound, Audio},
    };
    std::vector<std::pair<QUrl, Kind>> urls;
    for (const Case& c : files) {
        const QString path = mediatest::makeFixture(dir, c.name, c.args);
        ASSERT_FALSE(path.isEmpty()) << c.name.toStdString();
        urls.emplace_back(QUrl::fromLocalFile(path), c.kind);
    }
    // Protected MPEG-4 audio: every reader declines it, whatever the file holds.
    const QString protectedAudio = mediatest::makeFixture(dir, "a.m4p", sound + QStringList{"-f", "mp4"});
    ASSERT_FALSE(protectedAudio.isEmpty());
    urls.emplace_back(QUrl::fromLocalFile(protectedAudio), None);
    QFile text(dir.filePath("notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not media\n");
    text.close();
    // A folder with a sound file's extension: the name alone must not be enough to be accepted.
    QDir(dir.path()).mkdir("folder.wav");
    urls.emplace_back(QUrl::fromLocalFile(text.fileName()), None);
    urls.emplace_back(QUrl::fromLocalFile(dir.filePath("folder.wav")), None);
    urls.emplace_back(QUrl::fromLocalFile(dir.filePath("missing.mp3")), None);
    // The test starts no server at this address, so the URL has to be accepted as a movie without
    // a stream to look at. The srt listener URL after it must be declined.
    urls.emplace_back(QUrl(QStringLiteral("tcp://127.0.0.1:9/live")), Movie);
    urls.emplace_back(QUrl(QStringLiteral("srt://127.0.0.1:9000?mode=listener")), None);

    for (const auto& [url, kind] : urls) {
        SCOPED_TRACE(url.toString().toStdString());
        bool isImage = true, isAudio = true; // sentinels: untouched when nothing accepts
        const bool valid = QLNAssetReader::mediaURLIsValidAsset(url, &isImage, &isAudio);
        EXPECT_EQ(valid, kind != None);
        EXPECT_EQ(QLNAssetReader::mediaURLIsValidAsset(url), valid);
        // A movie clears both flags, an image leaves only isImage true and a sound file only
        // isAudio. With None both keep their starting value of true, hence the second half of each
        // condition.
        EXPECT_EQ(isImage, kind == Image || kind == None);
        EXPECT_EQ(isAudio, kind == Audio || kind == None);
        const auto reader = QLNAssetReader::assetReaderWithMediaURL(url, QStringLiteral("item"));
        // The factory must agree with the validity check: a reader exists exactly when the URL was
        // called valid.
        EXPECT_EQ(bool(reader), kind != None);
        if (!reader)
            continue;
        EXPECT_FALSE(reader->shouldUpdateDurationWhenReadingAfterEOF());
        EXPECT_EQ(reader->fileURL(), url);
        EXPECT_EQ(reader->sourceDescription(), QStringLiteral("item"));
        // The three casts together pin the concrete class: exactly one of them may succeed for
        // each reader.
        EXPECT_EQ(dynamic_cast<QLNFFmpegMovieAssetReader*>(reader.get()) != nullptr, kind == Movie);
        EXPECT_EQ(dynamic_cast<QLNImageAssetReader*>(reader.get()) != nullptr, kind == Image);
        EXPECT_EQ(dynamic_cast<QLNAudioAssetReader*>(reader.get()) != nullptr, kind == Audio);
    }
    EXPECT_FALSE(QLNFFmpegMovieAssetReader::isLiveStreamURL(
        QUrl(QStringLiteral("srt://127.0.0.1:9000?mode=listener"))));
}

TEST(QLNAssetReader, UnreadableFileIsReportedWithoutReadingIt)
{
    QTemporaryDir dir;
    QFile f(dir.filePath("clip.mov"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // One byte is no movie, yet the check below succeeds: it asks whether the file can be read,
    // not whether it holds media.
    f.write("x");
    f.close();
    EXPECT_TRUE(QLNAssetReader::canReadAssetWithMediaURL(QUrl::fromLocalFile(f.fileName())));
    EXPECT_FALSE(QLNAssetReader::canReadAssetWithMediaURL(QUrl::fromLocalFile(dir.filePath("gone.mov"))));
}

TEST(QLNAssetReader, FirstTimeCodeNeedsATimeCodeTrack)
{
    // Fills the protected time code fields directly, so no file with a time code track is needed.
    class TimeCodeReader : public PointsReader
    {
    public:
        void setTimeCode(bool drop, int32_t frame)
        {
            m_timeCodeFormatDescription = FormatDescription::createTimeCode(
                kCMTimeCodeFormatType_TimeCode32, MediaTime::make(1001, 30000), 30,
                drop ? kCMTimeCodeFlag_DropFrame : 0);
            m_firstFrameNumber = frame;
        }
    };
    TimeCodeReader r;
    r.rate = 29.97;
    // A known rate is not enough: without a time code description the text stays null.
    EXPECT_TRUE(r.firstTimeCode().isNull());
    // One hour at 30 numbers a second is 108000. Drop frame skips 2 numbers in each minute except
    // every tenth, so 54 × 2 = 108 go, which leaves 107892 for 01:00:00;00.
    r.setTimeCode(true, 107892);
    EXPECT_EQ(r.firstTimeCode(), QStringLiteral("01:00:00;00"));
    EXPECT_TRUE(r.isDropFrame());
    r.setTimeCode(false, 30);
    EXPECT_FALSE(r.isDropFrame()); // the track's flag wins over the rate
    r.rate = 0;                    // a rate not yet known gives a text all the same
    EXPECT_FALSE(r.firstTimeCode().isEmpty());
}

#include <atomic>
#include <semaphore>
#include <thread>

// Releasing a reader around its information load, for each of the factory's readers: by the
// handler itself (on the load's queue), by the waiter the handler wakes (many times, so that the
// release races the end of the load's block), and while the load still runs, which waits for the
// handler to have returned.
TEST(QLNAssetReader, ReleasedAroundItsInformationLoad)
{
    QTemporaryDir dir;
    // One file for each kind of reader the factory can return: movie, image and sound.
    const std::vector<std::pair<QString, QStringList>> files{
        {"b.mov", {"-f", "lavfi", "-i", "testsrc=s=64x48:d=0.2:r=25"}},
        {"b.png", {"-f", "lavfi", "-i", "testsrc=s=64x48", "-frames:v", "1"}},
        {"b.wav", {"-f", "lavfi", "-i", "sine=d=0.2"}},
    };
    for (const auto& [name, args] : files) {
        SCOPED_TRACE(name.toStdString());
        const QString path = mediatest::makeFixture(dir, name, args);
        ASSERT_FALSE(path.isEmpty());
        const QUrl url = QUrl::fromLocalFile(path);

        std::unique_ptr<QLNAssetReader> own = QLNAssetReader::assetReaderWithMediaURL(url, "test");
        ASSERT_TRUE(own);
        std::binary_semaphore released(0);
        // Ownership passes to the handler, which deletes the reader; the unique_ptr must let go
        // first or the reader would be deleted twice.
        QLNAssetReader* raw = own.release();
        // The reader dies inside its own load, so its destructor must not wait for the handler it
        // is called from. The semaphore is released after the delete, so a destructor that hangs
        // shows up as the timeout below.
        raw->loadInfoWithMetadata(false, [raw, &released] {
            delete raw;
            released.release();
        });
        ASSERT_TRUE(released.try_acquire_for(std::chrono::seconds(10)));

        for (int i = 0; i < 50; ++i) {
            auto reader = QLNAssetReader::assetReaderWithMediaURL(url, "test");
            ASSERT_TRUE(reader);
            std::binary_semaphore done(0);
            reader->loadInfoWithMetadata(false, [&] { done.release(); });
            done.acquire();
            EXPECT_TRUE(reader->isValid());
        }

        // Declared outside the inner block because the handler writes to it while the reader is
        // being destroyed.
        std::atomic<bool> handlerReturned{false};
        {
            auto reader = QLNAssetReader::assetReaderWithMediaURL(url, "test");
            reader->loadInfoWithMetadata(false, [&] {
                // The pause keeps the handler busy while the block ends and the reader is
                // destroyed. Were the destructor not to wait, the flag would most likely still be
                // false at the check.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                handlerReturned = true;
            });
        }
        EXPECT_TRUE(handlerReturned.load());
    }
}
