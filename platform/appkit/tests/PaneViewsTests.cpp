/*
 * Exercises two small pane widgets through their public setters and checks what an observer sees:
 * signals, delegate calls, the cursor and painted pixels. The title bar test counts notifications
 * with QSignalSpy and a counting delegate, while the row test renders the widget and reads back
 * one pixel. Each test builds its own widgets, so no state passes between them.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "platform/appkit/BlackBackgroundTitleBarView.h"
#include "platform/appkit/QLNBlackTableRowView.h"

namespace
{

class CountingDelegate : public BlackBackgroundTitleBarViewDelegate
{
public:
    void titleBarMouseDownPerformed() override { ++downs; }
    int downs = 0;
};

} // namespace

TEST(BlackBackgroundTitleBarView, ColourFollowsFocusAndMouseDownsReachTheDelegate)
{
    BlackBackgroundTitleBarView bar;
    bar.setTitle(QStringLiteral("Outputs"));
    CountingDelegate delegate;
    bar.setDelegate(&delegate);
    QSignalSpy colored(&bar, &BlackBackgroundTitleBarView::isColoredChanged);
    QSignalSpy text(&bar, &BlackBackgroundTitleBarView::textColorChanged);
    const QColor grey = bar.textColor();
    bar.setIsColored(true);
    // Setting the same value again must stay silent, which is why both spies expect one signal
    // after two calls.
    bar.setIsColored(true);
    EXPECT_TRUE(bar.isColored());
    EXPECT_EQ(colored.count(), 1);
    EXPECT_EQ(text.count(), 1);
    EXPECT_NE(bar.textColor(), grey);
    // mouseClick without a position aims at the widget's centre, so the bar gets a real size
    // first.
    bar.resize(100, 20);
    QTest::mouseClick(&bar, Qt::LeftButton);
    EXPECT_EQ(delegate.downs, 1);
    bar.setShowResizeCursor(true);
    EXPECT_EQ(bar.cursor().shape(), Qt::SizeVerCursor);
}

TEST(QLNBlackTableRowView, PaintsThePalettesBaseOrItsCustomColour)
{
    QLNBlackTableRowView row;
    row.resize(20, 10);
    QPalette palette = row.palette();
    palette.setColor(QPalette::Base, QColor(0x1f, 0x1f, 0x1f));
    row.setPalette(palette);
    EXPECT_FALSE(row.customBackgroundColor().isValid());
    EXPECT_EQ(row.grab().toImage().pixelColor(5, 5).rgb(), QColor(0x1f, 0x1f, 0x1f).rgb());
    // A second palette shows that the row follows later palette changes.
    palette.setColor(QPalette::Base, Qt::white);
    row.setPalette(palette);
    EXPECT_EQ(row.grab().toImage().pixelColor(5, 5).rgb(), QColor(Qt::white).rgb());
    row.setCustomBackgroundColor(Qt::darkBlue);
    EXPECT_EQ(row.grab().toImage().pixelColor(5, 5).rgb(), QColor(Qt::darkBlue).rgb());
    // An invalid colour removes the custom one, so the row returns to the palette's white.
    row.setCustomBackgroundColor(QColor());
    EXPECT_EQ(row.backgroundColor(), QColor(Qt::white));
}
