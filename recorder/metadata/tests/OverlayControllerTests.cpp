// Burnt-in overlays: where items land in each pixel format, that nothing outside their rectangle
// changes, the cached rendering of unchanged text, and the messages of items that cannot be drawn.
#include "recorder/metadata/QLNCoreGraphicText.h"
#include "recorder/metadata/QLNImageOverlayItem.h"
#include "recorder/metadata/QLNOverlayController.h"
#include "recorder/metadata/QLNTextOverlayItem.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <cstring>

namespace
{

// Filling luma and chroma alike with 0x80 gives a neutral mid grey, so the tests can recognise
// untouched pixels by a luma of 0x80.
PixelBufferRef grey2vuy(int width, int height)
{
    auto b = PixelBuffer::create(width, height, kCVPixelFormatType_422YpCbCr8);
    std::memset(b->baseAddress(), 0x80, b->bytesPerRow() * size_t(height));
    return b;
}

// A deep copy of the whole buffer, row padding included, so it stays as it was when the frame is
// drawn into afterwards.
QByteArray bytesOf(const PixelBuffer& b)
{
    return QByteArray(reinterpret_cast<const char*>(b.baseAddress()),
                      qsizetype(b.bytesPerRow() * size_t(b.height())));
}

// Bytes that differ outside the pixel rectangle r (bytes per pixel bpp, whole pixels).
int changesOutside(const QByteArray& before, const PixelBuffer& after, const QRect& r, double bpp)
{
    int n = 0;
    for (int y = 0; y < after.height(); ++y)
        for (size_t i = 0; i < after.bytesPerRow(); ++i) {
            // Turns a byte offset in the row into a pixel column. In v210, 16 bytes hold 6 pixels,
            // so bpp is 128.0 / 48.0 and bytes 0 to 15 map to columns 0 to 5. Padding bytes fall
            // beyond the frame's width and therefore count as outside.
            const int x = int(double(i) / bpp);
            if (r.contains(x, y))
                continue;
            n += before[qsizetype(size_t(y) * after.bytesPerRow() + i)] !=
                 char(after.baseAddress()[size_t(y) * after.bytesPerRow() + i]);
        }
    return n;
}

std::shared_ptr<QLNTextOverlayItem> textItem(const QString& text, QPointF at, bool keep = false)
{
    auto item = std::make_shared<QLNTextOverlayItem>();
    item->setText(text);
    // The font size has to be set before sizeThatFits(), or the item would get the rectangle of
    // the default 90 point text.
    item->setFontSize(50);
    item->setSize(item->sizeThatFits());
    item->setPositions({at});
    item->setKeepTransparency(keep);
    return item;
}

} // namespace

TEST(OverlayController, RectanglesWidenToWholePixelGroupsInsideTheFrame)
{
    const QRect G(0, 0, 200, 100);
    struct Case {
        QRectF in;
        OSType format;
        QRect out;
    };
    // The expected values round x and width up to whole groups, 2 pixels for 2vuy and 6 for v210,
    // and step one group left if the result passes the right edge. For v210, x 190 and width 10
    // become 192 and 12; that ends at 204 in a frame 200 wide, so x becomes 186. BGRA needs no
    // grouping and is just clipped. The two huge values near 4294967296 would become 10 and 100 if
    // wrapped to 32 bits, which is why they expose a missing clamp.
    for (const Case& c :
         {Case{{101, 10, 51, 20}, kCVPixelFormatType_422YpCbCr8, {102, 10, 52, 20}},
          Case{{100.5, 10.4, 50.2, 20}, kCVPixelFormatType_422YpCbCr8, {102, 10, 52, 20}},
          Case{{149, 0, 51, 20}, kCVPixelFormatType_422YpCbCr8, {148, 0, 52, 20}}, // ran past: 2 left
          Case{{7, 0, 10, 20}, kCVPixelFormatType_422YpCbCr10, {12, 0, 12, 20}},
          Case{{190, 0, 10, 20}, kCVPixelFormatType_422YpCbCr10, {186, 0, 12, 20}},
          Case{{101, 10, 51, 20}, kCVPixelFormatType_32BGRA, {101, 10, 51, 20}},
          Case{{-20, -5, 60, 20}, kCVPixelFormatType_32BGRA, {0, 0, 40, 15}},
          Case{{-1, 0, 201, 20}, kCVPixelFormatType_422YpCbCr8, {0, 0, 200, 20}}, // as wide as the frame
          Case{{300, 0, 10, 10}, kCVPixelFormatType_422YpCbCr8, {}},
          // Sizes and places past what an int holds: clamped, never wrapped into the frame.
          Case{{0, 0, 1e20, 20}, kCVPixelFormatType_32BGRA, {0, 0, 200, 20}},
          Case{{-10, 0, 4294967306.0, 20}, kCVPixelFormatType_32BGRA, {0, 0, 200, 20}},
          Case{{-4294967196.0, 0, 10, 10}, kCVPixelFormatType_32BGRA, {}},
          Case{{std::nan(""), 0, 10, 10}, kCVPixelFormatType_32BGRA, {}},
          Case{{0, 0, std::nan(""), 10}, kCVPixelFormatType_32BGRA, {}}}) {
        EXPECT_EQ(QLNOverlayController::convertedRectFromRect(c.in, G, c.format), c.out)
            << c.in.x() << " " << pixelFormatString(c.format).toStdString();
    }
}

TEST(OverlayController, TextIn2vuyReplacesOnlyItsRectangleWithWhiteTextOnBlack)
{
    QLNOverlayController controller;
    auto item = textItem(QStringLiteral("Cam 1 10:00:00:00"), {101, 700});
    ASSERT_GT(item->size().width(), 100);
    ASSERT_GT(item->size().height(), 30);
    // The item was measured and placed beforehand, and the snapshot is taken before rendering, so
    // whatever differs later comes from the overlay.
    controller.addItem(item);
    auto frame = grey2vuy(1920, 1080);
    const QByteArray before = bytesOf(*frame);
    Error error;
    ASSERT_TRUE(controller.renderIntoPixelBuffer(frame, &error))
        << error.localizedDescription().toStdString();
    EXPECT_EQ(controller.rect(), QRect(0, 0, 1920, 1080));

    // The comparison needs the converted rectangle, not the requested one: x 101 moves to 102
    // because two 2vuy pixels share their chroma.
    const QRect R = QLNOverlayController::convertedRectFromRect(
        QRectF({101, 700}, item->size()), controller.rect(), kCVPixelFormatType_422YpCbCr8);
    EXPECT_EQ(R.x(), 102);
    EXPECT_EQ(changesOutside(before, *frame, R, 2), 0);
    int white = 0, black = 0, grey = 0;
    for (int y = R.top(); y <= R.bottom(); ++y)
        for (int x = R.left(); x <= R.right(); ++x) {
            // A 2vuy pixel takes two bytes, chroma first, so luma is at the odd offset.
            const uint8_t Y = frame->baseAddress()[size_t(y) * frame->bytesPerRow() + size_t(x) * 2 + 1];
            // Video range luma runs from 16 for black to 235 for white; the limits 17 and 220
            // leave room for rounding and for softened glyph edges.
            white += Y > 220;
            black += Y <= 17;
            grey += Y == 0x80;
        }
    EXPECT_GT(white, 500);
    EXPECT_GT(black, R.width() * R.height() / 2); // the box the item replaces
    // Glyph edges can happen to hit 0x80 exactly, so some grey is tolerated, but less than one row
    // of the rectangle.
    EXPECT_LT(grey, R.width());
}

TEST(OverlayController, KeptTransparencyBlendsOverThePicture)
{
    QLNOverlayController controller;
    auto item = textItem(QStringLiteral("Keep"), {400, 300}, true);
    controller.addItem(item);
    auto frame = grey2vuy(1280, 720);
    const QByteArray before = bytesOf(*frame);
    ASSERT_TRUE(controller.renderIntoPixelBuffer(frame));
    const QRect R = QLNOverlayController::convertedRectFromRect(
        QRectF({400, 300}, item->size()), controller.rect(), kCVPixelFormatType_422YpCbCr8);
    EXPECT_EQ(changesOutside(before, *frame, R, 2), 0);
    int grey = 0, white = 0;
    for (int y = R.top(); y <= R.bottom(); ++y)
        for (int x = R.left(); x <= R.right(); ++x) {
            const uint8_t* p = frame->baseAddress() + size_t(y) * frame->bytesPerRow() + size_t(x) * 2;
            grey += p[1] == 0x80;
            white += p[1] > 220;
        }
    // The opposite of the replaced box: with transparency kept, more than half of the rectangle
    // must still show the grey picture between the letters.
    EXPECT_GT(grey, R.width() * R.height() / 2);
    EXPECT_GT(white, 100);
    EXPECT_TRUE(item->dirty()); // drawn anew every frame
}

TEST(OverlayController, UnchangedTextIsCopiedFromItsCachedRendering)
{
    QLNOverlayController controller;
    auto item = textItem(QStringLiteral("Same"), {50, 50});
    controller.addItem(item);
    auto first = grey2vuy(640, 360);
    ASSERT_TRUE(controller.renderIntoPixelBuffer(first));
    // Kept for comparing buffer identity: the same buffer after the second frame means no new
    // drawing, a different one after the third means the text was rendered again.
    const PixelBufferRef cached = item->pixelBuffer();
    ASSERT_TRUE(cached);
    EXPECT_FALSE(item->dirty());

    // Setting an equal text must leave the item clean, otherwise a caller that sets its text
    // before every frame would lose the cached rendering.
    item->setText(QStringLiteral("Same"));
    EXPECT_FALSE(item->dirty());
    auto second = grey2vuy(640, 360);
    ASSERT_TRUE(controller.renderIntoPixelBuffer(second));
    EXPECT_EQ(item->pixelBuffer(), cached); // not drawn again
    EXPECT_EQ(bytesOf(*second), bytesOf(*first));

    item->setText(QStringLiteral("Other"));
    EXPECT_TRUE(item->dirty());
    auto third = grey2vuy(640, 360);
    ASSERT_TRUE(controller.renderIntoPixelBuffer(third));
    EXPECT_NE(item->pixelBuffer(), cached);
    EXPECT_NE(bytesOf(*third), bytesOf(*first));
    // The third rendering has cleared the flag, so a clean item here shows that storing equal
    // attributes does not set it.
    item->setAttributes(item->attributes());
    EXPECT_FALSE(item->dirty());
}

TEST(OverlayController, ItemsOutsideTheFrameAreSkippedWithAMessage)
{
    QLNOverlayController controller;
    auto outside = std::make_shared<QLNTextOverlayItem>();
    // This item lies wholly to the right of the 640 pixel frame. It stands first in the list, so
    // the test also shows that a failing item does not stop the ones after it.
    outside->setSize({50, 20});
    outside->setPositions({{3000, 10}});
    auto partly = textItem(QStringLiteral("Edge"), {600, 340});
    controller.setItems({outside, partly});
    auto frame = grey2vuy(640, 360);
    const QByteArray before = bytesOf(*frame);
    Error error;
    // The result is false as soon as one item could not be drawn, even though the frame has been
    // changed by the other.
    EXPECT_FALSE(controller.renderIntoPixelBuffer(frame, &error));
    EXPECT_EQ(error.localizedDescription(),
              "Can't draw overlay item in rect {{3000, 10}, {50, 20}} into frame with size {640, 360}");
    // The other item is still drawn, clipped to the frame.
    EXPECT_NE(bytesOf(*frame), before);
    // From (600, 340) to the corner at (640, 360) there is room for 40 by 20 pixels, however large
    // the text is.
    EXPECT_EQ(changesOutside(before, *frame, QRect(600, 340, 40, 20), 2), 0);
    // No frame means nothing to draw, which counts as success.
    EXPECT_TRUE(controller.renderIntoPixelBuffer(nullptr));
}

TEST(OverlayController, OtherFormatsAndANewFrameSize)
{
    QLNOverlayController controller;
    auto item = textItem(QStringLiteral("BGRA"), {10, 10});
    controller.addItem(item);
    auto bgra = PixelBuffer::create(320, 180, kCVPixelFormatType_32BGRA);
    std::memset(bgra->baseAddress(), 0x80, bgra->bytesPerRow() * 180);
    const QByteArray before = bytesOf(*bgra);
    ASSERT_TRUE(controller.renderIntoPixelBuffer(bgra));
    EXPECT_EQ(controller.rgbaPixelBuffer()->width(), 320);
    // BGRA has no pixel groups, and sizeThatFits() gives whole numbers, so the aligned rectangle
    // is exactly position plus size.
    const QRect R = QRectF(QPointF(10, 10), item->size()).toAlignedRect();
    EXPECT_EQ(changesOutside(before, *bgra, R, 4), 0);
    const uint8_t* corner =
        bgra->baseAddress() + size_t(R.bottom()) * bgra->bytesPerRow() + size_t(R.right()) * 4;
    // The blue byte of the last pixel was 0x80 before; 0 shows that the box reaches its bottom
    // right corner.
    EXPECT_EQ(corner[0], 0); // black box corner

    auto v210 = PixelBuffer::create(1280, 720, kCVPixelFormatType_422YpCbCr10);
    v210->fillBlack();
    const QByteArray v210Before = bytesOf(*v210);
    // The same controller now gets a frame of another size and format, so whatever it kept for 320
    // by 180 BGRA must not be reused.
    item->setPositions({{100, 100}});
    ASSERT_TRUE(controller.renderIntoPixelBuffer(v210));
    EXPECT_EQ(controller.rect(), QRect(0, 0, 1280, 720)); // rebuilt for the new size
    const QRect Rv = QLNOverlayController::convertedRectFromRect(
        QRectF({100, 100}, item->size()), controller.rect(), kCVPixelFormatType_422YpCbCr10);
    // x 100 is not a multiple of 6 and has to move to a v210 group boundary, here 102.
    EXPECT_EQ(Rv.x() % 6, 0);
    EXPECT_EQ(changesOutside(v210Before, *v210, Rv, 128.0 / 48.0), 0);
    EXPECT_NE(bytesOf(*v210), v210Before);

    auto unknown = PixelBuffer::create(64, 64, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
    Error error;
    // At (100, 100) the item would lie outside this 64 by 64 frame and could fail for that reason;
    // at the origin the pixel format is what remains to fail on.
    item->setPositions({{0, 0}});
    EXPECT_FALSE(controller.renderIntoPixelBuffer(unknown, &error));
    EXPECT_EQ(error.localizedDescription(), "PixelFormat not supported");
}

TEST(OverlayController, UnreadableImageIsAWhiteRectangle)
{
    QTemporaryDir dir;
    // The temporary folder is new and empty, so the file cannot exist and loading has to fail.
    auto image = std::make_shared<QLNImageOverlayItem>(QUrl::fromLocalFile(dir.filePath("missing.png")));
    EXPECT_EQ(image->error().code(), 1001);
    EXPECT_EQ(image->size(), QSizeF(0, 0));
    // A failed load leaves the size at zero, so the test sets one to have something to draw.
    image->setSize({40, 20});
    image->setPositions({{8, 8}});
    QLNOverlayController controller;
    controller.addItem(image);
    auto frame = PixelBuffer::create(64, 64, kCVPixelFormatType_32BGRA);
    std::memset(frame->baseAddress(), 0, frame->bytesPerRow() * 64);
    ASSERT_TRUE(controller.renderIntoPixelBuffer(frame));
    // The item covers columns 8 to 47 and rows 8 to 27. Pixel (30, 20) is inside and must be
    // white, with alpha left out of the comparison; pixel (60, 60) is outside and must stay 0.
    const uint8_t* p = frame->baseAddress() + 20 * frame->bytesPerRow() + 30 * 4;
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(p), 3), QByteArray("\xff\xff\xff", 3));
    EXPECT_EQ(frame->baseAddress()[60 * frame->bytesPerRow() + 60 * 4], 0);

    QImage picture(10, 5, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(dir.filePath("red.png")));
    // The counterpart: a readable file leaves no error and gives the item the size of its picture.
    QLNImageOverlayItem red(QUrl::fromLocalFile(dir.filePath("red.png")));
    EXPECT_TRUE(red.error().isNull());
    EXPECT_EQ(red.size(), QSizeF(10, 5));
}

TEST(OverlayController, ItemListEdits)
{
    QLNOverlayController c;
    auto a = std::make_shared<QLNOverlayItem>(), b = std::make_shared<QLNOverlayItem>(),
         d = std::make_shared<QLNOverlayItem>();
    c.addItem(a);
    c.addItem(b);
    // The same item may be in the list twice, giving a, b, a before d goes in at index 1.
    c.addItem(a);
    c.insertItems({d}, {1});
    EXPECT_EQ(c.items(), (QList<QLNOverlayItemRef>{a, d, b, a}));
    // Removing an item takes out both of its entries, not just the first.
    c.removeItem(a);
    EXPECT_EQ(c.items(), (QList<QLNOverlayItemRef>{d, b}));
    // Index 0 removes d, while 7 is past the end of the two-item list and is ignored.
    c.remvoveItemsAtIndexes({0, 7});
    EXPECT_EQ(c.items(), (QList<QLNOverlayItemRef>{b}));
}

TEST(CoreGraphicText, MeasuresLinesAndIgnoresEmptyText)
{
    const QVariantMap attributes = QLNTextOverlayItem::defaultAttributes();
    EXPECT_EQ(QLNCoreGraphicText::sizeOfAttributedString(QString(), attributes), QSizeF(0, 0));
    const QSizeF one = QLNCoreGraphicText::sizeOfAttributedString(QStringLiteral("Line"), attributes);
    const QSizeF two =
        QLNCoreGraphicText::sizeOfAttributedString(QStringLiteral("Line\nLonger line"), attributes);
    EXPECT_GT(one.height(), 80);
    // Two lines must be twice as high as one, with 1 point of tolerance for rounding, while the
    // width follows the longer line.
    EXPECT_NEAR(two.height(), 2 * one.height(), 1);
    EXPECT_GT(two.width(), one.width());
    QLNTextOverlayItem item;
    EXPECT_EQ(item.text(), "Text");
    const QSizeF fits = item.sizeThatFits();
    // A value equal to its own ceil() is whole, which shows that the size was rounded up.
    EXPECT_EQ(fits.width(), std::ceil(fits.width()));
    // Half of the default 90 points, so the measured height has to shrink if the new font is
    // really used.
    item.setFontSize(45);
    EXPECT_LT(item.sizeThatFits().height(), fits.height());
    EXPECT_EQ(
        QLNTextOverlayItem::defaultAttributesUsingAlignment(2).value(NSParagraphStyleAttributeName).toInt(),
        2);
}
