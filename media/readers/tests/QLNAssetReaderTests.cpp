// The reader base: points and duration, their warnings, drop frame from the rate, caption
// descriptions and the read counters.
#include <gtest/gtest.h>

#include "media/readers/QLNAssetReader.h"

namespace
{
class PointsReader : public QLNAssetReader
{
public:
    PointsReader()
        : QLNAssetReader(QUrl::fromLocalFile(QStringLiteral("/tmp/clip.mov")), QStringLiteral("Clip"))
    {
    }
    void logMessage(const QString& text, int64_t level, bool show) const override
    {
        lines.push_back(text);
        EXPECT_EQ(level, 2);
        EXPECT_TRUE(show);
    }
    double framerate() const override { return rate; }
    void setVideo(int32_t width)
    {
        m_videoFormatDescription = FormatDescription::createVideo(fourCC("apcn"), width, 576);
    }
    double rate = 0;
    mutable QStringList lines;
};
} // namespace

TEST(QLNAssetReader, DurationFillsOnlyUnsetPoints)
{
    PointsReader r;
    r.setDuration(MediaTime::make(25000, 25000));
    EXPECT_EQ(r.inPoint(), MediaTime::make(0, 25000));
    EXPECT_EQ(r.outPoint(), MediaTime::make(25000, 25000));
    EXPECT_EQ(r.startPosition(), MediaTime::make(0, 25000));
    r.setDuration(MediaTime::make(50000, 25000));
    EXPECT_EQ(r.outPoint(), MediaTime::make(25000, 25000));
    EXPECT_EQ(r.duration(), MediaTime::make(50000, 25000));
}

TEST(QLNAssetReader, PointsInSecondsAreCheckedAgainstTheDuration)
{
    PointsReader r;
    r.setDuration(MediaTime::make(250, 25)); // 10 s
    r.setInPointInSeconds(2.5);
    EXPECT_EQ(r.inPoint(), MediaTime::make(63, 25)); // llround(62.5)
    r.setInPointInSeconds(10.0);                     // exactly the duration: refused
    EXPECT_EQ(r.inPoint(), MediaTime::make(0, 25));
    r.setOutPointInSeconds(10.0); // exactly the duration: accepted
    EXPECT_EQ(r.outPoint(), MediaTime::make(250, 25));
    r.setOutPointInSeconds(4.0);
    EXPECT_EQ(r.outPoint(), MediaTime::make(100, 25));
    r.setOutPointInSeconds(0); // the whole duration, no line
    EXPECT_EQ(r.outPoint(), MediaTime::make(250, 25));
    r.setOutPointInSeconds(-1);
    EXPECT_EQ(r.outPoint(), MediaTime::make(250, 25));
    r.setStartPositionInSeconds(3.0);
    EXPECT_EQ(r.startPosition(), MediaTime::make(75, 25));
    r.setStartPositionInSeconds(10.0); // at out minus in
    EXPECT_EQ(r.startPosition(), MediaTime::make(0, 25));
    EXPECT_EQ(r.lines,
              QStringList({QStringLiteral("\"Clip\": Invalid in point 10.000 (Duration: 10.000)"),
                           QStringLiteral("\"Clip\": Invalid out point -1.000 (Duration: 10.000)"),
                           QStringLiteral("\"Clip\": Invalid start position in seconds 10.000 (In: 0.000 "
                                          "Out: 10.000)")}));
}

TEST(QLNAssetReader, DropFrameCaptionsAndCounters)
{
    PointsReader r;
    for (const auto& [rate, drop] : {std::pair{29.97, true}, {30.0, false}, {23.976, false}, {59.94, true}}) {
        r.rate = rate;
        EXPECT_EQ(r.isDropFrame(), drop) << rate;
    }
    r.setVideo(720);
    r.createCCSampleFormatDescription();
    EXPECT_EQ(r.captioningType(), QLNCaptioningTypeCEA608);
    EXPECT_EQ(r.closedCaptionFormatDescription()->mediaSubType(), fourCC("c608"));
    r.setVideo(1280);
    r.createCCSampleFormatDescription(); // a second call changes nothing
    EXPECT_EQ(r.captioningType(), QLNCaptioningTypeCEA608);
    PointsReader wide;
    wide.setVideo(1280);
    wide.createCCSampleFormatDescription();
    EXPECT_EQ(wide.captioningType(), QLNCaptioningTypeCEA708);
    wide.createQuickTimeDataFormatDescription();
    EXPECT_EQ(wide.quickTimeDataFormatDescription()->mediaSubType(), fourCC("VANC"));

    r.didReadFrames(10, 0.25);
    r.didReadFrames(5, 0.25);
    EXPECT_EQ(r.diskReadPerformanceCpt(), 15);
    EXPECT_EQ(r.diskReadPerformanceCpt(), 0);
    EXPECT_EQ(r.diskReadPerformanceElapsedTime(), 0.5);
    EXPECT_EQ(r.diskReadPerformanceElapsedTime(), 0);

    EXPECT_EQ(QLNAssetReader::stringFromAssetType(2), QStringLiteral("MXF"));
    EXPECT_EQ(QLNAssetReader::stringFromAssetType(12), QStringLiteral("Unknown"));
    EXPECT_EQ(QLNAssetReader::captioningTypeDescriptionForType(3), QStringLiteral("OP47"));
    EXPECT_EQ(QLNAssetReader::captioningTypeDescriptionForType(7), QStringLiteral("None"));
    EXPECT_FALSE(r.audioFormatDescriptionForTrackIndex(0));
}
