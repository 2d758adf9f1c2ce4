/*
 * Puts prepared frames into a GPU view in an on-screen window, draws them by direct calls and
 * checks either the grabbed pixels or what the view reports of its textures and passes. The
 * picture tests have ffmpeg write a frame in a raw layout, let the view convert it and hold the
 * grab against ffmpeg's own conversion. The others use plain or two-coloured buffers to follow
 * format changes, fields, zoom, a null buffer and command buffers that fail. ShownGLView carries
 * the order they rest on: window exposed, buffer handed over, events run, then the draw.
 */
#include "app/previews/QLNCVMetalView.h"
#include "app/previews/RecordViewContainerView.h"
#include "app/previews/tests/PreviewsTestSupport.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/gpu/GpuTextureCache.h"
#include "platform/gpu/GpuTextureDescriptor.h"
#include "platform/testing/Screenshots.h"

#include <QWheelEvent>

using namespace previews_testing;
using app::QLNCVMetalView;

namespace
{

// A GPU view in a frameless window at the screen's top left.
struct ShownGLView {
    QLNCVMetalView view;
    ShownGLView(int width, int height)
    {
        showAtCorner(view, width, height);
        // Called by hand once showAtCorner has waited for the window to be exposed.
        view.viewDidAppear();
    }
    // Hands the buffer over and draws it as the display would.
    void show(const PixelBufferRef& buffer)
    {
        view.setPixelBuffer(buffer);
        // Runs whatever the hand-over has queued for this thread, so that it comes before the
        // draw.
        QCoreApplication::processEvents();
        // A direct call, so the tests can read the view's textures and passes as soon as show()
        // returns.
        view.drawInMTKView();
    }
    QImage grab()
    {
        // Unlike update(), repaint() paints before it returns, so the grab does not need a turn of
        // the event loop.
        view.repaint();
        return Screenshots::grab(view);
    }
};

bool haveGpu()
{
    return GpuDevice::createSystemDefaultDevice() != nullptr;
}

class MetalViewPeer : public ::testing::TestWithParam<RawFormat>
{
};

TEST_P(MetalViewPeer, TheWindowShowsFFmpegsConversion)
{
    if (!peer::havePrograms({"ffmpeg"}) || !haveGpu())
        GTEST_SKIP() << "ffmpeg or a GPU context missing";
    const RawFormat f = GetParam();
    // Null if ffmpeg delivered fewer bytes than 1080 rows. For 1920 pixels a row is 3840 bytes in
    // '2vuy', 7680 in BGRA and 5120 in 'v210': (1920 + 47) / 48 = 40 groups of 128 bytes.
    const PixelBufferRef frame =
        bufferFromRaw(ffmpegFrame(rawSource(f), f.encode), 1920, 1080, f.code, f.rowBytes(1920));
    ASSERT_TRUE(frame);
    ShownGLView shown(1920, 1080);
    shown.show(frame);
    const QImage grab = shown.grab();
    const QString shot = QStringLiteral("MetalView_%1_1920x1080").arg(QLatin1String(f.name));
    Screenshots::save(grab, shot);
    // A BGRA frame needs no colour matrix, so its reference graph leaves the matrix, range and
    // chroma options out.
    const bool yuv = f.code != kCVPixelFormatType_32BGRA;
    const QString graph =
        rawSource(f) +
        QStringLiteral(",scale=flags=neighbor+accurate_rnd%1,format=bgra")
            .arg(yuv ? QStringLiteral("+full_chroma_int:in_color_matrix=bt709:in_range=tv") : QString());
    const QImage reference = imageFromBGRA(ffmpegFrame(graph, {}), 1920, 1080);
    // With the usual 8-bit peak of 255, 40 dB is a mean squared error of about 6.5, or some 2.5
    // levels a sample: room for rounding, not for a wrong matrix or range.
    EXPECT_GE(Screenshots::psnr(grab, reference), 40.0) << shot.toStdString();
}

// The video mixer's hand-over: a finished frame's texture on the mixer's own device, over the
// pool buffer it was rendered into ('v210', as for a 10-bit output) or, for a '2vuy' output, its
// RGBA picture without one. The view shows either as it shows the same picture handed as a buffer.
TEST(MetalViewPeer, TheMixersTexturesOfItsOwnDeviceShowFFmpegsConversion)
{
    if (!peer::havePrograms({"ffmpeg"}) || !haveGpu())
        GTEST_SKIP() << "ffmpeg or a GPU context missing";
    const std::shared_ptr<GpuDevice> mixerDevice = GpuDevice::createSystemDefaultDevice();
    ASSERT_TRUE(mixerDevice);
    const QString reference = QStringLiteral(
        ",scale=flags=neighbor+accurate_rnd+full_chroma_int:in_color_matrix=bt709:in_range=tv,format=bgra");
    // Taken by position: the 'v210' entry has to stay third in kRawFormats.
    const RawFormat& v210 = kRawFormats[2];
    const PixelBufferRef frame =
        bufferFromRaw(ffmpegFrame(rawSource(v210), v210.encode), 1920, 1080, v210.code, v210.rowBytes(1920));
    ASSERT_TRUE(frame);
    GpuTextureCache cache(mixerDevice);
    // 'v210' packs six pixels into four 32-bit words, and each word is read as one texel. The
    // width is rounded up to whole groups by integer division: 1925 / 6 = 320, times 4 = 1280
    // texels, which is the 5120 bytes of a row.
    const std::shared_ptr<GpuCVTexture> words =
        cache.createTextureFromImage(frame, MTLPixelFormatRGB10A2Unorm, (1920 + 5) / 6 * 4, 1080, 0);
    ASSERT_TRUE(words);

    // Serves twice: as the content of the RGBA texture and as the picture both textures are
    // compared with.
    const QByteArray bgra = ffmpegFrame(rawSource(v210) + reference, {});
    GpuTextureDescriptor d;
    d.width = 1920;
    d.height = 1080;
    const std::shared_ptr<GpuTexture> rgba = mixerDevice->newTexture(d);
    ASSERT_TRUE(rgba && rgba->replaceRegion(bgra.constData(), 1920 * 4));

    const QImage expected = imageFromBGRA(bgra, 1920, 1080);
    ShownGLView shown(1920, 1080);
    // One view takes both textures in turn, so the second round also covers the change from packed
    // words to a plain picture.
    for (const auto& [name, texture] : {std::pair{"v210", words->texture()}, std::pair{"rgba", rgba}}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(shown.view.isTextureOutDated()); // no refresh interval
        shown.view.setTextureToRender(texture, true);
        QCoreApplication::processEvents();
        shown.view.drawInMTKView();
        const QImage grab = shown.grab();
        Screenshots::save(grab, QStringLiteral("MetalView_mixer_%1").arg(QLatin1String(name)));
        EXPECT_GE(Screenshots::psnr(grab, expected), 40.0);
    }
}

// The prefix makes this suite Formats/MetalViewPeer, so the plain TEST of the same name above is
// not multiplied by the formats and runs once.
INSTANTIATE_TEST_SUITE_P(Formats, MetalViewPeer, ::testing::ValuesIn(kRawFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// For tests that look at size, format and passes and not at the picture. The result of create() is
// used unchecked, so the format has to be one it can make.
PixelBufferRef solid(int width, int height, OSType format)
{
    PixelBufferRef b = PixelBuffer::create(width, height, format);
    b->fillBlack(true);
    return b;
}

TEST(MetalView, TexturesAndPassesFollowTheFormatAndTheFields)
{
    if (!haveGpu())
        GTEST_SKIP() << "no GPU context";
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    ShownGLView shown(640, 360);
    QLNCVMetalView& view = shown.view;

    // v210 1920 wide: a 1280-texel texture, a first pass into 1920 pixels, 1.5 pixels a texel.
    shown.show(solid(1920, 1080, kCVPixelFormatType_422YpCbCr10));
    ASSERT_TRUE(view.textureToRender());
    EXPECT_EQ(view.textureToRender()->width(), 1280);
    EXPECT_EQ(view.textureToRenderOriginalWidth(), 1920u);
    EXPECT_TRUE(view.usedFirstPass());
    ASSERT_TRUE(view.firstPassTexture());
    EXPECT_EQ(view.firstPassTexture()->width(), 1920);
    EXPECT_FLOAT_EQ(view.firstPassFragmentParameters().pixelsPerTexel, 1.5f);
    // The layout is the four-character code with its first letter in the highest byte: 0x76323130.
    EXPECT_EQ(view.firstPassFragmentParameters().layout,
              uint32_t('v') << 24 | uint32_t('2') << 16 | '1' << 8 | '0');

    // BGRA, progressive: no first pass; '2vuy' is converted in the final pass.
    view.setNumberOfFields(1);
    shown.show(solid(1920, 1080, kCVPixelFormatType_32BGRA));
    EXPECT_FALSE(view.usedFirstPass());
    EXPECT_EQ(view.finalPassFragmentFunction(), QStringLiteral("passThrough2DTextureFragmentShader"));
    shown.show(solid(1920, 1080, kCVPixelFormatType_422YpCbCr8));
    EXPECT_FALSE(view.usedFirstPass());
    EXPECT_EQ(view.finalPassFragmentFunction(), QStringLiteral("yuv8bits2rgba2DTextureFragmentShader"));

    // Interlaced with deinterlacing off: still none. Switched on, the next draw has a
    // half-height first pass, not before.
    defaults.setValue(QStringLiteral("PreviewDeinterlace"), false);
    // Lets a queued notice of the changed preference arrive before the view draws again.
    QCoreApplication::processEvents();
    view.setNumberOfFields(2);
    shown.show(solid(1920, 1080, kCVPixelFormatType_32BGRA));
    EXPECT_FALSE(view.usedFirstPass());
    defaults.setValue(QStringLiteral("PreviewDeinterlace"), true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.usedFirstPass());
    // No new buffer comes in here, so the view is marked by hand and the draw works on the BGRA
    // frame it already has.
    view.setShouldRedraw(true);
    view.drawInMTKView();
    EXPECT_TRUE(view.usedFirstPass());
    ASSERT_TRUE(view.firstPassTexture());
    EXPECT_EQ(view.firstPassTexture()->height(), 540);
    // The defaults are shared by the whole process, so the test's own value is taken out again for
    // the tests that follow.
    defaults.remove(QStringLiteral("PreviewDeinterlace"));
}

TEST(MetalView, DeinterlacingDropsTheSecondField)
{
    if (!haveGpu())
        GTEST_SKIP() << "no GPU context";
    ShownGLView shown(640, 360);
    shown.view.setDeinterlacingRequested(true);
    for (const int fields : {2, 1}) {
        shown.view.setNumberOfFields(fields);
        shown.show(fieldPattern(640, 360));
        const QImage grab = shown.grab();
        Screenshots::save(grab, QStringLiteral("MetalView_fields_%1").arg(fields));
        if (fields == 2)
            EXPECT_EQ(redPixels(grab), 0);
        else
            EXPECT_GT(redPixels(grab), 640 * 360 / 4);
    }
}

TEST(MetalView, AnUnhandledFormatKeepsThePictureAndNoneGoesBlack)
{
    if (!haveGpu())
        GTEST_SKIP() << "no GPU context";
    // Made before the view and so destroyed after it: the sink is still in place while the view
    // goes away.
    ConsoleCapture console;
    ShownGLView shown(320, 180);
    QLNCVMetalView& view = shown.view;
    shown.show(fieldPattern(320, 180));
    const auto texture = view.textureToRender();
    ASSERT_TRUE(texture);
    shown.show(solid(320, 180, kCVPixelFormatType_420YpCbCr8Planar));
    view.setShouldRedraw(true);
    view.drawInMTKView();
    // The count covers both show() and the forced redraw, so the message has to come again for a
    // buffer that was already refused.
    EXPECT_EQ(console.count(QStringLiteral("Buffer format not handled")), 2);
    // Compares the texture objects, so an equal picture in a new texture would not pass.
    EXPECT_EQ(view.textureToRender(), texture);
    EXPECT_GT(redPixels(view.drawableImage()), 0);

    shown.show(nullptr);
    EXPECT_FALSE(view.textureToRender());
    EXPECT_TRUE(view.isPaused());
    const QImage black = view.drawableImage();
    ASSERT_FALSE(black.isNull());
    EXPECT_EQ(Screenshots::meanLuminance(black), 0.0);
}

// Sends a wheel event to the middle of the widget. Qt counts 120 units of angle delta to a usual
// notch; negative notches zoom in here and positive ones zoom out.
void shiftWheel(QWidget& w, int notches)
{
    const QPointF at(w.width() / 2.0, w.height() / 2.0);
    QWheelEvent e(at, w.mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::ShiftModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &e);
}

TEST(MetalView, ShiftWheelZoomStaysBetweenFitAndTenTimesFit)
{
    if (!haveGpu())
        GTEST_SKIP() << "no GPU context";
    ShownGLView shown(480, 270);
    QLNCVMetalView& view = shown.view;
    shown.show(solid(1920, 1080, kCVPixelFormatType_32BGRA));
    QLNGraphicContext& canvas = view.graphicContext();
    const double fit = canvas.zoomThatFit();
    // The view is a quarter of the picture both ways: 480 / 1920 = 270 / 1080 = 0.25.
    EXPECT_DOUBLE_EQ(fit, 0.25);
    // Enough notches to run into the limit, so the value checked is the bound, 2.5, and not a
    // product of steps.
    for (int i = 0; i < 60; ++i)
        shiftWheel(view, -1); // zoom in
    EXPECT_DOUBLE_EQ(canvas.zoomValue(), 10 * fit);
    EXPECT_TRUE(view.shouldRedraw());
    for (int i = 0; i < 200; ++i)
        shiftWheel(view, 1);
    EXPECT_DOUBLE_EQ(canvas.zoomValue(), fit);
    // Back at the fit the picture is centred: its corners on the drawable's edges.
    const auto m = canvas.projectionMatrix();
    EXPECT_NEAR(m[12], -1, 1e-5);
    EXPECT_NEAR(m[0] * 1920 + m[12], 1, 1e-5);
    EXPECT_NEAR(m[13], -1, 1e-5);
    EXPECT_NEAR(m[5] * 1080 + m[13], 1, 1e-5);
}

TEST(MetalView, CommandBuffersThatCannotBeMadeGiveBackTheirFrameSlot)
{
    if (!haveGpu())
        GTEST_SKIP() << "no GPU context";
    ConsoleCapture console;
    ShownGLView shown(160, 90);
    QLNCVMetalView& view = shown.view;
    // Draws still pending from showing the window are let through before the count is read, so
    // they are not taken for the one below.
    QCoreApplication::processEvents();
    const uint64_t drawsBefore = view.drawCount();
    int failures = 4;
    // Fails while the counter lasts and then makes real buffers, so of the five rounds below four
    // fail and the fifth draws.
    view.setCommandBufferFactory([&]() -> std::shared_ptr<GpuCommandBuffer> {
        if (failures > 0) {
            --failures;
            return nullptr;
        }
        return view.device()->newCommandBuffer();
    });
    for (int i = 0; i < 5; ++i) {
        view.setShouldRedraw(true);
        view.setPixelBuffer(fieldPattern(160, 90));
        view.drawInMTKView(); // a slot kept by a failure would make the fourth wait for ever
        EXPECT_EQ(view.framesInFlight(), 0);
    }
    EXPECT_EQ(console.count(QStringLiteral("!!!Failed to get command Buffer")), 4);
    EXPECT_EQ(failures, 0);
    EXPECT_GE(view.drawCount(), drawsBefore + 1);
}

TEST(RecordViewContainerView, IsDarkWithABlackRim)
{
    app::RecordViewContainerView container;
    container.resize(200, 120);
    // QWidget::grab() renders the widget without a window on screen, so this test needs no GPU
    // check.
    const QImage picture = container.grab().toImage();
    EXPECT_EQ(QColor(picture.pixel(0, 60)), QColor(Qt::black));
    // A tenth of 255 is 25.5, hence 26 with one level to spare.
    EXPECT_NEAR(qRed(picture.pixel(100, 100)), 26, 1); // (0.1, 0.1, 0.1)
    EXPECT_EQ(qRed(picture.pixel(100, 100)), qBlue(picture.pixel(100, 100)));
}

} // namespace
