// The mixer's GPU path on the software renderer: a stub composition renderer draws a known
// picture per field; the frames handed out in '2vuy' and 'v210' equal the CPU pixel transfer
// (libswscale) of the same picture, with the fields woven in the mode's dominance order.
#include <map>
#include <random>

#include "core/video/QLNMetalShaderManager.h"
#include "platform/gpu/GpuCommandBuffer.h"
#include "platform/gpu/GpuRenderCommandEncoder.h"
#include "platform/gpu/GpuRenderPassDescriptor.h"
#include "platform/gpu/GpuTexture.h"
#include "platform/gpu/GpuTextureDescriptor.h"
#include "platform/media/PixelTransfer.h"
#include "playout/mixer/tests/MixerTestSupport.h"

using namespace mixertest;

namespace
{

// The same seed gives the same picture on every run, so a failure can be repeated. Colour bytes
// lie between 16 and 235 (16 plus 0 to 219), and every fourth byte, the alpha, is 255.
PixelBufferRef randomPicture(int width, int height, unsigned seed)
{
    auto buffer = PixelBuffer::create(width, height, kCVPixelFormatType_32BGRA);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        // Rows are stepped by bytesPerRow, which can be larger than width * 4 when the buffer pads
        // its rows.
        uint8_t* p = buffer->baseAddress() + y * buffer->bytesPerRow();
        for (int i = 0; i < width * 4; ++i)
            p[i] = (i & 3) == 3 ? 255 : uint8_t(16 + random() % 220);
    }
    return buffer;
}

// Draws picture[field] (0 progressive, 1 and 2 the fields) through a pass-through pipeline.
class StubRenderer : public QLNCGCompositionRenderer
{
public:
    StubRenderer(std::shared_ptr<GpuDevice> device, int width, int height) : m_device(std::move(device))
    {
        // Seeds 17, 18 and 19 make three different pictures, so a swapped or missing field shows
        // up in the comparison. Each is uploaded as a texture and also kept in main memory, as the
        // reference from which the expected frame is built.
        for (int f = 0; f < 3; ++f) {
            pictures[f] = randomPicture(width, height, unsigned(17 + f));
            GpuTextureDescriptor d;
            d.width = width;
            d.height = height;
            d.usage = MTLTextureUsageShaderRead;
            m_sources[f] = m_device->newTexture(d);
            m_sources[f]->replaceRegion(pictures[f]->baseAddress(), pictures[f]->bytesPerRow());
        }
        // A pipeline is tied to the pixel format it draws into, so there is one for each target
        // format that renderAtTime may meet. Creation can fail and leave a null entry, which ready
        // reports.
        for (MTLPixelFormat format : {MTLPixelFormatBGRA8Unorm, MTLPixelFormatRGB10A2Unorm})
            m_pipelines[format] =
                QLNMetalShaderManager::sharedShaderManager()->firstPassPipelineStateWithLabel(
                    QStringLiteral("stub"), passThroughVertexShader, passThrough2DTextureFragmentShader,
                    format, 1);
    }
    std::shared_ptr<GpuDevice> device() const override { return m_device; }
    void setOutputPixelFormat(uint32_t) override {}
    void setEditionMode(bool) override {}
    void createDefaultItems() override {}
    // Kept as a plain pointer for comparison; it is never dereferenced here.
    void setMainSource(QLNQueuePlayer* player) override { mainSource = player; }
    void setOutputDisplayMode(const QLNDisplayModeRef&, uint32_t format,
                              const AudioStreamBasicDescription&) override
    {
        outputFormat = format;
    }
    void setSubtitleOverlayOptions(const QVariantMap&) override {}
    void setIsPaused(bool) override {}
    void updateOverlayLogo() override {}
    void* audioEffectView() const override { return nullptr; }
    // Adds one on each lock and takes one off on each unlock, so a count of 0 after the mixer has
    // stopped means that the calls were balanced.
    void lockRendering() override { ++locks; }
    void unlockRendering() override { --locks; }
    void renderAtTime(double seconds, int field, QLNGraphicContext*,
                      const std::shared_ptr<GpuCommandBuffer>& commands,
                      const GpuRenderPassDescriptor& pass) override
    {
        {
            // Rendering runs on the mixer's queue while the test reads the list, hence the lock.
            // It is released before encoding begins.
            std::lock_guard lock(m);
            calls.push_back({seconds, field});
        }
        auto encoder = commands->renderCommandEncoder(pass);
        // A fatal assertion leaves just this function, which is possible because it returns void;
        // the test itself carries on.
        ASSERT_TRUE(encoder);
        // The target must have one of the two formats prepared in the constructor: for another one
        // the map lookup would insert and return a null pipeline.
        encoder->setRenderPipelineState(m_pipelines[pass.colorAttachments[0].texture->pixelFormat()]);
        // The field number indexes the three source textures directly, so it must be 0, 1 or 2.
        encoder->setFragmentTexture(m_sources[field], 0);
        encoder->drawPrimitives(MTLPrimitiveTypeTriangleStrip, 0, 4);
        encoder->endEncoding();
    }
    SampleBufferRef nextClosedCaptionSampleBuffer() override { return nullptr; }
    const uint8_t* nextAudioSamples(uint32_t* outSizeInBytes, QLNGraphicContext*) override
    {
        *outSizeInBytes = 0;
        return nullptr;
    }
    void stop() override { ++stops; }

    bool ready() const
    {
        // The size is checked first because begin and rbegin may not be dereferenced on an empty
        // map. With two entries, they are the two pipelines.
        return m_pipelines.size() == 2 && m_pipelines.begin()->second && m_pipelines.rbegin()->second;
    }
    std::array<PixelBufferRef, 3> pictures;
    std::mutex m;
    // Time in seconds and field number of each render, in call order; guarded by m.
    std::vector<std::pair<double, int>> calls;
    QLNQueuePlayer* mainSource = nullptr;
    uint32_t outputFormat = 0;
    // Atomic because the mixer may change these counters on its own threads while the test reads
    // them.
    std::atomic<int> locks{0};
    std::atomic<int> stops{0};

private:
    std::shared_ptr<GpuDevice> m_device;
    std::array<std::shared_ptr<GpuTexture>, 3> m_sources;
    std::map<MTLPixelFormat, std::shared_ptr<GpuRenderPipelineState>> m_pipelines;
};

// The largest difference between the 10-bit codes (v210) or bytes (2vuy) of two pictures.
int maxCodeDifference(const PixelBuffer& a, const PixelBuffer& b, QString* where)
{
    // Both pictures must have the same size and format, since the loops go by the first one alone.
    // The location is written only when a difference is found, so it stays empty for equal
    // pictures.
    int worst = 0;
    // In v210, six pixels take 16 bytes, that is four 32-bit words. A row of 1920 pixels has 320
    // groups, or 5120 bytes; one of 1280 has 213 whole groups, or 3408 bytes, and its last two
    // pixels are left out.
    const bool v210 = a.pixelFormatType() == kCVPixelFormatType_422YpCbCr10;
    // Whole groups of six pixels only: the padding of a last partial group is not a picture.
    const size_t rowBytes = v210 ? size_t(a.width() / 6 * 16) : size_t(a.width() * 2);
    for (int y = 0; y < a.height(); ++y) {
        const uint8_t* pa = a.baseAddress() + y * a.bytesPerRow();
        const uint8_t* pb = b.baseAddress() + y * b.bytesPerRow();
        if (v210) {
            for (size_t w = 0; w < rowBytes / 4; ++w) {
                uint32_t wa, wb;
                std::memcpy(&wa, pa + 4 * w, 4);
                std::memcpy(&wb, pb + 4 * w, 4);
                for (int c = 0; c < 3; ++c) {
                    // Each word holds three 10-bit codes, at bits 0, 10 and 20. Comparing codes
                    // instead of bytes matters at a carry: 255 and 256 differ by 1 as codes, but
                    // their low bytes differ by 255.
                    const int d = std::abs(int((wa >> (10 * c)) & 1023) - int((wb >> (10 * c)) & 1023));
                    // Strictly greater, so the location names the first place where the largest
                    // difference occurs.
                    if (d > worst) {
                        worst = d;
                        *where = QStringLiteral("row %1 word %2").arg(y).arg(w);
                    }
                }
            }
        } else {
            for (size_t i = 0; i < rowBytes; ++i) {
                const int d = std::abs(int(pa[i]) - int(pb[i]));
                if (d > worst) {
                    worst = d;
                    *where = QStringLiteral("row %1 byte %2").arg(y).arg(i);
                }
            }
        }
    }
    return worst;
}

// The GPU path runs on the shader manager's device (an EGL display); without one the tests skip.
class MixerGpuPath : public ::testing::Test
{
protected:
    // A skip raised in SetUp keeps the test body from running, so the tests may use the device
    // without checking it again.
    void SetUp() override
    {
        if (!manager->metalDevice())
            GTEST_SKIP() << "No usable EGL display: "
                         << manager->initError().localizedDescription().toStdString();
    }
    const std::shared_ptr<QLNMetalShaderManager> manager = QLNMetalShaderManager::sharedShaderManager();
};

// A mixer composed by a stub renderer of the mode's size and pulled by an output of the mode in
// format, its engine's delegates scripted: on the GPU path unless told otherwise, handing its
// rendered frames to preview when there is one. Not started.
struct StubMixer {
    StubMixer(const std::shared_ptr<QLNMetalShaderManager>& manager, const QString& modeName, OSType format,
              bool gpu = true, QLNVideoMixerPreview* preview = nullptr)
    {
        // The mode name must be one the lookup knows, as the mode is dereferenced at once for the
        // size of the pictures.
        const QLNDisplayModeRef mode = QLNDisplayMode::displayModeWithName(modeName);
        renderer = std::make_shared<StubRenderer>(manager->metalDevice(), mode->width(), mode->height());
        mixer.setLogHandler([](const QString&, qint64, bool) {});
        mixer.setDelegate(&mixerDelegate);
        mixer.setMainQueueDelegate(&engineDelegate);
        mixer.setMetalAPIEnabled(gpu);
        mixer.setCompositionRenderer(renderer);
        if (preview)
            mixer.setPreview(preview);
        mixer.setSelectedOutput(std::make_shared<PullOutput>(modeName, format));
    }
    // Members are destroyed in reverse order, so the mixer goes first, while the delegates it was
    // given by plain pointer still exist. Keep it as the last member.
    std::shared_ptr<StubRenderer> renderer;
    TestMixerDelegate mixerDelegate;
    ScriptedEngineDelegate engineDelegate;
    QLNVideoMixer mixer;
};

} // namespace

// Builds the expected frame on the CPU from the stub's own pictures, by weaving and then
// converting them, and compares it with the first frame pulled from the mixer. It then checks
// which fields were rendered, and at what times.
TEST_F(MixerGpuPath, StubRendererPictureIsConvertedAndWovenInDominanceOrder)
{
    struct Case {
        const char* mode;
        OSType format;
    };
    // The two interlaced modes run in both output formats. 720p50 adds the progressive case, and
    // its width of 1280 is not a multiple of six, so its v210 rows end in a partial group.
    for (const Case& c :
         {Case{"1080i50", kCVPixelFormatType_422YpCbCr8}, Case{"1080i50", kCVPixelFormatType_422YpCbCr10},
          Case{"486i59.94", kCVPixelFormatType_422YpCbCr8}, Case{"486i59.94", kCVPixelFormatType_422YpCbCr10},
          Case{"720p50", kCVPixelFormatType_422YpCbCr10}}) {
        SCOPED_TRACE(std::string(c.mode) + " " + fourCCString(c.format).toStdString());
        const QLNDisplayModeRef mode = QLNDisplayMode::displayModeWithName(QString::fromLatin1(c.mode));
        StubMixer rig(manager, QString::fromLatin1(c.mode), c.format);
        const std::shared_ptr<StubRenderer>& renderer = rig.renderer;
        QLNVideoMixer& mixer = rig.mixer;
        ASSERT_TRUE(renderer->ready());
        // The start returns an optional error, so having no value means success.
        ASSERT_FALSE(mixer.startMixer().has_value());
        EXPECT_EQ(renderer->mainSource, mixer.mainQueuePlayer().get());
        EXPECT_EQ(renderer->outputFormat, c.format);
        Pulled p = pull(mixer);
        ASSERT_NE(p.picture, nullptr);
        ASSERT_EQ(p.picture->pixelFormatType(), c.format);

        // The picture the fields make: the upper field's rows are the even ones.
        auto woven = PixelBuffer::create(mode->width(), mode->height(), kCVPixelFormatType_32BGRA);
        for (int y = 0; y < mode->height(); ++y) {
            int field = 0;
            if (mode->interlaced()) {
                const bool upperFirst = mode->fieldDominance() == QLNFieldDominanceUpperFieldFirst;
                const bool evenRow = (y & 1) == 0;
                // With the upper field first, row 0 comes from field 1 and row 1 from field 2.
                // With the lower field first, row 0 comes from field 2 and row 1 from field 1.
                field = evenRow == upperFirst ? 1 : 2;
            }
            // The source row is y, not y / 2: the stub draws a full-height picture for each field,
            // and the woven frame takes alternate rows from the two.
            std::memcpy(woven->baseAddress() + y * woven->bytesPerRow(),
                        renderer->pictures[field]->baseAddress() +
                            y * renderer->pictures[field]->bytesPerRow(),
                        size_t(mode->width()) * 4);
        }
        auto expected = PixelBuffer::create(mode->width(), mode->height(), c.format);
        PixelTransfer transfer;
        ASSERT_EQ(transfer.transferImage(*woven, *expected), kCVReturnSuccess);
        QString where;
        // One code of difference is allowed, because the shader and the CPU conversion may round
        // differently.
        EXPECT_LE(maxCodeDifference(*p.picture, *expected, &where), 1) << where.toStdString();

        {
            std::lock_guard lock(renderer->m);
            // An interlaced mode needs both fields of the first frame here. A progressive one
            // needs a second frame, which must have been rendered ahead by the time the first has
            // been pulled.
            ASSERT_GE(renderer->calls.size(), 2u);
            if (mode->interlaced()) {
                // Field 1 at the frame's time, field 2 half a frame later.
                EXPECT_EQ(renderer->calls[0].second, 1);
                EXPECT_EQ(renderer->calls[1].second, 2);
                // At 1080i50 a frame lasts 40 ms, so the second field is expected 20 ms after the
                // first.
                EXPECT_NEAR(renderer->calls[1].first - renderer->calls[0].first,
                            0.5 * mode->frameDurationAsCMTime().seconds(), 1e-9);
            } else {
                EXPECT_EQ(renderer->calls[0].second, 0);
                // Consecutive progressive renders are a whole frame apart, 20 ms at 720p50.
                EXPECT_NEAR(renderer->calls[1].first - renderer->calls[0].first,
                            mode->frameDurationAsCMTime().seconds(), 1e-9);
            }
        }
        EXPECT_EQ(p.captions, nullptr);
        ASSERT_FALSE(mixer.stopMixer().has_value());
        // Stopping the mixer must stop the renderer exactly once and leave no rendering lock held.
        EXPECT_EQ(renderer->stops.load(), 1);
        EXPECT_EQ(renderer->locks.load(), 0);
    }
}

// Runs each mode once on the GPU path and once on the direct path, then compares the colour
// attachments of the frames one by one.
TEST_F(MixerGpuPath, FramesCarryTheSameColourAttachmentsAsTheDirectPath)
{
    const QStringList keys{kCVImageBufferColorPrimariesKey, kCVImageBufferTransferFunctionKey,
                           kCVImageBufferYCbCrMatrixKey};
    struct Case {
        const char* mode;
        QString primaries, matrix;
    };
    // The high-definition modes share one set of primaries and one matrix, while the two
    // standard-definition modes share a matrix but differ in primaries. The transfer function is
    // the same for all four, so it is checked below without a column of its own.
    for (const Case& c :
         {Case{"1080i50", kCVImageBufferColorPrimaries_ITU_R_709_2, kCVImageBufferYCbCrMatrix_ITU_R_709_2},
          Case{"720p50", kCVImageBufferColorPrimaries_ITU_R_709_2, kCVImageBufferYCbCrMatrix_ITU_R_709_2},
          Case{"486i59.94", kCVImageBufferColorPrimaries_SMPTE_C, kCVImageBufferYCbCrMatrix_ITU_R_601_4},
          Case{"576i50", kCVImageBufferColorPrimaries_EBU_3213, kCVImageBufferYCbCrMatrix_ITU_R_601_4}}) {
        SCOPED_TRACE(c.mode);
        const QLNDisplayModeRef mode = QLNDisplayMode::displayModeWithName(QString::fromLatin1(c.mode));
        ASSERT_TRUE(mode);
        // Two frames from each path: the second GPU frame comes from a recycled pool buffer.
        auto frames = [&](bool gpu) {
            StubMixer rig(manager, QString::fromLatin1(c.mode), kCVPixelFormatType_422YpCbCr10, gpu);
            const std::shared_ptr<StubRenderer>& renderer = rig.renderer;
            QLNVideoMixer& mixer = rig.mixer;
            // The checks in this lambda are the non-fatal kind, because a fatal assertion returns
            // without a value and would not compile in a function that returns the tags.
            EXPECT_FALSE(mixer.startMixer().has_value());
            std::vector<QVariantMap> tags;
            for (int i = 0; i < 6; ++i) {
                const PixelBufferRef picture = pull(mixer).picture;
                EXPECT_NE(picture, nullptr);
                QVariantMap t;
                for (const QString& key : keys)
                    if (picture)
                        t.insert(key, picture->attachment(key));
                // Added even when there was no picture, as an empty map, so both runs return six
                // entries and index i means the same pull in each.
                tags.push_back(t);
            }
            EXPECT_FALSE(mixer.stopMixer().has_value());
            // Shows that the intended path was taken: the stub must have been asked to render on
            // the GPU path and not at all on the direct one. The mixer has stopped by now, so the
            // list is read without its lock.
            EXPECT_EQ(renderer->calls.empty(), !gpu);
            return tags;
        };
        const std::vector<QVariantMap> gpu = frames(true), direct = frames(false);
        for (size_t i = 0; i < gpu.size(); ++i) {
            // The GPU frame is compared with the direct one and then with the expected values,
            // which ties the direct path to those values as well.
            EXPECT_EQ(gpu[i], direct[i]) << "frame " << i;
            EXPECT_EQ(gpu[i].value(kCVImageBufferColorPrimariesKey).toString(), c.primaries);
            EXPECT_EQ(gpu[i].value(kCVImageBufferTransferFunctionKey).toString(),
                      kCVImageBufferTransferFunction_ITU_R_709_2);
            EXPECT_EQ(gpu[i].value(kCVImageBufferYCbCrMatrixKey).toString(), c.matrix);
        }
    }
}

namespace
{

// A GPU preview that is out of date while told so, keeping what it is handed.
class RecordingPreview : public QLNVideoMixerPreview
{
public:
    bool isTextureOutDated() const override
    {
        // Counted before the flag is read. An ask that the test sees counted after it has cleared
        // the flag must therefore have read the cleared value; in the opposite order it could
        // still have read the old one.
        asks.fetch_add(1);
        return outdated.load();
    }
    // Keeps a share in each texture, so the test can inspect it after the mixer is done with it.
    // The entry at the same index in redraws belongs to the same hand-over.
    void setTextureToRender(std::shared_ptr<GpuTexture> texture, bool shouldRedraw) override
    {
        std::lock_guard lock(m);
        textures.push_back(std::move(texture));
        redraws.push_back(shouldRedraw);
    }
    size_t count() const
    {
        std::lock_guard lock(m);
        return textures.size();
    }
    // Starts as true, so the very first rendered frame is handed over.
    std::atomic<bool> outdated{true};
    // Mutable, like the mutex, because the const query has to count itself and count has to lock.
    mutable std::atomic<int> asks{0};
    mutable std::mutex m;
    std::vector<std::shared_ptr<GpuTexture>> textures;
    std::vector<bool> redraws;
};

} // namespace

// Follows the preview through three stages: out of date, when it receives frames; up to date, when
// it is asked but receives nothing; and removed, when it is not even asked.
TEST_F(MixerGpuPath, TheOutputPreviewIsHandedEachRenderedFrameWhileItsPictureIsOutOfDate)
{
    for (const OSType format : {kCVPixelFormatType_422YpCbCr10, kCVPixelFormatType_422YpCbCr8}) {
        SCOPED_TRACE(fourCCString(format).toStdString());
        const QLNDisplayModeRef mode = QLNDisplayMode::displayModeWithName(QStringLiteral("720p50"));
        // Declared before the mixer's rig so that it is destroyed after it, since the mixer is
        // given a plain pointer to it.
        RecordingPreview preview;
        StubMixer rig(manager, QStringLiteral("720p50"), format, true, &preview);
        const std::shared_ptr<StubRenderer>& renderer = rig.renderer;
        QLNVideoMixer& mixer = rig.mixer;
        ASSERT_TRUE(renderer->ready());
        ASSERT_FALSE(mixer.startMixer().has_value());
        const PixelBufferRef first = pull(mixer).picture;
        ASSERT_NE(first, nullptr);
        // The hand-over happens on the rendering queue, so it is waited for and not assumed to be
        // complete when the pull returns.
        ASSERT_TRUE(waitUntil([&] { return preview.count() >= 1; }));
        {
            std::lock_guard lock(preview.m);
            // This refers to an element of the vector, which a later hand-over may reallocate, so
            // the lock is held for as long as it is used.
            const std::shared_ptr<GpuTexture>& t = preview.textures.front();
            ASSERT_TRUE(t);
            EXPECT_TRUE(preview.redraws.front());
            if (format == kCVPixelFormatType_422YpCbCr10) {
                // The frame itself: its 'v210' words, over the buffer the output was handed.
                EXPECT_EQ(t->pixelFormat(), MTLPixelFormatRGB10A2Unorm);
                // The same buffer, not an equal copy: the preview shows the memory of the very
                // frame the output received.
                EXPECT_EQ(t->backingPixelBuffer(), first);
            } else {
                // The RGBA picture the '2vuy' frame was converted from: the renderer's own.
                EXPECT_EQ(t->pixelFormat(), MTLPixelFormatBGRA8Unorm);
                EXPECT_EQ(t->width(), mode->width());
                EXPECT_FALSE(t->backingPixelBuffer());
                // With no pixel buffer behind the texture, its contents are read back: 1280 * 4 =
                // 5120 bytes a row, 3686400 bytes for 720 rows. The first row is then compared
                // with picture 0, the progressive one.
                std::vector<uint8_t> bytes(size_t(mode->width()) * 4 * size_t(mode->height()));
                ASSERT_TRUE(t->getBytes(bytes.data(), size_t(mode->width()) * 4));
                EXPECT_EQ(std::memcmp(bytes.data(), renderer->pictures[0]->baseAddress(),
                                      size_t(mode->width()) * 4),
                          0);
            }
        }
        // Up to date: the renders that follow ask and hand nothing over.
        ASSERT_TRUE(waitUntil([&] { return preview.asks.load() >= 3; })); // the frames rendered ahead
        preview.outdated.store(false);
        // A render that asked just before may still be handing its texture over: the renders run
        // one after another, so once a later one has asked, the earlier hand-overs are done.
        const int askedBefore = preview.asks.load();
        // Taking a frame makes room for the mixer to render another, and that render is what
        // raises the count of asks.
        pull(mixer);
        ASSERT_TRUE(waitUntil([&] { return preview.asks.load() > askedBefore; }));
        // Read only after the later ask has been seen, so a hand-over that was still under way
        // when the flag was cleared is already included.
        const size_t handed = preview.count();
        const int asked = preview.asks.load();
        pull(mixer);
        pull(mixer);
        // Two pulls must lead to at least two more asks. Without this wait, the unchanged count
        // below could simply mean that nothing had been rendered yet.
        ASSERT_TRUE(waitUntil([&] { return preview.asks.load() >= asked + 2; }));
        EXPECT_EQ(preview.count(), handed);
        // Taken away: no more asks once setPreview has returned.
        mixer.setPreview(nullptr);
        const int last = preview.asks.load();
        pull(mixer);
        pull(mixer);
        // The mixer is stopped before the last comparison, so the renders set off by the two pulls
        // cannot add an ask after the count has been read.
        ASSERT_FALSE(mixer.stopMixer().has_value());
        EXPECT_EQ(preview.asks.load(), last);
    }
}
