/*
 * Checks the colour conversions through round trips and through tables of awkward input. Most
 * cases compare via expectRgba, which also demands the Rgb model, or via isEqualToColor where the
 * original model must survive. Expected numbers follow from the 0..255 scaling and its truncation,
 * so a change to rounding shows up in the dictionary and XML tests first. Archive cases build
 * property lists by hand to reach each refusal.
 */
#include "core/appkit/ColorAdditions.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/TestStrings.h"

#include <QImage>
#include <QXmlStreamReader>
#include <cmath>
#include <gtest/gtest.h>

namespace
{
QVariantMap rgbaDict(QVariantMap values)
{
    values.insert(ColorTypeKey, ColorRGBAType);
    return values;
}

void expectRgba(const QColor& c, double r, double g, double b, double a, double tolerance = 1e-6)
{
    // A fatal assertion leaves only this helper, not the calling test, but it keeps the component
    // checks from running on an invalid colour.
    ASSERT_TRUE(c.isValid());
    EXPECT_EQ(colorModel(c), QColor::Rgb);
    EXPECT_NEAR(c.redF(), r, tolerance);
    EXPECT_NEAR(c.greenF(), g, tolerance);
    EXPECT_NEAR(c.blueF(), b, tolerance);
    EXPECT_NEAR(c.alphaF(), a, tolerance);
}

// Returns the attributes of the first element, or none when the text holds no element, so the
// reading tests can start from plain XML text.
QXmlStreamAttributes attributesOf(const QString& xml)
{
    QXmlStreamReader reader(xml);
    while (!reader.atEnd())
        if (reader.readNext() == QXmlStreamReader::StartElement)
            return reader.attributes();
    return {};
}
} // namespace

TEST(ColorDictionary, ReadsComponentsAndFallsBackToLightGrey)
{
    expectRgba(colorFromDictionary(rgbaDict({{ColorRedKey, 255}})), 1, 0, 0, 1);
    expectRgba(colorFromDictionary(rgbaDict({{ColorRedKey, 255}, {ColorAlphaKey, 0}})), 1, 0, 0, 0);
    // The three values are an unsigned integer, a real and text on purpose: each must convert to a
    // number, giving 51/255 = 0.2, 102/255 = 0.4 and 153/255 = 0.6.
    expectRgba(
        colorFromDictionary(rgbaDict({{ColorRedKey, 51u}, {ColorGreenKey, 102.0}, {ColorBlueKey, q("153")}})),
        0.2, 0.4, 0.6, 1);
    // Out-of-range and unreadable numbers are limited rather than giving an extended colour.
    expectRgba(colorFromDictionary(rgbaDict({{ColorRedKey, 300},
                                             {ColorGreenKey, -4},
                                             {ColorBlueKey, q("blue")},
                                             {ColorAlphaKey, std::nan("")}})),
               1, 0, 0, 0);
    // A missing type and an unknown one both give the grey, and the red of 255 in the second must
    // be ignored.
    for (const QVariantMap& d :
         {QVariantMap{}, QVariantMap{{ColorTypeKey, q("colorCMYK")}, {ColorRedKey, 255}}})
        expectRgba(colorFromDictionary(d), 2.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0, 1);
}

TEST(ColorDictionary, WritesTruncatedBytesAndRoundTripsEveryByte)
{
    // 0.5 × 255 is 127.5 and 0.25 × 255 is 63.75, so rounding instead of truncating would give 128
    // and 64 and fail here.
    const QVariantMap d = dictionaryRepresentation(QColor::fromRgbF(0.5f, 0.25f, 1.0f, 0.5f));
    EXPECT_EQ(d.value(ColorTypeKey), ColorRGBAType);
    EXPECT_EQ(d.value(ColorRedKey).toUInt(), 127u);
    EXPECT_EQ(d.value(ColorGreenKey).toUInt(), 63u);
    EXPECT_EQ(d.value(ColorBlueKey).toUInt(), 255u);
    EXPECT_EQ(d.value(ColorAlphaKey).toUInt(), 127u);
    // Truncation must not turn n/255 into n - 1.
    for (uint n = 0; n <= 255; ++n) {
        // Green runs opposite to the other components so that a mix-up between green and its
        // neighbours shows.
        const QVariantMap in =
            rgbaDict({{ColorRedKey, n}, {ColorGreenKey, 255 - n}, {ColorBlueKey, n}, {ColorAlphaKey, n}});
        const QVariantMap out = dictionaryRepresentation(colorFromDictionary(in));
        for (const QString& key : {ColorRedKey, ColorGreenKey, ColorBlueKey, ColorAlphaKey})
            ASSERT_EQ(out.value(key).toUInt(), in.value(key).toUInt()) << key.toStdString() << " " << n;
    }
    // Other colour spaces are written through RGB.
    EXPECT_EQ(dictionaryRepresentation(QColor::fromHsvF(0, 1, 1, 1)),
              dictionaryRepresentation(QColor(255, 0, 0)));
    // Full magenta and yellow without cyan or black is pure red, so the two differ in model but
    // match once written as bytes.
    EXPECT_TRUE(
        sharesEqualDictionaryRepresentationWithColor(QColor::fromCmykF(0, 1, 1, 0), QColor(255, 0, 0)));
    EXPECT_EQ(myDictionaryRepresentation(QColor(1, 2, 3)), dictionaryRepresentation(QColor(1, 2, 3)));
}

TEST(ColorXml, WritesAndReadsTheElement)
{
    QString xml;
    {
        QXmlStreamWriter writer(&xml);
        XMLElement(writer, QColor::fromRgbF(0.5f, 0.25f, 1.0f, 0.5f));
        // This closes the pending empty element, without which the text would lack its "/>"; the
        // line break it adds is why the comparison trims.
        writer.writeEndDocument();
    }
    EXPECT_EQ(xml.trimmed().toStdString(), "<color red=\"127\" green=\"63\" blue=\"255\" alpha=\"127\"/>");
    expectRgba(colorWithXMLElement(attributesOf(xml)), 127 / 255.0, 63 / 255.0, 1, 127 / 255.0);

    xml.clear();
    QXmlStreamWriter writer(&xml);
    XMLElementWithName(writer, QColor(10, 20, 30), q("shadowColor"));
    // Only the start is compared because this writer has not been ended, so the element is still
    // open.
    EXPECT_TRUE(xml.startsWith(q("<shadowColor red=\"10\"")));

    // A missing alpha makes the colour transparent; unreadable values count as 0.
    expectRgba(colorWithXMLElement(attributesOf(q("<color red=\"255\"/>"))), 1, 0, 0, 0);
    // The text "x" gives 0, 1e9 is limited to 255 and so reads as 1, and -3 is limited to 0.
    expectRgba(
        colorWithXMLElement(attributesOf(q("<color red=\"x\" green=\"1e9\" blue=\"-3\" alpha=\"255\"/>"))), 0,
        1, 0, 1);
}

TEST(ColorHex, ReadsRgbaNumbers)
{
    // The rgba field matters only when valid is true. The rows cover six digits without padding,
    // leading blanks, both prefix spellings, trailing text, a number beyond 32 bits and a bare
    // prefix, which is valid because its 0 counts as a digit.
    const struct {
        const char* text;
        bool valid;
        quint32 rgba;
    } cases[] = {
        {"FF0000FF", true, 0xFF0000FF},
        {"FF0000", true, 0x00FF0000},
        {"  0x00ff00ff", true, 0x00FF00FF},
        {"0X12345678zz", true, 0x12345678},
        {"FFFFFFFFFFFF", true, 0xFFFFFFFF},
        {"0x", true, 0},
        {"zz", false, 0},
        {"", false, 0},
        {"  ", false, 0},
    };
    for (const auto& c : cases) {
        const QColor color = colorFromHexString(q(c.text));
        ASSERT_EQ(color.isValid(), c.valid) << c.text;
        if (c.valid) {
            EXPECT_TRUE(isEqualToColor(color, colorFromRGBAUInt32(c.rgba))) << c.text;
        }
    }
    // The first pair of a six-digit number ends up in green, and alpha is 0.
    expectRgba(colorFromRGBAUInt32(0x00FF0000), 0, 1, 0, 0);
    expectRgba(colorFromRGBAUInt32(0x336699CC), 0.2, 0.4, 0.6, 0.8);
}

TEST(ColorVariants, BrightnessAndEquality)
{
    // With a brightness of 0.9 the results are 1.17 cut to 1.0, then 0.99 and 0.63. Hue and
    // saturation get a wider tolerance because they pass through RGB and back.
    const QColor c = QColor::fromHsvF(0.5f, 0.5f, 0.9f, 0.4f).toRgb();
    const struct {
        QColor (*fn)(const QColor&);
        double brightness;
    } cases[] = {{lighterColor, 1.0}, {brightnessColor, 0.99}, {darkerColor, 0.63}};
    for (const auto& v : cases) {
        const QColor out = v.fn(c);
        EXPECT_EQ(colorModel(out), QColor::Rgb);
        EXPECT_NEAR(out.valueF(), v.brightness, 1e-4);
        EXPECT_NEAR(out.hsvHueF(), 0.5, 1e-3);
        EXPECT_NEAR(out.hsvSaturationF(), 0.5, 1e-3);
        EXPECT_NEAR(out.alphaF(), 0.4, 1e-4);
    }
    EXPECT_NEAR(brightnessColor(QColor::fromRgbF(1, 1, 1)).valueF(), 1.0, 1e-6);
    // An invalid colour has brightness 0 and full alpha, so scaling it gives opaque black rather
    // than another invalid colour.
    EXPECT_EQ(dictionaryRepresentation(lighterColor(QColor())), dictionaryRepresentation(QColor(0, 0, 0)));

    expectRgba(transparentColor(), 0, 0, 0, 0);
    EXPECT_TRUE(isEqualToColor(QColor(1, 2, 3, 4), QColor(1, 2, 3, 4)));
    EXPECT_FALSE(isEqualToColor(QColor(1, 2, 3, 4), QColor(1, 2, 3, 5)));
    // Both are pure red, but the models differ, which is enough to make them unequal.
    EXPECT_FALSE(isEqualToColor(QColor(255, 0, 0), QColor::fromHsvF(0, 1, 1)));
    EXPECT_TRUE(isEqualToColor(QColor(), QColor()));
}

TEST(ColorRandom, OpaqueStepsOf255)
{
    // The 50 colours give 150 samples against the upper bound, so the test is a likely rather than
    // certain catch for a wrong range.
    for (int i = 0; i < 50; ++i) {
        const QColor c = randomColor();
        EXPECT_EQ(c.alpha(), 255);
        for (int v : {c.red(), c.green(), c.blue()})
            EXPECT_LT(v, 255); // (n mod 255) / 255 never reaches 1
    }
}

TEST(ColorArchive, RoundTripsAndRefusesAnythingElse)
{
    // One colour per archived model, including an HSL grey whose hue is -1. Exact equality can
    // hold because the numbers read back are rounded to the same 16-bit components the original
    // holds.
    for (const QColor& c :
         {QColor::fromRgbF(0.1f, 0.2f, 0.3f, 0.4f), QColor::fromHsvF(0.7f, 0.2f, 0.9f, 1.0f),
          QColor::fromHslF(-1.0f, 0.0f, 0.5f, 1.0f), QColor::fromCmykF(0.1f, 0.2f, 0.3f, 0.4f, 0.5f)}) {
        const QByteArray data = archivedDataWithColor(c);
        ASSERT_FALSE(data.isEmpty());
        EXPECT_TRUE(isEqualToColor(colorFromArchivedData(data), c)) << data.toStdString();
        const QColor viaDict = colorFromDictionary({{ColorTypeKey, ColorDataType}, {ColorDataKey, data}});
        EXPECT_TRUE(isEqualToColor(viaDict, c));
    }
    // Takes variants rather than strings and lists so that a field can also be given the wrong
    // type.
    auto archive = [](const QVariant& cls, const QVariant& space, const QVariant& comps) {
        return PropertyList::toXml(
            QVariantMap{{q("class"), cls}, {q("colorSpace"), space}, {q("components"), comps}});
    };
    const QVariantList four{0.1, 0.2, 0.3, 1.0};
    // From the fourth entry on, each archive differs from a valid RGB one in a single field, so a
    // failure points to one check. The -1 is refused there because only the first component of hsv
    // and hsl may hold it.
    const QByteArray bad[] = {
        QByteArray(),
        QByteArray("not a property list"),
        PropertyList::toXml(four),
        archive(q("QBrush"), q("rgb"), four),
        archive(q("QColor"), q("lab"), four),
        archive(q("QColor"), q("rgb"), QVariantList{0.1, 0.2, 1.0}),
        archive(q("QColor"), q("rgb"), QVariantList{0.1, 0.2, 1.5, 1.0}),
        archive(q("QColor"), q("rgb"), QVariantList{0.1, q("x"), 0.3, 1.0}),
        archive(q("QColor"), q("rgb"), QVariantList{-1.0, 0.2, 0.3, 1.0}),
        archive(q("QColor"), q("rgb"), q("0.1 0.2 0.3 1")),
    };
    for (const QByteArray& data : bad)
        EXPECT_FALSE(colorFromArchivedData(data).isValid()) << data.toStdString();
    // Missing data and text in place of bytes are both refused by the type check, before anything
    // is unarchived.
    EXPECT_FALSE(colorFromDictionary({{ColorTypeKey, ColorDataType}}).isValid());
    EXPECT_FALSE(colorFromDictionary({{ColorTypeKey, ColorDataType}, {ColorDataKey, q("text")}}).isValid());
}

TEST(ColorChessboard, PatternImageAndBadWidths)
{
    const QColor first(200, 0, 0), second(0, 0, 200);
    const QBrush brush = chessboardColorWithFirstColor(first, second, 4);
    const QImage image = brush.textureImage();
    // A width of 4 gives two squares per side. Image rows count downwards, so the sample at (1, 6)
    // lies in the lower-left square and (6, 1) in the upper-right one.
    ASSERT_EQ(image.size(), QSize(8, 8));
    // The first colour in the lower-left and upper-right squares as seen on screen.
    EXPECT_EQ(image.pixelColor(1, 6), first);
    EXPECT_EQ(image.pixelColor(6, 1), first);
    EXPECT_EQ(image.pixelColor(1, 1), second);
    EXPECT_EQ(image.pixelColor(6, 6), second);
    // Zero and -3 fall below the smallest width, 1e9 lies above the largest, and NaN must be
    // caught separately because it passes both comparisons.
    for (double w : {0.0, -3.0, std::nan(""), 1e9}) {
        const QBrush plain = chessboardColorWithFirstColor(first, second, w);
        EXPECT_EQ(plain.style(), Qt::SolidPattern) << w;
        EXPECT_EQ(plain.color(), first);
    }
}
