// The engine as its output's delegate: audio converted to the output's format against ffmpeg's
// conversion of the same PCM, the same format passed on untouched, no output format giving no
// audio; frames to auxiliary outputs in the engine's format, VANC packets, live subtitles and
// the last frame's JPEG.
#include <gtest/gtest.h>

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstring>

#include "media/ffmpeg/tests/MediaTestSupport.h"
#include "media/sessions/QLNEmptyPixelBuffer.h"
#include "platform/captions/QLNVANCPacket.h"
#include "platform/testing/PeerTools.h"
#include "playout/engine/QLNEngineBase.h"

namespace
{

constexpr uint32_t kSamplesPerFrame = 1920; // 25 fps at 48 kHz
constexpr int kFrames = 25;

// An output the test drives by hand: it never pulls on its own.
class HandOutput : public QLNVideoOutput
{
public:
    HandOutput() : QLNVideoOutput(QStringLiteral("Hand Output"), QStringLiteral("hand"), 0) {}
    bool startPlayback(Error* = nullptr) override { return true; }
    void stopPlaybackWithReason(const QString&) override {}
};

// Engine audio of 16 channels of 32-bit integers (a second of noise), a black picture a frame,
// and a caption sample of its own that live subtitles must replace.
class PCMEngine : public QLNEngineBase
{
public:
    PCMEngine()
    {
        setEngineASBD(AudioStreamBasicDescription::linearPCM(48000, 16, 32));
        pcm.resize(size_t(kFrames) * kSamplesPerFrame * 16);
        QRandomGenerator random(7);
        for (int32_t& s : pcm)
            s = int32_t(random.generate());
        frame = ::createEmptyPixelBufferWithSize(64, 36, kCVPixelFormatType_422YpCbCr8, false);
        ownCaptions = SampleBuffer::createReady(BlockBuffer::createWithData("cc", 2), nullptr, 1, {}, {});
        // No other process in these tests: the direct link stays out.
        std::vector<AuxiliaryOutput> all;
        enumerateAuxiliaryOutputUsingBlock([&](const AuxiliaryOutput& o, bool*) { all.push_back(o); });
        for (const AuxiliaryOutput& o : all)
            removeAuxiliaryOutput(o);
    }
    void setSelectedOutput(const QLNVideoOutputRef& output) override { m_output = output; }
    QLNVideoOutputRef selectedOutput() const override { return m_output; }
    void copyNextPixelBuffer(PixelBufferRef* pixelBuffer, const void** audioSamples, uint64_t,
                             SampleBufferRef* cc, SampleBufferRef*, bool, uint64_t) override
    {
        *pixelBuffer = frame;
        *audioSamples = pcm.data() + size_t(next++ % kFrames) * kSamplesPerFrame * 16;
        *cc = ownCaptions;
    }
    // One pull; the audio handed to the output.
    const void* pull(SampleBufferRef* cc = nullptr, std::vector<QLNVANCPacketRef>* vanc = nullptr)
    {
        PixelBufferRef picture;
        const void* audio = nullptr;
        SampleBufferRef captions, timecode;
        std::vector<QLNVANCPacketRef> packets;
        videoOutputCopyNextPixelBuffer(m_output.get(), &picture, &audio, kSamplesPerFrame, &captions,
                                       &timecode, &packets, false, 0, 0);
        if (cc)
            *cc = captions;
        if (vanc)
            *vanc = packets;
        return audio;
    }

    std::vector<int32_t> pcm;
    PixelBufferRef frame;
    SampleBufferRef ownCaptions;
    int next = 0;

private:
    QLNVideoOutputRef m_output;
};

// Keeps what the engine forwards.
class RecordingAuxiliary : public QLNEngineAuxiliaryOutput
{
public:
    void engineWillStart(QLNEngineBase*) override { ++starts; }
    void engineWillStop(QLNEngineBase*) override { ++stops; }
    void engineWillSendPixelBuffer(QLNEngineBase*, const PixelBufferRef& p, const SampleBufferRef& audio,
                                   const SampleBufferRef&, const SampleBufferRef&,
                                   const std::vector<QLNVANCPacketRef>&) override
    {
        ++frames;
        lastPicture = p;
        lastAudioBytes = audio && audio->dataBuffer() ? audio->dataBuffer()->dataLength() : 0;
        lastAudioSamples = audio ? audio->numSamples() : 0;
    }
    int starts = 0, stops = 0, frames = 0;
    PixelBufferRef lastPicture;
    size_t lastAudioBytes = 0;
    int64_t lastAudioSamples = 0;
};

TEST(EngineBaseOutput, OutputAudioIsFFmpegsConversion)
{
    if (!peer::havePrograms({"ffmpeg"}))
        GTEST_SKIP() << "ffmpeg is needed";
    QTemporaryDir dir;
    PCMEngine engine;
    auto output = std::make_shared<HandOutput>();
    ASSERT_TRUE(output->setNumberOfChannels(8));
    ASSERT_TRUE(output->setBitsPerChannel(16));
    engine.setSelectedOutput(output);
    auto aux = std::make_shared<RecordingAuxiliary>();
    engine.addAuxiliaryOuput(std::shared_ptr<QLNEngineAuxiliaryOutput>(aux));
    ASSERT_TRUE(engine.ownsOutput());
    ASSERT_TRUE(engine.startEngine());
    EXPECT_EQ(aux->starts, 1);

    QByteArray ours;
    for (int f = 0; f < kFrames; ++f) {
        const void* audio = engine.pull();
        ASSERT_NE(audio, nullptr);
        ours.append(static_cast<const char*>(audio), qsizetype(kSamplesPerFrame) * 8 * 2);
    }
    // The auxiliary outputs get the engine's audio, not the converted one.
    EXPECT_EQ(aux->frames, kFrames);
    EXPECT_EQ(aux->lastPicture, engine.frame);
    EXPECT_EQ(aux->lastAudioSamples, int64_t(kSamplesPerFrame));
    EXPECT_EQ(aux->lastAudioBytes, size_t(kSamplesPerFrame) * 16 * 4);

    QFile in(dir.filePath("engine.raw"));
    ASSERT_TRUE(in.open(QIODevice::WriteOnly));
    in.write(reinterpret_cast<const char*>(engine.pcm.data()), qsizetype(engine.pcm.size() * 4));
    in.close();
    QByteArray theirs;
    ASSERT_TRUE(mediatest::runTool(
        "ffmpeg",
        {"-v", "error", "-f", "s32le", "-ar", "48000", "-ac", "16", "-i", in.fileName(), "-af",
         "pan=7.1|c0=c0|c1=c1|c2=c2|c3=c3|c4=c4|c5=c5|c6=c6|c7=c7", "-f", "s16le", "-"},
        &theirs));
    ASSERT_EQ(theirs.size(), ours.size());
    const auto* a = reinterpret_cast<const int16_t*>(ours.constData());
    const auto* b = reinterpret_cast<const int16_t*>(theirs.constData());
    int worst = 0;
    for (qsizetype i = 0; i < ours.size() / 2; ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    EXPECT_LE(worst, 1);

    // The last frame as a JPEG, 240 high.
    const QByteArray jpeg = engine.thumbnailJPEGData();
    ASSERT_GE(jpeg.size(), 4);
    EXPECT_EQ(uint8_t(jpeg[0]), 0xFF);
    EXPECT_EQ(uint8_t(jpeg[1]), 0xD8);
    EXPECT_TRUE(engine.stopEngine());
    EXPECT_EQ(aux->stops, 1);
    EXPECT_TRUE(engine.thumbnailJPEGData().isEmpty());
}

TEST(EngineBaseOutput, SameFormatPassesThePointerAndNoFormatGivesNoAudio)
{
    PCMEngine engine;
    auto output = std::make_shared<HandOutput>(); // 16 channels of 32 bits, as the engine
    engine.setSelectedOutput(output);
    engine.startEngine();
    for (int f = 0; f < 3; ++f) {
        const void* expected = engine.pcm.data() + size_t(f) * kSamplesPerFrame * 16;
        EXPECT_EQ(engine.pull(), expected);
    }
    engine.stopEngine();

    // No output: a zero format, so nothing to convert to and no audio, without a fault.
    PCMEngine alone;
    alone.startEngine();
    EXPECT_EQ(alone.pull(), nullptr);
    alone.stopEngine();
}

TEST(EngineBaseOutput, VANCPacketsAndLiveSubtitles)
{
    PCMEngine engine;
    auto output = std::make_shared<HandOutput>();
    engine.setSelectedOutput(output);
    engine.startEngine();

    auto packet = std::make_shared<QLNVANCPacket>(9, 0x41, 0x05, QByteArray("afd"));
    engine.addVANCPacket(packet);
    std::vector<QLNVANCPacketRef> vanc;
    engine.pull(nullptr, &vanc);
    ASSERT_EQ(vanc.size(), 1u);
    EXPECT_EQ(vanc[0], packet);
    engine.pull(nullptr, &vanc);
    EXPECT_TRUE(vanc.empty());

    SampleBufferRef cc;
    engine.pull(&cc);
    EXPECT_EQ(cc, engine.ownCaptions);
    engine.setLiveSubtitlingEnabled(true);
    EXPECT_TRUE(engine.liveSubtitlingEnabled());
    EXPECT_TRUE(engine.displaySubtitleRecord(nullptr));
    engine.pull(&cc);
    EXPECT_TRUE(cc);
    EXPECT_NE(cc, engine.ownCaptions);
    // Switched off: exactly ten more frames of the packetizer's captions, then the engine's.
    engine.setLiveSubtitlingEnabled(false);
    EXPECT_FALSE(engine.displaySubtitleRecord(nullptr));
    for (int f = 0; f < 10; ++f) {
        engine.pull(&cc);
        EXPECT_NE(cc, engine.ownCaptions) << f;
    }
    engine.pull(&cc);
    EXPECT_EQ(cc, engine.ownCaptions);
    EXPECT_EQ(engine.liveSubtitlingStatus(), 0);
    engine.stopEngine();
}

} // namespace
