// Demuxing options in their four forms, checked by xmllint and Python's json; the live-event
// reader's one frame and duration.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "media/ffmpeg/tests/MediaTestSupport.h"
#include "media/readers/QLNDemuxingOptions.h"
#include "media/readers/QLNLiveAssetReader.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelFormat.h"

// Setting the IDs from text replaces the whole set and adds nothing to the old one, which is why
// each step here can expect exactly the IDs of its own text.
TEST(QLNDemuxingOptions, TextForm)
{
    QLNDemuxingOptions o;
    EXPECT_EQ(o.audioPIDsString(), QString());
    o.setAudioPIDs({256, 257, 80});
    // IDs are listed in the order of their numbers. Sorted as text, 256 would come before 80.
    EXPECT_EQ(o.audioPIDsString(), QStringLiteral("80, 256, 257"));
    o.setAudioPIDsFromString(QStringLiteral(" 301 , 302,  , 303 "));
    // Blanks around a number are ignored, and the empty piece between two commas adds no ID.
    EXPECT_EQ(o.audioPIDs(), (std::set<uint64_t>{301, 302, 303}));
    o.setAudioPIDsFromString(QString());
    EXPECT_TRUE(o.audioPIDs().empty());
    // Negative, overflowing and non-numeric pieces are skipped; leading digits count.
    o.setAudioPIDsFromString(QStringLiteral("-5, 123456789012345678901234567890, x, 68abc, 0"));
    // 68abc counts as 68, and a plain 0 is an ID like the others. The 30-digit number does not fit
    // 64 bits and is dropped, not cut down to the largest value.
    EXPECT_EQ(o.audioPIDs(), (std::set<uint64_t>{0, 68}));
    // Text without one usable piece empties the set; the earlier IDs do not stay.
    o.setAudioPIDsFromString(QStringLiteral("x"));
    EXPECT_TRUE(o.audioPIDs().empty());
}

// Each form is checked twice: by a foreign parser, so that an error shared by writing and reading
// cannot hide, and by reading it back into an equal object.
TEST(QLNDemuxingOptions, XMLAndJSONFormsReadBackEqual)
{
    QLNDemuxingOptions o;
    o.setProgramID(1);
    o.setVideoPID(4113);
    // Given in descending order on purpose, since the forms below must list them ascending.
    o.setAudioPIDs({4353, 4352});
    QDomDocument doc;
    doc.appendChild(o.xmlElement(doc));
    QTemporaryDir dir;
    QFile xml(dir.filePath("options.xml"));
    ASSERT_TRUE(xml.open(QIODevice::WriteOnly));
    xml.write(doc.toByteArray());
    xml.close();
    QByteArray canonical;
    // Dropping the blanks removes the indentation toByteArray adds, so the element can be searched
    // for as one string.
    ASSERT_TRUE(mediatest::runTool("xmllint", {"--noblanks", xml.fileName()}, &canonical));
    EXPECT_TRUE(canonical.contains("<demuxingOptions><programID>1</programID><videoPID>4113</videoPID>"
                                   "<audioPID>4352</audioPID><audioPID>4353</audioPID></demuxingOptions>"));
    EXPECT_EQ(*QLNDemuxingOptions::demuxingOptionsWithXMLElement(doc.documentElement()), o);

    QFile json(dir.filePath("options.json"));
    ASSERT_TRUE(json.open(QIODevice::WriteOnly));
    json.write(QJsonDocument(o.JSONDictionary()).toJson());
    json.close();
    QByteArray py;
    ASSERT_TRUE(mediatest::runTool("/usr/bin/python3",
                                   {"-c",
                                    "import json,sys\nd=json.load(open(sys.argv[1]))\n"
                                    "print(d['programID'],d['videoPID'],d['audioPIDs'])",
                                    json.fileName()},
                                   &py));
    // Python would print the audio IDs in quotes if they had been written as strings, so this also
    // checks that they are JSON numbers.
    EXPECT_EQ(py.trimmed(), QByteArray("1 4113 [4352, 4353]"));
    EXPECT_EQ(*QLNDemuxingOptions::demuxingOptionsWithJSONDictionary(o.JSONDictionary()), o);

    const QVariantMap map = o.dictionaryRepresentation();
    EXPECT_EQ(map.value("videoPID").toULongLong(), 4113u);
    // The dictionary form holds the set itself in its QVariant, not a list as in JSON, so it has
    // to be taken out with this exact type.
    EXPECT_EQ(map.value("audioPIDs").value<std::set<uint64_t>>(), o.audioPIDs());
}

TEST(QLNDemuxingOptions, BadValuesAreSkipped)
{
    const auto json = QLNDemuxingOptions::demuxingOptionsWithJSONDictionary(
        QJsonDocument::fromJson(R"({"programID": 2, "videoPID": -3, "audioPIDs": [68, "69", 70, -1, 1e30]})")
            .object());
    EXPECT_EQ(json->programID(), 2u);
    EXPECT_EQ(json->videoPID(), 0u);
    // The string "69" is skipped though it looks like a number, as are the negative and the
    // oversized one. 70 stands behind a bad entry and must still be read.
    EXPECT_EQ(json->audioPIDs(), (std::set<uint64_t>{68, 70}));
    // A number where the array should be counts as no IDs at all.
    EXPECT_TRUE(QLNDemuxingOptions::demuxingOptionsWithJSONDictionary(
                    QJsonDocument::fromJson(R"({"audioPIDs": 7})").object())
                    ->audioPIDs()
                    .empty());

    QDomDocument doc;
    ASSERT_TRUE(
        doc.setContent(QByteArray("<demuxingOptions><programID>-1</programID><videoPID>abc</videoPID>"
                                  "<audioPID>-7</audioPID><audioPID>99999999999999999999999</audioPID>"
                                  "<audioPID>abc</audioPID><audioPID>33</audioPID></demuxingOptions>")));
    // A bad single value leaves its ID at 0, and a bad audio ID is left out without stopping the
    // ones after it, so 33 is kept.
    const auto xml = QLNDemuxingOptions::demuxingOptionsWithXMLElement(doc.documentElement());
    EXPECT_EQ(xml->programID(), 0u);
    EXPECT_EQ(xml->videoPID(), 0u);
    EXPECT_EQ(xml->audioPIDs(), (std::set<uint64_t>{33}));
}

TEST(QLNLiveAssetReader, OneTransparentFrameThenNone)
{
    QLNLiveAssetReader r;
    bool called = false;
    // The callback is called before the function returns, so the test needs no waiting.
    r.loadInfoWithMetadata(false, [&] { called = true; });
    EXPECT_TRUE(called);
    EXPECT_TRUE(r.isValid());
    EXPECT_EQ(r.assetType(), QLNAssetTypeImage);
    EXPECT_EQ(r.displaySize(), QSizeF(1920, 1080));
    // 10 s at 25 frames a second are 250 frames, which become both the duration and the out point.
    r.updatePlaybackDuration(10);
    EXPECT_EQ(r.duration(), MediaTime::make(250, 25));
    EXPECT_EQ(r.outPoint(), MediaTime::make(250, 25));
    EXPECT_DOUBLE_EQ(r.framerate(), 25);

    const SampleBufferRef frame = r.nextSampleBufferForTrackIndex(nullptr);
    ASSERT_TRUE(frame);
    const auto& pixels = frame->imageBuffer();
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->pixelFormatType(), kCVPixelFormatType_32ARGB);
    EXPECT_EQ(pixels->width(), 1920);
    EXPECT_EQ(pixels->height(), 1080);
    const uint8_t* p = pixels->baseAddress();
    // Counts by bytesPerRow because a row may be longer than its 1920 * 4 = 7680 bytes of pixels;
    // any padding must be zero too. Zero in all four components means black with no opacity.
    EXPECT_TRUE(std::all_of(p, p + pixels->bytesPerRow() * 1080, [](uint8_t b) { return b == 0; }));
    // Handing out the one frame already ends the reading; it does not take a further call that
    // returns nothing.
    EXPECT_TRUE(r.finishedReading());
    EXPECT_EQ(r.nextSampleBufferForTrackIndex(nullptr), nullptr);
}
