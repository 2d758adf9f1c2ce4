// The preview played to a synthetic output device, and the sample-buffer meter.
#include <gtest/gtest.h>

#include "platform/audio/NullAudioDeviceBackend.h"
#include "platform/audio/SyntheticAudioDeviceBackend.h"
#include "playout/audio/QLNAudioMeter.h"
#include "playout/audio/QLNAudioPreview.h"
#include "playout/audio/tests/AudioEngineTestSupport.h"

using namespace audiotest;

namespace
{
constexpr uint32_t kPreviewDevice = 3;
// 800 frames of 2 channels at 2 bytes each make 3200 bytes. Dividing by 2 turns this into a sample
// count, so kBufferBytes / 2 is 1600 int16 values.
constexpr size_t kBufferBytes = 800 * 4; // 800 stereo s16 frames

// The device is made the default output because the tests never name a device to the preview; they
// only read back what kPreviewDevice received.
std::shared_ptr<SyntheticAudioDeviceBackend> previewDevice()
{
    auto backend = std::make_shared<SyntheticAudioDeviceBackend>();
    SyntheticAudioDeviceBackend::Device d;
    d.deviceID = kPreviewDevice;
    d.outputChannels = 2;
    backend->addDevice(d);
    backend->setDefaultDevice(AudioDeviceBackend::kDefaultOutputDevice, kPreviewDevice);
    return backend;
}

// The value of each queue buffer's first sample, and whether the buffer holds only that value.
std::vector<int> bufferValues(const QByteArray& bytes)
{
    std::vector<int> values;
    const std::vector<int16_t> s = samplesOf<int16_t>(bytes);
    // Steps through whole buffers of 1600 samples, so a shorter tail is left out: 11200 samples
    // give seven entries.
    for (size_t b = 0; b + kBufferBytes / 2 <= s.size(); b += kBufferBytes / 2) {
        const bool uniform =
            std::all_of(s.begin() + qsizetype(b), s.begin() + qsizetype(b + kBufferBytes / 2),
                        [&](int16_t v) { return v == s[b]; });
        // The tests play no sample of value -1, so in the result it can only mean a buffer with
        // mixed contents, for instance two chunks run together.
        values.push_back(uniform ? s[b] : -1);
    }
    return values;
}
} // namespace

TEST(QLNAudioPreview, PlaysOnlyTheLastThreeChunksFromCopiesThenSilence)
{
    auto backend = previewDevice();
    QLNAudioPreview preview;
    preview.setDeviceBackend(backend);
    const AudioStreamBasicDescription format = AudioStreamBasicDescription::linearPCM(48000, 2, 16);
    preview.configureAudioPreviewWithAudioStreamBasicDescription(&format);
    ASSERT_TRUE(preview.isConfigured());
    // One producer buffer, rewritten after every add: the preview must have copied each chunk.
    std::vector<int16_t> chunk(kBufferBytes / 2);
    // Time does not advance during the loop, so nothing is played between the adds. Of the values
    // 100 to 500, the newest three stay pending and 100 and 200 are dropped.
    for (int k = 1; k <= 5; ++k) {
        std::fill(chunk.begin(), chunk.end(), int16_t(100 * k));
        preview.addPointer(chunk.data(), kBufferBytes);
    }
    // A preview that kept the pointer instead of the data would now play -7 in place of 300, 400
    // and 500.
    std::fill(chunk.begin(), chunk.end(), int16_t(-7));
    EXPECT_EQ(preview.pendingChunkCount(), 3);
    EXPECT_EQ(preview.droppedChunkCount(), 2u);
    // An empty chunk must neither count as pending nor push out one of the three that wait.
    preview.addPointer(chunk.data(), 0); // ignored
    EXPECT_EQ(preview.pendingChunkCount(), 3);
    // Seven buffers of 800 frames at 48000 Hz, about 0.117 s, which matches the seven values
    // expected below.
    backend->advanceTo(7 * 800 / 48000.0);
    // Three buffers primed with silence at configuration, then chunks 3, 4, 5, then silence.
    EXPECT_EQ(bufferValues(backend->receivedOutput(kPreviewDevice)),
              (std::vector<int>{0, 0, 0, 300, 400, 500, 0}));

    // A chunk larger than a queue buffer is cut to the buffer; it plays after the three buffers
    // already queued.
    std::vector<int16_t> large(kBufferBytes, 900);
    // 3200 samples of 2 bytes are 6400 bytes, twice what a queue buffer holds.
    preview.addPointer(large.data(), large.size() * 2);
    backend->clearReceivedOutput(kPreviewDevice);
    // The time is absolute: going from buffer 7 to buffer 11 yields four new buffers, and the
    // clear above removed the earlier seven.
    backend->advanceTo(11 * 800 / 48000.0);
    EXPECT_EQ(bufferValues(backend->receivedOutput(kPreviewDevice)), (std::vector<int>{0, 0, 0, 900}));
}

TEST(QLNAudioPreview, VolumeAndConfiguration)
{
    QLNAudioPreview preview;
    EXPECT_EQ(preview.volume(), 1.0);
    EXPECT_EQ(preview.preferedAudioSamplesPerAudioBuffer(), 800);
    // 1.5 lies above full volume and 0.995 within a hundredth of the current 1.0; after both the
    // volume still reads 1.0, while 0.5 is taken as given.
    preview.setVolume(1.5);
    EXPECT_EQ(preview.volume(), 1.0);
    preview.setVolume(0.995);
    EXPECT_EQ(preview.volume(), 1.0);
    preview.setVolume(0.5);
    EXPECT_EQ(preview.volume(), 0.5);

    preview.setDeviceBackend(std::make_shared<NullAudioDeviceBackend>());
    const AudioStreamBasicDescription s16 = AudioStreamBasicDescription::linearPCM(48000, 2, 16);
    // The format is one the preview accepts further down, so here it is the null backend that
    // keeps it unconfigured.
    preview.configureAudioPreviewWithAudioStreamBasicDescription(&s16);
    EXPECT_FALSE(preview.isConfigured());
    std::vector<int16_t> chunk(100);
    preview.addPointer(chunk.data(), 200); // unconfigured: kept nowhere
    EXPECT_EQ(preview.pendingChunkCount(), 0);

    preview.setDeviceBackend(previewDevice());
    const AudioStreamBasicDescription s24 = AudioStreamBasicDescription::linearPCM(48000, 2, 24);
    // Now the device is usable and the format decides: 24-bit samples and a null description are
    // both refused.
    preview.configureAudioPreviewWithAudioStreamBasicDescription(&s24);
    EXPECT_FALSE(preview.isConfigured());
    preview.configureAudioPreviewWithAudioStreamBasicDescription(nullptr);
    EXPECT_FALSE(preview.isConfigured());
    // The refused attempts leave the preview usable; a valid format configures it without a new
    // object.
    preview.configureAudioPreviewWithAudioStreamBasicDescription(&s16);
    EXPECT_TRUE(preview.isConfigured());
    preview.destroyAudioPreviewQueue();
    EXPECT_FALSE(preview.isConfigured());
}

TEST(QLNAudioMeter, FullScaleSineReadsZeroDecibelsAndSilenceMinusInfinity)
{
    QLNAudioMeter meter;
    // Before the first readable buffer there are no channels and no level array, and a null buffer
    // yields an empty list.
    EXPECT_TRUE(meter.processSampleBuffer(nullptr).isEmpty());
    EXPECT_EQ(meter.numberOfChannels(), 0u);
    EXPECT_EQ(meter.levels(), nullptr);
    const std::vector<float> s = sine(1000, 1.0, 48000, 4800);
    std::vector<int16_t> stereo(2 * 4800, 0);
    std::vector<int32_t> planar(2 * 4800, 0);
    for (size_t i = 0; i < 4800; ++i) {
        // The sine goes to the first channel here and to the second plane below, which starts at
        // sample 4800. A meter that mixed up the two layouts would report wrong levels for both
        // channels.
        stereo[2 * i] = int16_t(std::lrint(s[i] * 32767));
        // The product is formed in double because float cannot hold 2147483647: it would round to
        // 2147483648, one beyond the int32 range.
        planar[4800 + i] = int32_t(std::llrint(double(s[i]) * 2147483647.0));
    }
    const QList<float> interleaved =
        meter.processSampleBuffer(pcmBuffer(pcmDescription(48000, 2, 16), bytesOf(stereo), 4800, 0));
    ASSERT_EQ(interleaved.size(), 2);
    EXPECT_NEAR(interleaved[0], 0.0f, 0.1f);
    EXPECT_TRUE(std::isinf(interleaved[1]) && interleaved[1] < 0);

    const auto planarFormat = FormatDescription::createAudio(
        AudioStreamBasicDescription::linearPCM(48000, 2, 32, false, false, true));
    const QList<float> nonInterleaved =
        meter.processSampleBuffer(pcmBuffer(planarFormat, bytesOf(planar), 4800, 0));
    ASSERT_EQ(nonInterleaved.size(), 2);
    EXPECT_TRUE(std::isinf(nonInterleaved[0]));
    EXPECT_NEAR(nonInterleaved[1], 0.0f, 0.1f);

    // Float and 24-bit samples are not read; nor is data shorter than its samples.
    EXPECT_TRUE(
        meter.processSampleBuffer(pcmBuffer(pcmDescription(48000, 1, 32, true), QByteArray(400, 0), 100, 0))
            .isEmpty());
    // 100 mono frames of 3 bytes fill the 300 bytes exactly, so it is the sample size and not the
    // length that is refused.
    EXPECT_TRUE(meter.processSampleBuffer(pcmBuffer(pcmDescription(48000, 1, 24), QByteArray(300, 0), 100, 0))
                    .isEmpty());
    // 100 stereo frames need 400 bytes but only 10 are present.
    EXPECT_TRUE(meter.processSampleBuffer(pcmBuffer(pcmDescription(48000, 2, 16), QByteArray(10, 0), 100, 0))
                    .isEmpty());
}
