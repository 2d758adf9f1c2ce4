#pragma once
// Lays out, measures and draws text with one set of attributes (font, fill colour, stroke colour
// and width, alignment) for the burnt-in overlays. Text is laid out top-down inside a
// rectangle, wrapping at its width and breaking at new lines; lines that do not fit the
// rectangle's height are not drawn. Stateless, any thread (QPainter and the painter's image
// belong to the caller).
#include <QPainter>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariantMap>

// Attribute keys and the kinds of their values.
inline const QString NSFontAttributeName = QStringLiteral("NSFont");             // QFont, pixel size = points
inline const QString NSForegroundColorAttributeName = QStringLiteral("NSColor"); // QColor
inline const QString NSStrokeColorAttributeName = QStringLiteral("NSStrokeColor"); // QColor
inline const QString NSStrokeWidthAttributeName =
    QStringLiteral("NSStrokeWidth"); // percent of the font size; < 0 strokes and fills
inline const QString NSParagraphStyleAttributeName =
    QStringLiteral("NSParagraphStyle"); // alignment: 0 left, 1 right, 2 centre, 3 justified, 4 natural

class QLNCoreGraphicText
{
public:
    // The font named family-and-style at the size in points (one point is one frame pixel).
    static QFont fontWithName(const QString& name, double size);

    static void drawAttributedString(const QString& text, const QVariantMap& attributes, QPainter& context,
                                     const QRectF& rect);
    // The size the text needs without width or height limit; 0 × 0 for an empty text.
    static QSizeF sizeOfAttributedString(const QString& text, const QVariantMap& attributes);

    // Single-line variants: the line's bounds inset by (stroke width − 2) on every side.
    static void drawAttributedStringOld(const QString& text, const QVariantMap& attributes, QPainter& context,
                                        const QRectF& rect);
    static QSizeF sizeOfAttributedStringOld(const QString& text, const QVariantMap& attributes);
};
