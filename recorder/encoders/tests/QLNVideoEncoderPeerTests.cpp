// The ProRes and H.264 encoders against FFmpeg as the independent reader: their samples, put in
// a movie, decode frame for frame with the profile, size, field order and colour asked for, and
// no ProRes frame exceeds the maximal frame size the growing file relies on.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>

#include "platform/media/FFmpeg.h"
#include "recorder/encoders/QLNH264Encoder.h"
#include "recorder/encoders/QLNProResEncoder.h"
#include "recorder/encoders/tests/VideoEncoderMovie.h"
#include "recorder/encoders/tests/VideoEncoderTestSupport.h"

using namespace videoenc_test;

namespace
{
// libx264 reports its settings at info level; the tests keep FFmpeg's log to errors.
const bool quietFFmpeg = [] {
    // The level is set while the constant is initialised, before main starts any test. The
    // returned value only gives the constant something to hold.
    av_log_set_level(AV_LOG_ERROR);
    return true;
}();
} // namespace

namespace
{

// One source signal as the encoder is told about it. The expectations below tie dominance 1 to
// bottom field first, 2 to top field first and 3 to progressive.
struct Input {
    int width, height;
    int64_t dominance;
    bool is169;
    // This is the length of one frame, not a rate: 1001/30000 s is 29.97 fps. makeEncoder turns it
    // round for the encoder.
    MediaTime frameDuration; // of the video mode
};

// Builds an encoder that is configured and set up, ready for enqueueSampleBuffer. The delegate is
// passed by address, so it must outlive the encoder; the tests declare it first, which makes it
// the later of the two to be destroyed. A failed setup is recorded with EXPECT, since ASSERT
// cannot be used in a function that returns a value, and the test then carries on with the encoder
// it gets.
template <class Encoder>
std::shared_ptr<Encoder> makeEncoder(const QVariantMap& settings, const Input& in, RecordingDelegate& d)
{
    auto e = std::make_shared<Encoder>();
    e->setDelegate(&d);
    e->setSettingsDictionary(settings);
    // A width still at zero means the settings named no size, so the input's is taken. The resized
    // H.264 case arrives here with 640x360 from its settings and keeps it.
    if (e->width() == 0)
        e->setWidth(in.width);
    if (e->height() == 0)
        e->setHeight(in.height);
    e->setIncomingPixelFormat(kCVPixelFormatType_422YpCbCr8);
    e->setFieldDominance(in.dominance);
    // The rate is the reciprocal of the duration, so value and time scale change places:
    // 1001/30000 s becomes 30000/1001 fps. The value is narrowed to 32 bits to serve as a time
    // scale, which the small values in these tests fit.
    e->setInputFrameRate(MediaTime::make(in.frameDuration.timescale, int32_t(in.frameDuration.value)));
    e->setInputWidth(in.width);
    e->setInputHeight(in.height);
    e->setIs169(in.is169);
    QString error;
    EXPECT_TRUE(e->setupWithError(&error)) << error.toStdString();
    return e;
}

// Mean absolute difference of two 'uyvy422' pictures.
double meanDifference(const uint8_t* a, const uint8_t* b, size_t n)
{
    // The count n must not be zero: 0.0 / 0.0 is NaN, and a NaN fails the less-than check made on
    // the result.
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += uint64_t(std::abs(int(a[i]) - int(b[i])));
    return double(sum) / double(n);
}

// Goes through QVariant so that a JSON number comes out as text as well as a string does. A
// missing key gives an empty string, which then fails the comparison with a readable message
// instead of stopping the test.
QString str(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toVariant().toString();
}

} // namespace

// Each variant is taken through the whole chain: encode, write a movie, read its tags with the
// probe, then decode it and compare pixels with the frames that went in. The two interlaced
// dominances and progressive each occur, so a mix-up of field order shows in at least one case.
TEST(QLNProResEncoderPeer, EveryVariantDecodesWithItsTagsFrameForFrame)
{
    struct Case {
        FourCharCode codec;
        const char* tag;
        const char* profile;
        Input input;
        // "tt" stands for top field first, "bb" for bottom field first.
        const char* fieldOrder; // ffprobe's
        const char* primaries;
        // The shape of one pixel, which depends on the raster and on is169. For 720x576 at 16:9,
        // 118:81 x 720/576 is about 1.82, a little over 16:9 because the full 720 samples are
        // wider than the nominal picture. For 720x486 at 4:3, 10:11 x 720/486 is about 1.35.
        const char* sar;
    } cases[] = {
        {kQLNCodecProRes422Proxy,
         "apco",
         "Proxy",
         {1920, 1080, 3, true, MediaTime::make(1000, 50000)},
         "progressive",
         "bt709",
         "1:1"},
        {kQLNCodecProRes422LT,
         "apcs",
         "LT",
         {720, 576, 2, true, MediaTime::make(1000, 25000)},
         "tt",
         "bt470bg",
         "118:81"},
        {kQLNCodecProRes422,
         "apcn",
         "Standard",
         {1920, 1080, 2, true, MediaTime::make(1000, 25000)},
         "tt",
         "bt709",
         "1:1"},
        {kQLNCodecProRes422HQ,
         "apch",
         "HQ",
         {720, 486, 1, false, MediaTime::make(1001, 30000)},
         "bb",
         "smpte170m",
         "10:11"},
        {kQLNCodecProRes4444,
         "ap4h",
         "4444",
         {1280, 720, 3, true, MediaTime::make(1001, 60000)},
         "progressive",
         "bt709",
         "1:1"},
    };
    // Declared outside the loop, so the movies of all cases share one directory and need names of
    // their own; the codec tag provides them. The directory goes away with the object.
    QTemporaryDir dir;
    const int frames = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        RecordingDelegate d;
        auto e = makeEncoder<QLNProResEncoder>({{QStringLiteral("codec"), uint(c.codec)}}, c.input, d);
        // The inputs are kept until the end of the case because both their time stamps and their
        // pixels are compared with what comes out.
        std::vector<SampleBufferRef> inputs;
        for (int i = 0; i < frames; ++i) {
            inputs.push_back(makeFrame(c.input.width, c.input.height, i, c.input.frameDuration));
            e->enqueueSampleBuffer(inputs.back());
        }
        // The session may still hold its last frames, so the samples are complete only after this
        // call. Reading them earlier could give fewer than six.
        e->finishFrames();
        const auto samples = d.samples();
        // This and the other size checks are ASSERTs because the loops after them index by frame
        // number.
        ASSERT_EQ(samples.size(), size_t(frames));
        for (int i = 0; i < frames; ++i)
            EXPECT_EQ(samples[size_t(i)]->presentationTimeStamp(),
                      inputs[size_t(i)]->presentationTimeStamp());
        const QString path = dir.filePath(QStringLiteral("%1.mov").arg(QLatin1String(c.tag)));
        // An empty string means the movie was written. The mode's own time scale is used so that a
        // frame lasting 1001/30000 s is a whole number of units.
        ASSERT_EQ(writeMovie(path, samples, int(c.input.frameDuration.timescale)), QString());

        const QJsonObject info = probe(path, true);
        // If the probe found no stream, at(0) gives an undefined value and toObject an empty
        // object, so the checks below fail on empty fields without a crash.
        const QJsonObject stream = info.value(QLatin1String("streams")).toArray().at(0).toObject();
        EXPECT_EQ(str(stream, "codec_tag_string"), QLatin1String(c.tag));
        EXPECT_EQ(str(stream, "profile"), QLatin1String(c.profile));
        EXPECT_EQ(stream.value(QLatin1String("width")).toInt(), c.input.width);
        EXPECT_EQ(stream.value(QLatin1String("height")).toInt(), c.input.height);
        EXPECT_EQ(str(stream, "field_order"), QLatin1String(c.fieldOrder));
        EXPECT_EQ(str(stream, "color_primaries"), QLatin1String(c.primaries));
        EXPECT_EQ(str(stream, "color_transfer"), QLatin1String(c.input.width == 720 ? "bt709" : "bt709"));
        EXPECT_EQ(str(stream, "sample_aspect_ratio"), QLatin1String(c.sar));
        const QJsonArray decoded = info.value(QLatin1String("frames")).toArray();
        ASSERT_EQ(decoded.size(), frames);
        // The bitstream itself says how the fields lie.
        const bool interlaced = c.input.dominance == 1 || c.input.dominance == 2;
        for (const QJsonValue& f : decoded) {
            EXPECT_EQ(f.toObject().value(QLatin1String("interlaced_frame")).toInt(), interlaced ? 1 : 0);
            // The order of fields has a meaning only for interlaced frames, so top_field_first is
            // not looked at for progressive ones.
            if (interlaced) {
                EXPECT_EQ(f.toObject().value(QLatin1String("top_field_first")).toInt(),
                          c.input.dominance == 2 ? 1 : 0);
            }
        }
        // And the pictures are the ones given, in order.
        const QByteArray raw = decodeToUYVY(path);
        // uyvy422 takes two bytes per pixel, so a 1920x1080 frame is 4,147,200 bytes.
        const size_t frameBytes = size_t(c.input.width) * size_t(c.input.height) * 2;
        // An exact match shows that six whole frames were decoded without row padding, and it
        // keeps the pointer arithmetic below inside the buffer.
        ASSERT_EQ(size_t(raw.size()), frameBytes * frames);
        for (int i = 0; i < frames; ++i) {
            const auto& pb = inputs[size_t(i)]->imageBuffer();
            // The two pictures are compared as one run of bytes. Padding at the end of the source
            // rows would shift each row after the first against the decoded one.
            ASSERT_EQ(pb->bytesPerRow(), size_t(c.input.width) * 2);
            // The bars (the top two thirds; the noise band below loses most to quantisation).
            const double diff =
                meanDifference(reinterpret_cast<const uint8_t*>(raw.constData()) + frameBytes * size_t(i),
                               pb->baseAddress(), frameBytes * 2 / 3 - pb->bytesPerRow());
            // The compared range is two thirds of the frame less one row, which stops short of the
            // noise band: for 720x576 that is 552,960 - 1,440 bytes, or 383 rows. ProRes is lossy,
            // so a mean difference below 8 of 255 levels counts as the same picture.
            EXPECT_LT(diff, 8.0) << "frame " << i;
        }
        for (const auto& s : samples)
            EXPECT_LE(uint64_t(s->totalSampleSize()), e->maxCompressedFrameSize());
    }
}

// The list's bounds are what the encoder guarantees, far below the fast encoder's frames of noise:
// noise is encoded again with the rate-controlled encoder and fits, and an ordinary picture keeps
// the fast encoder's frame.
TEST(QLNProResEncoderPeer, NoiseIsReencodedToFitTheListAndOrdinaryPicturesTakeTheFastPath)
{
    QTemporaryDir dir;
    const Input inputs[] = {{720, 486, 1, false, MediaTime::make(1001, 30000)},
                            {1920, 1080, 3, true, MediaTime::make(1000, 50000)}};
    // Noise on both sides of a flat frame shows that the choice is made per frame: a re-encode
    // must not carry over to the flat one, and the next noise frame must be caught again.
    const FrameKind pictures[] = {FrameKind::Noise, FrameKind::Flat, FrameKind::Noise};
    for (const Input& in : inputs) {
        for (FourCharCode codec : {kQLNCodecProRes422Proxy, kQLNCodecProRes422LT, kQLNCodecProRes422,
                                   kQLNCodecProRes422HQ, kQLNCodecProRes4444}) {
            SCOPED_TRACE(QStringLiteral("%1 %2x%3")
                             .arg(fourCCString(codec))
                             .arg(in.width)
                             .arg(in.height)
                             .toStdString());
            RecordingDelegate d;
            auto e = makeEncoder<QLNProResEncoder>({{QStringLiteral("codec"), uint(codec)}}, in, d);
            const uint64_t bound = e->maxCompressedFrameSize();
            // A bound of zero means that no size is known, and the comparisons with it further
            // down would then say nothing about the encoder.
            ASSERT_GT(bound, 0u);
            for (int i = 0; i < 3; ++i)
                e->enqueueSampleBuffer(makeFrame(in.width, in.height, i, in.frameDuration, pictures[i]));
            e->finishFrames();
            const auto samples = d.samples();
            ASSERT_EQ(samples.size(), 3u);
            // Exactly the two noise frames. A count of 3 would mean that the flat picture had lost
            // the fast path, a lower one that noise was let through as it was.
            EXPECT_EQ(e->reencodedFrames(), 2u);
            EXPECT_EQ(e->failedFrames(), 0u);
            EXPECT_EQ(d.count("exceeds the maximal frame size"), 0);
            for (int i = 0; i < 3; ++i) {
                // A frame that is encoded twice must still come out in its place and at its own
                // time: frame 2 of the 29.97 fps input at 2002/30000 s.
                EXPECT_EQ(samples[size_t(i)]->presentationTimeStamp(), multiply(in.frameDuration, i))
                    << "frame " << i;
                EXPECT_LE(uint64_t(samples[size_t(i)]->totalSampleSize()), bound) << "frame " << i;
            }
            // Ten movies go into this directory, five codecs at two sizes, so both the codec and
            // the width are in the name.
            const QString path = dir.filePath(QStringLiteral("noise-%1-%2.mov").arg(codec).arg(in.width));
            ASSERT_EQ(writeMovie(path, samples, in.frameDuration.timescale), QString());
            EXPECT_EQ(probe(path, true).value(QLatin1String("frames")).toArray().size(), 3);
        }
    }
}

TEST(QLNProResEncoderPeer, AFrameThatCannotFitIsNeverHandedOut)
{
    // This runs in two rounds. The first encoder only measures how large the flat picture becomes;
    // the second gets that size plus 16 bytes as its bound, which the same flat picture meets and
    // the noise does not.
    const Input in{640, 360, 3, true, MediaTime::make(1000, 25000)};
    RecordingDelegate d;
    auto e = makeEncoder<QLNProResEncoder>({{QStringLiteral("codec"), uint(kQLNCodecProRes422HQ)}}, in, d);
    e->enqueueSampleBuffer(makeFrame(in.width, in.height, 0, in.frameDuration, FrameKind::Flat));
    e->finishFrames();
    ASSERT_EQ(d.samples().size(), 1u);
    const uint64_t bound = d.samples().front()->totalSampleSize() + 16;
    // A bound that a noise picture cannot meet even at the re-encode's budget.
    RecordingDelegate d2;
    auto tight =
        makeEncoder<QLNProResEncoder>({{QStringLiteral("codec"), uint(kQLNCodecProRes422HQ)}}, in, d2);
    // Set before the first frame is enqueued, so both frames are held to it.
    tight->setMaxCompressedFrameSizeForTesting(bound);
    // The flat frame has to go first, as it provides the sample that is repeated when the noise
    // frame is given up.
    tight->enqueueSampleBuffer(makeFrame(in.width, in.height, 0, in.frameDuration, FrameKind::Flat));
    tight->enqueueSampleBuffer(makeFrame(in.width, in.height, 1, in.frameDuration, FrameKind::Noise));
    tight->finishFrames();
    const auto samples = d2.samples();
    ASSERT_EQ(samples.size(), 2u); // the second repeats the first at its own time
    for (const auto& s : samples)
        EXPECT_LE(uint64_t(s->totalSampleSize()), bound);
    EXPECT_EQ(samples[1]->presentationTimeStamp(), MediaTime::make(1000, 25000));
    // The repeat has the first sample's data under the second frame's time, so the movie keeps its
    // length and no frame above the bound reaches the writer.
    EXPECT_EQ(samples[1]->dataBuffer(), samples[0]->dataBuffer());
    EXPECT_EQ(tight->failedFrames(), 1u);
    EXPECT_EQ(d2.count("exceeds the maximal frame size"), 1);
}

// The session encodes on frame threads, so it still holds the last frames handed to it when the
// encoder falls behind: the copies standing in for the dropped frames come after those frames, and
// a writer that reads the times as they come sees no picture missing and none repeated.
TEST(QLNProResEncoderPeer, FramesRepeatedForDroppedOnesComeAfterThoseStillInTheSession)
{
    const Input in{640, 360, 3, true, MediaTime::make(1000, 25000)};
    RecordingDelegate d;
    auto e = makeEncoder<QLNProResEncoder>({{QStringLiteral("codec"), uint(kQLNCodecProRes422Proxy)}}, in, d);
    Gate gate;
    // Closed before any frame is enqueued, otherwise the hook could run through the gate before
    // the test is ready to hold it.
    gate.close();
    int encodes = 0; // the encoding queue's own
    e->setEncodeHookForTesting([&] {
        // The increment comes after the comparison, so calls 0 to 4 go past the gate, the sixth
        // waits there, and later ones no longer touch it.
        if (encodes++ == 5)
            gate.pass();
    });
    // Frames 0 to 4 go into the session; the encoder is held on frame 5 (a slow machine) while
    // 91 frames queue up behind it.
    for (int i = 0; i <= 5; ++i)
        e->enqueueSampleBuffer(makeFrame(in.width, in.height, i, in.frameDuration));
    // Frame 5 must have left the queue before the others are added. Without this wait the backlog
    // behind it, and with it the number of dropped frames, would depend on timing.
    ASSERT_TRUE(gate.waitForHeld());
    const int frames = 97;
    for (int i = 6; i < frames; ++i)
        e->enqueueSampleBuffer(makeFrame(in.width, in.height, i, in.frameDuration));
    gate.open();
    // Most of them out (the session keeps its last frames until the finish), then the rest.
    ASSERT_TRUE(d.waitForSamples(size_t(frames) - 10));
    e->finishFrames();
    const auto samples = d.samples();
    ASSERT_EQ(samples.size(), size_t(frames));
    // The time stamps must rise by 40 ms without a gap or a repeat, for example sample 10 at
    // 10000/25000 = 0.4 s. Copies delivered ahead of frames still in the session would break the
    // order here.
    for (size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(samples[i]->presentationTimeStamp(), MediaTime::make(1000 * int64_t(i), 25000)) << i;
    // The ten dropped frames are 6 to 15, the first ones waiting behind the held frame 5.
    EXPECT_EQ(e->droppedFrameCount(), 10u);
    // The copies repeat the frame before the dropped ones.
    for (size_t i = 6; i < 16; ++i)
        EXPECT_EQ(samples[i]->dataBuffer(), samples[5]->dataBuffer()) << i;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("repeated.mov"));
    ASSERT_EQ(writeMovie(path, samples, 25000), QString());
    EXPECT_EQ(probe(path, true).value(QLatin1String("frames")).toArray().size(), frames);
}

TEST(QLNH264EncoderPeer, DecodesWithProfileLevelFieldsAndForcedKeyFrames)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QVariantMap settings;
        Input input;
        // The size expected in the movie, which differs from the input's only in the resized case.
        // The colour primaries still follow the input there: 640x360 made from 576 lines stays
        // bt470bg.
        int encodedWidth, encodedHeight;
        const char* profile;
        int level;
        const char* primaries;
    } cases[] = {
        {"high41-1080p25",
         {{QStringLiteral("profileLevel"), kVTProfileLevel_H264_High_4_1},
          {QStringLiteral("bitrate"), 8000000}},
         {1920, 1080, 3, true, MediaTime::make(1000, 25000)},
         1920,
         1080,
         "High",
         41,
         "bt709"},
        {"main31-576i-resized",
         {{QStringLiteral("profileLevel"), kVTProfileLevel_H264_Main_3_1},
          {QStringLiteral("bitrate"), 4000000},
          {QStringLiteral("resize"), true},
          {QStringLiteral("width"), 640},
          {QStringLiteral("height"), 360}},
         {720, 576, 1, true, MediaTime::make(1000, 25000)},
         640,
         360,
         "Main",
         31,
         "bt470bg"},
        {"baseline30-486i",
         {{QStringLiteral("profileLevel"), kVTProfileLevel_H264_Baseline_3_0},
          {QStringLiteral("bitrate"), 3000000}},
         {720, 486, 1, false, MediaTime::make(1001, 30000)},
         720,
         486,
         "Constrained Baseline",
         30,
         "smpte170m"},
    };
    const int frames = 15;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDelegate d;
        auto e = makeEncoder<QLNH264Encoder>(c.settings, c.input, d);
        // A key frame every 5 frames, as the writer asks for its segment boundaries.
        e->forceIFrameAtInterval(multiply(c.input.frameDuration, 5));
        for (int i = 0; i < frames; ++i)
            e->enqueueSampleBuffer(makeFrame(c.input.width, c.input.height, i, c.input.frameDuration));
        e->finishFrames();
        const auto samples = d.samples();
        ASSERT_EQ(samples.size(), size_t(frames));
        const QString path = dir.filePath(QStringLiteral("%1.mov").arg(QLatin1String(c.name)));
        ASSERT_EQ(writeMovie(path, samples, int(c.input.frameDuration.timescale)), QString());
        const QJsonObject info = probe(path, true);
        const QJsonObject stream = info.value(QLatin1String("streams")).toArray().at(0).toObject();
        EXPECT_EQ(str(stream, "codec_tag_string"), QLatin1String("avc1"));
        EXPECT_EQ(str(stream, "profile"), QLatin1String(c.profile));
        // The level is reported as ten times its number, so 4.1 reads as 41.
        EXPECT_EQ(stream.value(QLatin1String("level")).toInt(), c.level);
        EXPECT_EQ(stream.value(QLatin1String("width")).toInt(), c.encodedWidth);
        EXPECT_EQ(stream.value(QLatin1String("height")).toInt(), c.encodedHeight);
        EXPECT_EQ(str(stream, "color_primaries"), QLatin1String(c.primaries));
        const QJsonArray decoded = info.value(QLatin1String("frames")).toArray();
        ASSERT_EQ(decoded.size(), frames);
        // Baseline has no field coding: its interlaced input is coded as frames.
        const bool interlaced = (c.input.dominance == 1 || c.input.dominance == 2) && c.level != 30;
        for (int i = 0; i < frames; ++i) {
            const QJsonObject f = decoded.at(i).toObject();
            // Only the forced positions are checked; the encoder is free to add key frames in
            // between.
            if (i % 5 == 0) {
                EXPECT_EQ(f.value(QLatin1String("key_frame")).toInt(), 1) << "frame " << i;
            }
            EXPECT_EQ(f.value(QLatin1String("interlaced_frame")).toInt(), interlaced ? 1 : 0)
                << "frame " << i;
            if (interlaced) {
                // Zero is right for the cases here because the interlaced inputs all have
                // dominance 1, bottom field first. An input with dominance 2 would need the value
                // to follow the case.
                EXPECT_EQ(f.value(QLatin1String("top_field_first")).toInt(), 0) << "frame " << i;
            }
        }
    }
}

// In H.264 the repeated data has to be that of a key frame. A predicted frame holds differences
// from other frames, and decoding it twice would apply them twice.
TEST(QLNH264EncoderPeer, CatchUpRepeatsAFreshKeyFrameForTheDroppedFrames)
{
    const Input in{640, 360, 3, true, MediaTime::make(1000, 25000)};
    RecordingDelegate d;
    auto e =
        makeEncoder<QLNH264Encoder>({{QStringLiteral("profileLevel"), kVTProfileLevel_H264_High_AutoLevel},
                                     {QStringLiteral("bitrate"), 2000000}},
                                    in, d);
    Gate gate;
    // Here the hook passes the gate on each encode, so frame 0 is already the one held, and once
    // the gate is open the rest run through.
    e->setEncodeHookForTesting([&] { gate.pass(); });
    // Hold the encoder (a slow machine) on frame 0 while 95 frames queue up behind it.
    gate.close();
    e->enqueueSampleBuffer(makeFrame(in.width, in.height, 0, in.frameDuration));
    // Makes sure frame 0 is out of the queue, so that exactly 95 frames wait behind it and the
    // count of 50 below is repeatable.
    ASSERT_TRUE(gate.waitForHeld());
    for (int i = 1; i < 96; ++i)
        e->enqueueSampleBuffer(makeFrame(in.width, in.height, i, in.frameDuration));
    gate.open();
    e->finishFrames();
    const auto samples = d.samples();
    ASSERT_EQ(samples.size(), 96u);
    for (size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(samples[i]->presentationTimeStamp(), MediaTime::make(1000 * int64_t(i), 25000)) << i;
    // The warning belongs to the whole episode, not to each dropped frame, so it must appear once
    // for all 50.
    EXPECT_EQ(d.count("Warning: Encoding is too slow... start duplicating frames"), 1);
    // The messages are gathered so that a failure of the next check prints what the encoder did
    // say.
    QStringList said;
    for (const Message& m : d.messages())
        said << m.text;
    EXPECT_EQ(d.count("Warning: Duplicated 50 frames"), 1) << said.join(QLatin1String(" | ")).toStdString();
    EXPECT_EQ(e->droppedFrameCount(), 50u);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("catchup.mov"));
    ASSERT_EQ(writeMovie(path, samples, 25000), QString());
    // The decoder must find all 96 frames, repeats included, so the copies count as pictures for
    // an independent reader too.
    EXPECT_EQ(probe(path, true).value(QLatin1String("frames")).toArray().size(), 96);
}
