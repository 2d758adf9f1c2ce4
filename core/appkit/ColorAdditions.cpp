/*
 * Converts colours between QColor and their stored forms through a few shared steps. Dictionary
 * and XML writers flatten the colour with rgbaColor and scale it with to255, while the archive
 * keeps the colour's own model and takes its numbers from colorComponents. The model tag from
 * colorModel decides how a colour is read, compared and named, so a new model needs handling in
 * each of those places. Unusable archives and text without hex digits come back as an invalid
 * QColor, which callers must test for.
 */
#include "core/appkit/ColorAdditions.h"

#include <QDataStream>

#include "platform/foundation/PropertyList.h"

#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <cmath>

namespace
{

// These strings are both written and matched on reading, so changing one makes archives stored
// earlier read as invalid colours.
const QString kArchiveClassKey = QStringLiteral("class");
const QString kArchiveSpaceKey = QStringLiteral("colorSpace");
const QString kArchiveComponentsKey = QStringLiteral("components");
const QString kArchiveClass = QStringLiteral("QColor");

// A 16-bit component × 255, truncated, done in integers so that n/255 comes back as n.
uint to255(quint16 v)
{
    // QColor holds a byte n as n × 257, and 65535 is 255 × 257: 51 is held as 13107, and 13107 ×
    // 255 / 65535 is exactly 51.
    return uint(v) * 255u / 65535u;
}

double componentFrom255(const QVariant& v, double fallback)
{
    // Only an absent key takes the fallback. A value that is present but unreadable counts as 0,
    // so a missing alpha is opaque while an alpha of "x" is transparent.
    if (!v.isValid())
        return fallback;
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return 0.0;
    return std::clamp(d, 0.0, 255.0) / 255.0;
}

QColor withBrightness(const QColor& color, double factor, bool limit)
{
    float h, s, v, a;
    rgbaColor(color).getHsvF(&h, &s, &v, &a);
    // fromHsvF gives an invalid colour for a value above 1, so 0.9 × 1.3 = 1.17 has to be cut to 1
    // first. A grey's hue of -1 passes through unchanged.
    double b = v * factor;
    if (limit || b > 1.0)
        b = std::min(b, 1.0);
    return QColor::fromHsvF(h, s, float(b), a).toRgb();
}

// The names are the ones colorFromArchivedData matches. An invalid colour lands in the default
// branch too, but it has no components, so its "rgb" archive reads back as invalid.
const char* spaceName(ColorModel model)
{
    switch (model) {
    case QColor::Hsv:
        return "hsv";
    case QColor::Hsl:
        return "hsl";
    case QColor::Cmyk:
        return "cmyk";
    default:
        return "rgb";
    }
}

} // namespace

// rgbaColor, colorComponents and isEqualToColor branch on this tag, so colours that look the same
// but are held in different models are told apart.
ColorModel colorModel(const QColor& color)
{
    // Qt's stream form of a colour starts with its model as one signed byte.
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << color;
    return bytes.isEmpty() ? QColor::Invalid : ColorModel(qint8(bytes.at(0)));
}

QColor colorFromDictionary(const QVariantMap& dictionary)
{
    const QString type = dictionary.value(ColorTypeKey).toString();
    if (type == ColorRGBAType) {
        return QColor::fromRgbF(float(componentFrom255(dictionary.value(ColorRedKey), 0.0)),
                                float(componentFrom255(dictionary.value(ColorGreenKey), 0.0)),
                                float(componentFrom255(dictionary.value(ColorBlueKey), 0.0)),
                                float(componentFrom255(dictionary.value(ColorAlphaKey), 1.0)));
    }
    if (type == ColorDataType) {
        const QVariant data = dictionary.value(ColorDataKey);
        // The exact type is required so that text under this key is not converted to bytes and
        // parsed.
        return data.typeId() == QMetaType::QByteArray ? colorFromArchivedData(data.toByteArray()) : QColor();
    }
    const float grey = 2.0f / 3.0f; // the platform's light grey
    return QColor::fromRgbF(grey, grey, grey, 1.0f);
}

QVariantMap dictionaryRepresentation(const QColor& color)
{
    // rgba64 supplies the 16-bit components to255 expects. Truncation writes 0.5 as 127, not 128.
    const QRgba64 c = rgbaColor(color).rgba64();
    return {{ColorTypeKey, ColorRGBAType},
            {ColorRedKey, to255(c.red())},
            {ColorGreenKey, to255(c.green())},
            {ColorBlueKey, to255(c.blue())},
            {ColorAlphaKey, to255(c.alpha())}};
}

QVariantMap myDictionaryRepresentation(const QColor& color)
{
    return dictionaryRepresentation(color);
}

QColor rgbaColor(const QColor& color)
{
    // ExtendedRgb does not count as Rgb here and is converted as well; an invalid colour stays
    // invalid.
    return colorModel(color) == QColor::Rgb ? color : color.toRgb();
}

QColor randomColor()
{
    QRandomGenerator rng(QRandomGenerator::system()->generate());
    // The remainder runs from 0 to 254, so a component ends at 254/255 and pure white cannot come
    // out.
    auto component = [&] { return float(rng.generate() % 255u) / 255.0f; };
    const float r = component(), g = component(), b = component();
    return QColor::fromRgbF(r, g, b, 1.0f);
}

QColor colorWithXMLElement(const QXmlStreamAttributes& attributes)
{
    auto read = [&](const QString& name) {
        bool ok = false;
        const double v = attributes.value(name).toDouble(&ok);
        return float(ok && std::isfinite(v) ? std::clamp(v, 0.0, 255.0) / 255.0 : 0.0);
    };
    return QColor::fromRgbF(read(ColorRedKey), read(ColorGreenKey), read(ColorBlueKey), read(ColorAlphaKey));
}

void XMLElementWithName(QXmlStreamWriter& writer, const QColor& color, const QString& name)
{
    const QRgba64 c = rgbaColor(color).rgba64();
    // The writer leaves this element open for attributes and closes it at the next other write, so
    // the four attributes must follow directly.
    writer.writeEmptyElement(name);
    writer.writeAttribute(ColorRedKey, QString::number(to255(c.red())));
    writer.writeAttribute(ColorGreenKey, QString::number(to255(c.green())));
    writer.writeAttribute(ColorBlueKey, QString::number(to255(c.blue())));
    writer.writeAttribute(ColorAlphaKey, QString::number(to255(c.alpha())));
}

void XMLElement(QXmlStreamWriter& writer, const QColor& color)
{
    XMLElementWithName(writer, color, QStringLiteral("color"));
}

QColor lighterColor(const QColor& color)
{
    return withBrightness(color, 1.3, true);
}
QColor brightnessColor(const QColor& color)
{
    return withBrightness(color, 1.1, false);
}
QColor darkerColor(const QColor& color)
{
    return withBrightness(color, 0.7, true);
}

QColor transparentColor()
{
    return QColor::fromRgbF(0, 0, 0, 0);
}

bool sharesEqualDictionaryRepresentationWithColor(const QColor& a, const QColor& b)
{
    // This compares after truncation to bytes, so 0.5 and 127/255 are equal here although
    // isEqualToColor tells them apart.
    return dictionaryRepresentation(a) == dictionaryRepresentation(b);
}

// Reading each model through its own accessors avoids a conversion that could change the numbers.
// Cmyk yields five entries, the other valid models four, and a colour without hue keeps its -1.
QList<double> colorComponents(const QColor& c)
{
    switch (colorModel(c)) {
    case QColor::Rgb:
    case QColor::ExtendedRgb:
        return {c.redF(), c.greenF(), c.blueF(), c.alphaF()};
    case QColor::Hsv:
        return {c.hsvHueF(), c.hsvSaturationF(), c.valueF(), c.alphaF()};
    case QColor::Hsl:
        return {c.hslHueF(), c.hslSaturationF(), c.lightnessF(), c.alphaF()};
    case QColor::Cmyk:
        return {c.cyanF(), c.magentaF(), c.yellowF(), c.blackF(), c.alphaF()};
    case QColor::Invalid:
        break;
    }
    return {};
}

bool isEqualToColor(const QColor& a, const QColor& b)
{
    // The model has to match first because the numbers alone are ambiguous: 0, 1, 1 is cyan in Rgb
    // but red in Hsv. Two invalid colours are equal, both having no components.
    return colorModel(a) == colorModel(b) && colorComponents(a) == colorComponents(b);
}

QColor colorFromHexString(const QString& text)
{
    auto hexValue = [](QChar c) {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9')
            return int(u - u'0');
        if (u >= u'a' && u <= u'f')
            return int(u - u'a' + 10);
        if (u >= u'A' && u <= u'F')
            return int(u - u'A' + 10);
        return -1;
    };
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    // The prefix is skipped only when a hex digit follows it. A bare "0x" is read as the digit 0
    // and stops at the x, giving transparent black rather than an invalid colour.
    if (i + 2 < text.size() && text.at(i) == u'0' && (text.at(i + 1) == u'x' || text.at(i + 1) == u'X') &&
        hexValue(text.at(i + 2)) >= 0)
        i += 2;
    quint64 value = 0;
    qsizetype digits = 0;
    // Capping at every digit keeps the shift within 64 bits, and once the cap is reached further
    // digits cannot lower the value again.
    for (; i < text.size() && hexValue(text.at(i)) >= 0; ++i, ++digits)
        value = std::min<quint64>((value << 4) | quint64(hexValue(text.at(i))), 0xFFFFFFFFull);
    if (digits == 0)
        return QColor();
    // Short text is not padded on the right: "FF0000" is 0x00FF0000, so red is 0, green 255 and
    // alpha 0.
    return colorFromRGBAUInt32(quint32(value));
}

QColor colorFromRGBAUInt32(quint32 rgba)
{
    return QColor(int((rgba >> 24) & 0xFF), int((rgba >> 16) & 0xFF), int((rgba >> 8) & 0xFF),
                  int(rgba & 0xFF));
}

QBrush chessboardColorWithFirstColor(const QColor& first, const QColor& second, double squareWidth)
{
    // This is tested before rounding because lround has no defined result for NaN or huge values.
    // The lower limit of 0.5 rounds to 1, so the image is never empty, and the upper one keeps its
    // side at 8192 pixels or less.
    if (!std::isfinite(squareWidth) || squareWidth < 0.5 || squareWidth > 4096.0)
        return QBrush(first);
    const int w = int(std::lround(squareWidth));
    QImage image(2 * w, 2 * w, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    // The new image's pixels are uninitialised, so the default blending would mix a translucent
    // colour with leftover memory; Source overwrites them.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    // The platform's image origin is at the bottom left: "from (0, 0)" is the lower-left square.
    p.fillRect(0, w, w, w, first);
    p.fillRect(w, 0, w, w, first);
    p.fillRect(0, 0, w, w, second);
    p.fillRect(w, w, w, w, second);
    // Painting has to finish before the brush takes the image, which would otherwise still be in
    // use as a paint device.
    p.end();
    return QBrush(image);
}

QByteArray archivedDataWithColor(const QColor& color)
{
    // ExtendedRgb has no name in the archive and may hold components outside 0..1, which reading
    // refuses, so it is stored as plain RGB.
    const QColor c = colorModel(color) == QColor::ExtendedRgb || !color.isValid() ? color.toRgb() : color;
    QVariantList components;
    for (double v : colorComponents(c))
        components << v;
    const QVariantMap archive{{kArchiveClassKey, kArchiveClass},
                              {kArchiveSpaceKey, QString::fromLatin1(spaceName(colorModel(c)))},
                              {kArchiveComponentsKey, components}};
    return PropertyList::toXml(archive);
}

QColor colorFromArchivedData(const QByteArray& data)
{
    const QVariant root = PropertyList::fromXml(data);
    if (root.typeId() != QMetaType::QVariantMap)
        return QColor();
    const QVariantMap archive = root.toMap();
    if (archive.value(kArchiveClassKey).toString() != kArchiveClass)
        return QColor();
    const QVariant list = archive.value(kArchiveComponentsKey);
    if (list.typeId() != QMetaType::QVariantList)
        return QColor();
    const QString space = archive.value(kArchiveSpaceKey).toString();
    QList<float> v;
    for (const QVariant& item : list.toList()) {
        bool ok = false;
        const double d = item.toDouble(&ok);
        // A hue of -1 marks a colour without hue; every other component lies in 0..1.
        const bool hue = v.isEmpty() && (space == u"hsv" || space == u"hsl");
        // The range is checked here because fromRgbF would accept 1.5 and return an ExtendedRgb
        // colour instead of refusing it.
        if (!ok || !std::isfinite(d) || !((d >= 0.0 && d <= 1.0) || (hue && d == -1.0)))
            return QColor();
        v << float(d);
    }
    // The count is tested together with the space, so v is not indexed past its end: four numbers
    // under "cmyk" fall through to the invalid colour.
    if (space == u"rgb" && v.size() == 4)
        return QColor::fromRgbF(v[0], v[1], v[2], v[3]);
    if (space == u"hsv" && v.size() == 4)
        return QColor::fromHsvF(v[0], v[1], v[2], v[3]);
    if (space == u"hsl" && v.size() == 4)
        return QColor::fromHslF(v[0], v[1], v[2], v[3]);
    if (space == u"cmyk" && v.size() == 5)
        return QColor::fromCmykF(v[0], v[1], v[2], v[3], v[4]);
    return QColor();
}
