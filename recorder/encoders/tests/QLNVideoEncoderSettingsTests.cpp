// Settings, class answers, limits and failure rules of the ProRes and H.264 encoders.
#include <gtest/gtest.h>

#include "recorder/encoders/QLNH264Encoder.h"
#include "recorder/encoders/QLNProResEncoder.h"
#include "recorder/encoders/tests/VideoEncoderTestSupport.h"

using namespace videoenc_test;

// The number of parallel encoders is raised to at least 1 and has no ceiling at 9. A missing value
// gives 6, and so does the string "3", although QVariant could convert it: only a real number is
// taken.
TEST(QLNProResEncoderSettings, CodecAndParallelEncoders)
{
    QLNProResEncoder e;
    EXPECT_EQ(e.videoCodec(), kQLNCodecProRes422Proxy);
    struct Case {
        QVariant parallel;
        int expected;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {9, 9}, {QVariant(), 6}, {QStringLiteral("3"), 6}};
    // One encoder takes all the cases in turn, and their order matters. The missing value comes
    // right after 9, so a result of 6 shows that new settings replace the old count and do not
    // leave it standing.
    for (const Case& c : cases) {
        QVariantMap s{{QStringLiteral("codec"), uint(kQLNCodecProRes422HQ)}};
        // An invalid QVariant stands for a key that is absent, so nothing is inserted for it.
        if (c.parallel.isValid())
            s.insert(QStringLiteral("parallelEncoders"), c.parallel);
        e.setSettingsDictionary(s);
        EXPECT_EQ(e.compressionSessionsCount(), c.expected) << c.parallel.toString().toStdString();
        // The dictionary reports the count in use, not the one asked for: 0 goes in and 1 comes
        // back.
        EXPECT_EQ(e.settingsDictionary().value(QStringLiteral("parallelEncoders")).toInt(), c.expected);
    }
    EXPECT_EQ(e.settingsDictionary().value(QStringLiteral("codec")).toUInt(), uint(kQLNCodecProRes422HQ));
    // The hash holds the codec as a decimal number, not as its four letters.
    EXPECT_EQ(QLNProResEncoder::hashForSettingsDictionary({{QStringLiteral("codec"), 1634755438u}}),
              QStringLiteral("ProRes-1634755438"));
    EXPECT_EQ(e.formatName(), QStringLiteral("Apple ProRes 422 (HQ)"));
    EXPECT_TRUE(QLNProResEncoder::encodingPerformancesOverriden());
    EXPECT_FALSE(e.measuresEncodingTime());
}

// Keys are the codec's four letters, a space and the size. The lookup tries the size as given,
// then with width and height swapped, then the smallest entry that is larger, and answers 0 when
// nothing covers the frame.
TEST(QLNProResEncoderSettings, MaxFrameSizeLookup)
{
    const QVariantMap table{{QStringLiteral("apcn 1920x1200"), 3000},
                            {QStringLiteral("apcn 2048x1080"), 2000},
                            {QStringLiteral("apcn 1280x720"), 1000},
                            {QStringLiteral("apch 1920x1080"), 5000},
                            {QStringLiteral("apcn 486x720"), 700}};
    EXPECT_EQ(QLNProResEncoder::maxFrameSizeFromTable(table, kQLNCodecProRes422, 1280, 720), 1000u);
    // The swapped key must win over a larger entry: 1280x720 would also hold this frame, but would
    // give 1000 in place of 700.
    EXPECT_EQ(QLNProResEncoder::maxFrameSizeFromTable(table, kQLNCodecProRes422, 720, 486),
              700u); // swapped key
    // There is no apcn entry for 1920x1080. Both 1920x1200 and 2048x1080 hold it, with 2,304,000
    // and 2,211,840 pixels, and the second is taken. The apch entry has the exact size but belongs
    // to another codec, so it must not be used.
    EXPECT_EQ(QLNProResEncoder::maxFrameSizeFromTable(table, kQLNCodecProRes422, 1920, 1080),
              2000u); // smallest larger
    EXPECT_EQ(QLNProResEncoder::maxFrameSizeFromTable(table, kQLNCodecProRes422, 4096, 2160), 0u);
    // The shipped table has every variant at the common sizes.
    for (FourCharCode c : {kQLNCodecProRes422Proxy, kQLNCodecProRes422LT, kQLNCodecProRes422,
                           kQLNCodecProRes422HQ, kQLNCodecProRes4444}) {
        QLNProResEncoder e;
        e.setSettingsDictionary({{QStringLiteral("codec"), uint(c)},
                                 {QStringLiteral("width"), 1920},
                                 {QStringLiteral("height"), 1080}});
        // The bound is known from codec and size alone, before any setup, so a writer can ask for
        // it early.
        EXPECT_GT(e.maxCompressedFrameSize(), 0u) << c;
    }
}

TEST(QLNProResEncoderSettings, NominalBitRate)
{
    QLNProResEncoder e;
    e.setSettingsDictionary({{QStringLiteral("codec"), uint(kQLNCodecProRes422HQ)},
                             {QStringLiteral("width"), 1920},
                             {QStringLiteral("height"), 1080}});
    e.setInputFrameRate(MediaTime::make(30000, 1001));
    // The rate of 30000/1001 counts as a full 30 here, which gives 218,700,000 bits per second.
    // The optional is dereferenced, so a ProRes encoder must have a value once codec, size and
    // rate are set.
    EXPECT_DOUBLE_EQ(*e.bitRate(), 4.86 * 30 * 1500000);
    // Only the width changes, the height stays at 1080, and the last factor drops from 1500000 to
    // 400000. That makes 58,320,000, worked out anew on each call and not kept from the first one.
    e.setWidth(720);
    EXPECT_DOUBLE_EQ(*e.bitRate(), 4.86 * 30 * 400000);
}

TEST(QLNH264EncoderSettings, DictionaryAndHash)
{
    QLNH264Encoder e;
    e.setSettingsDictionary({{QStringLiteral("profileLevel"), kVTProfileLevel_H264_High_4_1},
                             {QStringLiteral("bitrate"), 8500000},
                             {QStringLiteral("resize"), false},
                             {QStringLiteral("width"), 1280},
                             {QStringLiteral("height"), 720}});
    EXPECT_EQ(e.width(), 0); // resize NO: the size is not read
    EXPECT_FALSE(e.settingsDictionary().contains(QStringLiteral("resize")));
    // The same size without the resize key: a missing key counts as yes, so the width is now read
    // and the dictionary reports resize as true.
    e.setSettingsDictionary({{QStringLiteral("profileLevel"), kVTProfileLevel_H264_High_4_1},
                             {QStringLiteral("bitrate"), 8500000},
                             {QStringLiteral("width"), 1280},
                             {QStringLiteral("height"), 720}});
    EXPECT_EQ(e.width(), 1280);
    const QVariantMap s = e.settingsDictionary();
    EXPECT_TRUE(s.value(QStringLiteral("resize")).toBool());
    EXPECT_EQ(s.value(QStringLiteral("bitrate")).toInt(), 8500000);
    EXPECT_DOUBLE_EQ(*e.bitRate(), 8500000.0);
    // The hash is made from the dictionary the encoder reports, so profile level, bit rate and
    // size must all survive the round trip.
    EXPECT_EQ(QLNH264Encoder::hashForSettingsDictionary(s),
              QStringLiteral("H264-H264_High_4_1-8500000-1280-720"));
    EXPECT_FALSE(e.isIFrameOnly());
    // Zero says that there is no upper bound for a frame, in contrast to ProRes, where the table
    // provides one.
    EXPECT_EQ(e.maxCompressedFrameSize(), 0u);
}

namespace
{

// One row of the setup table: what the encoder is given and how setup must end.
struct SetupCase {
    const char* what;
    bool proRes;
    QVariantMap settings;
    // The size of the input, and also the encoded size where the settings name none.
    int width, height;
    // Frames per second as a fraction, so 30000/1001 is 29.97.
    MediaTime frameRate;
    OSType pixelFormat;
    // A part of the expected message is enough, as it is searched for within the full text.
    const char* error; // nullptr: setup succeeds
};

// Takes the common base class so that both encoders run through the same steps. The result is
// empty on success and the error text otherwise.
QString setUp(QLNVideoToolboxEncoder& e, const SetupCase& c, RecordingDelegate& d)
{
    e.setDelegate(&d);
    e.setSettingsDictionary(c.settings);
    // The settings' size goes first, which the resizing case relies on. In the zero-size case the
    // fallback is zero as well, so the bad value reaches the setup check unchanged.
    if (e.width() == 0)
        e.setWidth(c.width);
    if (e.height() == 0)
        e.setHeight(c.height);
    e.setIncomingPixelFormat(c.pixelFormat);
    e.setFieldDominance(3);
    e.setInputFrameRate(c.frameRate);
    e.setInputWidth(c.width);
    e.setInputHeight(c.height);
    QString error;
    // A failure without a message is turned into "(no text)". An empty string would be taken for
    // success by the caller.
    return e.setupWithError(&error) ? QString() : (error.isEmpty() ? QStringLiteral("(no text)") : error);
}

} // namespace

// The failing rows each break one rule, and several have a neighbour that just passes, so a limit
// that moves in either direction is noticed.
TEST(QLNVideoEncoderSetup, BadSettingsFailAtStartWithAClearError)
{
    // A 1920x1080 frame is 120 x 68 = 8160 macroblocks. At 29.97 fps that makes about 244,555 a
    // second, just under the 245,760 of level 4.1; at 59.94 fps it is twice as much, which needs
    // level 4.2.
    const MediaTime ntsc = MediaTime::make(30000, 1001), ntsc60 = MediaTime::make(60000, 1001);
    const OSType p8 = kCVPixelFormatType_422YpCbCr8, p10 = kCVPixelFormatType_422YpCbCr10;
    auto h264 = [](const QString& level, qlonglong bits) {
        return QVariantMap{{QStringLiteral("profileLevel"), level}, {QStringLiteral("bitrate"), bits}};
    };
    // The two rows for High 5.0 sit on either side of its bit rate limit: 135,000,000 x 1.25 for
    // the High profile is 168,750,000, so one bit more must fail. The row with 30000/500 is 60
    // fps, although its numerator alone looks like that of 29.97.
    const SetupCase cases[] = {
        {"prores 422",
         true,
         {{QStringLiteral("codec"), uint(kQLNCodecProRes422)}},
         1920,
         1080,
         ntsc,
         p8,
         nullptr},
        {"prores unknown codec",
         true,
         {{QStringLiteral("codec"), 1234u}},
         1920,
         1080,
         ntsc,
         p8,
         "Unknown ProRes codec"},
        {"prores odd width",
         true,
         {{QStringLiteral("codec"), uint(kQLNCodecProRes422)}},
         1921,
         1080,
         ntsc,
         p8,
         "even frame width"},
        {"prores zero size", true, {}, 0, 0, ntsc, p8, "Invalid ProRes frame size"},
        {"h264 high 4.1 29.97 at its bit rate", false, h264(kVTProfileLevel_H264_High_4_1, 62500000), 1920,
         1080, ntsc, p8, nullptr},
        {"h264 high 4.1 59.94", false, h264(kVTProfileLevel_H264_High_4_1, 62500000), 1920, 1080, ntsc60, p8,
         "too high for the selected H.264 profile"},
        {"h264 high 4.2 59.94", false, h264(kVTProfileLevel_H264_High_4_2, 62500000), 1920, 1080, ntsc60, p8,
         nullptr},
        // 60 fps told with a time scale of 30000: the rate, not the time scale, is what counts.
        {"h264 high 4.1 60 fps at time scale 30000", false, h264(kVTProfileLevel_H264_High_4_1, 8000000),
         1920, 1080, MediaTime::make(30000, 500), p8, "too high"},
        {"h264 high 5.0 at its limits", false, h264(kVTProfileLevel_H264_High_5_0, 168750000), 2560, 1440,
         MediaTime::make(30, 1), p8, nullptr},
        {"h264 high 5.0 one bit more", false, h264(kVTProfileLevel_H264_High_5_0, 168750001), 2560, 1440,
         MediaTime::make(30, 1), p8, "too high"},
        {"h264 main auto never rejected", false, h264(kVTProfileLevel_H264_Main_AutoLevel, 400000000), 1920,
         1080, ntsc60, p8, nullptr},
        {"h264 bitrate 0", false, h264(kVTProfileLevel_H264_High_4_1, 0), 1920, 1080, ntsc, p8,
         "Invalid H.264 bit rate"},
        {"h264 bitrate missing",
         false,
         {{QStringLiteral("profileLevel"), kVTProfileLevel_H264_High_4_1}},
         1920,
         1080,
         ntsc,
         p8,
         "Invalid H.264 bit rate"},
        {"h264 unknown profile", false, h264(QStringLiteral("H264_Fancy_9_9"), 8000000), 1920, 1080, ntsc, p8,
         "Unknown H.264 profile level"},
        {"h264 odd height", false, h264(kVTProfileLevel_H264_High_4_1, 8000000), 1920, 1079, ntsc, p8,
         "even frame width and height"},
        {"h264 10 bit with resize", false,
         QVariantMap{{QStringLiteral("profileLevel"), kVTProfileLevel_H264_High_4_1},
                     {QStringLiteral("bitrate"), 8000000},
                     {QStringLiteral("width"), 1280},
                     {QStringLiteral("height"), 720}},
         1920, 1080, ntsc, p10, "Resizing is not yet supported in 10 bit"},
        {"h264 10 bit without resize", false, h264(kVTProfileLevel_H264_High_4_1, 8000000), 1920, 1080, ntsc,
         p10, nullptr},
    };
    for (const SetupCase& c : cases) {
        // Delegate and encoder are new for each row, so a message or a setting from one row cannot
        // satisfy the next.
        RecordingDelegate d;
        std::shared_ptr<QLNVideoToolboxEncoder> e;
        if (c.proRes)
            e = std::make_shared<QLNProResEncoder>();
        else
            e = std::make_shared<QLNH264Encoder>();
        const QString error = setUp(*e, c, d);
        if (!c.error) {
            EXPECT_TRUE(error.isEmpty()) << c.what << ": " << error.toStdString();
            // The format description must exist right after setup, before any frame has been
            // enqueued.
            EXPECT_TRUE(e->videoFormatDescription()) << c.what;
        } else {
            EXPECT_TRUE(error.contains(QLatin1String(c.error))) << c.what << ": " << error.toStdString();
            // The delegate hears it as a user-visible error, at start and not later.
            bool told = false;
            // Other messages may come before or after, so all are looked through. The one that
            // counts must have exactly the returned text, level 0 and the show flag.
            for (const Message& m : d.messages())
                told = told || (m.text == error && m.level == 0 && m.show);
            EXPECT_TRUE(told) << c.what;
        }
        // This also runs after a failed setup, so stop has to cope with an encoder that never
        // began.
        e->stop();
    }
}

// A key frame is forced only when a frame's time equals the boundary. Each call can move the
// boundary on, so the order of the calls below is part of the test.
TEST(QLNVideoEncoderSetup, ForcedKeyFramesOnlyOnTheBoundary)
{
    QLNH264Encoder e;
    e.forceIFrameAtInterval(MediaTime::make(1, 1));
    // Times here have a scale of 1000 and the interval a scale of 1, so 1000/1000 has to compare
    // equal to 1/1.
    const auto at = [](int ms) { return MediaTime::make(ms, 1000); };
    EXPECT_FALSE(e.frameSettingsForTime(at(0))); // first frame: sets the next boundary at 1 s
    EXPECT_FALSE(e.frameSettingsForTime(at(500)));
    // A hit moves the boundary to 2 s, which is why the frame 40 ms later is not forced.
    EXPECT_TRUE(e.frameSettingsForTime(at(1000)));
    EXPECT_FALSE(e.frameSettingsForTime(at(1040)));
    EXPECT_FALSE(e.frameSettingsForTime(at(2010))); // 2 s was skipped over: not forced
    // The late frame at 2010 ms moved the boundary to 3 s, not to 3010 ms: the boundaries stay on
    // the grid set by the first frame.
    EXPECT_TRUE(e.frameSettingsForTime(at(3000)));
}

TEST(QLNVideoEncoderFailures, GivesUpOnceAfter250FramesOrAtOnce)
{
    {
        RecordingDelegate d;
        auto e = std::make_shared<QLNProResEncoder>();
        e->setDelegate(&d);
        // One failure short of the limit. The encoder is not set up, as only the counting of
        // failures is at work here.
        for (int i = 0; i < 249; ++i)
            e->encoderFailedWithError(-1);
        // A timeout of zero only looks at the present state, so the test does not spend time
        // waiting for something that must not happen.
        EXPECT_FALSE(d.waitForFailure(std::chrono::seconds(0)));
        e->encoderFailedWithError(-1);
        ASSERT_TRUE(d.waitForFailure());
        // Failure 251 comes after the encoder has given up. It is still logged as a frame that
        // could not be encoded, hence 251 such messages, but the stop is announced only once.
        e->encoderFailedWithError(-1);
        EXPECT_EQ(
            d.count("Error: Encoder cannot recover from error. As a result, the destination will stop."), 1);
        EXPECT_EQ(d.count("Error: Could not encode frame (-1)"), 251);
    }
    // With these four status codes a retry is not worth waiting for, so the first failure is
    // already enough.
    for (int32_t status : {kVTAllocationFailedErr, kVTPixelTransferNotSupportedErrStatus,
                           kVTVideoEncoderAuthorizationErr, kVTPixelTransferNotPermittedErr}) {
        RecordingDelegate d;
        auto e = std::make_shared<QLNProResEncoder>();
        e->setDelegate(&d);
        e->encoderFailedWithError(status);
        // The second failure checks that giving up at once is also reported only once.
        e->encoderFailedWithError(status);
        ASSERT_TRUE(d.waitForFailure()) << status;
        // waitForFailure returns at the first report. The short pause gives a wrong second one
        // time to arrive before the count is read.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(d.failed(), 1) << status;
    }
}
