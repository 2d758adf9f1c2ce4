// The input audio converter: which inputs get one, the converted frames' channels, and that the
// frames' audio lives in blocks of its own (not in the converter's ring) from a warm pool.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engines/input/QLNInputAudioConverter.h"

using engines::QLNInputAudioConverter;

namespace
{

SampleBufferRef pcmBuffer(const FormatDescriptionRef& format, const std::vector<int16_t>& samples,
                          int64_t frames, int64_t pts)
{
    auto block = BlockBuffer::createWithData(samples.data(), samples.size() * sizeof(int16_t));
    return SampleBuffer::createAudioReadyWithPacketDescriptions(block, format, frames,
                                                                MediaTime::make(pts, 48000), nullptr, 0);
}

} // namespace

TEST(InputAudioConverter, OnlyAnInputOfAnotherChannelCountOrSampleSizeNeedsOne)
{
    const auto session = AudioStreamBasicDescription::linearPCM(48000, 16, 16);
    EXPECT_TRUE(QLNInputAudioConverter::isNeeded(8, 16, session));
    EXPECT_TRUE(QLNInputAudioConverter::isNeeded(16, 24, session));
    EXPECT_FALSE(QLNInputAudioConverter::isNeeded(16, 16, session));
}

TEST(InputAudioConverter, EightChannelsBecomeSixteenWithSilenceInCopiedPooledBlocks)
{
    const auto session = AudioStreamBasicDescription::linearPCM(48000, 16, 16);
    const auto inputFormat =
        FormatDescription::createAudio(AudioStreamBasicDescription::linearPCM(48000, 8, 16));
    QLNInputAudioConverter converter(QStringLiteral("\"Cam 1\""), session, inputFormat);
    ASSERT_TRUE(converter.outputFormatDescription());

    const int64_t frames = 960; // one frame of 50p
    std::vector<SampleBufferRef> kept;
    size_t warmAllocations = 0;
    for (int n = 0; n < 40; ++n) {
        std::vector<int16_t> in(size_t(frames) * 8);
        for (int64_t f = 0; f < frames; ++f)
            for (int c = 0; c < 8; ++c)
                in[size_t(f * 8 + c)] = int16_t((c + 1) * 1000 + (f + n * frames) % 700 - 350);
        const auto incoming = pcmBuffer(inputFormat, in, frames, n * frames);
        const SampleBufferRef out = converter.convert(incoming);
        ASSERT_TRUE(out);
        ASSERT_NE(out, incoming) << n;
        ASSERT_EQ(out->formatDescription()->streamBasicDescription()->mChannelsPerFrame, 16u);
        ASSERT_EQ(out->presentationTimeStamp(), incoming->presentationTimeStamp());
        const QByteArray bytes = out->dataBuffer()->toByteArray();
        ASSERT_EQ(bytes.size(), qsizetype(out->numSamples() * 32));
        const auto* s = reinterpret_cast<const int16_t*>(bytes.constData());
        for (int64_t f = 0; f < out->numSamples(); ++f) {
            for (int c = 0; c < 8; ++c)
                ASSERT_EQ(s[f * 16 + c], in[size_t(f * 8 + c)])
                    << "frame " << n << " sample " << f << " ch " << c;
            for (int c = 8; c < 16; ++c)
                ASSERT_EQ(s[f * 16 + c], 0) << "frame " << n << " sample " << f << " ch " << c;
        }
        // A frame keeps its audio while later buffers go through the converter's ring: copies
        // the ring moves or overwrites would change under it.
        if (n < 4)
            kept.push_back(out);
        if (n == 10)
            warmAllocations = converter.blockAllocations();
    }
    for (size_t k = 0; k < kept.size(); ++k) {
        const QByteArray bytes = kept[k]->dataBuffer()->toByteArray();
        const auto* s = reinterpret_cast<const int16_t*>(bytes.constData());
        EXPECT_EQ(s[0], int16_t(1000 + (int64_t(k) * frames) % 700 - 350)) << k;
    }
    // Blocks released by earlier frames come back from the pool: no allocation once warm (the
    // sanitizer builds bypass the pools so that every buffer is seen).
#ifndef VANTREL_NO_POOLS
    EXPECT_EQ(converter.blockAllocations(), warmAllocations);
#else
    (void)warmAllocations;
#endif
}

TEST(InputAudioConverter, WithoutAnInputFormatBuffersPassThrough)
{
    const auto session = AudioStreamBasicDescription::linearPCM(48000, 16, 16);
    QLNInputAudioConverter converter(QStringLiteral("\"x\""), session, nullptr);
    const auto format = FormatDescription::createAudio(AudioStreamBasicDescription::linearPCM(48000, 2, 16));
    const auto incoming = pcmBuffer(format, std::vector<int16_t>(200), 100, 0);
    EXPECT_EQ(converter.convert(incoming), incoming);
    EXPECT_EQ(converter.convert(nullptr), nullptr);
}
