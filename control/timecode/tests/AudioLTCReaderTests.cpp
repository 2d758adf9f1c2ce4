// The LTC reader against libltc: words from its generator on channel 3 of a synthetic 4-channel
// device, captured through the audio capture, decoded by our decoder and by libltc's over the
// same 16-bit samples.
#include "control/timecode/AudioLTCDeviceController.h"
#include "control/timecode/AudioLTCReader.h"
#include "control/timecode/tests/LTCTestSupport.h"
#include "platform/audio/SyntheticAudioDeviceBackend.h"
#include "platform/foundation/NotificationCenter.h"

#include <QStringList>
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

namespace
{

using ltctest::Label;

constexpr uint32_t kDesk = 7;
constexpr uint32_t kMono = 9;

ltctest::Label labelOf(const QLNTimeValue& v)
{
    const SMPTETime t = v.smpteTime();
    return {t.mHours, t.mMinutes, t.mSeconds, t.mFrames};
}

class AudioLTC : public ::testing::Test
{
protected:
    struct Got {
        QLNTimeValue value;
        size_t block;
    };

    void SetUp() override
    {
        backend = std::make_shared<SyntheticAudioDeviceBackend>();
        SyntheticAudioDeviceBackend::Device desk;
        desk.deviceID = kDesk;
        desk.uniqueID = QStringLiteral("desk");
        desk.name = QStringLiteral("LTC Desk");
        desk.inputChannels = 4;
        desk.signal = [this](uint32_t c, uint64_t f, double) {
            if (c == 2)
                return f < desk3.size() ? desk3[f] : 0.0f;
            return c == 0 ? 0.5f * float(std::sin(double(f) * 0.05)) : 0.0f; // a tone elsewhere
        };
        backend->addDevice(desk);
        SyntheticAudioDeviceBackend::Device mono;
        mono.deviceID = kMono;
        mono.uniqueID = QStringLiteral("mono");
        mono.name = QStringLiteral("Mono");
        mono.inputChannels = 1;
        mono.signal = [this](uint32_t, uint64_t f, double) { return f < mono1.size() ? mono1[f] : 0.0f; };
        backend->addDevice(mono);
        SyntheticAudioDeviceBackend::Device nameless;
        nameless.deviceID = 11;
        nameless.uniqueID = QStringLiteral("nameless");
        backend->addDevice(nameless);
        SyntheticAudioDeviceBackend::Device deaf;
        deaf.deviceID = 12;
        deaf.uniqueID = QStringLiteral("deaf");
        deaf.name = QStringLiteral("Outputs Only");
        deaf.inputChannels = 0;
        backend->addDevice(deaf);
        backend->setDefaultDevice(AudioDeviceBackend::kDefaultInputDevice, kMono);
        AudioLTCDeviceController::setSharedBackend(backend);
        AudioLTCReader::setSystemLogSink([this](const QString& line) { systemLines.append(line); });
    }
    void TearDown() override
    {
        AudioLTCReader::setSystemLogSink({});
        AudioLTCDeviceController::setSharedBackend(std::make_shared<SyntheticAudioDeviceBackend>());
    }

    static QVariantMap settings(const QString& device, const QString& channel, double rate)
    {
        return {{TimecodeSettingsAudioLTCInputNameKey, device},
                {TimecodeSettingsAudioLTCChannelNameKey, channel},
                {TimecodeSettingsAudioLTCFrameRateKey, rate}};
    }

    // Delivers `samples` device frames block by block and gathers every value the reader adds,
    // with the block it came in.
    std::vector<Got> run(AudioLTCReader& reader, size_t samples, std::function<void(size_t)> beforeBlock = {})
    {
        std::vector<Got> got;
        std::optional<QLNTimeValue> last;
        runStart = backend->now(); // the stream started at the reader's start
        const auto same = [](const QLNTimeValue& a, const QLNTimeValue& b) {
            return a == b && a.hostTime() == b.hostTime() && a.timestamp() == b.timestamp();
        };
        for (size_t k = 0; k * 128 < samples; ++k) {
            if (beforeBlock)
                beforeBlock(k);
            backend->advanceTo(runStart + double(k + 1) * 128.0 / 48000.0 + 1e-9);
            const QList<QLNTimeValue> stack = reader.timecodeStack();
            qsizetype from = 0;
            if (last) {
                from = -1;
                for (qsizetype i = stack.size(); i-- > 0;)
                    if (same(stack[i], *last)) {
                        from = i + 1;
                        break;
                    }
                if (from < 0) {
                    ADD_FAILURE() << "more values in one block than the history holds";
                    return got;
                }
            }
            for (qsizetype i = from; i < stack.size(); ++i)
                got.push_back({stack[i], k});
            if (!stack.isEmpty())
                last = stack.back();
        }
        return got;
    }

    // Host nanoseconds at the end of a block of the last run.
    uint64_t blockEndNanos(size_t block) const
    {
        return uint64_t(std::llround((runStart + double(block + 1) * 128.0 / 48000.0) * 1e9));
    }

    std::shared_ptr<SyntheticAudioDeviceBackend> backend;
    double runStart = 0;
    std::vector<float> desk3; // channel 3 of the desk
    std::vector<float> mono1;
    QStringList systemLines;
};

} // namespace

TEST_F(AudioLTC, EveryWordGivesTheValueLibltcDecodesWithTheHostTimeOfItsLastBlock)
{
    struct Case {
        const char* what;
        double fps;
        bool drop;
    };
    const Case cases[] = {{"25", 25, false}, {"29.97 drop frame", 30000.0 / 1001.0, true}, {"30", 30, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int words = int(std::lround(c.fps * 2.5));
        const ltctest::Signal signal = ltctest::generate(c.fps, {9, 59, 59, 0}, words);
        desk3 = signal.samples;
        const std::vector<ltctest::Decoded> reference =
            ltctest::decode(ltctest::toS16(signal.samples), c.fps);
        // libltc gives a word once the edge after its sync is in: all but the last.
        ASSERT_EQ(reference.size(), size_t(words - 1));

        AudioLTCReader reader(settings(QStringLiteral("LTC Desk"), QStringLiteral("Input 3"), c.fps));
        ASSERT_TRUE(reader.start());
        EXPECT_EQ(reader.channelIndex(), 2);
        const std::vector<Got> got = run(reader, signal.samples.size() + 256);
        reader.stop();

        // The first word has no sync before it: every later one, once.
        ASSERT_EQ(got.size(), size_t(words - 1));
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            const size_t w = i + 1;
            EXPECT_EQ(labelOf(got[i].value), signal.labels[w]) << signal.labels[w].text();
            if (w < reference.size()) {
                EXPECT_EQ(labelOf(got[i].value), reference[w].label) << reference[w].label.text();
                EXPECT_EQ(reference[w].dropFrame, c.drop);
            }
            EXPECT_EQ(got[i].value.isDropFrame(), c.drop);
            // The word ends with the first bit of its sync (bit 64), detected on the block that holds it.
            const double end = double(signal.wordStart[w]) + 65.0 * double(signal.samplesOfWord(w)) / 80.0;
            EXPECT_LE(double(got[i].block) * 128, end + 6);
            EXPECT_GT(double(got[i].block + 1) * 128, end);
            EXPECT_NEAR(double(got[i].value.hostTime()), double(blockEndNanos(got[i].block)), 2);
        }
        EXPECT_EQ(labelOf(got.back().value), (Label{10, 0, 1, words - 1 - int(std::lround(c.fps * 2))}));
        EXPECT_EQ(reader.dropFrame(), c.drop);

        // A video frame's host time finds the newest word not after it.
        const uint64_t between = got[5].value.hostTime() + 1000;
        EXPECT_EQ(reader.timecodeAtMachAbsoluteTime(between, 0, c.fps, c.drop)->frameNumber(),
                  reader.timecodeForMachAbsoluteTime(between)->frameNumber());
        EXPECT_TRUE(reader.timecodeStack().size() == 10); // the history stays after stop
    }
}

TEST_F(AudioLTC, AboveThirtyTheFramesAreDoubledAndTheFrameBetweenIsAdded)
{
    const ltctest::Signal signal = ltctest::generate(25, {9, 59, 59, 20}, 20);
    desk3 = signal.samples;
    AudioLTCReader reader(settings(QStringLiteral("LTC Desk"), QStringLiteral("Input 3"), 50));
    ASSERT_TRUE(reader.start());
    const std::vector<Got> got = run(reader, signal.samples.size() + 256);
    // 19 words: the first alone, each later one after the frame before it.
    ASSERT_EQ(got.size(), size_t(19 * 2 - 1));
    EXPECT_EQ(labelOf(got.front().value), (Label{9, 59, 59, 42}));
    EXPECT_EQ(labelOf(got.back().value), (Label{10, 0, 0, 28}));
    for (size_t i = 1; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].value.frameNumber(), got[i - 1].value.frameNumber() + 1);
        EXPECT_DOUBLE_EQ(got[i].value.framesPerSecond(), 50.0);
        if (i % 2 == 1) { // the frame between two words: half-way in both times
            EXPECT_EQ(got[i].value.hostTime(),
                      (got[i - 1].value.hostTime() + got[i + 1].value.hostTime()) / 2);
            EXPECT_DOUBLE_EQ(got[i].value.timestamp(),
                             got[i - 1].value.timestamp() +
                                 (got[i + 1].value.timestamp() - got[i - 1].value.timestamp()) * 0.5);
            EXPECT_EQ(got[i].value.PTS(), got[i - 1].value.PTS() + MediaTime::make(1, 50));
        }
    }
}

TEST_F(AudioLTC, TheWordsDropFrameBitDecidesAtFractionalRatesAndAtThirty)
{
    struct Case {
        double readerRate;
        bool before;
        bool after;
    };
    const Case cases[] = {
        {30000.0 / 1001.0, false, true}, {30, false, true}, {25, true, false}, {24, true, false}};
    const ltctest::Signal signal = ltctest::generate(30000.0 / 1001.0, {1, 2, 3, 4}, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.readerRate);
        desk3 = signal.samples;
        AudioLTCReader reader(settings(QStringLiteral("LTC Desk"), QStringLiteral("Input 3"), c.readerRate));
        reader.setDropFrame(c.before);
        EXPECT_DOUBLE_EQ(reader.framesPerSecond(), c.readerRate); // no drop-frame rule on the rate
        EXPECT_EQ(reader.dropFrame(), c.before);
        ASSERT_TRUE(reader.start());
        run(reader, signal.samples.size());
        EXPECT_EQ(reader.dropFrame(), c.after);
    }
}

TEST_F(AudioLTC, ALostBufferIsReportedAndDecodingGoesOn)
{
    const ltctest::Signal signal = ltctest::generate(25, {12, 0, 0, 0}, 30);
    desk3 = signal.samples;
    AudioLTCReader reader(settings(QStringLiteral("LTC Desk"), QStringLiteral("Input 3"), 25));
    ASSERT_TRUE(reader.start());
    const std::vector<Got> got = run(reader, signal.samples.size(), [&](size_t k) {
        if (k == 200)
            backend->dropFrames(kDesk, 128); // the next block's sample time is 256 on
    });
    EXPECT_TRUE(systemLines.isEmpty()); // written from a capture thread's lookup, not the device's
    reader.timecodeAtMachAbsoluteTime(0, 0, 25, false);
    EXPECT_EQ(systemLines,
              QStringList{QStringLiteral("Error: Timecode: AudioLTCReader: Dropped 128 audio samples")});
    EXPECT_GE(got.size(), size_t(26)); // the word that lost samples is gone at most
    EXPECT_EQ(labelOf(got.back().value), (Label{12, 0, 1, 4}));
}

TEST_F(AudioLTC, NoiseReversedWordsAndQuietWordsDecodeNothing)
{
    const ltctest::Signal clean = ltctest::generate(25, {3, 4, 5, 6}, 50);
    std::vector<float> noise(clean.samples.size());
    std::mt19937 random(3);
    std::uniform_real_distribution<float> uniform(-0.8f, 0.8f);
    for (float& s : noise)
        s = uniform(random);
    std::vector<float> reversed(clean.samples.rbegin(), clean.samples.rend());
    // Peaks of 1000 of 32768: never past the ±1025 thresholds.
    const ltctest::Signal quiet = ltctest::generate(25, {3, 4, 5, 6}, 50, 1000.0 / 32768.0 / 0.71);
    const std::pair<const char*, std::vector<float>> inputs[] = {
        {"noise", noise}, {"reversed", reversed}, {"quiet", quiet.samples}};
    for (const auto& [what, samples] : inputs) {
        SCOPED_TRACE(what);
        desk3 = samples;
        AudioLTCReader reader(settings(QStringLiteral("LTC Desk"), QStringLiteral("Input 3"), 25));
        ASSERT_TRUE(reader.start());
        EXPECT_TRUE(run(reader, samples.size()).empty());
        EXPECT_FALSE(reader.currentTimeCodeValue().has_value());
        reader.stop();
    }
    // The quiet signal does carry words (libltc reads them): the thresholds keep them out.
    float peak = 0;
    for (float s : quiet.samples)
        peak = std::max(peak, std::fabs(s));
    EXPECT_LT(peak * 32768, 1025);
}

TEST_F(AudioLTC, TheDeviceListAndItsDefaults)
{
    AudioLTCDeviceController& devices = AudioLTCDeviceController::sharedDeviceController();
    // Without a name or without inputs a device is left out.
    EXPECT_EQ(devices.deviceNames(), (QStringList{QStringLiteral("LTC Desk"), QStringLiteral("Mono")}));
    EXPECT_EQ(devices.channelNamesForDeviceName(QStringLiteral("LTC Desk")),
              (QStringList{"Input 1", "Input 2", "Input 3", "Input 4"}));
    EXPECT_EQ(devices.deviceWithName(QStringLiteral("LTC Desk")).value(QStringLiteral("id")).toUInt(), kDesk);
    struct Channel {
        const char* channel;
        const char* device;
        int64_t index;
    };
    const Channel channels[] = {{"Input 3", "LTC Desk", 2},
                                {"Input 1", "Mono", 0},
                                {"Input 5", "LTC Desk", -1},
                                {"Input 1", "Nope", -1},
                                {"", "", -1}};
    for (const Channel& c : channels)
        EXPECT_EQ(devices.channelIndexWithName(QLatin1String(c.channel), QLatin1String(c.device)), c.index)
            << c.channel << " " << c.device;
    EXPECT_EQ(devices.deviceIndexWithName(QStringLiteral("Mono")), 1);
    EXPECT_EQ(devices.deviceIndexWithName(QStringLiteral("Nope")), -1);
    EXPECT_EQ(devices.channelNamesArrayForDeviceIndex(1), QStringList{QStringLiteral("Input 1")});
    EXPECT_TRUE(devices.channelNamesArrayForDeviceIndex(-1).isEmpty());
    EXPECT_TRUE(devices.channelNamesArrayForDeviceIndex(2).isEmpty());

    // An unknown device reads the default input, an unknown channel channel 0.
    const ltctest::Signal signal = ltctest::generate(25, {23, 59, 59, 0}, 40);
    mono1 = signal.samples;
    AudioLTCReader reader(settings(QStringLiteral("Nope"), QStringLiteral("Input 9"), 25));
    ASSERT_TRUE(reader.start());
    EXPECT_EQ(reader.channelIndex(), 0);
    const std::vector<Got> got = run(reader, signal.samples.size() + 256);
    ASSERT_EQ(got.size(), 39u);
    EXPECT_EQ(labelOf(got.back().value), (Label{0, 0, 0, 14})); // across midnight
    reader.stop();

    // Removing a device posts its name; the reader then falls back to the default again.
    QVariantMap posted;
    const auto token = NotificationCenter::defaultCenter().addObserver(
        AvailableAudioDevicesChanged, &devices, [&](const Notification& n) { posted = n.userInfo; });
    backend->removeDevice(kMono);
    devices.poll();
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(posted.value(QStringLiteral("removedDeviceNames")).toStringList(), QStringList{"Mono"});
    EXPECT_EQ(posted.value(QStringLiteral("connectedDeviceNames")).toStringList(), QStringList{"LTC Desk"});
    EXPECT_TRUE(posted.value(QStringLiteral("newDeviceNames")).toStringList().isEmpty());
    EXPECT_EQ(devices.deviceNames(), QStringList{QStringLiteral("LTC Desk")});
    // No default input left: the start fails, shown to the user.
    backend->clearDefaultDevice(AudioDeviceBackend::kDefaultInputDevice);
    EXPECT_FALSE(reader.start());
}

namespace
{

// One LTC word's 80 bits, least significant first, as libltc lays them out.
std::vector<int> wordBits(Label l)
{
    SMPTETimecode t{};
    std::snprintf(t.timezone, sizeof t.timezone, "+0000");
    t.hours = (unsigned char)l.hours;
    t.mins = (unsigned char)l.minutes;
    t.secs = (unsigned char)l.seconds;
    t.frame = (unsigned char)l.frames;
    LTCFrame f;
    ltc_frame_reset(&f);
    ltc_time_to_frame(&f, &t, LTC_TV_625_50, 0);
    unsigned char bytes[10];
    static_assert(sizeof(LTCFrame) >= 10); // the 80 bits first, in wire order
    std::memcpy(bytes, &f, 10);
    std::vector<int> bits;
    for (int i = 0; i < 80; ++i)
        bits.push_back((bytes[i / 8] >> (i % 8)) & 1);
    return bits;
}

// Biphase mark: the level changes at every cell start and in the middle of a "1".
void appendBiphase(std::vector<int16_t>& out, const std::vector<int>& bits, int16_t& level,
                   size_t stretchedBit = SIZE_MAX, size_t stretchedLength = 0)
{
    for (size_t i = 0; i < bits.size(); ++i) {
        const size_t length = i == stretchedBit ? stretchedLength : 24;
        level = int16_t(-level);
        if (bits[i]) {
            out.insert(out.end(), length / 2, level);
            level = int16_t(-level);
            out.insert(out.end(), length - length / 2, level);
        } else {
            out.insert(out.end(), length, level);
        }
    }
}

} // namespace

TEST(AudioLTCDecoder, AnIntervalTooLongForSixteenBitsIsAWholeCell)
{
    // Three words; the second's bit 40 (a "0": the minutes' tens of 09:04:05:06) lasts 65546
    // samples, which 16 bits would have counted as 10, half a "1".
    std::vector<int16_t> s;
    int16_t level = 20000;
    appendBiphase(s, wordBits({9, 4, 5, 5}), level);
    const std::vector<int> second = wordBits({9, 4, 5, 6});
    ASSERT_EQ(second[40], 0);
    appendBiphase(s, second, level, 40, 65546);
    appendBiphase(s, wordBits({9, 4, 5, 7}), level);
    appendBiphase(s, {0, 0}, level);
    AudioLTCReader reader;
    reader.initDecoder();
    AudioTimeStamp ts;
    for (size_t at = 0; at < s.size(); at += 128) {
        ts.mSampleTime = double(at);
        reader.decodeBuffer(s.data() + at, uint32_t(std::min<size_t>(128, s.size() - at)), ts);
    }
    const QList<QLNTimeValue> got = reader.timecodeStack();
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].string(), QStringLiteral("09:04:05:06"));
    EXPECT_EQ(got[1].string(), QStringLiteral("09:04:05:07"));
}

TEST(AudioLTCDecoder, TheSampleCountGoesOnPastThirtyTwoBits)
{
    // 2^31 + a bit of silence (12.4 hours at 48 kHz), then words: decoded as libltc decodes them.
    AudioLTCReader reader;
    reader.initDecoder();
    std::vector<int16_t> silence(1 << 20, 0);
    AudioTimeStamp ts;
    const size_t calls = (size_t(1) << 31) / silence.size() + 3;
    for (size_t i = 0; i < calls; ++i) {
        ts.mSampleTime = double(128 * (i + 1));
        reader.decodeBuffer(silence.data(), uint32_t(silence.size()), ts);
    }
    const ltctest::Signal signal = ltctest::generate(25, {21, 30, 0, 0}, 12);
    const std::vector<int16_t> s16 = ltctest::toS16(signal.samples);
    for (size_t at = 0; at < s16.size(); at += 128) {
        ts.mSampleTime += 128;
        reader.decodeBuffer(s16.data() + at, uint32_t(std::min<size_t>(128, s16.size() - at)), ts);
    }
    const std::vector<ltctest::Decoded> reference = ltctest::decode(s16, 25);
    ASSERT_EQ(reference.size(), 11u);
    // Words 1 to 11 decoded, the last 10 kept: 2 to 11; libltc's reading ends at word 10.
    const QList<QLNTimeValue> got = reader.timecodeStack();
    ASSERT_EQ(got.size(), 10);
    for (qsizetype i = 0; i < got.size(); ++i) {
        const size_t w = size_t(i) + 2;
        EXPECT_EQ(labelOf(got[i]), signal.labels[w]) << i;
        if (w < reference.size()) {
            EXPECT_EQ(labelOf(got[i]), reference[w].label) << i;
        }
    }
}
