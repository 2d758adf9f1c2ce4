// Crosspoints read and written in their three forms, checked against independent readers.
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "platform/foundation/PropertyList.h"
#include "platform/testing/PeerTools.h"
#include "playout/audio/QLNAudioEngineCrosspoint.h"

// Two dictionaries are read, one complete and one with only an input index. The second shows that
// a crosspoint without a volume is silent, not at unity gain.
TEST(QLNAudioEngineCrosspoint, DictionaryReadsItsKeysAndMissingOnesAsZero)
{
    const auto cp = QLNAudioEngineCrosspoint::crosspointWithDictionaryRepresentation(
        {{"inputIndex", 2}, {"outputIndex", 0}, {"volume", 0.5}});
    EXPECT_EQ(cp->inputIndex(), 2u);
    EXPECT_EQ(cp->outputIndex(), 0u);
    EXPECT_FLOAT_EQ(cp->volume(), 0.5f);
    const auto silent = QLNAudioEngineCrosspoint::crosspointWithDictionaryRepresentation({{"inputIndex", 1}});
    EXPECT_EQ(silent->outputIndex(), 0u);
    EXPECT_FLOAT_EQ(silent->volume(), 0.0f);
}

// A level that is no number or does not fit a float would make the output channel NaN or
// infinite; every form reads it as silence.
TEST(QLNAudioEngineCrosspoint, AVolumeThatIsNoFiniteFloatReadsAsSilence)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    // 1e300 and -1e39 are finite doubles beyond a float's range of about 3.4e38, so testing the
    // double for infinity alone would let them through. The two strings cover values that arrive
    // as text.
    const QVariant volumes[] = {nan, inf, -inf, 1e300, -1e39, QStringLiteral("nan"), QStringLiteral("inf")};
    for (const QVariant& v : volumes) {
        SCOPED_TRACE(v.toString().toStdString());
        EXPECT_EQ(QLNAudioEngineCrosspoint::crosspointWithDictionaryRepresentation({{"volume", v}})->volume(),
                  0.0f);
        // The JSON form takes a number, so the text entries are converted to NaN and infinity
        // first.
        EXPECT_EQ(
            QLNAudioEngineCrosspoint::crosspointWithJSONDictionary({{"volume", v.toDouble()}})->volume(),
            0.0f);
        QDomDocument doc;
        QDomElement e = doc.createElement(QStringLiteral("crosspoint"));
        // The attribute carries the value's text, so the XML reader has to parse it and then apply
        // the same rule.
        e.setAttribute(QStringLiteral("volume"), v.toString());
        EXPECT_EQ(QLNAudioEngineCrosspoint::crosspointWithXMLElement(e)->volume(), 0.0f);
    }
    // The largest float and a negative (inverting) level are kept.
    const double largest = double(std::numeric_limits<float>::max());
    EXPECT_EQ(
        QLNAudioEngineCrosspoint::crosspointWithDictionaryRepresentation({{"volume", largest}})->volume(),
        std::numeric_limits<float>::max());
    EXPECT_EQ(QLNAudioEngineCrosspoint::crosspointWithDictionaryRepresentation({{"volume", -0.5}})->volume(),
              -0.5f);
}

// Each form goes out to a program that doesn't share our code and comes back, so a mistake made
// alike in our writer and reader still shows.
TEST(QLNAudioEngineCrosspoint, EachFormRoundTripsThroughItsPeer)
{
    if (!peer::havePrograms({"python3", "xmllint"}))
        GTEST_SKIP();
    QTemporaryDir dir;
    // The two indexes differ and no value is zero: swapped indexes would be noticed, and so would
    // a lost key, which reads as zero.
    const QLNAudioEngineCrosspoint cp(17, 5, 0.707f);

    // Property list: plistlib reads our file and writes its own, which we read back.
    const QString plist = dir.filePath("cp.plist"), plist2 = dir.filePath("cp2.plist");
    Error error;
    ASSERT_TRUE(PropertyList::writeFile(plist, cp.dictionaryRepresentation(), &error));
    // The script also checks the stored types, integer for the index and real for the volume.
    // Rounding to 6 places hides the small error of 0.707 held as a float and widened to double.
    auto run =
        peer::runTool("python3", {"-c",
                                  "import plistlib,sys\n"
                                  "d=plistlib.load(open(sys.argv[1],'rb'))\n"
                                  "assert type(d['inputIndex']) is int and type(d['volume']) is float\n"
                                  "print(d['inputIndex'], d['outputIndex'], round(d['volume'], 6))\n"
                                  "plistlib.dump(d, open(sys.argv[2],'wb'))",
                                  plist, plist2});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out.trimmed(), "17 5 0.707");
    const auto fromPlist = QLNAudioEngineCrosspoint::crosspointWithDictionaryRepresentation(
        PropertyList::readFile(plist2, &error).toMap());
    EXPECT_EQ(fromPlist->inputIndex(), 17u);
    EXPECT_FLOAT_EQ(fromPlist->volume(), 0.707f);

    // JSON: Python's json reads the snake-case keys.
    const QByteArray json = QJsonDocument(cp.JSONDictionary()).toJson();
    QFile jf(dir.filePath("cp.json"));
    ASSERT_TRUE(jf.open(QIODevice::WriteOnly));
    jf.write(json);
    // Closing flushes the file; Python opens it by name and would otherwise find it empty or cut
    // short.
    jf.close();
    run = peer::runTool("python3", {"-c",
                                    "import json,sys\nd=json.load(open(sys.argv[1]))\n"
                                    "print(json.dumps(d, sort_keys=True))",
                                    jf.fileName()});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Reads what Python printed, not the file written above, so the keys have passed through its
    // parser and writer.
    const auto fromJson =
        QLNAudioEngineCrosspoint::crosspointWithJSONDictionary(QJsonDocument::fromJson(run.out).object());
    EXPECT_EQ(fromJson->inputIndex(), 17u);
    EXPECT_EQ(fromJson->outputIndex(), 5u);
    EXPECT_FLOAT_EQ(fromJson->volume(), 0.707f);

    // XML: xmllint parses and re-serialises the element.
    QDomDocument doc;
    // The element is created for this document but must still be appended, or the serialised text
    // would lack it.
    doc.appendChild(cp.xmlElement(doc));
    QFile xf(dir.filePath("cp.xml"));
    ASSERT_TRUE(xf.open(QIODevice::WriteOnly));
    xf.write(doc.toByteArray());
    xf.close();
    run = peer::runTool("xmllint", {"--format", xf.fileName()});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    QDomDocument back;
    // The parse must succeed before the root element is looked at; the fields are then read from
    // xmllint's output.
    ASSERT_TRUE(bool(back.setContent(run.out)));
    EXPECT_EQ(back.documentElement().tagName(), "crosspoint");
    const auto fromXml = QLNAudioEngineCrosspoint::crosspointWithXMLElement(back.documentElement());
    EXPECT_EQ(fromXml->inputIndex(), 17u);
    EXPECT_EQ(fromXml->outputIndex(), 5u);
    EXPECT_FLOAT_EQ(fromXml->volume(), 0.707f);
}
