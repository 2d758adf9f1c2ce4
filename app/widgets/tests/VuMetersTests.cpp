// The level strips: the dB scale, how a strip groups its channels and lays them out, which bars
// a level lights on screen, and the redraw threshold that keeps per-frame levels cheap.
#include <QApplication>
#include <QImage>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "app/widgets/VuMetersViewController.h"

namespace
{

// Lit bars of a column grabbed from the screen: a bar is lit when its pixel is opaque enough
// (the off colours have alpha 0.3, drawn over black).
int litBarsInGrab(VuMeterColorLevelView* bar)
{
    QImage image(bar->size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    bar->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    int lit = 0;
    const int h = image.height();
    // Bar k fills rows 3k and 3k + 1 from the bottom and row 3k + 2 is the gap. At a height of 300
    // the last k is 99, as 299 < 300, which makes 100 bars.
    for (int k = 0; 3 * k + 2 < h; ++k) {
        const int y = h - 1 - 3 * k; // the lower row of bar k, counted from the bottom
        const QColor c = image.pixelColor(image.width() / 2, y);
        // The strongest channel is used because bars differ in colour. An unlit bar at alpha 0.3
        // over black reaches at most about 77, far below 180.
        if (std::max({c.red(), c.green(), c.blue()}) > 180)
            ++lit;
    }
    return lit;
}

} // namespace

TEST(VuMeterColorLevelView, TheDecibelScaleAndItsEdges)
{
    // The scale is 2 to the power dB / 20: −6 gives 2^−0.3 = 0.812252 and −86 gives 2^−4.3. The
    // ends are cut: +12 stays at 1, and −120 gives 0 where the formula alone would give about
    // 0.016.
    const struct {
        double dB, value;
    } cases[] = {{0, 1},    {-6, 0.812252}, {-12, 0.659754}, {-24, 0.435275},           {-48, 0.189465},
                 {-120, 0}, {-500, 0},      {12, 1},         {-86, std::pow(2.0, -4.3)}};
    for (const auto& c : cases)
        EXPECT_NEAR(VuMeterColorLevelView::valueForDB(c.dB), c.value, 1e-6) << c.dB;
    // NaN compares false with everything, so it would slip past plain range checks and has to come
    // out as 0 here.
    EXPECT_EQ(VuMeterColorLevelView::valueForDB(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(VuMeterColorLevelView::valueForDB(-std::numeric_limits<double>::infinity()), 0);
}

TEST(VuMeterColorLevelView, LitBarsOnScreenFollowTheLevel)
{
    QWidget window;
    window.resize(40, 320);
    auto* bar = new VuMeterColorLevelView(&window);
    bar->setFrame(QRectF(1, 0, 4, 300));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // 300 points hold 100 bars of 2 with 1 between (the top one fits: 297 + 2 < 300).
    EXPECT_EQ(bar->barCount(300), 100);
    for (const double dB : {0.0, -6.0, -12.0, -24.0, -48.0, -86.0, -120.0}) {
        bar->setDBValue(dB);
        const double v = VuMeterColorLevelView::valueForDB(dB);
        // A bar is lit when the value reaches its top: v × 300 ≥ 3k + 2.
        int expected = 0;
        // Worked for −6 dB: 0.812252 × 300 is about 243.7, and 3k + 2 stays within that up to k =
        // 80, so 81 bars are lit. −86 dB gives about 0.0508, just over the 0.05 limit, and lights
        // 5.
        if (v >= 0.05)
            while (expected < 100 && v * 300 >= 3 * expected + 2)
                ++expected;
        // The count the view computes and the bars found in the picture are checked separately, so
        // the painting cannot drift from the arithmetic.
        EXPECT_EQ(bar->litBarCount(300), expected) << dB;
        EXPECT_EQ(litBarsInGrab(bar), expected) << dB;
    }
    bar->setDBValue(-120);
    EXPECT_EQ(litBarsInGrab(bar), 0) << "−120 dB lights nothing";
    // 0.049 × 300 = 14.7 would reach the top of 5 bars, so it is the 0.05 limit alone that keeps
    // them dark.
    bar->setDoubleValue(0.049);
    EXPECT_EQ(bar->litBarCount(300), 0) << "below 0.05 nothing is lit";
    bar->setDoubleValue(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(bar->doubleValue(), 0);
}

TEST(VuMeterColorLevelView, AChangeUnderOneBarStepIsNotRedrawn)
{
    QWidget window;
    window.resize(40, 320);
    auto* bar = new VuMeterColorLevelView(&window);
    // The value is set before the bar has a height. It is stored, but with no bars to show there
    // is nothing to redraw.
    bar->setDoubleValue(0.5);
    EXPECT_EQ(bar->redrawRequests(), 0u) << "a bar without a height never redraws";
    bar->setFrame(QRectF(0, 0, 4, 300));
    // One bar with its gap takes 3 of the 300 points, so the smallest visible change is 0.01.
    EXPECT_DOUBLE_EQ(bar->valueStep(), 3.0 / 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The same 0.5 was stored earlier, yet this call must ask for a redraw. The view therefore
    // compares with the value it last requested a redraw for, not with the stored one.
    bar->setDoubleValue(0.5);
    ASSERT_EQ(bar->redrawRequests(), 1u);
    QTRY_VERIFY_WITH_TIMEOUT(bar->paintCount() > 0, 5000);
    QTest::qWait(200); // let the window's own first exposes pass
    const quint64 paints = bar->paintCount();
    // The values alternate between 0.4901 and 0.5099. Neighbours differ by 0.0198, more than a
    // step, but each is only 0.0099 from the drawn 0.5, so nothing is requested. The last pass, i
    // = 49, leaves 0.5099 stored.
    for (int i = 0; i < 50; ++i)
        bar->setDoubleValue(0.5 + (i % 2 ? 0.0099 : -0.0099));
    // Gives any repaint that was wrongly queued the chance to run, so that the paint count below
    // would show it.
    QApplication::processEvents();
    EXPECT_EQ(bar->redrawRequests(), 1u);
    EXPECT_EQ(bar->paintCount(), paints) << "small changes do not repaint";
    EXPECT_DOUBLE_EQ(bar->doubleValue(), 0.5 + 0.0099) << "but they are stored";
    // 0.52 is 0.02 away from the drawn 0.5, past the step of 0.01, so one more redraw follows.
    bar->setDoubleValue(0.52);
    EXPECT_EQ(bar->redrawRequests(), 2u);
    QTRY_VERIFY_WITH_TIMEOUT(bar->paintCount() > paints, 5000);
}

TEST(VuMetersViewController, ChannelCountsMakeGroupsAndGeometry)
{
    // Heights share 200 points with gaps of 5: four groups get (200 − 15) / 4 = 46.25, two get
    // 97.5. Widths add 4 per bar, 1 between bars and 2 for the margins, so 8 bars need 32 + 7 + 2
    // = 41. Labels add 18 to the width and take 8 off the bar height.
    const struct {
        quint64 channels, groups, bars;
        double groupHeight, barHeight, width;
        bool labels;
    } cases[] = {
        {16, 4, 4, 46.25, 46.25, 4 * 4 + 2 + 3, false},
        {2, 1, 2, 200, 192, 18 + 4 * 2 + 2 + 1, true},
        {1, 1, 2, 200, 192, 18 + 4 * 2 + 2 + 1, true},
        {4, 1, 4, 200, 192, 18 + 4 * 4 + 2 + 3, true},
        {32, 4, 8, 46.25, 46.25, 41, false},
        {3, 2, 4, 97.5, 97.5, 21, false},
        {8, 2, 4, 97.5, 97.5, 21, false},
    };
    for (const auto& c : cases) {
        QWidget container;
        container.resize(300, 200);
        VuMetersViewController strip;
        strip.view()->setParent(&container);
        strip.view()->setGeometry(0, 0, 60, 200);
        strip.setNumberOfChannelsToDisplay(c.channels);
        SCOPED_TRACE(c.channels);
        EXPECT_EQ(strip.numberOfViewMeterGroups(), c.groups);
        EXPECT_EQ(strip.numberOfVuMeterViewByMarksView(), c.bars);
        // Every group is filled up with bars, even beyond the channels asked for: 3 channels give
        // 2 × 4 = 8 bars. The assertion also guards the back() call further down.
        ASSERT_EQ(strip.vuMeterColorLevelViews().size(), qsizetype(c.groups * c.bars));
        const QList<VuMetersMarksView*> groups = strip.marksViews();
        ASSERT_EQ(groups.size(), qsizetype(c.groups));
        for (int i = 0; i < groups.size(); ++i) {
            EXPECT_DOUBLE_EQ(groups[i]->frame().height(), c.groupHeight);
            EXPECT_DOUBLE_EQ(groups[i]->frame().y(), i * (c.groupHeight + 5))
                << "stacked from the top, 5 apart";
            EXPECT_DOUBLE_EQ(groups[i]->frame().width(), c.width);
            EXPECT_EQ(groups[i]->showDecibelLabels(), c.labels);
        }
        const VuMeterColorLevelView* last = strip.vuMeterColorLevelViews().back();
        EXPECT_DOUBLE_EQ(last->frame().height(), c.barHeight);
        EXPECT_DOUBLE_EQ(last->frame().width(), 4);
        // Bars are 4 wide and 5 apart after a margin of 1, so the last of four starts at 16. The
        // labels do not shift them here because they stand to the right of the bars.
        EXPECT_DOUBLE_EQ(last->frame().x(), 1 + 5.0 * double(c.bars - 1));
        EXPECT_EQ(strip.view()->width(), int(c.width));
        EXPECT_EQ(strip.view()->x(), 0);
    }
}

TEST(VuMetersViewController, ARightStripSitsAtTheRightWithItsLabelsLeftOfTheBars)
{
    QWidget container;
    container.resize(300, 200);
    VuMetersViewController strip;
    strip.view()->setParent(&container);
    strip.view()->setGeometry(0, 0, 60, 200);
    strip.setAlignement(1);
    // Qt holds back the resize event of a hidden widget until it is shown, so the container has to
    // be visible for the resize at the end of this test to arrive at once.
    container.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&container));
    strip.setNumberOfChannelsToDisplay(2);
    // Two labelled bars need 18 + 8 + 2 + 1 = 29 points. The label column now comes first, so the
    // first bar moves from x = 1 to 18 + 1 = 19.
    EXPECT_EQ(strip.view()->x(), 300 - 29);
    EXPECT_DOUBLE_EQ(strip.vuMeterColorLevelViews()[0]->frame().x(), 19);
    EXPECT_EQ(strip.marksViews()[0]->labels().back(), QStringLiteral("  0-"));
    EXPECT_DOUBLE_EQ(strip.marksViews()[0]->labelPoint(4).x(), 1);
    // Growing the strip lays it out again: 2 groups of 4 at 410 points get labels.
    strip.setNumberOfChannelsToDisplay(6);
    EXPECT_FALSE(strip.marksViews()[0]->showDecibelLabels());
    // Each group grows from 97.5 to (410 − 5) / 2 = 202.5, enough for labels, and the second one
    // starts 5 below the first, at 207.5.
    strip.view()->resize(strip.view()->width(), 410);
    EXPECT_TRUE(strip.marksViews()[0]->showDecibelLabels());
    EXPECT_DOUBLE_EQ(strip.marksViews()[1]->frame().y(), 207.5);
}

TEST(VuMetersViewController, LevelsGoToTheirBarAndOthersAreIgnored)
{
    QWidget container;
    container.resize(100, 200);
    VuMetersViewController strip;
    strip.view()->setParent(&container);
    strip.view()->setGeometry(0, 0, 60, 200);
    strip.setNumberOfChannelsToDisplay(4);
    strip.setDBValue(-6, 2);
    strip.setDoubleValue(0.3, 3);
    strip.setDBValue(0, 4); // beyond the bars
    // The largest possible index. A bounds check that added 1 to it would wrap round to 0 and let
    // it through.
    strip.setDBValue(0, quint64(-1));
    const auto& bars = strip.vuMeterColorLevelViews();
    EXPECT_NEAR(bars[2]->doubleValue(), 0.812252, 1e-6);
    EXPECT_DOUBLE_EQ(bars[3]->doubleValue(), 0.3);
    // The two rejected writes of 0 dB, which is full level, must not have landed on another bar.
    EXPECT_EQ(bars[0]->doubleValue(), 0);
    // Zero keeps the last groups but drops the bars.
    strip.setNumberOfChannelsToDisplay(0);
    EXPECT_TRUE(strip.vuMeterColorLevelViews().isEmpty());
    EXPECT_EQ(strip.numberOfVuMeterViewByMarksView(), 4u);
    // Four bars per group are still reported although the list is empty, so the index has to be
    // checked against the bars that exist. The call just has to return.
    strip.setDBValue(0, 0);
}

TEST(VuMetersViewController, AClickedBarIsSoloed)
{
    // A local delegate that records the channel numbers it is asked to solo.
    struct Solo : VuMetersViewControllerDelegate {
        QList<quint64> channels;
        void soloOnChannel(quint64 c) override { channels << c; }
    } solo;
    QWidget container;
    container.resize(100, 200);
    VuMetersViewController strip;
    strip.view()->setParent(&container);
    strip.view()->setGeometry(0, 0, 60, 200);
    strip.setNumberOfChannelsToDisplay(4);
    strip.setDelegate(&solo);
    // The handler is called directly and without an event. The channel comes from the bar passed
    // in: the second in the list is channel 1.
    strip.vuMeterColorLevelViewDidReceivedMouseEvent(strip.vuMeterColorLevelViews()[1], nullptr);
    EXPECT_EQ(solo.channels, QList<quint64>{1});
    // Soloing also shows on the strip: the chosen bar stays enabled while the first one is
    // switched off.
    EXPECT_TRUE(strip.vuMeterColorLevelViews()[1]->enabled());
    EXPECT_FALSE(strip.vuMeterColorLevelViews()[0]->enabled());
}
