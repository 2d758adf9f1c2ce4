// The input audio converter over a real recording: an 8-channel test-signal input recorded through
// a 16-channel session. The engine's own frames carry 16 channels; their first 8 equal ffmpeg's
// decode of the recorded audio at the same place, and the rest are silence.
#include <QByteArray>

#include "engines/input/tests/InputEngineTestSupport.h"

using namespace inputtest;

namespace
{

struct KeptAudio {
    uint64_t recordingFrame = 0;
    QByteArray bytes; // 16-bit samples, interleaved
    uint32_t channels = 0;
    uint32_t bits = 0;
};

// The first audio stream as 32-bit samples, and its channel count.
QByteArray decodedAudio(const QString& movie, int* channels)
{
    const peer::ToolRun probe =
        peer::runTool(q("ffprobe"), {q("-v"), q("error"), q("-select_streams"), q("a:0"), q("-show_entries"),
                                     q("stream=channels"), q("-of"), q("csv=p=0"), movie});
    *channels = QString::fromUtf8(probe.out).trimmed().toInt();
    const peer::ToolRun run = peer::runTool(
        q("ffmpeg"), {q("-hide_banner"), q("-nostdin"), q("-v"), q("error"), q("-i"), movie, q("-map"),
                      q("0:a:0"), q("-c:a"), q("pcm_s32le"), q("-f"), q("s32le"), q("-")});
    return run.out;
}

// Whether the kept block's first 8 channels equal the decode from sample frame `at` on.
bool matchesAt(const KeptAudio& kept, const int32_t* theirs, int64_t theirFrames, int theirChannels,
               int64_t at)
{
    const auto* ours = reinterpret_cast<const int16_t*>(kept.bytes.constData());
    const int64_t frames = kept.bytes.size() / (2 * int64_t(kept.channels));
    if (at < 0 || at + frames > theirFrames)
        return false;
    for (int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < 8; ++c)
            if (int32_t(ours[f * kept.channels + c]) != theirs[(at + f) * theirChannels + c] >> 16)
                return false;
    return true;
}

} // namespace

TEST_F(InputEngineTest, EightChannelInputFramesCarrySixteenChannelsWhoseFirstEightAreTheRecordedAudio)
{
    if (!peer::havePrograms({"ffmpeg", "ffprobe"}))
        GTEST_SKIP() << "ffmpeg missing";
    newSession(); // 16 channels
    Engine* a = engineForInput(0);
    ASSERT_TRUE(a);
    // A device of 8 channels: the session asks it for 16 as it joins, the device keeps its 8.
    ASSERT_TRUE(plugin->input(0)->setNumberOfChannels(8));
    record({a});
    ASSERT_TRUE(a->audio().hasConverter());
    // Well over the hundred frames looked at below (a loaded machine drops some on the way).
    ASSERT_TRUE(waitFor(
        [&] {
            const engines::QLNTimeStampedFrameRef l = a->frameIndex().last();
            return l && l->fileRecordingFrameNumber() > 150;
        },
        60));

    // Frames of the last seconds, still in the live cache with their audio.
    std::vector<KeptAudio> kept;
    const engines::QLNTimeStampedFrameRef last = a->frameIndex().last();
    ASSERT_TRUE(last);
    const uint64_t newest = last->fileRecordingFrameNumber();
    ASSERT_GT(newest, 100u);
    for (uint64_t r = newest - 100; r < newest - 10; r += 15) {
        const engines::QLNTimeStampedFrameRef f = a->frameForFileRecordingFrameNumber(r);
        const SampleBufferRef audio = f ? f->audioSampleBuffer() : nullptr;
        if (!audio || !audio->dataBuffer())
            continue;
        const AudioStreamBasicDescription* asbd = audio->formatDescription()->streamBasicDescription();
        ASSERT_TRUE(asbd);
        kept.push_back(
            {r, audio->dataBuffer()->toByteArray(), asbd->mChannelsPerFrame, asbd->mBitsPerChannel});
    }
    stop({a});
    ASSERT_GE(kept.size(), 4u);

    int theirChannels = 0;
    const QByteArray decoded = decodedAudio(a->files().recordingFileURL().toLocalFile(), &theirChannels);
    ASSERT_GE(theirChannels, 8);
    const auto* theirs = reinterpret_cast<const int32_t*>(decoded.constData());
    const int64_t theirFrames = decoded.size() / (4 * int64_t(theirChannels));
    int withSound = 0;
    for (const KeptAudio& k : kept) {
        SCOPED_TRACE(k.recordingFrame);
        ASSERT_EQ(k.channels, 16u);
        ASSERT_EQ(k.bits, 16u);
        const auto* ours = reinterpret_cast<const int16_t*>(k.bytes.constData());
        const int64_t frames = k.bytes.size() / 32;
        ASSERT_GT(frames, 0);
        bool silent = true, sound = false;
        for (int64_t f = 0; f < frames; ++f) {
            for (int c = 8; c < 16; ++c)
                silent = silent && ours[f * 16 + c] == 0;
            for (int c = 0; c < 8; ++c)
                sound = sound || ours[f * 16 + c] != 0;
        }
        EXPECT_TRUE(silent) << "channels 9 to 16 are silence";
        withSound += sound ? 1 : 0;
        // At 50p a frame's audio starts 960 samples a frame into the movie; near that (a second
        // either way) the decode holds the same samples.
        const int64_t expected = int64_t(k.recordingFrame) * 960;
        bool found = matchesAt(k, theirs, theirFrames, theirChannels, expected);
        for (int64_t d = 1; !found && d <= 48000; ++d)
            found = matchesAt(k, theirs, theirFrames, theirChannels, expected + d) ||
                    matchesAt(k, theirs, theirFrames, theirChannels, expected - d);
        EXPECT_TRUE(found) << "the first 8 channels equal ffmpeg's decode of the recorded audio";
    }
    // The test signal's tone pauses now and then; most frames carry it.
    EXPECT_GE(withSound, int(kept.size()) / 2);
}
