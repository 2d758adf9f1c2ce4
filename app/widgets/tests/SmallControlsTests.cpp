// The small controls: the long-press button's two actions, the pie's wedge, the transport
// symbols' pixels, the rounded meter-count cells, the rubber band and the limit band.
#include <QApplication>
#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

#include "app/widgets/QLNLongPressButton.h"
#include "app/widgets/QLNMovieLimitView.h"
#include "app/widgets/QLNPlaybackButtonCells.h"
#include "app/widgets/QLNRoundedButton.h"
#include "app/widgets/QLNSelectionView.h"
#include "app/widgets/WhiteProgressIndicator.h"

namespace
{

// Starts from a transparent image, so the alpha of a pixel is what the cell itself painted there:
// 0 means the symbol does not reach that point.
QImage drawCell(QLNButtonCell& cell, QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    cell.drawWithFrame(p, QRectF(QPointF(0, 0), QSizeF(size)), nullptr);
    return image;
}

// DrawChildren without DrawWindowBackground keeps the widget's own background out of the picture.
// Pixels the widget does not paint stay black, which the brightness checks below count on.
QImage drawWidget(QWidget& w)
{
    QImage image(w.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Brings a colour down to 8 bits a channel. Colours made from floats carry finer steps than an
// image pixel, so comparing the QColor values directly could fail on rounding. Alpha is part of
// the result too.
QRgb rgb(const QColor& c)
{
    return c.rgba();
}

} // namespace

TEST(QLNLongPressButton, HoldingSendsOnlyTheLongPressActionAndAClickTheNormalOne)
{
    QLNLongPressButton button;
    int normal = 0, longPress = 0;
    // The comma expression counts the call and then returns true, which tells the button that its
    // target answered the action.
    button.setAction([&] { return ++normal, true; });
    button.setLongPressSelector([&] { return ++longPress, true; });
    button.setLongPressDuration(0.5);
    EXPECT_TRUE(button.isContinuous());
    button.resize(40, 20);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));

    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(normal, 1);
    EXPECT_EQ(longPress, 0);

    QTest::mousePress(&button, Qt::LeftButton);
    // The timeout is far above the half second set as the duration, so a slow machine delays the
    // test rather than failing it.
    QTRY_COMPARE_WITH_TIMEOUT(longPress, 1, 10000);
    QTest::qWait(1200); // the repeat goes on once a second while held
    QTest::mouseRelease(&button, Qt::LeftButton);
    EXPECT_EQ(longPress, 1);
    EXPECT_EQ(normal, 1) << "nothing more after the long press until the next press";

    // A target that does not answer the long-press action gets the normal one.
    button.setLongPressSelector({});
    QTest::mousePress(&button, Qt::LeftButton);
    // The count stands at 1 from the first click. The check is for at least 2, not exactly 2,
    // because the button may repeat the action before the release arrives.
    QTRY_VERIFY_WITH_TIMEOUT(normal >= 2, 10000);
    QTest::mouseRelease(&button, Qt::LeftButton);

    button.setLongPressDuration(0);
    EXPECT_FALSE(button.isContinuous());
}

TEST(WhiteProgressIndicator, TheWedgeIsEmptyAtZeroAndFullAtMaxAndAbsentForAnEmptyRange)
{
    WhiteProgressIndicator pie;
    pie.resize(42, 42);
    pie.setMinValue(0);
    pie.setMaxValue(10);
    // Points inside the circle away from the outline: upper right, lower left.
    const QPoint upperRight(28, 12), lowerLeft(13, 29);
    // The pie is drawn again on each call, so the result follows the value set just before. The
    // threshold of 100 separates the wedge from the black ground.
    auto lit = [&](QPoint at) { return drawWidget(pie).pixelColor(at).red() > 100; };
    pie.setDoubleValue(0);
    EXPECT_FALSE(lit(upperRight));
    EXPECT_FALSE(lit(lowerLeft));
    // 2.5 of 10 is a quarter turn. The centre is at 21, 21, so the wedge covers the point at 28,
    // 12 and leaves the one at 13, 29 dark.
    pie.setDoubleValue(2.5); // a quarter, clockwise from the top
    EXPECT_TRUE(lit(upperRight));
    EXPECT_FALSE(lit(lowerLeft));
    pie.setDoubleValue(10);
    EXPECT_TRUE(lit(upperRight));
    EXPECT_TRUE(lit(lowerLeft));
    // The value is still 10 here while both limits are 0. The range has no width to divide by, so
    // there is no fraction and the wedge must go even though it was full a moment ago.
    pie.setMaxValue(0);
    EXPECT_FALSE(pie.fraction());
    EXPECT_FALSE(lit(upperRight)) << "max = min draws no wedge";
    EXPECT_TRUE(drawWidget(pie).pixelColor(21, 1).red() > 60) << "only the circle";
}

TEST(QLNPlaybackButtonCells, SymbolsColoursAndTheirPlaceInTheFrame)
{
    QLNPlaybackPlayButtonCell play;
    QLNPlaybackPauseButtonCell pause;
    QLNPlaybackRewindButtonCell rewind;

    // A 50 × 50 frame: the square inset by 5.
    play.setState(1);
    // The inset leaves a 40 × 40 square from 5 to 45. Play has its broad side at the left and
    // narrows to the right: x = 42 is painted at mid height, y = 25, but empty near the top, y =
    // 8. Rewind is probed below as its mirror image.
    QImage image = drawCell(play, {50, 50});
    EXPECT_EQ(rgb(image.pixelColor(10, 25)), rgb(QColor::fromRgbF(41 / 255.f, 175 / 255.f, 36 / 255.f)))
        << "play's left edge";
    EXPECT_EQ(image.pixelColor(42, 25).alpha(), 255) << "its tip at the right";
    EXPECT_EQ(image.pixelColor(42, 8).alpha(), 0);
    EXPECT_EQ(image.pixelColor(2, 25).alpha(), 0) << "outside the inset square";

    rewind.setState(0);
    image = drawCell(rewind, {50, 50});
    EXPECT_EQ(rgb(image.pixelColor(42, 8)), rgb(QColor::fromRgbF(0.25f, 0.25f, 0.25f)))
        << "rewind off is dark grey";
    EXPECT_EQ(image.pixelColor(8, 25).alpha(), 255) << "its tip at the left";
    EXPECT_EQ(image.pixelColor(8, 8).alpha(), 0);

    // Pause: bars at X + 0.23 W and X + 0.85 W, 0.36 W wide (W = 40, X = 5).
    pause.setState(1);
    // With W = 40 the first bar runs from 14.2 to 28.6 and the second starts at 39. So x = 12 is
    // just before the first bar, 15 inside it and 40 inside the second.
    image = drawCell(pause, {50, 50});
    EXPECT_EQ(rgb(image.pixelColor(15, 25)), rgb(QColor::fromRgbF(1, 0.41f, 0.114f)));
    EXPECT_EQ(image.pixelColor(12, 25).alpha(), 0);
    EXPECT_EQ(image.pixelColor(40, 25).alpha(), 255);

    // Disabled: the colour at alpha 0.6, on or off.
    play.setEnabled(false);
    // The cell is drawn on a transparent image, so the pixel keeps the alpha of the colour. The
    // tolerance leaves room for the 8-bit channel.
    EXPECT_NEAR(drawCell(play, {50, 50}).pixelColor(10, 25).alphaF(), 0.6, 0.01);
    EXPECT_NEAR(play.fillColour().alphaF(), 0.6, 1e-6);

    // A wide frame centres play and rewind but leaves pause at the left; a tall one keeps the
    // symbol at the top.
    EXPECT_EQ(play.symbolRect(QRectF(0, 0, 100, 50)), QRectF(30, 5, 40, 40));
    // The side comes from the shorter dimension, 50 − 2 × 5 = 40, and centring gives x = (100 −
    // 40) / 2 = 30. Pause stays at the inset, x = 5.
    EXPECT_EQ(rewind.symbolRect(QRectF(0, 0, 100, 50)), QRectF(30, 5, 40, 40));
    EXPECT_EQ(pause.symbolRect(QRectF(0, 0, 100, 50)), QRectF(5, 5, 40, 40));
    EXPECT_EQ(play.symbolRect(QRectF(0, 0, 50, 100)), QRectF(5, 5, 40, 40));
}

TEST(QLNRoundedButtonCell, TheBaseAlwaysLooksOffAndTheNumberedCellsShowTheirState)
{
    QLNRoundedButtonCell base;
    QLN16VuMetersRoundedButtonCell sixteen;
    base.setState(1);
    // State 1 still gives the 0.3 grey, the same shade that the sixteen cell shows below for state
    // 0.
    EXPECT_EQ(rgb(drawCell(base, {40, 24}).pixelColor(20, 2)), rgb(QColor::fromRgbF(0.3f, 0.3f, 0.3f)));
    sixteen.setState(1);
    QImage on = drawCell(sixteen, {40, 24});
    EXPECT_EQ(rgb(on.pixelColor(2, 2)), rgb(QColor::fromRgbF(0.05f, 0.05f, 0.05f)));
    sixteen.setState(0);
    QImage off = drawCell(sixteen, {40, 24});
    EXPECT_EQ(rgb(off.pixelColor(2, 2)), rgb(QColor::fromRgbF(0.3f, 0.3f, 0.3f)));
    // The label "16" is drawn in the middle in light grey when off.
    int labelPixels = 0;
    // The 0.3 background is about 77 in 8 bits, well under 120, so only pixels of the label are
    // counted.
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 40; ++x)
            labelPixels += off.pixelColor(x, y).red() > 120;
    EXPECT_GT(labelPixels, 10);
    QLNRoundedButton button;
    EXPECT_NE(dynamic_cast<QLNRoundedButtonCell*>(button.cell()), nullptr);
}

TEST(QLNSelectionView, ADragEitherWayDrawsTheSameRectangle)
{
    QLNSelectionView view;
    view.resize(200, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(50, 60));
    // A move event has no button of its own, hence NoButton, and reports the left one as held in
    // the next argument. Both are set by hand so the view sees a drag in progress.
    QMouseEvent move(QEvent::MouseMove, QPointF(120, 150), view.mapToGlobal(QPointF(120, 150)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &move);
    EXPECT_TRUE(view.isDragging());
    const QRectF forward = view.selectionRect();
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(120, 150));
    EXPECT_FALSE(view.isDragging());

    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(120, 150));
    QMouseEvent back(QEvent::MouseMove, QPointF(50, 60), view.mapToGlobal(QPointF(50, 60)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &back);
    // This drag starts at the corner where the first one ended, so the view has to order the
    // corners itself. The size is the plain difference: 120 − 50 = 70 and 150 − 60 = 90.
    EXPECT_EQ(view.selectionRect(), forward);
    EXPECT_EQ(forward, QRectF(50, 60, 70, 90));
}

TEST(QLNMovieLimitView, TheTileIsAFrameWithARoundedHole)
{
    const QImage tile = QLNMovieLimitView::patternImageWithSize(QSizeF(20, 20), 2, 3, 4);
    // Stops the test here on a wrong size, since the pixels read next would otherwise lie outside
    // the image.
    ASSERT_EQ(tile.size(), QSize(20, 20));
    EXPECT_NEAR(tile.pixelColor(1, 1).alphaF(), 0.5, 0.02) << "the frame is black at half alpha";
    EXPECT_EQ(tile.pixelColor(9, 10).alpha(), 0) << "the hole is clear";
    QLNMovieLimitView band(QRect(0, 0, 20, 100));
    const QImage drawn = drawWidget(band);
    EXPECT_EQ(drawn.pixelColor(9, 10), drawn.pixelColor(9, 30)) << "the tile repeats along the band";
    EXPECT_TRUE(QLNMovieLimitView::patternImageWithSize(QSizeF(0, 0), 2, 3, 4).isNull());
}
