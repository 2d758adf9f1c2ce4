// The time-stamp checks and statistics of the asset-writer input: they report and collect,
// and never refuse a sample.
#include <gtest/gtest.h>

#include "core/video/QLNRecorderEngineCMSampleBufferUtilities.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/FFmpeg.h"
#include "recorder/writers/QLNAVFQuickTimeFileWriter.h"
#include "recorder/writers/assetwriter/tests/MovieTestSupport.h"

using namespace movietest;

namespace
{

// Both times are given in whole frames at 25 fps: frame 4 becomes 4000/25000 s, and the duration
// is always 1000/25000 s. Non-key frames get attachment value 1, which the input reports as type
// p.
SampleBufferRef frame(int64_t pts, int64_t dts, bool key = true)
{
    // Static, so that successive samples share one format description object.
    static const FormatDescriptionRef format = FormatDescription::createVideo(kCMVideoCodecType_H264, 64, 64);
    SampleBufferRef s = SampleBuffer::createReady(
        BlockBuffer::createWithData(QByteArray(16, 'x')), format, 1,
        {SampleTimingInfo{MediaTime::make(1000, 25000), MediaTime::make(pts * 1000, 25000),
                          MediaTime::make(dts * 1000, 25000)}},
        {16});
    QLNRecorderEngineCMSampleBufferUtilities::appendAttachmentsIntoBuffer(s, key ? 0 : 1);
    return s;
}

// Packet k starts at -2048 + 1024 * k, so packets 0 and 1 lie before time zero and packet 2 starts
// exactly on it. The trim is counted in samples at 48 kHz.
SampleBufferRef aac(int64_t k, std::optional<int64_t> trimStart = {})
{
    AudioStreamBasicDescription a;
    a.mSampleRate = 48000;
    a.mFormatID = kAudioFormatMPEG4AAC;
    a.mFramesPerPacket = 1024;
    a.mChannelsPerFrame = 1;
    static const FormatDescriptionRef format = FormatDescription::createAudio(a);
    SampleBufferRef s = SampleBuffer::createAudioReadyWithPacketDescriptions(
        BlockBuffer::createWithData(QByteArray(8, 'a')), format, 1, MediaTime::make(-2048 + 1024 * k, 48000),
        {AudioStreamPacketDescription{0, 0, 8}});
    // A packet without a requested trim has none set, rather than a trim of zero.
    if (trimStart)
        s->setTrimDurationAtStart(MediaTime::make(*trimStart, 48000));
    return s;
}

// Compares only the beginning, because the messages go on with values such as times.
bool anyStartsWith(const QStringList& list, const QString& prefix)
{
    return std::any_of(list.begin(), list.end(), [&](const QString& s) { return s.startsWith(prefix); });
}

} // namespace

TEST(AssetWriterInput, VideoChecksReportWithoutRefusing)
{
    Delegate d;
    QLNAVFQuickTimeFileWriter writer;
    writer.setDelegate(&d);
    writer.setIsLongGOPFile(true);
    QLNAVAssetWriterInput input(kCMMediaType_Video, {}, nullptr, QStringLiteral("Video Track Writer Input"),
                                nullptr);
    input.setFileWriter(&writer);
    // Starts on a P frame, repeats a presentation time, then jumps two frames in decode order.
    input.appendSampleBuffer(frame(0, 0, false));
    // The decode time still advances by one frame, so only the presentation time is at fault here.
    input.appendSampleBuffer(frame(0, 1));
    // After decode time 1000 the next expected one is 2000, but this frame brings 4000.
    input.appendSampleBuffer(frame(4, 4));
    const QStringList issues = input.potentialIssues();
    EXPECT_TRUE(anyStartsWith(issues, "First SampleBuffer for non i-frame only codec should be an i-frame."));
    EXPECT_TRUE(anyStartsWith(issues, "Adding SampleBuffer with already used PTS: "));
    bool dtsJump = false, startLine = false;
    for (const Message& m : d.copy(d.messages)) {
        dtsJump |= m.text == "Unexpected video DTS Value. (expecting 2000 got 4000)" && m.level == 2;
        startLine |= m.text == "AVFQTFileWriter: Video Track Writer Input Starting with frame of type p" &&
                     m.level == 0;
    }
    EXPECT_TRUE(dtsJump);
    EXPECT_TRUE(startLine);
    // The reported samples count too: all three appends were taken.
    EXPECT_EQ(input.totalReceivedSampleBuffer(), 3);
    EXPECT_EQ(input.startPTS(), MediaTime::make(0, 25000));
    // The last presentation time, 4000, plus one frame of 1000.
    EXPECT_EQ(input.endPTS(), MediaTime::make(5000, 25000));
    // The sum of the three sample durations, not end minus start, which would be 5000.
    EXPECT_EQ(input.totalDuration(), MediaTime::make(3000, 25000));
    writer.setDelegate(nullptr);
}

TEST(AssetWriterInput, AACPrimingTrimsAndLateTrimMarks)
{
    Delegate d;
    QLNAVFQuickTimeFileWriter writer;
    writer.setDelegate(&d);
    // Set before the input is constructed; the history checks below rely on this length of 180.
    UserDefaults::standardUserDefaults().registerDefaults(
        {{QStringLiteral("SegmentReportSampleBufferCount"), 180}});
    QLNAVAssetWriterInput input(kCMMediaType_Audio, {}, nullptr,
                                QStringLiteral("Audio Track Writer Input [0]"), nullptr);
    input.setMediaSubType(kAudioFormatMPEG4AAC);
    input.setFileWriter(&writer);
    // Two priming buffers: the first trimmed away entirely, the second in part.
    input.appendSampleBuffer(aac(0, 1024));
    // Half of the 1024 samples go, leaving the packet to start at -512.
    input.appendSampleBuffer(aac(1, 512));
    // Packet 9 carries a trim long after the priming, which must be reported though the packet is
    // appended like the others.
    for (int64_t k = 2; k < 200; ++k)
        input.appendSampleBuffer(aac(k, k == 9 ? std::optional<int64_t>(256) : std::nullopt));
    const QStringList issues = input.potentialIssues();
    // The fully trimmed first packet has nothing left to play, yet that must not be reported as a
    // zero duration.
    EXPECT_FALSE(anyStartsWith(issues, "Sample added with duration value of 0"));
    EXPECT_TRUE(anyStartsWith(
        issues, "Unexpected Trim At Start: 256/48000. Elapsed time since start of recording: "));
    // The fully trimmed packet does not set the start; the first sample kept from the second one
    // does.
    EXPECT_EQ(input.startPTS(), MediaTime::make(-1024 + 512, 48000));
    // The last 180 of the 200 history lines, and the last sample.
    const QStringList history = input.lastSamplesDescriptionsString().split('\n', Qt::SkipEmptyParts);
    // One leading line, 180 history lines and the closing line, so history entries occupy indexes
    // 1 to 180.
    EXPECT_EQ(history.size(), 1 + 180 + 1);
    EXPECT_TRUE(history.last().startsWith("Last Sample: "));
    // Oldest first: appends 20 to 199.
    auto ptsOf = [](int64_t k) {
        return QStringLiteral(" PTS: %1").arg(MediaTime::make(-2048 + 1024 * k, 48000).description());
    };
    // 200 appends less 180 kept leaves append 20 as the oldest, at -2048 + 20480 = 18432.
    EXPECT_TRUE(history[1].endsWith(ptsOf(20))) << history[1].toStdString();
    EXPECT_TRUE(history[180].endsWith(ptsOf(199))) << history[180].toStdString();
    writer.setDelegate(nullptr);
}

TEST(AssetWriterMovieWriter, SegmentDurationsAndExtensions)
{
    struct Case {
        bool split;
        uint64_t interval;
        MediaTime frameDuration;
        MediaTime expected;
    };
    // Without splitting the interval is ignored and 90000 s applies, which also replaces an
    // interval of 200000 s. At 29.97, 600 s is 18000000 units, or 3596.4 groups of 5005; rounding
    // up to 3597 groups gives 18002985. The 64-bit casts matter because 90000 * 25000 exceeds a
    // 32-bit int.
    const Case cases[] = {
        {false, 600, MediaTime::make(1000, 25000), MediaTime::make(int64_t(90000) * 25000, 25000)},
        {true, 600, MediaTime::make(1000, 25000), MediaTime::make(600LL * 25000, 25000)},
        {true, 200000, MediaTime::make(1000, 25000), MediaTime::make(int64_t(90000) * 25000, 25000)},
        // 29.97: a multiple of 5 frames, 5005 units of 1/30000 s.
        {true, 600, MediaTime::make(1001, 30000), MediaTime::make(18002985, 30000)},
    };
    for (const Case& c : cases) {
        // A new writer for each case, so no setting carries over from the one before.
        QLNAVFQuickTimeFileWriter w;
        w.setSplitFiles(c.split);
        w.setSplitFileInterval(c.interval);
        w.setFrameDuration(c.frameDuration);
        EXPECT_EQ(w.segmentDuration(), c.expected) << c.interval;
        // Whole frames at 25 fps, whole groups of five frames at 29.97.
        EXPECT_EQ(w.segmentDuration().value % (c.frameDuration.value == 1001 ? 5005 : 1000), 0);
    }
    const std::pair<QString, QString> types[] = {
        {AVFileTypeMPEG4, "mp4"}, {AVFileTypeAppleM4V, "m4v"}, {AVFileTypeQuickTimeMovie, "mov"}};
    for (const auto& [type, extension] : types) {
        QLNAVFQuickTimeFileWriter w;
        w.setFileType(type);
        // The extension is read after setup, with the file type already set.
        w.setup();
        EXPECT_EQ(w.fileExtension(), extension);
    }
}
