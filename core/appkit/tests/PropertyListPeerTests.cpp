// Python's plistlib reads what we store: the colour and gradient dictionaries and the archived
// colour inside them.
#include "core/appkit/ColorAdditions.h"
#include "core/appkit/GradientAdditions.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/PeerTools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{
// The archived colour is a property list inside a property list, so its bytes are decoded in place
// first; raw bytes could not be written as JSON anyway. Each leaf then becomes a pair of type name
// and value, because JSON alone would lose the difference between an integer and a real.
const char* kReader = R"(
import json, plistlib, sys
with open(sys.argv[1], 'rb') as f:
    root = plistlib.load(f)
archive = plistlib.loads(root['archived']['colorData'])
root['archived']['colorData'] = archive
def kinds(v):
    if isinstance(v, dict): return {k: kinds(x) for k, x in v.items()}
    if isinstance(v, list): return [kinds(x) for x in v]
    return [type(v).__name__, v]
json.dump(kinds(root), sys.stdout)
)";

// A failed run records a test failure and returns an empty object, so the caller carries on and
// its own expectations fail too.
QJsonObject readWithPlistlib(const QString& path)
{
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(kReader), path});
    // waitForFinished also returns false when the program could not start or is still running
    // after 60 seconds, so the exit code is looked at only after a finished run.
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        ADD_FAILURE() << python.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// Builds the same pair of type name and value that the script emits for a leaf, so whole JSON
// values can be compared.
QJsonArray typed(const char* type, const QJsonValue& v)
{
    return QJsonArray{QString::fromLatin1(type), v};
}
} // namespace

TEST(PropertyListPeer, PlistlibReadsColoursAndGradients)
{
    if (!peer::havePrograms({"python3"}))
        GTEST_SKIP() << "python3 is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("colours.plist"));

    const QColor colour = QColor::fromRgbF(0.5f, 0.25f, 1.0f, 0.5f);
    // HSV on purpose: the archive has to keep the colour model, which the checks on colorSpace and
    // components rely on.
    const QColor archivedColour = QColor::fromHsvF(0.75f, 0.5f, 0.25f, 1.0f);
    const QGradientStops gradient{{0.0, QColor(255, 0, 0)}, {0.25, QColor(0, 0, 255, 51)}};
    const QVariantMap root{
        {QStringLiteral("color"), dictionaryRepresentation(colour)},
        {QStringLiteral("gradient"), dictionaryRepresentation(gradient)},
        {QStringLiteral("archived"),
         QVariantMap{{ColorTypeKey, ColorDataType}, {ColorDataKey, archivedDataWithColor(archivedColour)}}},
    };
    Error error;
    ASSERT_TRUE(PropertyList::writeFile(path, root, &error)) << error.description().toStdString();

    const QJsonObject seen = readWithPlistlib(path);
    // Components are stored as integers from 0 to 255, cut rather than rounded: 0.5 * 255 = 127.5
    // becomes 127 and 0.25 * 255 = 63.75 becomes 63.
    const QJsonObject expectedColour{{"type", typed("str", "colorRGBA")},
                                     {"red", typed("int", 127)},
                                     {"green", typed("int", 63)},
                                     {"blue", typed("int", 255)},
                                     {"alpha", typed("int", 127)}};
    EXPECT_EQ(seen.value("color").toObject(), expectedColour);

    const QJsonObject g = seen.value("gradient").toObject();
    // Even the whole number 0.0 must be stored as a real, or plistlib would report an int here.
    EXPECT_EQ(g.value("locations").toArray(), (QJsonArray{typed("float", 0.0), typed("float", 0.25)}));
    const QJsonArray stops = g.value("colors").toArray();
    ASSERT_EQ(stops.size(), 2);
    EXPECT_EQ(stops.at(1).toObject().value("blue"), typed("int", 255));
    EXPECT_EQ(stops.at(1).toObject().value("alpha"), typed("int", 51));

    const QJsonObject archive = seen.value("archived").toObject().value("colorData").toObject();
    EXPECT_EQ(archive.value("class"), typed("str", "QColor"));
    EXPECT_EQ(archive.value("colorSpace"), typed("str", "hsv"));
    const QJsonArray components = archive.value("components").toArray();
    ASSERT_EQ(components.size(), 4);
    // Hue comes first and is a fraction of the circle, not degrees.
    EXPECT_NEAR(components.at(0).toArray().at(1).toDouble(), 0.75, 1e-4);

    // And the file reads back into the same values.
    const QVariantMap back = PropertyList::readFile(path).toMap();
    // Compared with a colour that went through the dictionary, not with the original: storage has
    // already turned 0.5 into 127/255, about 0.498.
    EXPECT_TRUE(isEqualToColor(colorFromDictionary(back.value(QStringLiteral("color")).toMap()),
                               colorFromDictionary(dictionaryRepresentation(colour))));
    const auto backGradient = gradientWithDictionary(back.value(QStringLiteral("gradient")).toMap());
    ASSERT_TRUE(backGradient);
    // These stops were made from 8-bit values, so nothing is lost in storage and the original can
    // be compared directly.
    EXPECT_TRUE(isEqualToGradient(*backGradient, gradient));
    EXPECT_TRUE(
        isEqualToColor(colorFromDictionary(back.value(QStringLiteral("archived")).toMap()), archivedColour));
}
