// The media item without media: settings preconditions, names and codes, rate snapping, the
// duration from the dictionary, resize-mode rectangles and the centring of pictures.
#include <gtest/gtest.h>

#include "playout/queue/QLNPlayoutItemKeys.h"
#include "playout/queue/tests/MediaItemTestSupport.h"

using namespace mediaitemtest;
namespace key = QLNPlayoutItemKey;

namespace
{
// A session that only records the duration it is given.
class DurationSession : public QLNSessionBase
{
public:
    DurationSession() : QLNSessionBase(nullptr, dispatch::createSerial(QStringLiteral("test.duration"))) {}
    void setDuration(const MediaTime& d) override
    {
        QLNSessionBase::setDuration(d);
        ++durationsSet;
    }
    int durationsSet = 0;
};

class DurationItem : public TestItem
{
public:
    std::shared_ptr<DurationSession> session = std::make_shared<DurationSession>();

protected:
    std::shared_ptr<QLNSessionBase> createSession(const QVariantMap&) override { return session; }
};
} // namespace

TEST(QLNMediaQueuePlayerItem, SettingsNeedDelegateDeviceAndModeInThatOrder)
{
    ItemDelegate delegate;
    struct Case {
        bool delegate, metal, mode;
        const char* error;
    } cases[] = {
        {false, false, true, "delegate can't be nil"},
        {false, true, false, "delegate can't be nil"},
        {true, true, true, "metal device can't be nil"},
        {true, false, false, "invalid output displayMode"},
    };
    for (const Case& c : cases) {
        auto item = std::make_shared<TestItem>();
        if (c.delegate)
            item->setDelegate(&delegate);
        item->setMetalAPIEnabled(c.metal);
        if (c.mode)
            item->setOutputDisplayMode(mode(1920, 1080));
        item->applySettingsFromDictionary({{key::itemURL, QStringLiteral("/nonexistent/a.mov")},
                                           {key::itemDisplayName, QStringLiteral("kept out")}});
        EXPECT_EQ(item->linesContaining(QStringLiteral("0 Apply setting ignored. Error: %1").arg(c.error)), 1)
            << item->lines().join('\n').toStdString();
        EXPECT_EQ(item->decompressionSession(), nullptr);
        EXPECT_TRUE(item->itemDictionary().isEmpty()); // not even the base's keys
        EXPECT_EQ(item->itemState(), QLNQueuePlayerItemStateNotInitialized);
        item->setDelegate(nullptr);
    }
}

TEST(QLNMediaQueuePlayerItem, NamesAndCodes)
{
    const char* states[] = {"Not Initialized",     "Initialized",       "Reading",
                            "Finished reading",    "Finished decoding", "Finished",
                            "Missing state string"};
    for (int s = 0; s < 7; ++s)
        EXPECT_EQ(QLNMediaQueuePlayerItem::stringFromQueuePlayerItemState(s), QString::fromLatin1(states[s]));
    EXPECT_EQ(QLNMediaQueuePlayerItem::stringFromQueuePlayerItemState(-1),
              QStringLiteral("Missing state string"));

    const int64_t dominance[] = {0, 3, 2, 1, 2, 1, 0};
    for (int code = 0; code < 7; ++code) {
        QString text = QStringLiteral("unset");
        EXPECT_EQ(QLNMediaQueuePlayerItem::fieldDominanceFromAVFieldOrder(code, &text), dominance[code])
            << code;
        EXPECT_EQ(text.isEmpty(), code == 6) << code;
    }
    QString text;
    QLNMediaQueuePlayerItem::fieldDominanceFromAVFieldOrder(0, &text);
    EXPECT_EQ(text, QStringLiteral("/!\\ Unknown field order"));

    TestItem item;
    item.setRequestedItemState(2);
    item.setRequestedItemState(1);
    EXPECT_EQ(item.requestedItemState(), 2);
    item.setRequestedItemState(-1); // unsigned: above everything
    EXPECT_EQ(item.requestedItemState(), -1);
    EXPECT_EQ(item.queuePlayerTypeString(), QStringLiteral("Player Item"));

    item.setDisplayName(QStringLiteral("clip"));
    item.setPlaylistItemUniqueID(QStringLiteral("u1"));
    EXPECT_EQ(item.descriptionForLogs(), QStringLiteral("'clip' (UID: 'u1')"));
    EXPECT_EQ(item.logDescription(), QStringLiteral("Name: clip UID:u1"));
}

TEST(QLNMediaQueuePlayerItem, NaturalRateSnapsWithinOneHundredth)
{
    struct Case {
        int64_t value;
        int32_t scale;
        int64_t wantValue;
        int32_t wantScale;
        bool warned;
    } cases[] = {
        {29975, 1000, 30000, 1001, false}, {48, 1, 48, 1, true},
        {25, 1, 25000, 1000, false},       {2398, 100, 24000, 1001, false},
        {2501, 100, 2501, 100, true}, // exactly 0.01 away
        {11988, 100, 120000, 1001, false}, {5994, 100, 60000, 1001, false},
    };
    for (const Case& c : cases) {
        TestItem item;
        item.setNaturalPlaybackRate(MediaTime::make(c.value, c.scale));
        EXPECT_EQ(item.naturalPlaybackRate().value, c.wantValue) << c.value << "/" << c.scale;
        EXPECT_EQ(item.naturalPlaybackRate().timescale, c.wantScale) << c.value << "/" << c.scale;
        EXPECT_EQ(
            item.linesContaining(
                QStringLiteral("Warning: File uses a weird frame rate: %1/%2").arg(c.value).arg(c.scale)),
            c.warned ? 1 : 0);
    }
}

TEST(QLNMediaQueuePlayerItem, DurationInWholeOutputFramesAndEndlessForHugeOrNegative)
{
    ItemDelegate delegate;
    struct Case {
        QVariant seconds;
        int64_t frames; // of 1000/50000; -1 endless
    } cases[] = {
        {QVariant(1.0), 50},
        {QVariant(0.999), 49},
        {QVariant(-1.0), -1},
        // 32-bit truncation would wrap these to short or negative durations
        {QVariant(1.0e9), -1},
        {QVariant(double(std::numeric_limits<int32_t>::max()) / 50.0 + 1), -1},
    };
    for (const Case& c : cases) {
        auto item = std::make_shared<DurationItem>();
        item->setDelegate(&delegate);
        item->setOutputDisplayMode(mode(1920, 1080));
        item->applySettingsFromDictionary({{key::itemURL, QStringLiteral("/tmp/x.mov")},
                                           {key::itemDuration, c.seconds},
                                           {key::itemTimeScale, 50000},
                                           {key::itemFrameDuration, 1000}});
        ASSERT_EQ(item->session->durationsSet, 1);
        const MediaTime d = item->session->playbackDuration();
        EXPECT_EQ(d.timescale, 50000);
        if (c.frames < 0)
            EXPECT_EQ(d.value, QLNMediaQueuePlayerItem::kEndlessDurationFrames) << c.seconds.toDouble();
        else
            EXPECT_EQ(d.value, c.frames * 1000) << c.seconds.toDouble();
        EXPECT_EQ(item->displayName(), QStringLiteral("x.mov"));
        item->setDelegate(nullptr);
    }
    // No number: no duration.
    auto item = std::make_shared<DurationItem>();
    item->setDelegate(&delegate);
    item->setOutputDisplayMode(mode(1920, 1080));
    item->applySettingsFromDictionary(
        {{key::itemURL, QStringLiteral("/tmp/x.mov")}, {key::itemDuration, QStringLiteral("ten")}});
    EXPECT_EQ(item->session->durationsSet, 0);
    item->setDelegate(nullptr);
}

TEST(QLNMediaQueuePlayerItem, ResizeModeRectangles)
{
    struct Case {
        int mode;
        int option;
        QSizeF picture;
        QLNDisplayModeRef output;
        QRectF want;
    } cases[] = {
        {QLNResizeModeLetterbox, 0, {1920, 1080}, mode(1280, 720), {0, 0, 1280, 720}},
        {QLNResizeModeLetterbox, 0, {1440, 1080}, mode(1280, 720), {160, 0, 960, 720}},
        {QLNResizeModeLetterbox, 0, {720, 576}, mode(1920, 1080), {285, 0, 1350, 1080}},
        {QLNResizeModePanAndScan, 0, {1440, 1080}, mode(1280, 720), {0, -120, 1280, 960}},
        {QLNResizeModeNaturalSize, 9, {640, 360}, mode(1920, 1080), {1280, 720, 640, 360}},
        {QLNResizeModeNaturalSize, 0, {640, 360}, mode(1920, 1080), {640, 360, 640, 360}},
        {QLNResizeModeNaturalSize, 1, {640, 360}, mode(1920, 1080), {0, 0, 640, 360}},
        {QLNResizeModeFill, 0, {640, 360}, mode(1920, 1080), {0, 0, 1920, 1080}},
        // SD output: the height of a wider picture is divided by 1.125
        {QLNResizeModeLetterbox, 0, {1920, 1080}, mode(720, 576, 720), {0, 108, 720, 360}},
        {QLNResizeModeLetterbox, 0, {0, 0}, mode(1920, 1080), {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        TestItem item;
        item.setOutputDisplayMode(c.output);
        item.displaySize = c.picture;
        item.setResizeModeOption(c.option);
        const QRectF r = item.getFrameUsingResizeMode(c.mode);
        EXPECT_EQ(r, c.want) << c.mode << " " << c.picture.width() << "x" << c.picture.height() << " got "
                             << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
    }

    TestItem item;
    item.setOutputDisplayMode(mode(1920, 1080));
    item.setVideoFrameSize(QSizeF(1919, 0));
    EXPECT_EQ(item.videoFrameSize(), QSizeF(1920, 1080));
    item.setVideoFrameSize(QSizeF(1279, 721));
    EXPECT_EQ(item.videoFrameSize(), QSizeF(1280, 722));
}

TEST(QLNMediaQueuePlayerItem, DecompressionSizePerMode)
{
    struct Case {
        int mode;
        QSizeF picture;
        QLNDisplayModeRef output;
        QSizeF want;
    } cases[] = {
        {QLNResizeModeLetterbox, {1280, 720}, mode(1920, 1080), {1920, 1080}},
        {QLNResizeModeLetterbox, {1440, 1080}, mode(1920, 1080), {1440, 1080}},
        {QLNResizeModeLetterbox, {720, 576}, mode(1920, 1080), {1350, 1080}},
        {QLNResizeModeLetterbox, {1920, 800}, mode(1920, 1080), {1920, 800}},
        {QLNResizeModeLetterbox, {1920, 802}, mode(1920, 1080), {1920, 802}},
        {QLNResizeModeLetterbox, {1920, 801}, mode(1920, 1080), {1920, 800}},
        {QLNResizeModePanAndScan, {720, 576}, mode(1920, 1080), {1920, 1536}},
        {QLNResizeModeFill, {720, 576}, mode(1920, 1080), {1920, 1080}},
        // within a tenth of the output: the output's size
        {QLNResizeModeLetterbox, {1900, 1080}, mode(1920, 1080), {1920, 1080}},
    };
    for (const Case& c : cases) {
        TestItem item;
        item.setOutputDisplayMode(c.output);
        item.displaySize = c.picture;
        item.setResizeMode(c.mode);
        EXPECT_EQ(item.overridenDecompressionSize(), c.want)
            << c.mode << " " << c.picture.width() << "x" << c.picture.height() << " got "
            << item.overridenDecompressionSize().width() << "x" << item.overridenDecompressionSize().height();
    }
}

TEST(QLNMediaQueuePlayerItem, Centring2vuyKeepsThePictureAndBlacksTheMargins)
{
    struct Case {
        int w, h;
    } cases[] = {{1280, 720}, {1350, 1080}, {2000, 1100}, {1920, 1000}};
    for (const Case& c : cases) {
        TestItem item;
        item.setOutputDisplayMode(mode(1920, 1080));
        item.setOutputBufferFormat(kCVPixelFormatType_422YpCbCr8);
        PixelBufferRef in = pattern2vuy(c.w, c.h);
        PixelBufferRef out = item.resizePixelBuffer(in);
        ASSERT_TRUE(out) << item.lines().join('\n').toStdString();
        ASSERT_EQ(out->width(), 1920);
        ASSERT_EQ(out->height(), 1080);
        const int left = int(std::round((1920 - c.w) / 4.0)) * 2;
        const int top = int(std::round((1080 - c.h) / 4.0)) * 2;
        if (c.w == 1280) {
            EXPECT_EQ(left, 320);
            EXPECT_EQ(top, 180);
        }
        int wrong = 0;
        for (int y = 0; y < 1080; ++y) {
            const uint8_t* row = out->baseAddress() + size_t(y) * out->bytesPerRow();
            for (int x = 0; x < 1920; ++x) {
                const int sx = x - left, sy = y - top;
                uint8_t want0, want1;
                if (sx < 0 || sy < 0 || sx >= c.w || sy >= c.h) {
                    want0 = (x % 2 == 0) ? 0x80 : 0x80;
                    want1 = 0x10;
                } else {
                    want0 = uint8_t(sx + sy);
                    want1 = uint8_t(sx * 3 + sy);
                }
                wrong += (row[x * 2] != want0 || row[x * 2 + 1] != want1) ? 1 : 0;
            }
        }
        EXPECT_EQ(wrong, 0) << c.w << "x" << c.h;
    }
}

TEST(QLNMediaQueuePlayerItem, CentringV210ShiftsComponentsAndBlacksMargins)
{
    // 1350 wide: a 286-pixel margin is not a whole number of 6-pixel groups.
    struct Case {
        int w, h;
    } cases[] = {{1350, 1080}, {1440, 1080}, {1280, 720}, {2000, 1084}};
    for (const Case& c : cases) {
        TestItem item;
        item.setOutputDisplayMode(mode(1920, 1080));
        item.setOutputBufferFormat(kCVPixelFormatType_422YpCbCr10);
        PixelBufferRef in = patternV210(c.w, c.h);
        PixelBufferRef out = item.resizePixelBuffer(in);
        ASSERT_TRUE(out) << item.lines().join('\n').toStdString();
        ASSERT_EQ(out->pixelFormatType(), kCVPixelFormatType_422YpCbCr10);
        const int left = int(std::round((1920 - c.w) / 4.0)) * 2;
        const int top = int(std::round((1080 - c.h) / 4.0)) * 2;
        int wrong = 0;
        for (int y = 0; y < 1080; ++y)
            for (int k = 0; k < 1920 * 2; ++k) {
                const int x = k / 2, sx = x - left, sy = y - top;
                uint16_t want;
                if (sx < 0 || sy < 0 || sx >= c.w || sy >= c.h)
                    want = (k & 1) ? 64 : 512;
                else
                    want = v210At(*in, sy, sx * 2 + (k & 1));
                wrong += v210At(*out, y, k) != want ? 1 : 0;
            }
        EXPECT_EQ(wrong, 0) << c.w << "x" << c.h;
    }
}

TEST(QLNMediaQueuePlayerItem, FailedCentringGivesNoPictureInsteadOfTheWrongSize)
{
    // No pool can be made for an output beyond the largest buffer: the item shows nothing rather
    // than handing the mixer a picture of the input's size.
    TestItem item;
    item.setOutputDisplayMode(mode(40000, 1080));
    item.setOutputBufferFormat(kCVPixelFormatType_422YpCbCr8);
    PixelBufferRef in = pattern2vuy(1280, 720);
    EXPECT_EQ(item.resizePixelBuffer(in), nullptr);
    EXPECT_EQ(item.linesContaining(
                  QStringLiteral("0 Error: Failed to create pixel buffer from pool (resizePixelBuffer:)")),
              1);
    item.setCurrentPixelBuffer(in);
    EXPECT_EQ(item.copyCurrentPixelBuffer(), nullptr);
}

TEST(QLNMediaQueuePlayerItem, SwappedFieldsMoveTheContentOneLineUnlessRescaledAndDeinterlaced)
{
    struct Case {
        int64_t avFieldOrder;
        bool allowDeinterlace;
        QSizeF frame;
        double wantY;
    } cases[] = {
        {2, true, {1920, 1080}, 1}, // interlaced, same size: shifted
        {2, true, {1280, 720}, 0},  // interlaced, rescaled, deinterlaced: not shifted
        {2, false, {1280, 720}, 1}, // not deinterlaced: shifted
        {1, true, {1280, 720}, 1},  // progressive: always shifted
    };
    for (const Case& c : cases) {
        TestItem item;
        item.setOutputDisplayMode(mode(1920, 1080));
        item.setFieldOrder(c.avFieldOrder);
        item.setAllowDeinterlace(c.allowDeinterlace);
        item.setExplicitFieldInversion(true);
        item.setVideoFrameSize(c.frame);
        item.setContentRect(QRectF(0, 0, 1920, 1080));
        EXPECT_EQ(item.contentRect().y(), c.wantY) << c.avFieldOrder << " " << c.frame.width();
        EXPECT_EQ(item.finalShouldInvertFieldsOrder(), c.wantY == 0);
    }
    EXPECT_EQ(QLNMediaQueuePlayerItem::AVSampleBufferDisplayLayer(), nullptr);
}
