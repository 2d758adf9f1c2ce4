// The transition shader on the GLES layer: every preset shows A at cut-off 0 and B at 1, a cross
// fade matches ffmpeg's xfade fade at the same progress, and the wipes move between the two.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <cmath>

#include "platform/gpu/GpuDevice.h"
#include "platform/testing/PeerTools.h"
#include "playout/transitions/QLNShaderTransition.h"
#include "playout/transitions/QLNTransitionShaderRenderer.h"

namespace
{
// The device is created on first use and shared by all tests of the process. If creation gives
// null, that null is kept as well, and the fixture skips its tests.
std::shared_ptr<GpuDevice> device()
{
    static std::shared_ptr<GpuDevice> d = GpuDevice::createSystemDefaultDevice();
    return d;
}

// Returns the largest difference of any colour byte. Pictures of different size give 256, more
// than two bytes can differ, so a check for "at most 1" fails on them.
int maxDifference(const QImage& x, const QImage& y)
{
    if (x.size() != y.size())
        return 256;
    const QImage a = x.convertToFormat(QImage::Format_ARGB32), b = y.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    for (int row = 0; row < a.height(); ++row) {
        const uchar* p = a.constScanLine(row);
        const uchar* q = b.constScanLine(row);
        // Format_ARGB32 takes four bytes per pixel, with alpha in the fourth on little-endian
        // machines; skipping index 3 compares colour only.
        for (int i = 0; i < a.width() * 4; ++i)
            if (i % 4 != 3)
                worst = std::max(worst, std::abs(int(p[i]) - int(q[i])));
    }
    return worst;
}

// Signal-to-noise ratio in decibels over the three colour channels; a mean squared error of 1
// gives about 48.1. Both pictures are walked with the size of x, so they must be equally large.
// Identical ones return 99, since the formula would divide by zero.
double psnr(const QImage& x, const QImage& y)
{
    const QImage a = x.convertToFormat(QImage::Format_RGB888), b = y.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    for (int row = 0; row < a.height(); ++row) {
        const uchar* p = a.constScanLine(row);
        const uchar* q = b.constScanLine(row);
        for (int i = 0; i < a.width() * 3; ++i)
            sum += double(p[i] - q[i]) * double(p[i] - q[i]);
    }
    const double mse = sum / (double(a.width()) * a.height() * 3);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

class TransitionShader : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The skip leaves SetUp at once, and googletest then does not run the test body, so
        // nothing below sees a null device.
        if (!device())
            GTEST_SKIP() << "no GLES device";
        a = QLNTransition::applicationImageNamed("TR_ItemA");
        b = QLNTransition::applicationImageNamed("TR_ItemB");
        ASSERT_FALSE(a.isNull());
        ASSERT_FALSE(b.isNull());
        renderer = std::make_unique<QLNTransitionShaderRenderer>(device());
        Error error;
        ASSERT_TRUE(renderer->setupPipelineState(&error)) << error.description().toStdString();
        renderer->setTextureA(QLNTransitionShaderRenderer::textureFromImage(device(), a, &error));
        renderer->setTextureB(QLNTransitionShaderRenderer::textureFromImage(device(), b, &error));
        ASSERT_TRUE(renderer->textureA() && renderer->textureB());
    }
    // Renders one frame at the size of picture A. The uniforms stay in the renderer between calls
    // and just three are set here, so a changed invertAnimation applies to all later calls in the
    // same test.
    QImage at(int type, int option, float cutOff)
    {
        renderer->uniforms().type = type;
        renderer->uniforms().option = option;
        renderer->uniforms().cutOff = cutOff;
        Error error;
        QImage out = renderer->render(a.width(), a.height(), &error);
        EXPECT_FALSE(out.isNull()) << error.description().toStdString();
        return out;
    }
    QImage a, b;
    std::unique_ptr<QLNTransitionShaderRenderer> renderer;
};
} // namespace

TEST_F(TransitionShader, EveryPresetStartsAtAAndEndsAtB)
{
    for (const QLNTransitionRef& t : QLNShaderTransition::availableTransitions()) {
        auto s = std::static_pointer_cast<QLNShaderTransition>(t);
        const int type = s->shaderAnimationType(), option = s->shaderAnimationOption();
        EXPECT_LE(maxDifference(at(type, option, 0.0f), a), 1) << t->uniqueID().toStdString();
        EXPECT_LE(maxDifference(at(type, option, 1.0f), b), 1) << t->uniqueID().toStdString();
        // The halfway frame must differ from both pictures; otherwise a shader that merely
        // switched from A to B would pass.
        const QImage middle = at(type, option, 0.5f);
        EXPECT_GT(maxDifference(middle, a), 1) << t->uniqueID().toStdString();
        EXPECT_GT(maxDifference(middle, b), 1) << t->uniqueID().toStdString();
    }
    // Inverting must not swap the end points. This comes after the loop because at() does not
    // reset the flag.
    renderer->uniforms().invertAnimation = 1;
    EXPECT_LE(maxDifference(at(1, 8, 0.0f), a), 1);
    EXPECT_LE(maxDifference(at(1, 8, 1.0f), b), 1);
}

TEST_F(TransitionShader, WipeSingleBoxLeftGrowsFromTheLeftEdge)
{
    const QImage quarter =
        at(QLNShaderAnimationWipeSingleBox, 8, 0.25f).convertToFormat(QImage::Format_RGB32);
    // Left of a quarter of the width is B; the right half is still A.
    EXPECT_EQ(quarter.pixel(10, 135), b.convertToFormat(QImage::Format_RGB32).pixel(10, 135));
    EXPECT_EQ(quarter.pixel(400, 135), a.convertToFormat(QImage::Format_RGB32).pixel(400, 135));
    // Push left: A has moved left by a quarter.
    const QImage push = at(QLNShaderAnimationPush, 8, 0.25f).convertToFormat(QImage::Format_RGB32);
    // With A shifted left by 120, column 10 shows column 130 of A. B enters at x = 360, so column
    // 470 shows its column 110.
    EXPECT_EQ(push.pixel(10, 20), a.convertToFormat(QImage::Format_RGB32).pixel(130, 20));
    EXPECT_EQ(push.pixel(470, 20), b.convertToFormat(QImage::Format_RGB32).pixel(110, 20));
}

// At 10 fps frame 14 is at 1.4 s, and (1.4 - 1) / 1 gives the 0.4 rendered here. The comma inside
// eq() is escaped because ffmpeg would otherwise read it as the end of the filter.
TEST_F(TransitionShader, CrossFadeMatchesFfmpegXfade)
{
    if (!peer::havePrograms({"ffmpeg"}))
        GTEST_SKIP();
    QTemporaryDir dir;
    const QString aPath = dir.filePath("a.png"), bPath = dir.filePath("b.png"), out = dir.filePath("x.png");
    ASSERT_TRUE(a.save(aPath) && b.save(bPath));
    // Two seconds of each still at 10 fps, a 1 s fade from t = 1: frame 14 is at progress 0.4.
    const auto run = peer::runTool(
        "ffmpeg", {"-v",
                   "error",
                   "-y",
                   "-loop",
                   "1",
                   "-framerate",
                   "10",
                   "-t",
                   "2",
                   "-i",
                   aPath,
                   "-loop",
                   "1",
                   "-framerate",
                   "10",
                   "-t",
                   "2",
                   "-i",
                   bPath,
                   "-filter_complex",
                   "[0][1]xfade=transition=fade:duration=1:offset=1,format=rgb24,select=eq(n\\,14)",
                   "-frames:v",
                   "1",
                   out});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QImage theirs(out);
    ASSERT_FALSE(theirs.isNull());
    const QImage ours = at(QLNShaderAnimationCrossFade, 0, 0.4f);
    // 45 dB allows a mean squared error of about 2, or roughly 1.4 levels per channel.
    EXPECT_GE(psnr(ours, theirs), 45.0);
}

TEST(TransitionShaderGeometry, FittedPictureIsCentredWithBars)
{
    // Only the vertex arithmetic is tested, so no device is needed. The bar is (800 - 480) / 2 =
    // 160 wide, and its inner edge lies at 160 / 800 * 2 - 1 = -0.6. The height fits exactly, so y
    // runs from -1 to 1.
    QLNTransitionShaderRenderer r(nullptr);
    r.updateVerticesPositionsForTextureSize(QSizeF(480, 270), QRectF(0, 0, 800, 270));
    const auto& v = r.vertices();
    EXPECT_FLOAT_EQ(v[0].position[0], -v[2].position[0]);
    EXPECT_FLOAT_EQ(v[0].position[0], -0.6f); // 160 points of bar each side of 480
    EXPECT_FLOAT_EQ(v[1].position[1], 1.0f);
    EXPECT_FLOAT_EQ(v[0].position[1], -1.0f);
    EXPECT_FLOAT_EQ(v[3].position[2], 1.0f);
    EXPECT_FLOAT_EQ(v[3].fragCoord[0], 1.0f);
    EXPECT_FLOAT_EQ(v[3].fragCoord[1], 0.0f);
}
