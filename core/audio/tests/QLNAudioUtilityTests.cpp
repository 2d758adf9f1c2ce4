#include "core/audio/QLNAudioUtility.h"
#include "core/audio/QLNIOLibAudioUtilities.h"
#include "core/audio/QLNRecorderEngineAudioUtilities.h"

#include <cmath>
#include <gtest/gtest.h>
#include <type_traits>

namespace
{
AudioStreamBasicDescription pcm(double rate, uint32_t channels = 2, uint32_t bits = 16)
{
    return AudioStreamBasicDescription::linearPCM(rate, channels, bits);
}
} // namespace

TEST(QLNAudioUtility, EqualityComparesEveryFieldButTheReservedOne)
{
    const AudioStreamBasicDescription base = pcm(48000);
    AudioStreamBasicDescription reserved = base;
    reserved.mReserved = 7;
    EXPECT_TRUE(QLNAudioUtility::isAudioFormat(base, reserved));

    using Mutator = void (*)(AudioStreamBasicDescription&);
    const Mutator mutators[] = {
        [](AudioStreamBasicDescription& d) { d.mSampleRate = 48000.0000001; },
        [](AudioStreamBasicDescription& d) { d.mFormatID = kAudioFormatMPEG4AAC; },
        [](AudioStreamBasicDescription& d) { d.mFormatFlags |= kAudioFormatFlagIsBigEndian; },
        [](AudioStreamBasicDescription& d) { d.mBytesPerPacket += 1; },
        [](AudioStreamBasicDescription& d) { d.mFramesPerPacket += 1; },
        [](AudioStreamBasicDescription& d) { d.mBytesPerFrame += 1; },
        [](AudioStreamBasicDescription& d) { d.mChannelsPerFrame += 1; },
        [](AudioStreamBasicDescription& d) { d.mBitsPerChannel += 1; },
    };
    for (size_t i = 0; i < std::size(mutators); ++i) {
        AudioStreamBasicDescription other = base;
        mutators[i](other);
        EXPECT_FALSE(QLNAudioUtility::isAudioFormat(base, other)) << "field " << i;
    }
}

TEST(QLNAudioUtility, DescriptionRoundTripsThroughItsDictionary)
{
    const AudioStreamBasicDescription cases[] = {
        pcm(44100),
        pcm(48000, 16, 16),
        pcm(48000, 16, 32),
        pcm(96000, 8, 24),
        AudioStreamBasicDescription::linearPCM(48000, 2, 32, true, true, true),
        [] {
            AudioStreamBasicDescription aac;
            aac.mSampleRate = 44100;
            aac.mFormatID = kAudioFormatMPEG4AAC;
            aac.mFramesPerPacket = 1024;
            aac.mChannelsPerFrame = 2;
            return aac;
        }(),
    };
    for (const auto& d : cases) {
        const QVariantMap dict = QLNAudioUtility::dictionaryFromAudioStreamBasicDescription(d);
        EXPECT_EQ(dict.size(), 8);
        EXPECT_EQ(dict.value("SampleRate").metaType().id(), QMetaType::Double);
        EXPECT_EQ(dict.value("AudioFormatID").metaType().id(), QMetaType::UInt);
        AudioStreamBasicDescription withReserved = d;
        withReserved.mReserved = 3;
        const AudioStreamBasicDescription back = QLNAudioUtility::audioStreamBasicDescriptionFromDictionary(
            QLNAudioUtility::dictionaryFromAudioStreamBasicDescription(withReserved));
        EXPECT_TRUE(QLNAudioUtility::isAudioFormat(d, back)) << d.mSampleRate;
        EXPECT_EQ(back.mSampleRate, d.mSampleRate);
        EXPECT_EQ(back.mReserved, 0u);
    }
}

TEST(QLNAudioUtility, DictionaryReadingTakesMissingOrForeignValuesAsZero)
{
    const AudioStreamBasicDescription d = QLNAudioUtility::audioStreamBasicDescriptionFromDictionary(
        {{"SampleRate", 48000}, {"ChannelsPerFrame", QStringLiteral("many")}, {"BitsPerChannel", 16u}});
    EXPECT_EQ(d.mSampleRate, 48000.0);
    EXPECT_EQ(d.mChannelsPerFrame, 0u);
    EXPECT_EQ(d.mBitsPerChannel, 16u);
    EXPECT_EQ(d.mFormatID, 0u);
    EXPECT_EQ(QLNAudioUtility::audioStreamBasicDescriptionFromDictionary({}).mSampleRate, 0.0);
}

TEST(QLNAudioUtility, SamplesPerFrameAtThe1001RatesFollowTheirFiveFrameCycle)
{
    const uint32_t expected[] = {1601, 1602, 1601, 1602, 1602};
    for (double fps : {29.97, 30000.0 / 1001.0}) {
        for (int32_t n = 0; n < 5; ++n) {
            EXPECT_EQ(QLNAudioUtility::audioSamplesCountForFrameNumber(n, 48000, fps), expected[n])
                << fps << " " << n;
        }
    }
}

TEST(QLNAudioUtility, SampleSpreadingIsExactOverLongRuns)
{
    struct Case {
        double fps;
        int64_t num; // exact rate num/den
        int64_t den;
        int32_t cycleFrames;
        int64_t cycleSamples;
    };
    const Case cases[] = {
        {25, 25, 1, 1, 1920},
        {50, 50, 1, 1, 960},
        {29.97, 30000, 1001, 5, 8008},
        {30000.0 / 1001.0, 30000, 1001, 5, 8008},
        {59.94, 60000, 1001, 5, 4004},
        {60000.0 / 1001.0, 60000, 1001, 5, 4004},
        {23.976, 24000, 1001, 5, 10010},
        {24, 24, 1, 1, 2000},
    };
    for (const Case& c : cases) {
        int64_t sum = 0;
        // About a day of frames, sampled, plus every frame of the first cycles.
        for (int32_t n = 0; n < 2'000'000; n += (n < 1000 ? 1 : 9973)) {
            const int64_t exact = 48000 * int64_t(n) * c.den / c.num;
            ASSERT_EQ(QLNAudioUtility::audioSampleOffsetForFrameNumber(n, 48000, c.fps), exact)
                << c.fps << " " << n;
            if (n < 1000)
                sum += QLNAudioUtility::audioSamplesCountForFrameNumber(n, 48000, c.fps);
            if (n + 1 == 1000 / c.cycleFrames * c.cycleFrames) {
                EXPECT_EQ(sum, (n + 1) / c.cycleFrames * c.cycleSamples) << c.fps;
            }
        }
    }
}

TEST(QLNAudioUtility, SampleSpreadingSurvivesExtremeAndInvalidInput)
{
    EXPECT_EQ(QLNAudioUtility::audioSamplesCountForFrameNumber(INT32_MAX, 48000, 25), 1920u);
    EXPECT_EQ(QLNAudioUtility::audioSampleOffsetForFrameNumber(INT32_MAX, 48000, 25),
              int64_t(INT32_MAX) * 1920);
    EXPECT_EQ(QLNAudioUtility::audioSampleOffsetForFrameNumber(-1, 48000, 30000.0 / 1001.0), -1602);
    EXPECT_EQ(QLNAudioUtility::audioSampleOffsetForFrameNumber(10, 44100, 12.5), 35280); // not a known ratio
    for (double bad : {0.0, -25.0, std::nan(""), HUGE_VAL}) {
        EXPECT_EQ(QLNAudioUtility::audioSampleOffsetForFrameNumber(100, 48000, bad), 0);
        EXPECT_EQ(QLNAudioUtility::audioSamplesCountForFrameNumber(100, 48000, bad), 0u);
    }
}

TEST(QLNRecorderEngineAudioUtilities, DescribesAStreamOnOneLine)
{
    static_assert(std::is_same_v<QLNIOLibAudioUtilities, QLNRecorderEngineAudioUtilities>);
    EXPECT_EQ(QLNIOLibAudioUtilities::stringFromAudioStreamBasicDescription(pcm(48000)),
              QStringLiteral(" 2 ch, 48000.000000 Hz, 'lpcm' (0xc) 16 bits signed integer, packed"));
    EXPECT_EQ(QLNRecorderEngineAudioUtilities::stringFromAudioStreamBasicDescription(
                  AudioStreamBasicDescription::linearPCM(44100, 16, 32, true, false, true)),
              QStringLiteral("16 ch, 44100.000000 Hz, 'lpcm' (0x29) 32 bits float, packed, non-interleaved"));
}

TEST(QLNRecorderEngineAudioUtilities, FourPrintableCharactersPrintAsTextAnyOtherCodeAsANumber)
{
    const std::pair<uint32_t, const char*> cases[] = {
        {fourCC("lpcm"), "lpcm"},   {fourCC("aac "), "aac "},   {fourCC(".mp3"), ".mp3"},
        {fourCC("~~~~"), "~~~~"},   {0xFFFFFFFF, "-1"},         {0xFFFFD8EF, "-10001"},
        {0x61620000, "1633812480"}, {0x00616263, "6382179"},    {0, "0"},
        {0xE9414243, "-381599165"}, {0x6162637F, "1633837951"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(QLNRecorderEngineAudioUtilities::stringFromFourCharCode(code), QString::fromLatin1(text))
            << text;
}

TEST(QLNRecorderEngineAudioUtilities, FlagNamesInBitOrder)
{
    const std::pair<uint32_t, const char*> cases[] = {
        {0, ""},
        {0x80000000u, "all clear"},
        {0x1, "float"},
        {0x7F, "float, big-endian, signed integer, packed, aligned high, non-interleaved, non-mixable"},
        {0x80000180u, "all clear"}, // bits without a name are left out
        {0x0A, "big-endian, packed"},
    };
    for (const auto& [flags, text] : cases)
        EXPECT_EQ(QLNRecorderEngineAudioUtilities::stringFromAsbdFlags(flags), QString::fromLatin1(text))
            << flags;
}

TEST(QLNRecorderEngineAudioUtilities, EqualityToleratesRateRounding)
{
    const std::pair<double, bool> cases[] = {
        {48000, true}, {48000.0000001, true}, {47999.9999999, true}, {48000.001, false}, {44100, false}};
    for (const auto& [rate, equal] : cases)
        EXPECT_EQ(QLNRecorderEngineAudioUtilities::isAsbd(pcm(48000), pcm(rate)), equal) << rate;

    AudioStreamBasicDescription reserved = pcm(48000);
    reserved.mReserved = 1;
    EXPECT_TRUE(QLNRecorderEngineAudioUtilities::isAsbd(pcm(48000), reserved));
    EXPECT_FALSE(QLNRecorderEngineAudioUtilities::isAsbd(pcm(48000, 2), pcm(48000, 1)));
    EXPECT_FALSE(QLNRecorderEngineAudioUtilities::isAsbd(pcm(48000, 2, 16), pcm(48000, 2, 24)));
}
