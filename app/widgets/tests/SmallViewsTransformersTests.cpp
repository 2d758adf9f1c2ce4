// The bindings' value transformers, the progress bar, the live label and the in/out indicator.
#include <QApplication>
#include <QImage>
#include <QObject>
#include <QParallelAnimationGroup>
#include <QTest>
#include <gtest/gtest.h>

#include "app/widgets/CountIs0.h"
#include "app/widgets/CountIsNot0.h"
#include "app/widgets/HasRemovableSourceValueTransformer.h"
#include "app/widgets/LiveFieldCell.h"
#include "app/widgets/OverlayVisibilityTransformer.h"
#include "app/widgets/PlaybackProgressionView.h"
#include "app/widgets/QLNInOutStatusView.h"
#include "app/widgets/QLNIntValueIs0ValueTransformer.h"

namespace
{

TEST(ValueTransformers, countsAndIntegers)
{
    // One input for both count transformers. is0 is the answer expected from CountIs0, and
    // CountIsNot0 must give the opposite for the same value.
    struct Row {
        const char* what;
        QVariant value;
        bool is0;
    };
    const Row rows[] = {
        {"no value", QVariant(), true},
        {"empty array", QVariantList{}, true},
        {"array", QVariantList{1}, false},
        {"empty dictionary", QVariantMap{}, true},
        {"dictionary", QVariantMap{{"a", 1}}, false},
        {"string list", QStringList{"a", "b"}, false},
        {"string", QStringLiteral("x"), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(CountIs0::transformedValue(r.value).toBool(), r.is0);
        EXPECT_EQ(CountIsNot0::transformedValue(r.value).toBool(), !r.is0);
        // The reverse direction runs the same test as the forward one and does not restore the
        // original value: an array of one element gives false both ways.
        EXPECT_EQ(CountIs0::reverseTransformedValue(r.value), CountIs0::transformedValue(r.value));
    }
    EXPECT_TRUE(CountIs0::allowsReverseTransformation());
    EXPECT_TRUE(CountIsNot0::allowsReverseTransformation());

    // A missing value counts as 0 and text is read as a number. A fraction is decided by its whole
    // part: 0.5 counts as 0, while −1.5 does not.
    const std::pair<QVariant, bool> ints[] = {{QVariant(), true},
                                              {0, true},
                                              {7, false},
                                              {0.5, true},
                                              {-1.5, false},
                                              {QStringLiteral("0"), true},
                                              {QStringLiteral("12"), false}};
    for (const auto& [value, is0] : ints)
        EXPECT_EQ(QLNIntValueIs0ValueTransformer::transformedValue(value).toBool(), is0)
            << value.toString().toStdString();
    EXPECT_FALSE(QLNIntValueIs0ValueTransformer::allowsReverseTransformation());
}

TEST(ValueTransformers, overlayVisibilityBothWays)
{
    // Only 2 and 0 have a state of their own. Every other visibility tried here, 1 as well as 5,
    // becomes the mixed state −1.
    const std::pair<int, int> pairs[] = {{2, 1}, {0, 0}, {1, -1}, {5, -1}};
    for (const auto& [visibility, state] : pairs)
        EXPECT_EQ(OverlayVisibilityTransformer::transformedValue(visibility).toInt(), state) << visibility;
    // The way back sends −1 and the unlisted state 3 to visibility 1. A value such as 5 therefore
    // does not survive a round trip: it becomes −1 and returns as 1.
    const std::pair<int, int> back[] = {{1, 2}, {0, 0}, {-1, 1}, {3, 1}};
    for (const auto& [state, visibility] : back)
        EXPECT_EQ(OverlayVisibilityTransformer::reverseTransformedValue(state).toInt(), visibility) << state;
    // Mixed round-trips to "on demand".
    EXPECT_EQ(OverlayVisibilityTransformer::reverseTransformedValue(
                  OverlayVisibilityTransformer::transformedValue(1))
                  .toInt(),
              1);
}

TEST(ValueTransformers, removableSources)
{
    // Covers the three answers an object can give: yes, no, and no such property at all. The last
    // must count as not removable.
    QObject removable, fixed, silent;
    removable.setProperty("canBeRemoved", true);
    fixed.setProperty("canBeRemoved", false);
    // Wraps each pointer in a QVariant and the whole list in another, because the transformer
    // takes a single variant.
    const auto list = [](std::initializer_list<QObject*> objects) {
        QVariantList l;
        for (QObject* o : objects)
            l << QVariant::fromValue(o);
        return QVariant(l);
    };
    EXPECT_FALSE(HasRemovableSourceValueTransformer::transformedValue(QVariantList{}).toBool());
    EXPECT_FALSE(HasRemovableSourceValueTransformer::transformedValue(QVariant()).toBool());
    EXPECT_FALSE(HasRemovableSourceValueTransformer::transformedValue(list({&fixed, &silent})).toBool());
    // One removable entry is enough. It is put last, so a transformer that looked only at the
    // first entry, or stopped at the first refusal, would fail.
    EXPECT_TRUE(
        HasRemovableSourceValueTransformer::transformedValue(list({&silent, &fixed, &removable})).toBool());
    // An entry may also be a map holding the same key, not just an object with a property.
    EXPECT_TRUE(HasRemovableSourceValueTransformer::transformedValue(
                    QVariantList{QVariantMap{{"canBeRemoved", true}}})
                    .toBool());
    EXPECT_FALSE(HasRemovableSourceValueTransformer::allowsReverseTransformation());
}

// Draws the widget over black without its window background. Black in the result therefore means
// the widget painted nothing there, which the edge row and the rounded corner below rely on.
QImage grab(QWidget& w)
{
    QImage image(w.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST(PlaybackProgressionView, valueLimitAndFill)
{
    PlaybackProgressionView bar(QRect(0, 0, 100, 10));
    bar.setFillColor(Qt::red);
    // The two ends are treated differently. Above 1 the value is cut to 1.0 when stored; below 0
    // it is kept as given and merely draws an empty bar, as the −0.5 case further down shows.
    bar.setDoubleValue(1.5);
    EXPECT_EQ(bar.doubleValue(), 1.0);
    QImage full = grab(bar);
    EXPECT_EQ(full.pixelColor(99, 5), QColor(Qt::red));
    EXPECT_EQ(full.pixelColor(50, 0), QColor(Qt::black)); // the inset leaves the edge rows

    bar.setDoubleValue(-0.5);
    EXPECT_EQ(bar.doubleValue(), -0.5);
    const QImage none = grab(bar);
    const QColor track = QColor::fromRgbF(0.17f, 0.17f, 0.17f);
    // Samples the whole length in steps of 7, from 0 to 98, so a stray piece of fill at either end
    // is likely to be hit.
    for (int x = 0; x < 100; x += 7)
        EXPECT_EQ(none.pixelColor(x, 5).rgb(), track.rgb()) << x;

    // 0.255 of 100 points is 25.5, and the fill stops at whole pixels: 0 to 24 are red and pixel
    // 25 already shows the track.
    bar.setDoubleValue(0.255);
    const QImage part = grab(bar);
    EXPECT_EQ(part.pixelColor(24, 5), QColor(Qt::red));
    EXPECT_EQ(part.pixelColor(25, 5).rgb(), track.rgb());
}

TEST(LiveFieldCell, redPlateUnderTheText)
{
    LiveFieldCell live(QStringLiteral("LIVE"));
    live.resize(60, 24);
    const QImage image = grab(live);
    // The point is centred across the label but near its top edge, above the text, so the plate's
    // plain colour is read and not a letter.
    EXPECT_EQ(image.pixelColor(30, 2), QColor(192, 0, 16));
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::black)); // the rounded corner
}

// Keeps the sender of each click, so the test can check both how often the view reported and that
// it passed itself.
struct ClickCounter : QLNInOutStatusView_Delegate {
    QList<QLNInOutStatusView*> clicked;
    void inOutStatusViewClicked(QLNInOutStatusView* v) override { clicked << v; }
};

TEST(QLNInOutStatusView, pulsesOnlyOnChangeAndReportsClicks)
{
    QLNInOutStatusView view(QRect(0, 0, 32, 32));
    // The view starts out in state 0, so setting 0 again is no change and must not start a pulse.
    view.setState(0);
    EXPECT_EQ(view.pulsesStarted(), 0);
    view.setState(1);
    EXPECT_EQ(view.pulsesStarted(), 1);
    // A QPointer turns null if the animation is deleted, so the checks below cannot touch a dead
    // object.
    QPointer<QParallelAnimationGroup> pulse = view.pulseAnimation();
    ASSERT_TRUE(pulse);
    EXPECT_EQ(pulse->duration(), 300);
    // Setting the same state while the pulse may still run must neither restart nor replace it:
    // the count and the animation object both stay the same.
    view.setState(1);
    EXPECT_EQ(view.pulsesStarted(), 1);
    EXPECT_EQ(view.pulseAnimation(), pulse.data());
    // The marked state leaves the disc shrunk and transparent: the bright oval shows.
    QTRY_COMPARE_WITH_TIMEOUT(view.pulseOpacity(), 0.0, 5000);
    EXPECT_NEAR(view.pulseScale(), 0.1, 1e-9);
    EXPECT_EQ(grab(view).pixelColor(16, 16).rgb(), QColor::fromRgbF(0.95f, 0.95f, 0.95f).rgb());
    // Going back to 0 is a change too and gets its own, shorter pulse, 200 ms against 300. It ends
    // with the disc at full size, so the centre pixel turns from bright to dark.
    view.setState(0);
    EXPECT_EQ(view.pulsesStarted(), 2);
    EXPECT_EQ(view.pulseAnimation()->duration(), 200);
    QTRY_COMPARE_WITH_TIMEOUT(view.pulseScale(), 1.0, 5000);
    EXPECT_EQ(grab(view).pixelColor(16, 16).rgb(), QColor::fromRgbF(0.1f, 0.1f, 0.1f).rgb());

    ClickCounter delegate;
    view.setDelegate(&delegate);
    // Disabling the view does not silence it: the click must still reach the delegate.
    view.setEnabled(false);
    view.show();
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(16, 16));
    EXPECT_EQ(delegate.clicked, (QList<QLNInOutStatusView*>{&view}));
}

} // namespace
