// The playlist table's row painted into an image: the fill and border are the row's colours
// for every (playback, validation, selected, emphasized) case; the badge and text colour follow
// their tables; a recorded clip's input pop-up lists the session's inputs and keeps showing the
// clip's own, by engine, even when two inputs share a name.
#include <QPainter>

#include "app/playlists/PlaylistItemTableCellView.h"
#include "app/playlists/tests/PlaylistPaneTestSupport.h"

using namespace panetest;
using app::PlaylistItemTableCellView;

namespace
{

constexpr int kW = 300, kH = PlaylistItemTableCellView::kRowHeight;

QImage paintRow(const engines::PlaylistItem& item, bool selected, bool emphasized)
{
    QImage image(kW, kH, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter p(&image);
    PlaylistItemTableCellView::drawItem(p, QRectF(0, 0, kW, kH), &item, selected, emphasized);
    p.end();
    return image;
}

bool near(QRgb got, const QColor& want, int tolerance = 2)
{
    return std::abs(qRed(got) - want.red()) <= tolerance &&
           std::abs(qGreen(got) - want.green()) <= tolerance &&
           std::abs(qBlue(got) - want.blue()) <= tolerance;
}

QString text(QRgb c)
{
    return QStringLiteral("(%1, %2, %3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

QColor mid(const QColor& a, const QColor& b, double t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                            float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

QColor w(double v)
{
    return QColor::fromRgbF(float(v), float(v), float(v));
}

} // namespace

TEST(PlaylistItemCell, FillAndBorderPixelsAreTheRowColours)
{
    // Fill gradients (bottom, top) and borders, as the row shows them.
    const std::pair<QColor, QColor> plain{w(0.12), w(0.14)},
        invalid{QColor(143, 38, 41), QColor(151, 41, 44)},
        selectedBlue{QColor(42, 73, 114), QColor(52, 83, 123)}, selectedGrey{w(0.22), w(0.25)};
    const QColor green(50, 146, 105), orange(226, 138, 72), red = QColor::fromRgbF(0.71f, 0, 0.01f),
                                                            blue(42, 73, 114), greyBlue(114, 148, 162);
    const struct {
        int32_t playback, validation;
        bool selected, emphasized;
        std::pair<QColor, QColor> fill;
        QColor border;
    } cases[] = {
        {0, 2, false, false, plain, w(0.19)},
        {1, 2, false, false, plain, green}, // the fill never shows the playback state
        {2, 2, false, true, plain, orange},
        {3, 2, false, false, plain, orange}, // holding its first frame (cued)
        {4, 2, false, false, plain, greyBlue},
        {0, 2, true, true, selectedBlue, blue},
        {0, 2, true, false, selectedGrey, w(0.28)},
        {1, 2, true, true, selectedBlue, green},
        {0, 1, false, false, invalid, red},
        {1, 3, false, false, invalid, red},    // offline outranks playing
        {0, 1, true, true, selectedBlue, red}, // a selected invalid item: blue fill, red border
        {0, 3, true, false, selectedGrey, red},
        {0, 0, false, false, plain, w(0.19)},
        {7, 9, false, false, plain, w(0.19)}, // out of range: plain
    };
    for (const auto& c : cases) {
        auto item = playbacktest::makeItem(q("row"), 10, 0, c.validation);
        item->setPlaybackStatus(c.playback);
        const QImage image = paintRow(*item, c.selected, c.emphasized);
        const QString label = QStringLiteral("playback %1 validation %2 selected %3 emphasized %4")
                                  .arg(c.playback)
                                  .arg(c.validation)
                                  .arg(c.selected)
                                  .arg(c.emphasized);
        // The border is the 1-point line centred 2.5 points in: column 2 at mid-height.
        const QRgb border = image.pixel(2, kH / 2);
        EXPECT_TRUE(near(border, c.border))
            << label.toStdString() << " border " << text(border).toStdString();
        // The fill halfway up the box (between its colours), left of the badge.
        const QRgb fill = image.pixel(4, kH / 2);
        EXPECT_TRUE(near(fill, mid(c.fill.first, c.fill.second, 0.5), 3))
            << label.toStdString() << " fill " << text(fill).toStdString();
        // Bottom and top of the box lean to the gradient's two ends.
        EXPECT_TRUE(near(image.pixel(kW / 2, kH - 4), c.fill.first, 4)) << label.toStdString();
        EXPECT_TRUE(near(image.pixel(kW / 2, 3), c.fill.second, 4)) << label.toStdString();
    }
}

TEST(PlaylistItemCell, BadgeAndTextColourTables)
{
    using V = PlaylistItemTableCellView;
    const struct {
        int32_t playback, validation;
        bool locked;
        const QImage* badge; // null: none
        QColor text;
    } cases[] = {
        {0, 2, false, nullptr, Qt::white},
        {0, 2, true, &V::statusLockedSmallImage(), Qt::white},
        {1, 2, false, &V::statusPlayingSmallImage(), QColor(50, 146, 105)},
        {2, 2, true, &V::statusPausedSmallImage(), QColor(226, 138, 72)},
        {3, 2, false, &V::statusPausedSmallImage(), QColor(226, 138, 72)},
        {4, 2, false, &V::statusHoldLastFrameSmallImage(), QColor(114, 148, 162)},
        {1, 1, false, &V::statusOfflineSmallImage(), QColor(252, 161, 158)},
        {0, 3, true, &V::statusOfflineSmallImage(), QColor(252, 161, 158)},
        // Not yet validated: no badge even when playing; the text still follows the playback.
        {1, 0, false, nullptr, QColor(50, 146, 105)},
        {9, 2, false, nullptr, Qt::white},
        {1, 7, false, nullptr, QColor(50, 146, 105)},
    };
    for (const auto& c : cases) {
        const QImage badge = V::badgeImageWithPlaybackStatus(c.playback, c.validation, c.locked);
        if (c.badge) {
            ASSERT_FALSE(c.badge->isNull()) << "status images are in the resources";
            EXPECT_EQ(badge, *c.badge) << c.playback << "/" << c.validation;
        } else {
            EXPECT_TRUE(badge.isNull()) << c.playback << "/" << c.validation;
        }
        EXPECT_EQ(V::textColorWithPlaybackStatus(c.playback, c.validation).rgb(), c.text.rgb())
            << c.playback << "/" << c.validation;
    }
    // The twelve images, the small ones smaller.
    const QImage* large[] = {&V::statusPlayingImage(),       &V::statusPausedImage(),
                             &V::statusHoldLastFrameImage(), &V::statusOfflineImage(),
                             &V::statusInvalidImage(),       &V::statusLockedImage()};
    const QImage* small[] = {&V::statusPlayingSmallImage(),       &V::statusPausedSmallImage(),
                             &V::statusHoldLastFrameSmallImage(), &V::statusOfflineSmallImage(),
                             &V::statusInvalidSmallImage(),       &V::statusLockedSmallImage()};
    for (int i = 0; i < 6; ++i) {
        ASSERT_FALSE(large[i]->isNull());
        ASSERT_FALSE(small[i]->isNull());
        EXPECT_LT(small[i]->width(), large[i]->width());
    }
    EXPECT_EQ(V::levelOfDetails(), 0);
}

TEST(PlaylistItemCell, TheBadgeAndTextArePainted)
{
    auto item = playbacktest::makeItem(q("Playing item"), 10);
    item->setPlaybackStatus(1);
    const QImage image = paintRow(*item, false, false);
    // The badge (10 points at 8.5 in) carries the playing image's green.
    bool badgeGreen = false;
    for (int x = 9; x < 19; ++x)
        badgeGreen |= near(image.pixel(x, kH / 2), QColor(50, 146, 105), 30);
    EXPECT_TRUE(badgeGreen);
    // The name is drawn in the text colour (green) somewhere in the text area.
    int greenText = 0;
    for (int x = 30; x < 150; ++x)
        for (int y = 6; y < kH - 6; ++y)
            greenText += near(image.pixel(x, y), QColor(50, 146, 105), 40);
    EXPECT_GT(greenText, 10);
}

class InputPopUpTest : public PaneTest
{
};

TEST_F(InputPopUpTest, ListsTheInputsEnabledAsTheyAreAndShowsTheClipsOwn)
{
    NamedInput* a = addInput("A", "Camera A");
    NamedInput* b = addInput("B", "Camera B", false);
    NamedInput* c = addInput("C", "Camera C");
    auto clip = addClip("clip", c);
    app::PlaylistItemInputPopUpButton popUp;
    popUp.setObjectValue(clip);
    ASSERT_EQ(popUp.count(), 6);
    EXPECT_EQ(popUp.itemText(0), q("Select a Source..."));
    EXPECT_TRUE(popUp.itemText(1).isEmpty()); // the separator
    EXPECT_EQ(popUp.itemText(2), q("Inputs"));
    EXPECT_FALSE(popUp.isItemEnabled(2));
    EXPECT_EQ(popUp.engineAtIndex(3), a);
    EXPECT_EQ(popUp.engineAtIndex(4), b);
    EXPECT_EQ(popUp.engineAtIndex(5), c);
    EXPECT_TRUE(popUp.isItemEnabled(3));
    EXPECT_FALSE(popUp.isItemEnabled(4));
    EXPECT_TRUE(popUp.isItemEnabled(5));
    EXPECT_EQ(popUp.currentIndex(), 5);

    // Another input chosen: the clip takes it.
    popUp.engineInputPopUpButtonPushed(3);
    EXPECT_EQ(clip->input(), a);
    EXPECT_EQ(popUp.currentIndex(), 3);
    // An input that becomes enabled enables its entry (its signal may come from another thread).
    b->setEnabled(true);
    ASSERT_TRUE(waitFor([&] { return popUp.isItemEnabled(4); }, 5));
    // A disabled input of the clip shows the first entry.
    a->setEnabled(false);
    popUp.updateEngineInputPopUpButton();
    EXPECT_EQ(popUp.currentIndex(), 0);
    // The menu opening disables "Select a Source...".
    popUp.showPopup();
    EXPECT_FALSE(popUp.isItemEnabled(0));
    popUp.hidePopup();
}

TEST_F(InputPopUpTest, APlayingClipSnapsBackToItsInput)
{
    NamedInput* a = addInput("A", "Camera A");
    addInput("B", "Camera B");
    auto clip = addClip("clip", a);
    app::PlaylistItemInputPopUpButton popUp;
    popUp.setObjectValue(clip);
    clip->setPlaybackStatus(1);
    popUp.setCurrentIndex(4);
    popUp.engineInputPopUpButtonPushed(4);
    EXPECT_EQ(clip->input(), a);
    EXPECT_EQ(popUp.currentIndex(), 3);
}

// Two inputs of one name: the pop-up shows the clip's own input, not the first of that title,
// when it is built, when the clip's input changes and when a playing clip snaps back.
TEST_F(InputPopUpTest, TwoInputsOfOneNameShowTheClipsOwnInput)
{
    NamedInput* first = addInput("A", "Camera");
    NamedInput* second = addInput("B", "Camera");
    auto clip = addClip("clip", second);
    app::PlaylistItemInputPopUpButton popUp;
    popUp.setObjectValue(clip);
    EXPECT_EQ(popUp.engineAtIndex(popUp.currentIndex()), second);
    clip->setInput(first);
    EXPECT_EQ(popUp.engineAtIndex(popUp.currentIndex()), first);
    clip->setInput(second);
    EXPECT_EQ(popUp.engineAtIndex(popUp.currentIndex()), second);
    clip->setPlaybackStatus(1);
    popUp.setCurrentIndex(3);
    popUp.engineInputPopUpButtonPushed(3);
    EXPECT_EQ(clip->input(), second);
    EXPECT_EQ(popUp.engineAtIndex(popUp.currentIndex()), second);
}

TEST_F(InputPopUpTest, AMediaFileShowsOnlyTheFirstEntryAndAGoneInputTheFirstEntry)
{
    addInput("A", "Camera A");
    app::PlaylistItemInputPopUpButton popUp;
    popUp.setObjectValue(addItem("movie", 10));
    ASSERT_EQ(popUp.count(), 2);
    EXPECT_EQ(popUp.itemText(0), q("Select a Source..."));

    // The clip's input engine went away: the pop-up falls back to the first entry.
    auto gone = std::make_unique<NamedInput>(q("G"), q("Gone"));
    gone->setEnabled(true);
    auto clip = addClip("clip", gone.get());
    popUp.setObjectValue(clip);
    gone.reset();
    popUp.updateEngineInputPopUpButton();
    EXPECT_EQ(popUp.currentIndex(), 0);
    EXPECT_EQ(popUp.currentText(), q("Select a Source..."));
}

TEST(PlaylistItemCell, AnItemOfUnknownTypeIsDrawnEmptyAndLoggedOnce)
{
    PaneLogLines log;
    auto item = playbacktest::makeItem(q("odd"), 10);
    item->setType(9);
    item->setPlaybackStatus(1);
    const QImage first = paintRow(*item, false, false);
    paintRow(*item, false, false);
    int logged = 0;
    for (const QString& line : log.lines())
        logged += line.contains(q("unknown type 9"));
    EXPECT_EQ(logged, 1);
    // Plain, white border, nothing drawn inside.
    EXPECT_TRUE(near(first.pixel(2, kH / 2), w(0.19)));
    for (int x = 8; x < kW - 8; x += 7)
        EXPECT_TRUE(near(first.pixel(x, kH / 2), mid(w(0.12), w(0.14), 0.5), 3)) << x;
}
