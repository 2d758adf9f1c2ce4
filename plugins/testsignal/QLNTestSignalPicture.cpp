/*
 * Draws a test picture once, in the constructor, and converts it and a set of glyph tiles to the
 * target pixel format; render then only copies memory and fills one moving box, which keeps the
 * cost per frame low. Text is put together by copying tile rows byte for byte into the frame. That
 * works in packed formats only if positions fall on whole pixel groups, so glyph widths, text
 * positions and the box are kept to multiples of 6. An object whose constructor stopped early
 * stays invalid, with the reason in its error text, and its render does nothing.
 */
#include "QLNTestSignalPicture.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstring>

#include "platform/devices/QLNCVPixelBufferUtility.h"
#include "platform/media/PixelTransfer.h"

namespace
{

// v210 packs 6 pixels into 16 bytes, so only multiples of 6 start on a group boundary; they are
// also even, as the shared chroma of 2vuy needs. 135 becomes 132.
int alignDown6(int v)
{
    return v / 6 * 6;
}

// The BGRA image converted into a new buffer of the target format.
PixelBufferRef convert(QImage& image, OSType format, QString* error)
{
    Error e;
    // Format_ARGB32 lies in memory as B, G, R, A on little-endian machines, which is what the BGRA
    // type expects. The release callback is empty because the pixels belong to image, which must
    // outlive source.
    PixelBufferRef source = PixelBuffer::createWithBytes(
        image.width(), image.height(), kCVPixelFormatType_32BGRA, image.bits(), size_t(image.bytesPerLine()),
        [] {}, {}, &e);
    // If source could not be made, target is null too and e still holds the reason, so one check
    // covers both.
    PixelBufferRef target =
        source ? PixelBuffer::create(image.width(), image.height(), format, {}, &e) : nullptr;
    if (!target) {
        *error = e.localizedDescription();
        return nullptr;
    }
    PixelTransfer transfer;
    if (transfer.transferImage(*source, *target, &e) != kCVReturnSuccess) {
        *error = e.localizedDescription();
        return nullptr;
    }
    return target;
}

// Seven-segment digits drawn with rectangles: no font needed, so the plug-in draws the same
// everywhere (and without a GUI application).
void drawGlyph(QPainter& p, QChar c, const QRect& r)
{
    // For a 54 by 90 tile, the stroke is 7 and the segments fill a 36 by 72 area starting at (9,
    // 9).
    const int t = std::max(2, r.width() / 7); // stroke
    const int l = r.left() + r.width() / 6, w = r.width() * 2 / 3;
    const int top = r.top() + r.height() / 10, h = r.height() * 8 / 10;
    const int mid = top + h / 2;
    // Segments have the usual letters, a at the top, then clockwise to f, with g in the middle; cc
    // is segment c, because c is already the character.
    const QRect a(l, top, w, t), g(l, mid - t / 2, w, t), d(l, top + h - t, w, t);
    const QRect f(l, top, t, h / 2), b(l + w - t, top, t, h / 2), e(l, mid, t, h / 2),
        cc(l + w - t, mid, t, h / 2);
    static const char* segments[10] = {"abcdef", "bc",     "abdeg", "abcdg",   "bcfg",
                                       "acdfg",  "acdefg", "abc",   "abcdefg", "abcdfg"};
    const QColor white(235, 235, 235);
    if (c.isDigit()) {
        for (const char* s = segments[c.digitValue()]; *s; ++s) {
            switch (*s) {
            case 'a':
                p.fillRect(a, white);
                break;
            case 'b':
                p.fillRect(b, white);
                break;
            case 'c':
                p.fillRect(cc, white);
                break;
            case 'd':
                p.fillRect(d, white);
                break;
            case 'e':
                p.fillRect(e, white);
                break;
            case 'f':
                p.fillRect(f, white);
                break;
            case 'g':
                p.fillRect(g, white);
                break;
            }
        }
    } else if (c == QLatin1Char(':') || c == QLatin1Char(';')) {
        const int x = r.center().x() - t / 2;
        p.fillRect(QRect(x, top + h / 4, t, t), white);
        p.fillRect(QRect(x, top + 3 * h / 4 - t, t, t), white);
        // The tail turns the colon into a semicolon, the usual separator of drop-frame timecode.
        if (c == QLatin1Char(';'))
            p.fillRect(QRect(x - t / 2, top + 3 * h / 4, t, t * 2), white);
    } else if (c == QLatin1Char('-')) {
        p.fillRect(g, white);
    } else if (c == QLatin1Char('#')) {
        p.fillRect(QRect(l, top + h / 3, w, t), white);
        p.fillRect(QRect(l, top + 2 * h / 3, w, t), white);
        p.fillRect(QRect(l + w / 3, top, t, h), white);
        p.fillRect(QRect(l + 2 * w / 3 - t, top, t, h), white);
    }
}

} // namespace

// The numbers are positions in the chars string of the constructor, so both must change together.
// -1 makes blitText leave that cell as it is.
int QLNTestSignalPicture::glyphIndex(QChar c)
{
    if (c.isDigit())
        return c.digitValue();
    switch (c.unicode()) {
    case ':':
        return 10;
    case ';':
        return 11;
    case '-':
        return 12;
    case '#':
        return 13;
    default:
        return -1;
    }
}

// m_valid is set only at the very end, so each early return leaves an object that callers can
// recognise and ask for its error text.
QLNTestSignalPicture::QLNTestSignalPicture(const QLNDisplayModeRef& mode, OSType pixelFormat,
                                           const QString& inputName, int inputIndex)
    : m_format(pixelFormat), m_inputIndex(inputIndex)
{
    if (!mode) {
        m_error = QStringLiteral("No display mode");
        return;
    }
    if (pixelFormat != kCVPixelFormatType_422YpCbCr8 && pixelFormat != kCVPixelFormatType_422YpCbCr10 &&
        pixelFormat != kCVPixelFormatType_32BGRA) {
        m_error = QStringLiteral("Unsupported pixel format %1").arg(pixelFormatString(pixelFormat));
        return;
    }
    m_width = mode->width();
    m_height = mode->height();
    // For a height of 1080 this gives glyphs 90 high and 54 wide and a box of 132. The minimum
    // sizes of 12 are themselves multiples of 6.
    m_glyphHeight = std::max(24, m_height / 12);
    m_glyphWidth = std::max(12, alignDown6(m_glyphHeight * 6 / 10));
    m_boxSize = std::max(12, alignDown6(m_height / 8));

    QImage image(m_width, m_height, QImage::Format_ARGB32);
    image.fill(QColor(16, 16, 16));
    {
        // The painter lives in its own block because it has to finish before convert reads the
        // image's pixels.
        QPainter p(&image);
        // 75% bars over the top two thirds.
        static const QColor bars[7] = {QColor(191, 191, 191), QColor(191, 191, 0), QColor(0, 191, 191),
                                       QColor(0, 191, 0),     QColor(191, 0, 191), QColor(191, 0, 0),
                                       QColor(0, 0, 191)};
        const int barsHeight = m_height * 2 / 3;
        for (int i = 0; i < 7; ++i) {
            // Both edges come from the bar number, so neighbours share an edge and rounding leaves
            // no gap: at 1920 wide the bars begin at 0, 274, 548 and so on, and the last ends at
            // 1920.
            const int x0 = m_width * i / 7, x1 = m_width * (i + 1) / 7;
            p.fillRect(QRect(x0, 0, x1 - x0, barsHeight), bars[i]);
        }
        // Grey ramp under the bars, then a dark band where the box moves.
        const int rampHeight = m_height / 12;
        QLinearGradient ramp(0, 0, m_width, 0);
        ramp.setColorAt(0, Qt::black);
        ramp.setColorAt(1, Qt::white);
        p.fillRect(QRect(0, barsHeight, m_width, rampHeight), ramp);
        // Centres the box in the band below the ramp: for 1080 lines the ramp ends at 810, and
        // (270 - 132) / 2 = 69 puts the box at 879.
        m_boxY = barsHeight + rampHeight + (m_height - barsHeight - rampHeight - m_boxSize) / 2;
        // One marker block per input number, so inputs differ even without text.
        for (int i = 0; i <= inputIndex && i < 16; ++i)
            p.fillRect(QRect(m_width - (i + 1) * m_boxSize / 2 - m_width / 20, m_height / 20, m_boxSize / 3,
                             m_boxSize / 3),
                       Qt::black);
        // Qt needs a QGuiApplication to draw with fonts; under any other application object, or
        // none, the label is left out.
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            QFont font;
            font.setPixelSize(std::max(10, m_height / 16));
            font.setBold(true);
            p.setFont(font);
            p.setPen(Qt::white);
            const QRect label(m_width / 10, m_height * 2 / 3 - m_height / 5, m_width * 8 / 10, m_height / 8);
            p.fillRect(label, QColor(0, 0, 0, 160));
            p.drawText(
                label, Qt::AlignCenter,
                QStringLiteral("%1   %2 %3").arg(inputName, mode->name(), pixelFormatString(pixelFormat)));
        }
    }
    m_background = convert(image, pixelFormat, &m_error);
    if (!m_background)
        return;

    for (int i = 0; i < kGlyphCount; ++i) {
        static const char chars[] = "0123456789:;-#";
        QImage tile(m_glyphWidth, m_glyphHeight, QImage::Format_ARGB32);
        // Tiles are opaque, so each character replaces the background of its cell and nothing has
        // to be blended per frame.
        tile.fill(Qt::black);
        {
            QPainter p(&tile);
            drawGlyph(p, QLatin1Char(chars[i]), tile.rect());
        }
        m_glyphs[size_t(i)] = convert(tile, pixelFormat, &m_error);
        if (!m_glyphs[size_t(i)])
            return;
    }
    m_valid = true;
}

// Places each character in a cell m_glyphWidth wide, starting at x rounded down to a multiple of
// 6. x and y must not be negative; only the right and bottom edges are checked.
void QLNTestSignalPicture::blitText(PixelBuffer& dst, const QString& text, int x, int y) const
{
    // A row 54 pixels wide takes 144 bytes in v210, 108 in 2vuy and 216 in BGRA.
    const size_t rowBytes = QLNCVPixelBufferUtility::byteOffsetForPixel(m_format, m_glyphWidth);
    const size_t xBytes = QLNCVPixelBufferUtility::byteOffsetForPixel(m_format, alignDown6(x));
    for (int i = 0; i < text.size(); ++i) {
        const int g = glyphIndex(text.at(i));
        const int gx = alignDown6(x) + i * m_glyphWidth;
        // A character that would cross the right or bottom edge is left out whole, so the copy
        // never runs past a row or the last line.
        if (g < 0 || gx + m_glyphWidth > m_width || y + m_glyphHeight > m_height)
            continue;
        const PixelBuffer& glyph = *m_glyphs[size_t(g)];
        // The two offsets can be added because both pixel positions are multiples of 6 and so
        // begin on whole groups.
        const size_t offset =
            xBytes + QLNCVPixelBufferUtility::byteOffsetForPixel(m_format, i * m_glyphWidth);
        for (int row = 0; row < m_glyphHeight; ++row)
            std::memcpy(dst.baseAddress() + size_t(y + row) * dst.bytesPerRow() + offset,
                        glyph.baseAddress() + size_t(row) * glyph.bytesPerRow(), rowBytes);
    }
}

// Overwrites the whole picture, so a recycled buffer needs no clearing. A buffer of another size
// or format is left untouched without an error. The object itself is not changed.
void QLNTestSignalPicture::render(PixelBuffer& dst, const QLNTimeValue* timecode, uint64_t frameIndex) const
{
    if (!m_valid || dst.width() != m_width || dst.height() != m_height || dst.pixelFormatType() != m_format)
        return;
    const size_t rowBytes = minimumBytesPerRow(m_format, 0, m_width);
    // With equal strides one copy takes everything, padding included; otherwise each row is copied
    // with only its pixel bytes, since the padding differs.
    if (dst.bytesPerRow() == m_background->bytesPerRow()) {
        std::memcpy(dst.baseAddress(), m_background->baseAddress(), dst.bytesPerRow() * size_t(m_height));
    } else {
        for (int row = 0; row < m_height; ++row)
            std::memcpy(dst.baseAddress() + size_t(row) * dst.bytesPerRow(),
                        m_background->baseAddress() + size_t(row) * m_background->bytesPerRow(), rowBytes);
    }
    // The box crosses the picture in about two seconds at 50 fps, whatever the size.
    const int travel = std::max(6, m_width - m_boxSize);
    const int step = std::max(6, alignDown6(travel / 100));
    const uint64_t cycle = uint64_t(2 * (travel / step));
    const uint64_t phase = cycle ? (frameIndex % cycle) : 0;
    // Runs up and then back down. At 1920 wide the travel is 1788, the step 12 and the cycle 298:
    // phase 149 puts the box at the far end, 1788, and phase 200 has it returning at 98 * 12 =
    // 1176.
    const int pos = int(phase < cycle / 2 ? phase : cycle - phase) * step;
    static const QColor boxColors[4] = {QColor(235, 235, 235), QColor(235, 200, 0), QColor(0, 200, 235),
                                        QColor(235, 0, 200)};
    // The colours repeat after four inputs, so inputs 0 and 4 look alike here and differ by their
    // marker blocks.
    QLNCVPixelBufferUtility::drawColorInRect(QRect(alignDown6(pos), m_boxY, m_boxSize, m_boxSize),
                                             boxColors[m_inputIndex % 4], dst);
    const int x = alignDown6(m_width / 10);
    const int y = m_height / 20;
    // The dashes fill the place of a timecode, so a frame without one is easy to tell apart.
    blitText(dst, timecode ? timecode->string() : QStringLiteral("--:--:--:--"), x, y);
    // The stream frame index goes a quarter of a glyph below the timecode: for 1080 lines, 54 + 90
    // + 22 = 166.
    blitText(dst, QStringLiteral("#%1").arg(frameIndex), x, y + m_glyphHeight + m_glyphHeight / 4);
}
