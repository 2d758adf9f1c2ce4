// Audio encoders fed input with holes and repeats (frames the capture skipped or sent twice):
// the encoded track stays continuous and every sample keeps its time.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "AudioEncoderTestSupport.h"
#include "recorder/encoders/QLNAACEncoder.h"
#include "recorder/encoders/QLNEncoderSettingsKeys.h"
#include "recorder/encoders/QLNPCMEncoder.h"

using namespace audiotest;

namespace
{

constexpr int kFrame25 = 1920; // samples per frame at 25 fps

// count samples of the capture tone starting at sample `first`, stamped pts.
SampleBufferRef toneBuffer(int64_t first, int64_t count, const MediaTime& pts)
{
    QByteArray bytes(int(count * kChannels * 2), Qt::Uninitialized);
    auto* s = reinterpret_cast<int16_t*>(bytes.data());
    for (int64_t i = 0; i < count; ++i)
        for (int c = 0; c < kChannels; ++c)
            s[i * kChannels + c] = toneSample(first + i, c);
    return SampleBuffer::createAudioReadyWithPacketDescriptions(BlockBuffer::createWithData(bytes),
                                                                inputFormat(), count, pts, {});
}

SampleBufferRef toneBuffer(int64_t first, int64_t count)
{
    return toneBuffer(first, count, MediaTime::make(first, kRate));
}

// 25 fps frames 0 .. frames-1 except those in [skipFrom, skipTo).
std::vector<SampleBufferRef> framesWithHole(int frames, int skipFrom, int skipTo)
{
    std::vector<SampleBufferRef> buffers;
    for (int f = 0; f < frames; ++f)
        if (f < skipFrom || f >= skipTo)
            buffers.push_back(toneBuffer(int64_t(f) * kFrame25, kFrame25));
    return buffers;
}

template <class Encoder>
std::shared_ptr<Encoder> makeEncoder(Collector& collector, std::vector<int32_t> map,
                                     const QVariantMap& settings,
                                     const MediaTime& segment = MediaTime::invalid())
{
    auto encoder = std::make_shared<Encoder>();
    encoder->setDelegate(&collector);
    encoder->setSettingsDictionary(settings);
    encoder->setInputAudioStreamBasicDescription(
        AudioStreamBasicDescription::linearPCM(kRate, kChannels, 16));
    encoder->setChannelMap(map.data(), map.size());
    if (segment.isValid())
        encoder->setSegmentDuration(segment);
    QString error;
    EXPECT_TRUE(encoder->setupWithError(&error)) << error.toStdString();
    return encoder;
}

template <class Encoder> void feed(Encoder& encoder, const std::vector<SampleBufferRef>& buffers)
{
    for (const auto& buffer : buffers)
        encoder.enqueueSampleBuffer(buffer);
    encoder.stop();
    encoder.setDelegate(nullptr);
}

// The output's kept samples, after checking that every buffer starts where the one before ended.
int64_t keptSamplesOfContinuousTimeline(const std::vector<SampleBufferRef>& samples)
{
    MediaTime kept = MediaTime::make(0, kRate);
    for (size_t i = 0; i < samples.size(); ++i) {
        kept += samples[i]->outputDuration();
        if (i > 0) {
            EXPECT_EQ(samples[i]->outputPresentationTimeStamp(),
                      samples[i - 1]->outputPresentationTimeStamp() + samples[i - 1]->outputDuration())
                << "buffer " << i;
        }
    }
    return kept.convertScale(kRate).value;
}

QStringList messagesOfLevel(const Collector& collector, int64_t level)
{
    QStringList found;
    for (qsizetype i = 0; i < collector.messages.size(); ++i)
        if (collector.levels[size_t(i)] == level)
            found << collector.messages[i];
    return found;
}

// Two PCM output channels (input 0 and 5) decoded by ffmpeg must hold the tone at every sample
// outside the silent ranges and 0 inside them.
void expectPCMPlacement(const std::vector<SampleBufferRef>& samples, int64_t total,
                        const std::vector<std::pair<int64_t, int64_t>>& silent)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pcm.mov"));
    ASSERT_EQ(writeMovie(path, {samples}), QString());
    const QByteArray decoded = decodeTrack(path, 0, QStringLiteral("s32le"));
    ASSERT_EQ(decoded.size(), total * 2 * 4);
    const auto* s = reinterpret_cast<const int32_t*>(decoded.constData());
    int64_t wrong = 0, firstWrong = -1;
    for (int64_t n = 0; n < total; ++n) {
        bool quiet = false;
        for (const auto& [from, to] : silent)
            quiet = quiet || (n >= from && n < to);
        for (int k = 0; k < 2; ++k) {
            const int32_t expected = quiet ? 0 : int32_t(uint32_t(uint16_t(toneSample(n, k * 5))) << 16);
            if (s[n * 2 + k] != expected && wrong++ == 0)
                firstWrong = n;
        }
    }
    EXPECT_EQ(wrong, 0) << "first wrong sample " << firstWrong;
}

} // namespace

TEST(AudioEncoderGaps, PCMFillsSkippedFramesWithSilenceAndKeepsLaterSamplesInPlace)
{
    Collector collector;
    auto encoder = makeEncoder<QLNPCMEncoder>(collector, {0, 5}, {{QLNEncoderSettingsKeys::sampleSize, 16}});
    feed(*encoder, framesWithHole(30, 12, 15));

    const int64_t total = 30 * kFrame25;
    EXPECT_EQ(keptSamplesOfContinuousTimeline(collector.samples), total);
    EXPECT_EQ(collector.samples.front()->presentationTimeStamp(), MediaTime::make(0, kRate));
    // One line for the hole, with its length.
    const QStringList notes = messagesOfLevel(collector, 2);
    ASSERT_EQ(notes.size(), 1) << collector.messages.join('\n').toStdString();
    EXPECT_TRUE(notes.front().contains(QLatin1String("120.0 ms (5760 samples)")))
        << notes.front().toStdString();
    EXPECT_EQ(collector.messages.size(), 1);
    expectPCMPlacement(collector.samples, total, {{12 * kFrame25, 15 * kFrame25}});
}

TEST(AudioEncoderGaps, OverlappingInputIsCutSoTimesNeverGoBack)
{
    Collector collector;
    auto encoder = makeEncoder<QLNPCMEncoder>(collector, {0, 5}, {{QLNEncoderSettingsKeys::sampleSize, 16}});
    std::vector<SampleBufferRef> buffers;
    for (int f = 0; f < 20; ++f) {
        const int64_t at = int64_t(f) * kFrame25;
        if (f == 8)
            buffers.push_back(toneBuffer(at - 300, kFrame25 + 300)); // starts 300 samples early
        else
            buffers.push_back(toneBuffer(at, kFrame25));
        if (f == 12)
            buffers.push_back(toneBuffer(at, kFrame25)); // sent twice
    }
    feed(*encoder, buffers);

    const int64_t total = 20 * kFrame25;
    EXPECT_EQ(keptSamplesOfContinuousTimeline(collector.samples), total);
    EXPECT_EQ(messagesOfLevel(collector, 2).size(), 2) << collector.messages.join('\n').toStdString();
    expectPCMPlacement(collector.samples, total, {});
}

namespace
{
struct CadenceCase {
    const char* name;
    bool aac;
};
} // namespace

TEST(AudioEncoderGaps, RoundedFrameTimesOf2997AreNoGap)
{
    // Each buffer stamped with its video frame's time (1001/30000 s steps, which fall between
    // samples) while holding the 1601/1602 cadence: a sample of rounding either way, never a gap.
    std::vector<SampleBufferRef> buffers;
    int64_t total = 0;
    for (int f = 0; f < 90; ++f) {
        const int64_t n = QLNAudioUtility::audioSamplesCountForFrameNumber(f, kRate, 29.97);
        buffers.push_back(toneBuffer(total, n, MediaTime::make(int64_t(f) * 1001, 30000)));
        total += n;
    }
    for (const CadenceCase c : {CadenceCase{"PCM", false}, CadenceCase{"AAC", true}}) {
        Collector collector;
        std::shared_ptr<QLNAudioEncoder> encoder;
        if (c.aac)
            encoder = makeEncoder<QLNAACEncoder>(
                collector, {0, 5},
                {{QLNEncoderSettingsKeys::sampleRate, 48000}, {QLNEncoderSettingsKeys::bitrate, 128}});
        else
            encoder =
                makeEncoder<QLNPCMEncoder>(collector, {0, 5}, {{QLNEncoderSettingsKeys::sampleSize, 16}});
        feed(*encoder, buffers);
        EXPECT_TRUE(collector.messages.isEmpty())
            << c.name << ": " << collector.messages.join('\n').toStdString();
        EXPECT_EQ(keptSamplesOfContinuousTimeline(collector.samples), total) << c.name;
        if (!c.aac)
            expectPCMPlacement(collector.samples, total, {});
    }
}

TEST(AudioEncoderGaps, AACTrackDecodesWithTheHoleSilentAndTheToneBackOnTime)
{
    Collector collector;
    auto encoder = makeEncoder<QLNAACEncoder>(
        collector, {0, 5},
        {{QLNEncoderSettingsKeys::sampleRate, 48000}, {QLNEncoderSettingsKeys::bitrate, 128}});
    feed(*encoder, framesWithHole(100, 40, 43));
    const int64_t total = 100 * kFrame25;
    EXPECT_EQ(keptSamplesOfContinuousTimeline(collector.samples), total);
    EXPECT_EQ(messagesOfLevel(collector, 2).size(), 1) << collector.messages.join('\n').toStdString();

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("aac.mov"));
    ASSERT_EQ(writeMovie(path, {collector.samples}), QString());
    const QByteArray decoded = decodeTrack(path, 0, QStringLiteral("f32le"));
    const auto* f = reinterpret_cast<const float*>(decoded.constData());
    const int64_t frames = decoded.size() / 8;
    ASSERT_NEAR(double(frames), double(total), 1024.0);

    // Where the first channel is loud: the tone stops at the hole's start and comes back at its
    // end (the codec smears an edge over a few dozen samples). Without the filling the hole
    // would not be there at all and the tone would come back 5760 samples early.
    const auto loud = [&](int64_t n) { return n >= 0 && n < frames && std::fabs(f[n * 2]) > 0.1f; };
    const int64_t holeStart = 40 * kFrame25, holeEnd = 43 * kFrame25;
    int64_t lastLoud = holeStart - 2000, firstLoudAfter = -1;
    for (int64_t n = holeStart - 2000; n < holeEnd + 2000; ++n) {
        if (!loud(n))
            continue;
        if (n < (holeStart + holeEnd) / 2)
            lastLoud = n;
        else if (firstLoudAfter < 0)
            firstLoudAfter = n;
    }
    EXPECT_NEAR(double(lastLoud), double(holeStart), 128.0);
    EXPECT_NEAR(double(firstLoudAfter), double(holeEnd), 128.0);
}

TEST(AudioEncoderGaps, AHoleAcrossSeveralSegmentEndsClosesEachSegment)
{
    Collector collector;
    auto encoder = makeEncoder<QLNAACEncoder>(
        collector, {0, 1},
        {{QLNEncoderSettingsKeys::sampleRate, 48000}, {QLNEncoderSettingsKeys::bitrate, 128}},
        MediaTime::make(kRate, kRate)); // one-second segments
    const uint32_t priming = encoder->primingFrames();
    // 4 s with all but the last frame missing from 0.8 s on: the silence before that frame
    // spans three segment ends.
    feed(*encoder, framesWithHole(100, 20, 99));
    const int64_t total = 100 * kFrame25;
    EXPECT_EQ(keptSamplesOfContinuousTimeline(collector.samples), total);
    int segmentEnds = 0;
    for (size_t i = 0; i < collector.samples.size(); ++i) {
        if (!collector.samples[i]->trimDurationAtEnd().isValid())
            continue;
        ++segmentEnds;
        if (i + 1 < collector.samples.size()) {
            EXPECT_EQ(collector.samples[i + 1]->trimDurationAtStart(), MediaTime::make(priming, kRate))
                << "buffer " << i;
        }
    }
    EXPECT_EQ(segmentEnds, 4); // at 1, 2 and 3 s and the end of the recording
}

TEST(AudioEncoderGaps, AClockJumpIsNotFilledWithMinutesOfSilence)
{
    Collector collector;
    auto encoder = makeEncoder<QLNPCMEncoder>(collector, {0, 5}, {{QLNEncoderSettingsKeys::sampleSize, 16}});
    std::vector<SampleBufferRef> buffers = framesWithHole(10, 10, 10);
    // The input's clock steps an hour ahead, then runs on from there.
    const int64_t hour = int64_t(3600) * kRate;
    for (int f = 10; f < 20; ++f)
        buffers.push_back(
            toneBuffer(int64_t(f) * kFrame25, kFrame25, MediaTime::make(hour + f * kFrame25, kRate)));
    feed(*encoder, buffers);
    EXPECT_EQ(keptSamplesOfContinuousTimeline(collector.samples), 20 * kFrame25);
    ASSERT_EQ(messagesOfLevel(collector, 1).size(), 1) << collector.messages.join('\n').toStdString();
    EXPECT_EQ(collector.messages.size(), 1);
    expectPCMPlacement(collector.samples, 20 * kFrame25, {});
}
