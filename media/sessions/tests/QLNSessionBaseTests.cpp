// The base's audio delivery (late audio padded and paid back), timecode synthesis, the
// natural frame duration, the read-ahead limits and the base scrub.
#include <gtest/gtest.h>

#include <QStringList>
#include <cmath>
#include <cstring>

#include "media/sessions/QLNSessionBase.h"
#include "platform/captions/QLNCCUtilities.h"
#include "platform/captions/QLNSRTFileReader.h"
#include "platform/media/MediaTypes.h"

#include <QFile>
#include <QTemporaryDir>
#include <thread>

namespace
{

// A session with its ring and scratch block, catching its lines.
class BaseTestSession : public QLNSessionBase
{
public:
    BaseTestSession() : QLNSessionBase(nullptr, dispatch::createSerial(QStringLiteral("test.delegate")))
    {
        // The ring must take the largest write below in one memset: 40000 bytes on top of what is
        // still unread, well within 200000.
        m_circularAudioBuffer = std::make_unique<QLNCircularBuffer>(QStringLiteral("test"), 200000);
        // Four bytes a frame: two channels of 16 bits. The 0xEE filling is neither sound nor
        // silence, so padding that was never written would show up in the tests as 0xEE instead of
        // 0.
        m_nextAudioSamples.assign(size_t(kScratchFrames) * 4, 0xEE);
        setContent(kContentVideoWithAudio);
        m_closedCaptionQueue = std::make_unique<BufferQueue>();
    }
    BufferQueue& captions() { return *m_closedCaptionQueue; }
    void logMessage(const QString& text, int64_t level, bool) const override
    {
        lines.append(QStringLiteral("%1 %2").arg(level).arg(text));
    }
    // Writes n bytes of the value into the ring, as the audio engine's output does.
    void produce(uint64_t n, uint8_t value)
    {
        // Nothing here checks for room, so n must fit in the free space behind the write pointer.
        std::memset(m_circularAudioBuffer->getWritePointer(), value, n);
        m_circularAudioBuffer->advanceWritePointer(n);
        // The session keeps a frame counter beside the ring's byte count. Both have to move
        // together, or audioSamplesBuffered() would no longer describe what the ring holds.
        m_audioSamplesBuffered.fetch_add(uint32_t(n / 4));
    }
    uint64_t owed() const { return m_audioBytesToDiscard; }
    uint64_t late() const { return m_audioSamplesLateToLog; }
    uint64_t available() const { return m_circularAudioBuffer->availableBytesForReading(); }
    MediaTime frameRateAsCMTime() const override { return rate; }
    void dropScratch() { m_nextAudioSamples.clear(); }

    MediaTime rate = MediaTime::make(25, 1);
    // Mutable because logMessage is const in the base and still has to record.
    mutable QStringList lines;
};

TEST(QLNSessionBase, ShortDeliveryIsPaddedAndPaidBackOutOfTheSurplus)
{
    auto s = std::make_shared<BaseTestSession>();
    // 4000 bytes are 1000 frames. A request for 1920 frames (7680 bytes) therefore runs short by
    // 920 frames, or 3680 bytes, which the session fills with zeros and notes as owed.
    s->produce(4000, 0x11);
    const uint8_t* p = s->nextAudioSamples(1920);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 7680; ++i)
        ASSERT_EQ(p[i], i < 4000 ? 0x11 : 0x00) << i;
    EXPECT_EQ(s->late(), 920u);
    EXPECT_EQ(s->owed(), 3680u);
    // Lateness is not logged while it lasts; the line comes with the next full delivery, which
    // knows the total.
    EXPECT_TRUE(s->lines.isEmpty());

    // Of these 40000 bytes the first 3680 stand for the moment already filled with silence.
    // Dropping them leaves 36320 and brings sound and picture back in step.
    s->produce(40000, 0x22);
    p = s->nextAudioSamples(1920);
    ASSERT_NE(p, nullptr);
    // The 4000 bytes handed out were consumed; 3680 were dropped to pay back the silence.
    EXPECT_EQ(s->available(), 40000u - 3680u);
    EXPECT_EQ(s->owed(), 0u);
    EXPECT_EQ(s->late(), 0u);
    EXPECT_EQ(p[0], 0x22);
    ASSERT_EQ(s->lines.size(), 2);
    EXPECT_EQ(s->lines[0], "1 Warning: Audio was late by 920 samples \"\"");
    EXPECT_EQ(s->lines[1], "1 Warning: Dropped 920 audio samples to keep sync \"\"");
    // The counter already leaves out the 1920 frames just handed out (36320 / 4 - 1920 = 7160),
    // while the ring still counts their bytes as available.
    EXPECT_EQ(s->audioSamplesBuffered(), (40000u - 3680u) / 4 - 1920u);
}

TEST(QLNSessionBase, NothingAvailableReportsOnlyPastOneSecondOfSilence)
{
    auto s = std::make_shared<BaseTestSession>();
    int reported = 0;
    // The ring stays empty, so each pull is pure silence. The 26th brings the total to 26 × 1920 =
    // 49920 frames, the first sum above 48000, and that is when the line is written.
    for (int i = 0; i < 50; ++i) {
        const uint8_t* p = s->nextAudioSamples(1920);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[0], 0);
        reported = int(s->lines.size());
        if (i < 25) { // 25 × 1920 = 48000 frames: not yet more than a second
            EXPECT_EQ(reported, 0) << i;
        }
    }
    ASSERT_EQ(s->lines.size(), 1);
    EXPECT_EQ(s->lines[0], "1 Warning: Audio was late by 49920 samples \"\"");
    // The report starts the count again. The 24 pulls left add 46080 frames, which stays below a
    // second, so no second line follows.
    EXPECT_EQ(s->late(), uint64_t(50 - 26) * 1920);
}

TEST(QLNSessionBase, NoAudioContentAndOversizedRequestsAnswerNone)
{
    auto s = std::make_shared<BaseTestSession>();
    s->produce(8000, 1);
    // Content without audio answers null before the ring is touched: the 8000 bytes stay and
    // nothing is logged as late.
    s->setContent(QLNSessionBase::kContentVideoWithoutAudio);
    EXPECT_EQ(s->nextAudioSamples(1920), nullptr);
    EXPECT_EQ(s->available(), 8000u);
    EXPECT_TRUE(s->lines.isEmpty());

    s->setContent(QLNSessionBase::kContentVideoWithAudio);
    // One frame more than the scratch block holds is refused outright. The refusal must not count
    // as late audio, hence the check that nothing is owed.
    EXPECT_EQ(s->nextAudioSamples(QLNSessionBase::kScratchFrames + 1), nullptr);
    ASSERT_EQ(s->lines.size(), 1);
    EXPECT_TRUE(s->lines[0].startsWith("0 Error: Audio request of 2003 samples exceeds 2002 samples"));
    EXPECT_EQ(s->owed(), 0u);
    // The limit itself is allowed. It needs 8008 bytes and the ring has 8000, so this delivery
    // also goes through the padding.
    EXPECT_NE(s->nextAudioSamples(QLNSessionBase::kScratchFrames), nullptr);

    // Without a scratch block the short delivery gives none, and still counts.
    auto bare = std::make_shared<BaseTestSession>();
    bare->dropScratch();
    EXPECT_EQ(bare->nextAudioSamples(100), nullptr);
    EXPECT_EQ(bare->owed(), 400u);
}

TEST(QLNSessionBase, SynthesisedTimecodeCountsNewTimesOnly)
{
    auto s = std::make_shared<BaseTestSession>();
    s->setOutputFrameDuration(MediaTime::make(1, 25));
    const MediaTime p1 = MediaTime::make(10, 25), p2 = MediaTime::make(11, 25);
    // Numbering starts at 0 for the first time asked, whatever that time is: 10/25 does not give
    // frame 10.
    ASSERT_TRUE(s->nextTimecodeSampleBufferWithPTS(p1));
    EXPECT_EQ(s->lastReturnedTimecode()->frameNumber(), 0);
    EXPECT_DOUBLE_EQ(s->lastReturnedTimecode()->framesPerSecond(), 25.0);
    // Asking again for the same time must not advance the count, so a repeated picture keeps its
    // timecode.
    s->nextTimecodeSampleBufferWithPTS(p1);
    EXPECT_EQ(s->lastReturnedTimecode()->frameNumber(), 0);
    s->nextTimecodeSampleBufferWithPTS(p2);
    EXPECT_EQ(s->lastReturnedTimecode()->frameNumber(), 1);
    s->nextTimecodeSampleBufferWithPTS(p1); // an earlier time is the next frame too
    EXPECT_EQ(s->lastReturnedTimecode()->frameNumber(), 2);
}

TEST(QLNSessionBase, NaturalFrameDurationAndReadAheadLimits)
{
    auto s = std::make_shared<BaseTestSession>();
    // Rates of 25 and 50 come back over a timescale of 1000 times the rate, the 1001 rates are
    // turned upside down, and 48 takes the plain inverse 1/48.
    struct Row {
        MediaTime rate;
        MediaTime expected;
    } rows[] = {
        {MediaTime::make(30000, 1001), MediaTime::make(1001, 30000)},
        {MediaTime::make(60000, 1001), MediaTime::make(1001, 60000)},
        {MediaTime::make(24000, 1001), MediaTime::make(1001, 24000)},
        {MediaTime::make(25, 1), MediaTime::make(1000, 25000)},
        {MediaTime::make(50, 1), MediaTime::make(1000, 50000)},
        {MediaTime::make(48, 1), MediaTime::make(1, 48)},
    };
    for (const Row& r : rows) {
        s->rate = r.rate;
        const MediaTime d = s->naturalFrameDuration();
        // Value and timescale are compared separately, so 1/25 in place of 1000/25000 fails
        // although both are the same length of time.
        EXPECT_EQ(d.value, r.expected.value) << r.rate.description().toStdString();
        EXPECT_EQ(d.timescale, r.expected.timescale) << r.rate.description().toStdString();
    }
    // The length is held between 1 and 10 seconds: 0.5 is raised to 1 and 30 is lowered to 10.
    s->setReadAheadBufferInSeconds(0.5);
    EXPECT_EQ(s->readAheadBufferInSeconds(), 1.0);
    s->setReadAheadBufferInSeconds(30);
    EXPECT_EQ(s->readAheadBufferInSeconds(), 10.0);
    // A malformed item setting keeps the length it had.
    s->setReadAheadBufferInSeconds(std::nan(""));
    EXPECT_EQ(s->readAheadBufferInSeconds(), 10.0);
}

TEST(QLNSessionBase, BaseScrubTruncatesToWholeOutputFrames)
{
    auto s = std::make_shared<BaseTestSession>();
    // Without an output frame duration there is no grid to cut the time to, so the position stays
    // invalid.
    s->scrubToTime(1.0, false, false);
    EXPECT_FALSE(s->videoPresentationTimestamp().isValid());
    s->setOutputFrameDuration(MediaTime::make(1000, 25000));
    // 1.23 s × 25 is 30.75 frames. Cutting gives 30 frames, or 30000/25000 = 1.2 s; rounding would
    // give 31000.
    s->scrubToTime(1.23, false, false);
    EXPECT_EQ(s->videoPresentationTimestamp().value, 30000);
    EXPECT_EQ(s->videoPresentationTimestamp().timescale, 25000);
}

TEST(QLNSessionBase, CaptionsAreJoinedOrSplitToTheOutputRate)
{
    // At 50 to 25 two captions become one, at 25 to 50 each becomes two, and at equal rates they
    // pass one for one.
    struct Case {
        double source, output;
        int in, out;
    } cases[] = {{50, 25, 10, 5}, {25, 50, 5, 10}, {25, 25, 5, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        auto s = std::make_shared<BaseTestSession>();
        // The overridden frame rate plays the part of the source rate; the display mode below
        // supplies the output rate.
        s->rate = MediaTime::make(int64_t(c.source), 1);
        s->setOutputDisplayMode(QLNDisplayMode::displayModeWithWidth(1920, 1920, 1080, c.output, false));
        ASSERT_TRUE(s->outputDisplayMode());
        const MediaTime frame = MediaTime::make(1, int32_t(c.source));
        for (int i = 0; i < c.in; ++i)
            s->enqueueClosedCaptionSampleBuffer(QLNCCUtilities::createEmptyCEA608SampleBufferWithPTS(
                MediaTime::make(i, int32_t(c.source)), frame));
        ASSERT_EQ(s->captions().bufferCount(), c.out);
        const SampleBufferRef first = s->captions().dequeue();
        // A joined or split caption must carry the output's frame duration, not the source's, and
        // the first one still starts at zero.
        EXPECT_EQ(first->duration(), MediaTime::make(1, int32_t(c.output)));
        EXPECT_EQ(first->presentationTimeStamp(), kCMTimeZero);
    }
}

TEST(QLNSessionBase, SubtitleFileGivesOneCaptionPerFrame)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("cues.srt");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(
        "1\n00:00:00,000 --> 00:00:01,500\nHello there\n\n2\n00:00:01,600 --> 00:00:03,000\nSecond line\n\n");
    // QFile buffers its writes, so the file has to be closed before the session reads it.
    f.close();
    auto s = std::make_shared<BaseTestSession>();
    s->setOutputDisplayMode(QLNDisplayMode::displayModeWithWidth(1920, 1920, 1080, 29.97, true));
    s->setOutputFrameDuration(MediaTime::make(1001, 30000));
    s->setSubtitleFilePath(path);
    // The records appear some time after the path is set, so the test polls for both with a limit
    // of five seconds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (s->subtitleRecords().size() < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(s->subtitleRecords().size(), 2);
    EXPECT_EQ(s->subtitleMode(), 1);
    // The 90 frames run to 89 × 1001/30000 = 2.97 s. Frames 45 to 47 (1.50 to 1.57 s) fall between
    // the two cues and must still get a caption sample.
    for (int i = 0; i < 90; ++i) {
        const SampleBufferRef c = s->nextClosedCaptionSampleBufferWithPTS(MediaTime::make(i * 1001, 30000));
        ASSERT_TRUE(c) << i;
        EXPECT_EQ(c->mediaType(), kCMMediaType_ClosedCaption) << i;
    }
    // Two seconds lies inside the second cue, which runs from 1.6 to 3.0 s.
    s->setPlaybackPTS(MediaTime::make(2, 1));
    ASSERT_TRUE(s->currentSubtitleRecord());
    EXPECT_TRUE(s->currentSubtitleRecord()->attributedString().contains("Second line"));
    // Another extension: no subtitles, no line.
    s->setSubtitleFilePath(dir.filePath("cues.txt"));
    EXPECT_TRUE(s->subtitleRecords().isEmpty());
    EXPECT_TRUE(s->lines.isEmpty());
}

} // namespace
