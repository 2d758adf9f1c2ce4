/*
 * Turns text into positioned lines, then paints their glyph outlines as one path, so fill and
 * stroke cover the same shapes. Drawing and measuring share the font choice and the line layout;
 * measuring passes no width, so text breaks at new lines but does not wrap. The two Old functions
 * skip that layout, treat the text as one line and place it by its tight glyph bounds.
 */
#include "recorder/metadata/QLNCoreGraphicText.h"

#include <QFontMetricsF>
#include <QPainterPath>
#include <QTextLayout>
#include <cmath>
#include <vector>

namespace
{

constexpr double kMaximumLayoutWidth = 3840;
constexpr double kMaximumLayoutHeight = 2160;

QFont fontOf(const QVariantMap& attributes)
{
    const QVariant v = attributes.value(NSFontAttributeName);
    if (v.canConvert<QFont>())
        return v.value<QFont>();
    return QLNCoreGraphicText::fontWithName(QStringLiteral("Helvetica Neue Bold"), 12);
}

struct Line {
    QString text;
    double x = 0;        // left edge inside the rectangle
    double baseline = 0; // from the rectangle's top
    double width = 0;
};

// Lines of the text inside width (no limit when <= 0), top-down; *height gets the total height.
std::vector<Line> layoutLines(const QString& text, const QFont& font, int alignment, double width,
                              double* height)
{
    std::vector<Line> lines;
    const QFontMetricsF metrics(font);
    // Negative leading is ignored, so lines do not move closer than the font's height. With a line
    // height of 20 and an ascent of 16, baselines fall at 16 and 36, and two lines need a height
    // of 40.
    const double lineHeight = metrics.height() + std::max(0.0, metrics.leading());
    double y = 0;
    double maxWidth = 0;
    const QStringList paragraphs =
        QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(QLatin1Char('\n'));
    for (const QString& paragraph : paragraphs) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(width > 0 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        bool any = false;
        for (QTextLine tl = layout.createLine(); tl.isValid(); tl = layout.createLine()) {
            any = true;
            if (width > 0)
                tl.setLineWidth(width);
            Line l;
            l.text = paragraph.mid(tl.textStart(), tl.textLength());
            // Spaces left at a wrap point would count into the width and shift right-aligned or
            // centred lines to the left.
            while (l.text.endsWith(QLatin1Char(' ')))
                l.text.chop(1);
            l.width = metrics.horizontalAdvance(l.text);
            l.baseline = y + metrics.ascent();
            y += lineHeight;
            maxWidth = std::max(maxWidth, l.width);
            lines.push_back(l);
        }
        layout.endLayout();
        if (!any) { // an empty paragraph still takes a line
            y += lineHeight;
        }
    }
    // Without a width the widest line sets the box. In a box of 100, a line of 60 starts at 40
    // when right-aligned and at 20 when centred; other alignments start at 0.
    const double box = width > 0 ? width : maxWidth;
    for (Line& l : lines) {
        if (alignment == 1)
            l.x = box - l.width;
        else if (alignment == 2)
            l.x = (box - l.width) / 2;
    }
    if (height)
        *height = y;
    return lines;
}

void paintLines(const std::vector<Line>& lines, const QFont& font, const QVariantMap& attributes,
                QPainter& context, const QPointF& origin, double maxBottom)
{
    const QColor fill = attributes.value(NSForegroundColorAttributeName, QColor(Qt::black)).value<QColor>();
    const double strokeWidth = attributes.value(NSStrokeWidthAttributeName, 0.0).toDouble();
    const QColor strokeColor = attributes.value(NSStrokeColorAttributeName, fill).value<QColor>();
    const QFontMetricsF metrics(font);
    QPainterPath path;
    for (const Line& l : lines) {
        // Half a pixel absorbs rounding: a line ending at 40 is drawn in a height of 39.5 but not
        // in 39. Lines run top-down, so the first that overflows ends the loop.
        if (l.baseline + metrics.descent() > maxBottom + 0.5)
            break; // lines that do not fit are not laid out
        path.addText(origin + QPointF(l.x, l.baseline), font, l.text);
    }
    if (path.isEmpty())
        return;
    context.setRenderHint(QPainter::Antialiasing);
    // Positive widths stroke only; negative ones fill and stroke; zero fills only.
    if (strokeWidth <= 0)
        context.fillPath(path, fill);
    if (strokeWidth != 0) {
        // A width of -3 on a 40 pixel font gives a 1.2 pixel pen. pixelSize() is -1 for a font set
        // in points, hence the second choice.
        const double px =
            std::abs(strokeWidth) / 100.0 * (font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF());
        QPen pen(strokeColor, px);
        pen.setJoinStyle(Qt::RoundJoin);
        context.strokePath(path, pen);
    }
}

} // namespace

QFont QLNCoreGraphicText::fontWithName(const QString& name, double size)
{
    QString family = name;
    QFont font;
    // Helvetica Neue Bold becomes the family Helvetica Neue with bold weight. Other style names
    // stay part of the family name.
    if (family.endsWith(QStringLiteral(" Bold"))) {
        family.chop(5);
        font.setWeight(QFont::Bold);
    }
    font.setFamilies({family, QStringLiteral("Helvetica"), QStringLiteral("DejaVu Sans")});
    // Qt rejects pixel sizes of zero or less, so the rounded size is held at 1 or more.
    font.setPixelSize(std::max(1, int(std::lround(size))));
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

void QLNCoreGraphicText::drawAttributedString(const QString& text, const QVariantMap& attributes,
                                              QPainter& context, const QRectF& rect)
{
    if (text.isEmpty() || rect.width() <= 0 || rect.height() <= 0)
        return;
    const QFont font = fontOf(attributes);
    const int alignment = attributes.value(NSParagraphStyleAttributeName, 0).toInt();
    double height = 0;
    const auto lines = layoutLines(text, font, alignment, rect.width(), &height);
    context.save();
    paintLines(lines, font, attributes, context, rect.topLeft(), rect.height());
    context.restore();
}

QSizeF QLNCoreGraphicText::sizeOfAttributedString(const QString& text, const QVariantMap& attributes)
{
    if (text.isEmpty())
        return {0, 0};
    const QFont font = fontOf(attributes);
    double height = 0;
    const auto lines = layoutLines(text, font, 0, 0, &height);
    double width = 0;
    for (const Line& l : lines)
        width = std::max(width, l.width);
    // Sizes beyond 61440 by 34560, 16 times the layout limits, are reported as 0 by 0.
    if (lines.empty() || width > kMaximumLayoutWidth * 16 || height > kMaximumLayoutHeight * 16)
        return {0, 0};
    return {width, height};
}

namespace
{

QRectF oldBounds(const QString& text, const QVariantMap& attributes, QFont* font)
{
    *font = fontOf(attributes);
    const QFontMetricsF metrics(*font);
    // The raw stroke value less 2 serves as the inset: with no stroke it is -2, so bounds 100 wide
    // grow to 104; with 5 it is 3 and they shrink to 94.
    const double inset = attributes.value(NSStrokeWidthAttributeName, 0.0).toDouble() - 2.0;
    QRectF bounds = metrics.tightBoundingRect(text);
    return bounds.adjusted(inset, inset, -inset, -inset);
}

} // namespace

void QLNCoreGraphicText::drawAttributedStringOld(const QString& text, const QVariantMap& attributes,
                                                 QPainter& context, const QRectF& rect)
{
    if (text.isEmpty())
        return;
    QFont font;
    const QRectF bounds = oldBounds(text, attributes, &font);
    Line l;
    l.text = text;
    // Glyph bounds are relative to the baseline, with negative values above it. Negating them puts
    // the bounds' corner on the rectangle's: a top of -11 sets the baseline 11 down.
    l.baseline = -bounds.top();
    l.x = -bounds.left();
    context.save();
    // paintLines adds the descent in its height check; adding it here too cancels that, so the
    // baseline alone has to fit the rectangle's height.
    paintLines({l}, font, attributes, context, rect.topLeft(), rect.height() + QFontMetricsF(font).descent());
    context.restore();
}

QSizeF QLNCoreGraphicText::sizeOfAttributedStringOld(const QString& text, const QVariantMap& attributes)
{
    if (text.isEmpty())
        return {0, 0};
    QFont font;
    return oldBounds(text, attributes, &font).size();
}
