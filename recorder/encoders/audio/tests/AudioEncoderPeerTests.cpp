// The audio encoders fed with 16-channel 48 kHz capture audio, one buffer per video frame, their
// output written to QuickTime movies and read back by ffmpeg.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "AudioEncoderTestSupport.h"
#include "recorder/encoders/QLNAACEncoder.h"
#include "recorder/encoders/QLNEncoderSettingsKeys.h"
#include "recorder/encoders/QLNPCMEncoder.h"

using namespace audiotest;

namespace
{

// Track t of `tracks` takes input channels t * perTrack ... (t + 1) * perTrack - 1.
std::vector<int32_t> channelMapForTrack(int t, int perTrack)
{
    std::vector<int32_t> map;
    // With 2 channels per track, track 1 gets {2, 3}. The tests rely on this layout when they look
    // for the tone of input channel t * perTrack + k in output channel k.
    for (int c = 0; c < perTrack; ++c)
        map.push_back(t * perTrack + c);
    return map;
}

// Builds an encoder and runs its setup, or answers null with the reason in `error`. The collector
// is set as delegate before the setup, so a message sent while the setup fails is collected too;
// BadSettingsFailAtSetupWithAClearError counts on that. The encoder is given the collector's
// address, so clear the delegate before the collector goes away.
template <class Encoder>
std::shared_ptr<Encoder> makeEncoder(Collector& collector, const std::vector<int32_t>& map,
                                     const QVariantMap& settings, QString* error)
{
    auto encoder = std::make_shared<Encoder>();
    encoder->setDelegate(&collector);
    encoder->setSettingsDictionary(settings);
    encoder->setInputAudioStreamBasicDescription(
        AudioStreamBasicDescription::linearPCM(kRate, kChannels, 16));
    // An empty map passes a count of 0, which is how the "no channels" cases reach the encoder.
    encoder->setChannelMap(map.data(), map.size());
    if (!encoder->setupWithError(error))
        return nullptr;
    return encoder;
}

// Encodes the capture through one encoder per track; answers each track's samples.
template <class Encoder>
std::vector<std::vector<SampleBufferRef>> encodeTracks(double fps, int frames, int tracks, int perTrack,
                                                       const QVariantMap& settings, int64_t* totalSamples,
                                                       std::vector<std::shared_ptr<Encoder>>* keep = nullptr)
{
    // Each collector is allocated on its own because its encoder is given its address: growing the
    // vector moves the pointers, not the collectors.
    std::vector<std::unique_ptr<Collector>> collectors;
    std::vector<std::shared_ptr<Encoder>> encoders;
    for (int t = 0; t < tracks; ++t) {
        collectors.push_back(std::make_unique<Collector>());
        QString error;
        encoders.push_back(
            makeEncoder<Encoder>(*collectors.back(), channelMapForTrack(t, perTrack), settings, &error));
        EXPECT_TRUE(encoders.back()) << error.toStdString();
        // EXPECT_TRUE does not end the function, so a failed setup leaves here with an empty
        // result, and the callers' check of the track count then stops the test.
        if (!encoders.back())
            return {};
    }
    // Each buffer goes to all encoders before the next one, so the tracks are encoded side by side
    // from the same capture.
    for (const auto& buffer : captureBuffers(fps, frames, totalSamples))
        for (auto& encoder : encoders)
            encoder->enqueueSampleBuffer(buffer);
    std::vector<std::vector<SampleBufferRef>> result;
    for (int t = 0; t < tracks; ++t) {
        // Stopping comes before the samples are copied, so that whatever the encoder hands over
        // while it stops is in the result. A normal run must also leave no message behind.
        encoders[t]->stop();
        EXPECT_TRUE(collectors[t]->messages.isEmpty()) << collectors[t]->messages.join('\n').toStdString();
        result.push_back(collectors[t]->samples);
        // The collectors are destroyed on return, while `keep` can let the encoders live on;
        // without this they would hold a dangling delegate.
        encoders[t]->setDelegate(nullptr);
    }
    if (keep)
        *keep = encoders;
    return result;
}

// Frequency of a tone from its zero crossings over the middle half of a channel.
double measuredFrequency(const float* interleaved, int64_t frames, int channels, int channel, double rate)
{
    // The first and last quarter are left out, so the edges of the decoded track do not disturb
    // the count.
    const int64_t begin = frames / 4;
    const int64_t end = frames * 3 / 4;
    int64_t crossings = 0;
    for (int64_t i = begin + 1; i < end; ++i) {
        const float a = interleaved[(i - 1) * channels + channel];
        const float b = interleaved[i * channels + channel];
        // Zero counts as positive, so a wave passing through exactly 0 (-0.1, 0, 0.1) gives one
        // crossing and not two.
        if ((a < 0) != (b < 0))
            ++crossings;
    }
    // A tone crosses zero twice per period, hence the 2. For 192000 frames at 48000 Hz the window
    // is 96000 frames; 4000 crossings in it give 4000 * 48000 / (2 * 96000) = 1000 Hz.
    return double(crossings) * rate / (2.0 * double(end - begin));
}

struct PCMCase {
    double fps;
    int tracks;
    int channelsPerTrack;
    int bits;
    bool bigEndian;
};

class PCMPeer : public ::testing::TestWithParam<PCMCase>
{
};

} // namespace

// The tone has 16-bit samples and every case stores at least 16 bits, so nothing may be lost.
// Decoding to 32-bit integers lets one comparison serve all sample sizes and both byte orders.
TEST_P(PCMPeer, DecodesBitExactWithTheInput)
{
    const PCMCase c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pcm.mov"));
    int64_t total = 0;
    const QVariantMap settings{{QLNEncoderSettingsKeys::sampleSize, c.bits},
                               {QLNEncoderSettingsKeys::isBigEndian, c.bigEndian}};
    const auto tracks =
        encodeTracks<QLNPCMEncoder>(c.fps, 50, c.tracks, c.channelsPerTrack, settings, &total);
    ASSERT_EQ(int(tracks.size()), c.tracks);
    ASSERT_EQ(writeMovie(path, tracks), QString());

    for (int t = 0; t < c.tracks; ++t) {
        // section(',', 1) drops the first field, the codec name, which differs with sample size
        // and byte order; rate and channel count remain, such as "48000,2".
        EXPECT_EQ(probeTrack(path, t).section(',', 1), QStringLiteral("48000,%1").arg(c.channelsPerTrack));
        const QByteArray decoded = decodeTrack(path, t, QStringLiteral("s32le"));
        // Four bytes per decoded sample: a total of 96000 in two channels makes 768000 bytes. It
        // is an ASSERT because the loop below reads that many samples without a bounds check.
        ASSERT_EQ(decoded.size(), total * c.channelsPerTrack * 4) << "track " << t;
        const auto* s = reinterpret_cast<const int32_t*>(decoded.constData());
        int64_t mismatches = 0;
        // The expected value is the 16-bit sample in the upper half of 32 bits: -2 is 0xFFFE and
        // becomes 0xFFFE0000. The unsigned casts keep sign bits out of the shift. Mismatches are
        // counted, so a shifted track gives one failure and not thousands.
        for (int64_t n = 0; n < total; ++n)
            for (int k = 0; k < c.channelsPerTrack; ++k)
                if (s[n * c.channelsPerTrack + k] !=
                    int32_t(uint32_t(uint16_t(toneSample(n, t * c.channelsPerTrack + k))) << 16))
                    ++mismatches;
        EXPECT_EQ(mismatches, 0) << "track " << t;
    }
}

// Tracks times channels per track must stay within the 16 capture channels: a channel beyond them
// is encoded as silence and would not hold the tone.
INSTANTIATE_TEST_SUITE_P(Cadences, PCMPeer,
                         ::testing::Values(PCMCase{25, 8, 2, 16, false}, PCMCase{29.97, 1, 16, 24, false},
                                           PCMCase{29.97, 2, 2, 32, true}, PCMCase{25, 1, 2, 16, true}));

namespace
{
struct AACCase {
    double fps;
    int tracks;
    int channelsPerTrack; // requested; the encoder keeps at most 8
    // Output rate. The capture stays at 48 kHz, so 44100 makes the encoder convert the rate.
    int sampleRate;
    // Bitrate of the whole track, not of a channel: 192 for a stereo track is 96 per channel.
    // Setup refuses more than 160 per channel.
    int kbps;
};
class AACPeer : public ::testing::TestWithParam<AACCase>
{
};
} // namespace

// AAC is lossy, so samples cannot be compared as in the PCM test. The track is judged by its
// format, its length and the frequency of the tone in each channel.
TEST_P(AACPeer, DecodesWithItsChannelsRateDurationAndTones)
{
    const AACCase c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("aac.mov"));
    int64_t total = 0;
    const QVariantMap settings{{QLNEncoderSettingsKeys::sampleRate, c.sampleRate},
                               {QLNEncoderSettingsKeys::bitrate, c.kbps}};
    const auto tracks =
        encodeTracks<QLNAACEncoder>(c.fps, 100, c.tracks, c.channelsPerTrack, settings, &total);
    ASSERT_EQ(int(tracks.size()), c.tracks);
    ASSERT_EQ(writeMovie(path, tracks), QString());

    // Repeats the encoder's limit: the case asking for 16 channels is expected to give a track of
    // 8, carrying the first 8 of its map.
    const int channels = std::min(c.channelsPerTrack, 8);
    // The length is counted at the output rate: 48000 captured samples become 44100 frames in the
    // 44.1 kHz case.
    const double expectedFrames = double(total) * c.sampleRate / kRate;
    for (int t = 0; t < c.tracks; ++t) {
        EXPECT_EQ(probeTrack(path, t), QStringLiteral("aac,%1,%2").arg(c.sampleRate).arg(channels));
        const QByteArray decoded = decodeTrack(path, t, QStringLiteral("f32le"));
        const int64_t frames = decoded.size() / (4 * channels);
        // The length may be off by up to 1024 frames, the size of one AAC packet.
        EXPECT_NEAR(double(frames), expectedFrames, 1024.0) << "track " << t;
        const auto* f = reinterpret_cast<const float*>(decoded.constData());
        for (int k = 0; k < channels; ++k) {
            if (channels >= 6 && k == 3)
                continue; // the LFE channel of 5.1 and 7.1 keeps only the lowest frequencies
            // The input channel is worked out from the requested channel count, as in
            // channelMapForTrack, and not from the limited one.
            const double expected = toneFrequency(t * c.channelsPerTrack + k);
            EXPECT_NEAR(measuredFrequency(f, frames, channels, k, c.sampleRate), expected, expected * 0.01)
                << "track " << t << " channel " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cadences, AACPeer,
                         ::testing::Values(AACCase{25, 8, 2, 48000, 192}, AACCase{29.97, 1, 16, 48000, 640},
                                           AACCase{29.97, 1, 2, 44100, 128}));

// Several AAC streams in a row must read as one recording: each segment has its own priming and
// tail, and once both are trimmed the buffers join without gap or overlap and add up to the
// input's length.
TEST(AACEncoder, TrimsPrimingAndTailOfEverySegmentAndKeepsOneTimeline)
{
    Collector collector;
    QString error;
    auto encoder = std::make_shared<QLNAACEncoder>();
    encoder->setDelegate(&collector);
    encoder->setSettingsDictionary(
        {{QLNEncoderSettingsKeys::sampleRate, 48000}, {QLNEncoderSettingsKeys::bitrate, 128}});
    encoder->setInputAudioStreamBasicDescription(
        AudioStreamBasicDescription::linearPCM(kRate, kChannels, 16));
    const int32_t map[] = {0, 1};
    encoder->setChannelMap(map, 2);
    encoder->setSegmentDuration(MediaTime::make(kRate, kRate)); // one-second segments
    ASSERT_TRUE(encoder->setupWithError(&error)) << error.toStdString();
    const uint32_t priming = encoder->primingFrames();
    EXPECT_EQ(priming, 1024u); // libavcodec's AAC priming

    int64_t total = 0;
    // 29.97 fps: segment ends fall inside capture buffers.
    for (const auto& buffer : captureBuffers(29.97, 105, &total))
        encoder->enqueueSampleBuffer(buffer);
    encoder->stop();
    encoder->setDelegate(nullptr);
    ASSERT_FALSE(collector.samples.empty());

    const auto& first = collector.samples.front();
    // The priming lies before the first input sample: the buffer is stamped -1024 and trimmed by
    // 1024, so the audible part starts at 0.
    EXPECT_EQ(first->presentationTimeStamp(), MediaTime::make(-int64_t(priming), kRate));
    EXPECT_EQ(first->trimDurationAtStart(), MediaTime::make(priming, kRate));

    int segmentEnds = 0;
    // Sum of the durations left after trimming. In the end it must equal the input exactly, so
    // priming or tail that is not trimmed shows up here.
    MediaTime kept = MediaTime::make(0, kRate);
    for (size_t i = 0; i < collector.samples.size(); ++i) {
        const auto& s = collector.samples[i];
        kept += s->outputDuration();
        if (i > 0) {
            const auto& previous = collector.samples[i - 1];
            EXPECT_EQ(s->outputPresentationTimeStamp(),
                      previous->outputPresentationTimeStamp() + previous->outputDuration())
                << "buffer " << i;
            // After a segment's tail the next stream starts with its own priming.
            if (previous->trimDurationAtEnd().isValid()) {
                EXPECT_EQ(s->trimDurationAtStart(), MediaTime::make(priming, kRate)) << "buffer " << i;
            }
        }
        if (s->trimDurationAtEnd().isValid())
            ++segmentEnds;
    }
    // 105 frames at 29.97 fps are about 3.5 s: ends at 1, 2 and 3 s plus the recording's end make
    // 4. The + 1 holds only while the capture does not stop on a full second, where both ends
    // would be the same one.
    EXPECT_EQ(segmentEnds, int(total / kRate) + 1); // every full second, and the end of the recording
    EXPECT_TRUE(collector.samples.back()->trimDurationAtEnd().isValid());
    EXPECT_EQ(kept, MediaTime::make(total, kRate));
}

// A 20-bit sample does not fill its 3-byte container, so the format must be flagged as aligned
// high and not as packed, with the unused bits at the bottom.
TEST(PCMEncoder, PicksChannelsAndStoresOddSizesAlignedHigh)
{
    Collector collector;
    QString error;
    // Input channel 20 does not exist in a 16-channel input: that output channel is silent.
    auto encoder =
        makeEncoder<QLNPCMEncoder>(collector, {3, 20}, {{QLNEncoderSettingsKeys::sampleSize, 20}}, &error);
    ASSERT_TRUE(encoder) << error.toStdString();
    const AudioStreamBasicDescription out = encoder->outputAudioStreamBasicDescription();
    EXPECT_EQ(out.mBitsPerChannel, 20u);
    // Two channels of 3 bytes each.
    EXPECT_EQ(out.mBytesPerFrame, 6u);
    EXPECT_TRUE(out.mFormatFlags & kAudioFormatFlagIsAlignedHigh);
    EXPECT_FALSE(out.mFormatFlags & kAudioFormatFlagIsPacked);
    EXPECT_EQ(encoder->maxCompressedFrameSize(), 6u);

    int64_t total = 0;
    for (const auto& buffer : captureBuffers(25, 3, &total))
        encoder->enqueueSampleBuffer(buffer);
    encoder->stop();
    QByteArray bytes;
    // The buffers are joined first, so the check does not depend on how the encoder divides its
    // output.
    for (const auto& s : collector.samples)
        bytes += s->dataBuffer()->toByteArray();
    ASSERT_EQ(bytes.size(), total * 6);
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.constData());
    for (int64_t n = 0; n < total; ++n) {
        // In 24 bits the 16-bit sample sits at the top: 0x1234 becomes 0x123400, stored as the
        // bytes 00 34 12.
        const uint32_t expected = uint32_t(uint16_t(toneSample(n, 3)))
                                  << 8; // 24-bit container, little-endian
        const uint32_t got = uint32_t(b[n * 6]) | uint32_t(b[n * 6 + 1]) << 8 | uint32_t(b[n * 6 + 2]) << 16;
        ASSERT_EQ(got, expected) << "frame " << n;
        // Bytes 3 to 5 of each frame are the second output channel, the one mapped to the missing
        // input 20, and must be zero.
        ASSERT_EQ(b[n * 6 + 3] | b[n * 6 + 4] | b[n * 6 + 5], 0) << "frame " << n;
    }
    EXPECT_EQ(collector.samples.front()->presentationTimeStamp(), MediaTime::make(0, kRate));
}

TEST(AudioEncoders, SettingsDictionariesAndHashes)
{
    QLNAACEncoder aac;
    const QVariantMap aacSettings{{QLNEncoderSettingsKeys::sampleRate, 44100},
                                  {QLNEncoderSettingsKeys::bitrate, 256}};
    aac.setSettingsDictionary(aacSettings);
    EXPECT_EQ(aac.bitrate(), 256000u); // kb/s in the dictionary
    EXPECT_EQ(aac.settingsDictionary().value(QLNEncoderSettingsKeys::bitrate).toInt(), 256);
    EXPECT_EQ(aac.settingsDictionary().value(QLNEncoderSettingsKeys::sampleRate).toDouble(), 44100.0);
    // A copy with equal entries must still hash differently: what follows the "AAC-44100-256-"
    // prefix does not depend on the values alone. Two AAC hashes therefore cannot tell whether
    // settings are equal, unlike the PCM ones below.
    const QVariantMap sameValues = aacSettings;
    EXPECT_TRUE(QLNAACEncoder::hashForSettingsDictionary(aacSettings)->startsWith("AAC-44100-256-"));
    EXPECT_NE(QLNAACEncoder::hashForSettingsDictionary(aacSettings),
              QLNAACEncoder::hashForSettingsDictionary(sameValues));

    EXPECT_EQ(QLNPCMEncoder::hashForSettingsDictionary(
                  {{QLNEncoderSettingsKeys::sampleSize, 24}, {QLNEncoderSettingsKeys::isBigEndian, true}}),
              QStringLiteral("PCM-24-BE"));
    // Without the byte order key the hash says little-endian.
    EXPECT_EQ(QLNPCMEncoder::hashForSettingsDictionary({{QLNEncoderSettingsKeys::sampleSize, 16}}),
              QStringLiteral("PCM-16-LE"));
    QLNPCMEncoder pcm;
    pcm.setSettingsDictionary(
        {{QLNEncoderSettingsKeys::sampleSize, 24}, {QLNEncoderSettingsKeys::isBigEndian, true}});
    // The dictionary read back holds the sample size alone; the byte order that was set shows only
    // in the output format's flags, checked next.
    EXPECT_EQ(pcm.settingsDictionary(), (QVariantMap{{QLNEncoderSettingsKeys::sampleSize, 24u}}));
    EXPECT_TRUE(pcm.outputAudioStreamBasicDescription().mFormatFlags & kAudioFormatFlagIsBigEndian);
    // The base class has no hash of its own and answers an empty optional.
    EXPECT_FALSE(QLNAudioEncoder::hashForSettingsDictionary({}).has_value());
}

namespace
{
struct BadSettings {
    const char* name;
    bool aac;
    QVariantMap settings;
    std::vector<int32_t> map;
    // Only the start is compared, because the converter error goes on with a status and both
    // formats; ConverterErrorNamesTheFormats checks one in full.
    const char* expectedStart;
};
} // namespace

// A refused setup reports the same text twice, through the error argument and once to the delegate
// at level 0. The gap tests look for their notes at levels 1 and 2.
TEST(AudioEncoders, BadSettingsFailAtSetupWithAClearError)
{
    const BadSettings cases[] = {
        {"sample size 0",
         false,
         {{QLNEncoderSettingsKeys::sampleSize, 0}},
         {0, 1},
         "Error: Could not create audio converter"},
        {"sample size 40",
         false,
         {{QLNEncoderSettingsKeys::sampleSize, 40}},
         {0, 1},
         "Error: Could not create audio converter"},
        {"PCM, no channels",
         false,
         {{QLNEncoderSettingsKeys::sampleSize, 16}},
         {},
         "Error: Could not create audio converter"},
        {"AAC at 50 kHz",
         true,
         {{QLNEncoderSettingsKeys::sampleRate, 50000}, {QLNEncoderSettingsKeys::bitrate, 128}},
         {0, 1},
         "Error: Could not create audio converter"},
        {"AAC, no channels",
         true,
         {{QLNEncoderSettingsKeys::sampleRate, 48000}},
         {},
         "Error: Could not create audio converter"},
        {"AAC above 160 kb/s per channel",
         true,
         {{QLNEncoderSettingsKeys::sampleRate, 48000}, {QLNEncoderSettingsKeys::bitrate, 400}},
         {0, 1},
         "Error: AAC Audio Encoder: The selected bitrate is too high (400 Kb/s). It should max 160Kb/s per "
         "audio channel."},
    };
    for (const auto& c : cases) {
        Collector collector;
        QString error;
        // The two calls answer shared pointers of unrelated types, so each is turned into a bool
        // to give the conditional one type.
        const bool made = c.aac ? bool(makeEncoder<QLNAACEncoder>(collector, c.map, c.settings, &error))
                                : bool(makeEncoder<QLNPCMEncoder>(collector, c.map, c.settings, &error));
        EXPECT_FALSE(made) << c.name;
        EXPECT_TRUE(error.startsWith(QLatin1String(c.expectedStart)))
            << c.name << ": " << error.toStdString();
        // An ASSERT, because front() below must not be called on an empty list.
        ASSERT_EQ(collector.messages.size(), 1) << c.name;
        EXPECT_EQ(collector.messages.front(), error) << c.name;
        EXPECT_EQ(collector.levels.front(), 0) << c.name;
    }
}

TEST(AudioEncoders, ConverterErrorNamesTheFormats)
{
    Collector collector;
    QString error;
    // The status is the four characters 'fmt?' read as one big-endian number, 0x666D743F =
    // 1718449215. The flags 0xc are signed integer (4) plus packed (8). Channel counts are padded
    // to two places, hence the space in "[ 0 ch".
    makeEncoder<QLNPCMEncoder>(collector, {}, {{QLNEncoderSettingsKeys::sampleSize, 16}}, &error);
    EXPECT_EQ(error, QStringLiteral(
                         "Error: Could not create audio converter (error: 1718449215 'fmt?') from [16 ch, "
                         "48000.000000 Hz, 'lpcm' (0xc) 16 bits signed integer, packed] to [ 0 ch, "
                         "48000.000000 Hz, 'lpcm' (0xc) 16 bits signed integer, packed]"));
}
