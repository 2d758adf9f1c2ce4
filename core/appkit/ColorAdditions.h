#pragma once
// The stored forms and comparisons of colours that the graphics document model and its renderer
// use: dictionary, XML element, hexadecimal and 32-bit RGBA forms, an archived form, lighter and
// darker variants, exact equality. Components are 0..1; an invalid QColor stands for "no colour".
// The platform's calibrated and sRGB spaces are both QColor::Rgb here. Stateless, any thread.
#include <QBrush>
#include <QByteArray>
#include <QColor>
#include <QString>
#include <QVariantMap>
#include <QXmlStreamAttributes>
#include <QXmlStreamWriter>

inline const QString ColorTypeKey = QStringLiteral("type");
inline const QString ColorRGBAType = QStringLiteral("colorRGBA");
inline const QString ColorDataType = QStringLiteral("dataColor");
inline const QString ColorRedKey = QStringLiteral("red");
inline const QString ColorGreenKey = QStringLiteral("green");
inline const QString ColorBlueKey = QStringLiteral("blue");
inline const QString ColorAlphaKey = QStringLiteral("alpha");
inline const QString ColorDataKey = QStringLiteral("colorData");

// The colour model a QColor holds its components in (Rgb, Hsv, Cmyk, Hsl, ExtendedRgb, Invalid).
using ColorModel = decltype(QColor::Rgb);
ColorModel colorModel(const QColor& color);

// "colorRGBA": red, green, blue and alpha (opaque when absent) as 0..255, out-of-range values
// clamped; "dataColor": the colour archived under "colorData", or an invalid colour when that does
// not unarchive; any other or missing type: the platform's light grey.

QColor colorFromDictionary(const QVariantMap& dictionary);
// {type: "colorRGBA", red, green, blue, alpha}: rgbaColor's components × 255, truncated.
QVariantMap dictionaryRepresentation(const QColor& color);
QVariantMap myDictionaryRepresentation(const QColor& color);
// The colour itself when it is RGB, else converted to RGB.
QColor rgbaColor(const QColor& color);
// Opaque, each of red, green, blue (random mod 255) / 255, from the system's entropy.
QColor randomColor();

// The element's "red", "green", "blue" and "alpha" attributes / 255; a missing or unreadable one
// counts as 0 (so no alpha gives a transparent colour).
QColor colorWithXMLElement(const QXmlStreamAttributes& attributes);
// Writes the empty element <name red=".." green=".." blue=".." alpha=".."/> (× 255, truncated).
void XMLElementWithName(QXmlStreamWriter& writer, const QColor& color, const QString& name);
// The same element named "color".
void XMLElement(QXmlStreamWriter& writer, const QColor& color);

// Brightness × 1.3 limited to 1, × 1.1, × 0.7, keeping hue, saturation and alpha. QColor holds no
// brightness above 1, so brightnessColor is limited to 1 as well.
QColor lighterColor(const QColor& color);
QColor brightnessColor(const QColor& color);
QColor darkerColor(const QColor& color);
QColor transparentColor();

bool sharesEqualDictionaryRepresentationWithColor(const QColor& a, const QColor& b);
// Same colour space and every component (alpha included) exactly equal.
bool isEqualToColor(const QColor& a, const QColor& b);

// A hexadecimal RRGGBBAA number (leading blanks and "0x" allowed, trailing text ignored, a value
// beyond 32 bits taken as 0xFFFFFFFF); an invalid colour when the text holds no hex digit.
QColor colorFromHexString(const QString& text);
QColor colorFromRGBAUInt32(quint32 rgba);

// A 2w × 2w pattern: the first colour in the lower-left and upper-right squares, the second in
// the other two. A width that is not a whole number of pixels from 1 to 4096 (rounded) gives a plain
// brush of the first colour.
QBrush chessboardColorWithFirstColor(const QColor& first, const QColor& second, double squareWidth);

// The archived form stored under "colorData": an XML property list {class: "QColor", colorSpace:
// "rgb"|"hsv"|"hsl"|"cmyk", components: [reals..., alpha]}. Unarchiving accepts only that shape,
// with finite components in range, and gives an invalid colour for anything else.
QByteArray archivedDataWithColor(const QColor& color);
QColor colorFromArchivedData(const QByteArray& data);

// The colour's components in its own space, alpha last; empty for an invalid colour.
QList<double> colorComponents(const QColor& color);
