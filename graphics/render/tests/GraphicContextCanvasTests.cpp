// The screen preview's canvas: fit, zoom about a point, scroll and the projection onto the drawable.
#include <gtest/gtest.h>

#include "graphics/render/QLNGraphicContext.h"

namespace
{

// The projection (column-major) applied to a picture pixel.
QPointF project(const QLNGraphicContext& c, QPointF p)
{
    const auto m = c.projectionMatrix();
    return QPointF(m[0] * p.x() + m[4] * p.y() + m[12], m[1] * p.x() + m[5] * p.y() + m[13]);
}

void makePreview(QLNGraphicContext& c, QSizeF output, QSizeF view)
{
    c.setName(QStringLiteral("Metal Preview Context"));
    c.setIsScreenPreview(true);
    c.setZoomValue(1.0);
    // Sized to fit before the sizes are known, as the preview sets it up: it keeps fitting.
    c.sizeToFit();
    c.setFlipHorizontal(false);
    c.setOutputSize(output);
    c.setViewSize(view);
}

void expectNear(QPointF a, QPointF b)
{
    EXPECT_NEAR(a.x(), b.x(), 1e-5) << a.x() << "," << a.y() << " vs " << b.x() << "," << b.y();
    EXPECT_NEAR(a.y(), b.y(), 1e-5) << a.x() << "," << a.y() << " vs " << b.x() << "," << b.y();
}

TEST(GraphicContextCanvas, AtFitThePicturesCornersMeetTheDrawablesEdges)
{
    struct Case {
        QSizeF view;
        double fit;
        QPointF low, high; // where (0, 0) and the far corner land
    };
    for (const Case c :
         {Case{{960, 540}, 0.5, {-1, -1}, {1, 1}}, Case{{800, 600}, 800.0 / 1920, {-1, -0.75}, {1, 0.75}},
          Case{{400, 1000}, 400.0 / 1920, {-1, -0.225}, {1, 0.225}}}) {
        QLNGraphicContext ctx;
        makePreview(ctx, {1920, 1080}, c.view);
        EXPECT_DOUBLE_EQ(ctx.zoomThatFit(), c.fit);
        EXPECT_DOUBLE_EQ(ctx.zoomValue(), c.fit);
        expectNear(project(ctx, {0, 0}), c.low);
        expectNear(project(ctx, {1920, 1080}), c.high);
        expectNear(ctx.orthoRect().center(), QPointF(960, 540));
    }
}

TEST(GraphicContextCanvas, ZoomAboutAPointKeepsItWhereItWas)
{
    QLNGraphicContext ctx;
    makePreview(ctx, {1920, 1080}, {960, 540});
    const QPointF point = ctx.convertPoint({240, 135}); // a quarter in from the bottom left
    expectNear(point, QPointF(480, 270));
    const QPointF before = project(ctx, point);
    ctx.setZoomValue(2.0, point);
    EXPECT_DOUBLE_EQ(ctx.zoomValue(), 2.0);
    expectNear(project(ctx, point), before);
    EXPECT_DOUBLE_EQ(ctx.orthoRect().width(), 480);
    EXPECT_DOUBLE_EQ(ctx.orthoRect().height(), 270);
    // The view's backing scale counts: a point is two drawable pixels at scale 2.
    ctx.setScaleFactor(2);
    expectNear(ctx.convertPoint({10, 10}), ctx.orthoRect().topLeft() + QPointF(10, 10));

    // Scrolling moves the visible rectangle; centring brings it back.
    const double x = ctx.horizontalScrollValue();
    ctx.setHorizontalScrollValue(x + 100);
    ctx.setVerticalScrollValue(-50);
    EXPECT_DOUBLE_EQ(ctx.orthoRect().x(), x + 100);
    EXPECT_DOUBLE_EQ(ctx.orthoRect().y(), -50);
    ctx.centerHorizontally();
    ctx.centerVertically();
    expectNear(ctx.orthoRect().center(), QPointF(960, 540));
    // Zoom about the centre, and a new drawable size, keep the centre.
    ctx.setZoomValue(1.0);
    ctx.setViewSize({1920, 1080});
    expectNear(ctx.orthoRect().center(), QPointF(960, 540));
    EXPECT_DOUBLE_EQ(ctx.orthoRect().width(), 1920);
}

TEST(GraphicContextCanvas, TheMixersContextKeepsItsOwnProjection)
{
    QLNGraphicContext mixer(QStringLiteral("VideoMixer Graphic Context"), false, false);
    mixer.setViewSize({1920, 1080});
    mixer.setOutputSize({1920, 1080});
    mixer.setZoom(1);
    mixer.updateProjectionMatrix();
    // Output pixels from the top left: row 0 at the top (+1).
    expectNear(project(mixer, {0, 0}), QPointF(-1, 1));
    expectNear(project(mixer, {1920, 1080}), QPointF(1, -1));
}

} // namespace
