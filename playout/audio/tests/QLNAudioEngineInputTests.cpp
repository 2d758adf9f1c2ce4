// Compressed inputs and bad input: AAC from its magic cookie, and what the engine refuses.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/audio/tests/LogCapture.h"
#include "playout/audio/QLNAudioEngine.h"
#include "playout/audio/tests/AudioEngineTestSupport.h"

using namespace audiotest;

// Decodes a whole AAC stream in one sample buffer and checks the length, the leading silence and
// the level. Skipped where ffmpeg is not installed, since that is the program asked for before
// encodeAAC runs.
TEST(QLNAudioEngineInput, AACDecodedFromItsCookieGetsThePrimingSilenceWhenEarly)
{
    if (!peer::havePrograms({"ffmpeg"}))
        GTEST_SKIP();
    QTemporaryDir dir;
    const AACStream aac = encodeAAC(dir.path(), 1);
    // Stops here on a failed or very short encode. The peak search below starts 4096 frames into
    // the decoded audio, which is four packets of 1024, so it needs well more than that.
    ASSERT_GT(aac.packets.size(), 40u);
    const auto format = FormatDescription::createAudio(aacFormat(1), nullptr, aac.config);
    ASSERT_TRUE(format);
    QLNAudioEngine engine;
    engine.setOutputFormat(AudioStreamBasicDescription::linearPCM(48000, 1, 32, true));
    engine.addInputWithFormatDescription(format, 1.0);
    // The cookie handed to the format description must reach the input byte for byte, because the
    // decoder is set up from it when the engine starts.
    EXPECT_EQ(engine.inputs()[0]->magicCookie, aac.config);
    QByteArray out;
    engine.setOutputCallback(
        [&](const uint8_t* d, size_t n) { out.append(reinterpret_cast<const char*>(d), qsizetype(n)); });
    LogCapture log;
    ASSERT_TRUE(engine.start()) << log.lines().join("\n").toStdString();
    // The buffer below is stamped 500, so it begins 500 samples ahead of this sync time.
    engine.setSyncTime(MediaTime::make(1000, 48000));
    const auto buffer = SampleBuffer::createAudioReadyWithPacketDescriptions(
        BlockBuffer::createWithData(aac.data), format, int64_t(aac.packets.size()),
        MediaTime::make(500, 48000), aac.packets);
    ASSERT_TRUE(buffer);
    engine.processBuffer(buffer, 0, true);
    const std::vector<float> o = samplesOf<float>(out);
    // No packet is trimmed although the buffer is early: every packet yields its full 1024 frames,
    // and 1612 frames of silence come before them. With 41 packets that makes 1612 + 41984 = 43596
    // samples.
    ASSERT_EQ(o.size(), 1612 + aac.packets.size() * 1024);
    EXPECT_TRUE(std::all_of(o.begin(), o.begin() + 1612, [](float v) { return v == 0; }));
    // The tone is there after the encoder's own delay.
    const float peak = *std::max_element(o.begin() + 1612 + 4096, o.end());
    // AAC is lossy, so the peak only has to fall between 0.105 and 0.145.
    EXPECT_NEAR(peak, 0.125f, 0.02f);
}

// Feeds one running engine null pointers, wrong input indexes and a short buffer, then tries four
// unusable formats on fresh engines, each in three set-ups.
TEST(QLNAudioEngineInput, BadInputIsRefusedWithoutReadingPastTheData)
{
    const auto stereo16 = pcmDescription(48000, 2, 16);
    QLNAudioEngine engine;
    engine.setOutputFormat(AudioStreamBasicDescription::linearPCM(48000, 2, 32, true));
    engine.addInputWithFormatDescription(stereo16, 1.0);
    // Counts hand-offs, not bytes, so even an empty call to the output callback would show up as a
    // failure.
    int calls = 0;
    engine.setOutputCallback([&](const uint8_t*, size_t) { ++calls; });
    ASSERT_TRUE(engine.start());
    LogCapture log;
    // 100 stereo frames of 16 bits, so 400 bytes.
    const std::vector<int16_t> samples(2 * 100, 1);
    engine.processBuffer(nullptr, 0, true);
    // The engine has one input, so index 0 is the only valid one. Index 3 here and index 1 two
    // lines down are both out of range, although the audio itself is good.
    engine.processBuffer(pcmBuffer(stereo16, bytesOf(samples), 100, 0), 3, true);
    engine.processAudioBuffer(nullptr, 100, 0);
    engine.processAudioBuffer(samples.data(), 100, 1);
    EXPECT_EQ(calls, 0);
    // 1000 samples announced over 400 bytes of data: the sample buffer itself is refused.
    const auto shortBuffer = pcmBuffer(stereo16, bytesOf(samples), 1000, 0);
    // A refused buffer tests false and is then handed to the engine like a null one, which must
    // again produce no output.
    EXPECT_FALSE(shortBuffer);
    engine.processBuffer(shortBuffer, 0, false);
    EXPECT_EQ(calls, 0);
    // The same data with an honest count of 100 frames gives exactly one hand-off, so the refusals
    // before it left the engine working.
    engine.processBuffer(pcmBuffer(stereo16, bytesOf(samples), 100, 0), 0, false);
    EXPECT_EQ(calls, 1);

    struct Case {
        const char* what;
        AudioStreamBasicDescription format;
        QByteArray cookie;
    };
    // Starts from a valid description and breaks a single field, so the channel count is the only
    // reason for the refusal.
    AudioStreamBasicDescription zero = AudioStreamBasicDescription::linearPCM(48000, 2, 16);
    zero.mChannelsPerFrame = 0;
    AudioStreamBasicDescription alac = aacFormat(2);
    alac.mFormatID = kAudioFormatAppleLossless;
    AudioStreamBasicDescription odd = AudioStreamBasicDescription::linearPCM(48000, 2, 12);
    for (const Case& c : {Case{"zero channels", zero, {}},
                          Case{"corrupt AAC cookie", aacFormat(2), QByteArray("\xff\xff\xff\xff\xff", 5)},
                          Case{"Apple Lossless without cookie", alac, {}}, Case{"12-bit samples", odd, {}}}) {
        // Runs each format through plain pulling, pulling through a mixer graph and device output.
        // Four formats by three kinds make twelve engines, and each of them has to refuse.
        for (const char* engineKind : {"pull", "pull with a graph", "device"}) {
            const std::string kind = engineKind;
            QLNAudioEngine bad;
            bad.setOutputFormat(AudioStreamBasicDescription::linearPCM(48000, 2, 32, true));
            bad.addInputWithFormatDescription(FormatDescription::createAudio(c.format, nullptr, c.cookie),
                                              1.0);
            if (kind == "pull with a graph")
                bad.setOutputVolume(0.5);
            if (kind == "device") {
                bad.setEngineMode(QLNAudioEngine::kDeviceMode);
                bad.setDeviceBackend(syntheticOutputBackend(1, 2));
            }
            // A fresh capture for each engine, so a message logged by an earlier case cannot
            // satisfy the check below.
            LogCapture badLog;
            EXPECT_FALSE(bad.prepare()) << c.what << ", " << kind;
            EXPECT_TRUE(badLog.lines().join("\n").contains("Failed to create AudioConverter. Error:"))
                << c.what;
            bad.processAudioBuffer(samples.data(), 100, 0); // unprepared: ignored
        }
    }
}

// Here the format is accepted and the engine starts; the failure comes only when packets are
// decoded, and it is reported through the log.
TEST(QLNAudioEngineInput, CorruptAACPacketsAreLoggedAndLost)
{
    const auto format = FormatDescription::createAudio(aacFormat(1), nullptr, QByteArray("\x11\x88", 2));
    QLNAudioEngine engine;
    engine.setOutputFormat(AudioStreamBasicDescription::linearPCM(48000, 1, 32, true));
    engine.addInputWithFormatDescription(format, 1.0);
    ASSERT_TRUE(engine.start());
    LogCapture log;
    // Three packets of 200 bytes at offsets 0, 200 and 400 fill these 600 bytes exactly. The sizes
    // are therefore consistent and the sample buffer is accepted, leaving the content as the only
    // thing wrong.
    QByteArray junk(600, '\x5a');
    std::vector<AudioStreamPacketDescription> packets(3);
    for (size_t i = 0; i < 3; ++i) {
        packets[i].mStartOffset = int64_t(i * 200);
        packets[i].mDataByteSize = 200;
    }
    const auto buffer = SampleBuffer::createAudioReadyWithPacketDescriptions(
        BlockBuffer::createWithData(junk), format, 3, MediaTime::make(0, 48000), packets);
    ASSERT_TRUE(buffer);
    engine.processBuffer(buffer, 0, false);
    EXPECT_TRUE(
        log.lines().join("\n").contains("Could not convert audio to output format. AudioConverter error:"));
}
