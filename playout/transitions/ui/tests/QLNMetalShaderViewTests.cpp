// The transition preview view: its set-up, a preview run on a test clock, drawing without a
// drawable, and the fitted picture.
#include <gtest/gtest.h>

#include "platform/gpu/GpuDevice.h"
#include "playout/transitions/QLNShaderTransition.h"
#include "playout/transitions/ui/QLNMetalShaderView.h"

namespace
{
std::shared_ptr<GpuDevice> device()
{
    // Created on the first call and shared by the tests that follow; a null result is kept too.
    static std::shared_ptr<GpuDevice> d = GpuDevice::createSystemDefaultDevice();
    return d;
}

class MetalShaderViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip here also skips the test body, so the tests may use view without a null check.
        if (!device())
            GTEST_SKIP() << "no GLES device";
        view = std::make_unique<QLNMetalShaderView>(nullptr, device());
        // Reads the member now on each call, so a test moves time forward by changing it.
        view->setMediaClock([this] { return now; });
        view->setConsole([this](const QString& line) { lines << line; });
        ASSERT_TRUE(view->isSetUp());
    }
    std::unique_ptr<QLNMetalShaderView> view;
    double now = 100.0;
    QStringList lines;
};
} // namespace

TEST_F(MetalShaderViewTest, SetUpValuesAndIdleRedraw)
{
    EXPECT_FLOAT_EQ(float(view->cutOff()), 0.5f);
    EXPECT_EQ(view->animationType(), 0);
    EXPECT_TRUE(view->isPaused());
    EXPECT_TRUE(view->enableSetNeedsDisplay());
    // The widget is never shown, so no resize event arrives and the size is set by hand. It equals
    // the sample picture's size, so pixels can be compared one to one.
    view->drawableSizeWillChange(QSize(480, 270));
    view->setAnimationType(QLNShaderAnimationWipeCircle);
    view->setCutOff(0.0);
    view->drawInMTKView();
    // Both images are converted to RGB32 so that alpha plays no part in the comparison.
    const QImage a = QLNTransition::applicationImageNamed("TR_ItemA").convertToFormat(QImage::Format_RGB32);
    const QImage shown = view->presentedImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), a.size());
    EXPECT_EQ(shown.pixel(240, 135), a.pixel(240, 135));
    EXPECT_EQ(shown.pixel(5, 5), a.pixel(5, 5));
    EXPECT_EQ(view->framesInFlightAllowed(), 3);
    EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
}

TEST_F(MetalShaderViewTest, PreviewFromAQuarterRunsThreeQuartersOfASecond)
{
    view->drawableSizeWillChange(QSize(160, 90));
    view->setCutOff(0.25);
    view->startPreview();
    EXPECT_FALSE(view->isPaused());
    EXPECT_FALSE(view->enableSetNeedsDisplay());
    // The start was backdated to 99.75, so clock 100.5 gives 0.75 and 100.75 gives 1.0, which ends
    // the run. No event loop runs here, so the timer does not fire and only the direct calls draw.
    now += 0.5;
    view->drawInMTKView();
    EXPECT_NEAR(view->cutOff(), 0.75, 1e-6);
    EXPECT_FALSE(view->isPaused());
    now += 0.25;
    view->drawInMTKView();
    EXPECT_FLOAT_EQ(float(view->cutOff()), 1.0f);
    EXPECT_TRUE(view->isPaused());
    EXPECT_TRUE(view->enableSetNeedsDisplay());
    // Started again at 1.0, it stops on its first frame.
    view->startPreview();
    now += 5;
    view->drawInMTKView();
    EXPECT_TRUE(view->isPaused());
}

TEST_F(MetalShaderViewTest, NoDrawableSkipsTheFrameAndKeepsThreeInFlight)
{
    view->drawableSizeWillChange(QSize(0, 0));
    // Five draws exceed the three slots: if a skipped frame kept its slot, the fourth draw would
    // block forever.
    for (int i = 0; i < 5; ++i)
        view->drawInMTKView();
    EXPECT_EQ(view->framesInFlightAllowed(), 3);
    EXPECT_TRUE(view->presentedImage().isNull());
    EXPECT_EQ(lines.count("!!!Failed to get view's renderPassDescriptor"), 5);
    EXPECT_EQ(lines.count("!!! invalid render pass descriptor"), 5);
}

TEST_F(MetalShaderViewTest, WideViewCentresThePictureWithBars)
{
    // The 480x270 picture keeps its scale in an 800x270 view, leaving bars of (800 - 480) / 2 =
    // 160 pixels on each side. Columns 20 and 780 lie in the bars, and picture column 240 appears
    // at 400.
    view->drawableSizeWillChange(QSize(800, 270));
    view->setCutOff(0.0);
    view->drawInMTKView();
    const auto& v = view->renderer().vertices();
    // Opposite corners mirror each other in x, so the picture is centred.
    EXPECT_FLOAT_EQ(v[0].position[0], -v[2].position[0]);
    EXPECT_FLOAT_EQ(v[1].position[0], -v[3].position[0]);
    const QImage shown = view->presentedImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(qGray(shown.pixel(20, 135)), 0);  // bar
    EXPECT_EQ(qGray(shown.pixel(780, 135)), 0); // bar
    const QImage a = QLNTransition::applicationImageNamed("TR_ItemA").convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown.pixel(160 + 240, 135), a.pixel(240, 135));
}

TEST(MetalShaderViewWithoutGpu, SetUpFailureIsReported)
{
    QStringList lines;
    // Set only while the view is constructed, as that is when it asks for a default device; tests
    // that run later are unaffected.
    qputenv("VANTREL_NO_GPU", "1");
    QLNMetalShaderView view(nullptr, nullptr);
    qunsetenv("VANTREL_NO_GPU");
    EXPECT_FALSE(view.isSetUp());
    // Installed after construction, so the set-up error is not in lines and only the failed draw
    // adds one.
    view.setConsole([&](const QString& l) { lines << l; });
    view.drawInMTKView();
    EXPECT_EQ(lines, QStringList{"!!!Failed to get command Buffer"});
    EXPECT_EQ(view.framesInFlightAllowed(), 3);
}
