// The media item without media: settings preconditions, names and codes, rate snapping, the
// duration from the dictionary, resize-mode rectangles and the centring of pictures.
#include <gtest/gtest.h>

#include <cstring>

#include "core/video/QLNMetalShaderManager.h"
#include "platform/gpu/GpuCommandBuffer.h"
#include "platform/gpu/GpuDevice.h"
#include "platform/gpu/GpuTexture.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/PixelTransfer.h"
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
        // The base still stores the value, so playbackDuration() can be read back; the count tells
        // a duration that was never set from one set to some default.
        QLNSessionBase::setDuration(d);
        ++durationsSet;
    }
    int durationsSet = 0;
};

// Through createSession it gives the item a session that the test can look into, so
// applySettingsFromDictionary does its work without opening the file named in the dictionary.
class DurationItem : public MediaTestItem
{
public:
    std::shared_ptr<DurationSession> session = std::make_shared<DurationSession>();

protected:
    std::shared_ptr<QLNSessionBase> createSession(const QVariantMap&) override { return session; }
};
} // namespace

// A refused dictionary leaves the item as it was. The second row lacks delegate, device and mode
// at once and must name the delegate, which is checked first. The device is asked for only when
// the metal column turns Metal on: the fourth row, also without a device, gets as far as the mode.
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
        auto item = std::make_shared<MediaTestItem>();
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
    // The index is the state code. Codes 0 to 5 have names; 6 and -1 lie outside on either side
    // and get the fallback text.
    const char* states[] = {"Not Initialized",     "Initialized",       "Reading",
                            "Finished reading",    "Finished decoding", "Finished",
                            "Missing state string"};
    for (int s = 0; s < 7; ++s)
        EXPECT_EQ(QLNMediaQueuePlayerItem::stringFromQueuePlayerItemState(s), QString::fromLatin1(states[s]));
    EXPECT_EQ(QLNMediaQueuePlayerItem::stringFromQueuePlayerItemState(-1),
              QStringLiteral("Missing state string"));

    // The index is ffmpeg's AVFieldOrder: 0 unknown, 1 progressive, then TT, BB, TB and BT. TT and
    // TB give 2, BB and BT give 1, so the field coded first decides. 6 is past the end of the enum
    // and falls back to 0, like unknown.
    const int64_t dominance[] = {0, 3, 2, 1, 2, 1, 0};
    for (int code = 0; code < 7; ++code) {
        // Filled beforehand, so that the empty text wanted for code 6 proves a write and not a
        // string left alone.
        QString text = QStringLiteral("unset");
        EXPECT_EQ(QLNMediaQueuePlayerItem::fieldDominanceFromAVFieldOrder(code, &text), dominance[code])
            << code;
        EXPECT_EQ(text.isEmpty(), code == 6) << code;
    }
    QString text;
    QLNMediaQueuePlayerItem::fieldDominanceFromAVFieldOrder(0, &text);
    EXPECT_EQ(text, QStringLiteral("/!\\ Unknown field order"));

    MediaTestItem item;
    // The requested state only goes up: 1 after 2 is dropped.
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

// A rate less than 0.01 from a standard one takes that one's exact fraction; another is kept as it
// stands and warned about. 29975/1000 is 29.975, 0.005 from 30000/1001 (29.970), so it snaps;
// 2501/100 lies 0.01 from 25 and does not, as the bound is exclusive; 48 has no neighbour in
// reach.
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
        MediaTestItem item;
        item.setNaturalPlaybackRate(MediaTime::make(c.value, c.scale));
        // Value and timescale are compared one by one because the form matters too: 25/1 has to
        // come out as 25000/1000, an equal rate.
        EXPECT_EQ(item.naturalPlaybackRate().value, c.wantValue) << c.value << "/" << c.scale;
        EXPECT_EQ(item.naturalPlaybackRate().timescale, c.wantScale) << c.value << "/" << c.scale;
        EXPECT_EQ(
            item.linesContaining(
                QStringLiteral("Warning: File uses a weird frame rate: %1/%2").arg(c.value).arg(c.scale)),
            c.warned ? 1 : 0);
    }
}

// Seconds from the dictionary are cut down to whole output frames: 0.999 s at 50 frames a second
// is 49.95, so 49 frames or 49000 ticks of 1/50000 s. A negative length, or one whose frame count
// does not fit 32 bits, becomes endless: 1.0e9 s would be 50,000,000,000 frames, and the last row
// is just 50 frames past the limit.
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
    // A text that is not a number must not turn into a length of 0: setDuration is not called at
    // all.
    item->applySettingsFromDictionary(
        {{key::itemURL, QStringLiteral("/tmp/x.mov")}, {key::itemDuration, QStringLiteral("ten")}});
    EXPECT_EQ(item->session->durationsSet, 0);
    item->setDelegate(nullptr);
}

// Letterbox takes the smaller of the two scales and pan and scan the larger, both centred.
// 1440×1080 on 1280×720: the scales are 0.889 and 0.667, so letterbox gives 960×720 at x = 160,
// while pan and scan gives 1280×960 at y = -120, running out of the output above and below. A
// picture of 0×0 yields an empty rectangle.
TEST(QLNMediaQueuePlayerItem, ResizeModeRectangles)
{
    struct Case {
        int mode;
        // Matters in the natural-size rows, where it picks the place of the unscaled picture: 1 is
        // the top left corner, 9 the bottom right and 0 the centre. 640×360 on 1920×1080 leaves
        // 1280 and 720 free, so 9 starts at (1280, 720) and 0 at half of that.
        int option;
        QSizeF picture;
        QLNDisplayModeRef output;
        // On the 720×576 output a 1920×1080 picture would be 405 lines high at full width; 405 /
        // 1.125 = 360, which leaves 108 lines above and below. The row with a 720×576 picture
        // keeps x = 285: rectangles are not moved to an even column, unlike the centred pixel
        // buffers.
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
        MediaTestItem item;
        item.setOutputDisplayMode(c.output);
        item.displaySize = c.picture;
        item.setResizeModeOption(c.option);
        const QRectF r = item.getFrameUsingResizeMode(c.mode);
        EXPECT_EQ(r, c.want) << c.mode << " " << c.picture.width() << "x" << c.picture.height() << " got "
                             << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
    }

    // Odd sizes go up to the next even number, 1279×721 to 1280×722. A height of 0 comes out as
    // the output's 1080.
    MediaTestItem item;
    item.setOutputDisplayMode(mode(1920, 1080));
    item.setVideoFrameSize(QSizeF(1919, 0));
    EXPECT_EQ(item.videoFrameSize(), QSizeF(1920, 1080));
    item.setVideoFrameSize(QSizeF(1279, 721));
    EXPECT_EQ(item.videoFrameSize(), QSizeF(1280, 722));
}

// The size asked of the decoder already has the resize mode's scale in it. 720×576 becomes
// 1350×1080 in letterbox and 1920×1536 in pan and scan, more lines than the output has. Heights
// come out even: 801 gives 800, while 802 stays. 1900×1080 counts as the full raster, so the
// picture is stretched over the missing 20 columns and gets no margins.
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
        MediaTestItem item;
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
        MediaTestItem item;
        item.setOutputDisplayMode(mode(1920, 1080));
        item.setOutputBufferFormat(kCVPixelFormatType_422YpCbCr8);
        PixelBufferRef in = pattern2vuy(c.w, c.h);
        PixelBufferRef out = item.resizePixelBuffer(in);
        ASSERT_TRUE(out) << item.lines().join('\n').toStdString();
        ASSERT_EQ(out->width(), 1920);
        ASSERT_EQ(out->height(), 1080);
        // The offsets are rounded to even numbers, so that Cb and Cr do not change places and a
        // line stays in its field. 1350 wide: 570 / 4 = 142.5, rounded to 143, gives 286. 2000
        // wide: -80 / 4 = -20 gives -40, a negative offset that drops 40 columns on the left.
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
                    // These two formulas repeat what pattern2vuy writes and must change with it;
                    // both wrap at 256.
                    want0 = uint8_t(sx + sy);
                    want1 = uint8_t(sx * 3 + sy);
                }
                wrong += (row[x * 2] != want0 || row[x * 2 + 1] != want1) ? 1 : 0;
            }
        }
        EXPECT_EQ(wrong, 0) << c.w << "x" << c.h;
    }
}

// v210 packs 6 pixels into 16 bytes, three 10-bit components to a 32-bit word, so a shift by 286
// pixels (47 groups and 4 pixels) cannot copy whole groups: the components have to be unpacked and
// packed again at other places.
TEST(QLNMediaQueuePlayerItem, CentringV210ShiftsComponentsAndBlacksMargins)
{
    // 1350 wide: a 286-pixel margin is not a whole number of 6-pixel groups.
    struct Case {
        int w, h;
    } cases[] = {{1350, 1080}, {1440, 1080}, {1280, 720}, {2000, 1084}};
    for (const Case& c : cases) {
        MediaTestItem item;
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
                // k counts components along the line, two a pixel: even ones are chroma, odd ones
                // luma. The even left offset moves k by a multiple of 4, so Cb still lands on Cb
                // and Cr on Cr.
                const int x = k / 2, sx = x - left, sy = y - top;
                uint16_t want;
                // Black in 10 bits is the 8-bit value times 4: luma 16 × 4 = 64, chroma 128 × 4 =
                // 512.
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
    MediaTestItem item;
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

// Swapped fields can be put right in two ways: by moving the content down a line, which makes a
// line fall into the other field, or by inverting the field order. The second is left to a picture
// that is interlaced, rescaled and allowed to be deinterlaced, as in the second row.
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
        MediaTestItem item;
        item.setOutputDisplayMode(mode(1920, 1080));
        item.setFieldOrder(c.avFieldOrder);
        item.setAllowDeinterlace(c.allowDeinterlace);
        item.setExplicitFieldInversion(true);
        item.setVideoFrameSize(c.frame);
        item.setContentRect(QRectF(0, 0, 1920, 1080));
        EXPECT_EQ(item.contentRect().y(), c.wantY) << c.avFieldOrder << " " << c.frame.width();
        // Exactly one of the two ways applies in a row: inverting and shifting together would
        // cancel out.
        EXPECT_EQ(item.finalShouldInvertFieldsOrder(), c.wantY == 0);
    }
    EXPECT_EQ(QLNMediaQueuePlayerItem::AVSampleBufferDisplayLayer(), nullptr);
}

namespace
{
// Packs four characters with the first in the top byte: "2vuy" is 0x32767579. The casts to uint8_t
// come first, since a signed char above 0x7F would otherwise spread its sign over the higher
// bytes. f needs at least four characters.
uint32_t code(const char* f)
{
    return (uint32_t(uint8_t(f[0])) << 24) | (uint32_t(uint8_t(f[1])) << 16) |
           (uint32_t(uint8_t(f[2])) << 8) | uint32_t(uint8_t(f[3]));
}
} // namespace

// The flags say how source and output frames are paired. 50p on an interlaced 25 fps output takes
// two pictures per output frame, and the desired rate stays 50. Interlaced 25 on 50p is the
// reverse: one picture gives two outputs, its texture is used twice with alternating fields, and
// frames are read at 25. 25p on 50p sets neither pairing and asks for 50.
TEST(QLNMediaQueuePlayerItem, RateMatchingFlagsOnTheTextureRoad)
{
    struct Case {
        int64_t avFieldOrder; // 1 progressive, 2 interlaced
        double sourceFps;
        int32_t outputDominance;
        double outputFps;
        bool twoForOne, oneForTwo, textureTwice, alternate;
        double desiredFps;
    } cases[] = {
        {1, 50, QLNFieldDominanceUpperFieldFirst, 25, true, false, false, false, 50},
        {1, 25, QLNFieldDominanceUpperFieldFirst, 25, false, false, true, false, 25},
        {2, 25, QLNFieldDominanceProgressive, 50, false, true, true, true, 25},
        {2, 25, QLNFieldDominanceProgressive, 25, false, false, false, false, 25},
        {2, 25, QLNFieldDominanceUpperFieldFirst, 25, false, false, true, true, 25},
        {1, 25, QLNFieldDominanceProgressive, 50, false, false, false, true, 50},
    };
    for (const Case& c : cases) {
        MediaTestItem item;
        item.setMetalAPIEnabled(true);
        item.setOutputDisplayMode(
            mode(1920, 1080, 1920, 1000, int32_t(c.outputFps * 1000), c.outputDominance));
        item.setFieldOrder(c.avFieldOrder);
        item.setNaturalPlaybackRate(MediaTime::make(int64_t(c.sourceFps * 1000), 1000));
        item.updateDesiredPlaybackRate();
        const std::string at = std::to_string(c.avFieldOrder) + " " + std::to_string(c.sourceFps) + " on " +
                               std::to_string(c.outputFps);
        EXPECT_EQ(item.twoFramesDecodedUsedToOuputOneFrame(), c.twoForOne) << at;
        EXPECT_EQ(item.oneFrameDecodedUsedToOuputTwoFrames(), c.oneForTwo) << at;
        EXPECT_EQ(item.shouldUseTextureTwice(), c.textureTwice) << at;
        EXPECT_EQ(item.shouldAlternateFields(), c.alternate) << at;
        EXPECT_NEAR(1.0 / item.desiredFrameDuration().seconds(), c.desiredFps, 1e-9) << at;
    }
    // The pixel-buffer road clears every flag.
    MediaTestItem item;
    // The same pairing as the first row, 50p on an interlaced 25 fps output, but with Metal left
    // off: what set twoForOne there sets nothing here.
    item.setOutputDisplayMode(mode(1920, 1080, 1920, 1000, 25000, QLNFieldDominanceUpperFieldFirst));
    item.setFieldOrder(1);
    item.setNaturalPlaybackRate(MediaTime::make(50, 1));
    item.updateDesiredPlaybackRate();
    EXPECT_FALSE(item.twoFramesDecodedUsedToOuputOneFrame() || item.shouldUseTextureTwice() ||
                 item.shouldAlternateFields() || item.oneFrameDecodedUsedToOuputTwoFrames());
}

// Operation 8 means that no pass is needed. A progressive '2vuy' picture gets it at the output's
// size but 1 when rescaled; 'BGRA' gets it even when rescaled, and 'x422' needs a pass even
// unscaled. An interlaced picture of the output's size needs none on an interlaced output, nor
// where deinterlacing is not allowed.
TEST(QLNMediaQueuePlayerItem, FirstPassDecision)
{
    struct Case {
        const char* format;
        int64_t avFieldOrder;
        bool allowDeinterlace;
        int32_t outputDominance;
        QSizeF frame; // against a 1920×1080 content rectangle
        int32_t operation;
    } cases[] = {
        {"x422", 1, true, QLNFieldDominanceProgressive, {1920, 1080}, 1},
        {"2vuy", 1, true, QLNFieldDominanceProgressive, {1920, 1080}, 8},
        {"2vuy", 1, true, QLNFieldDominanceProgressive, {1280, 720}, 1},
        {"BGRA", 1, true, QLNFieldDominanceProgressive, {1280, 720}, 8},
        {"v210", 2, true, QLNFieldDominanceUpperFieldFirst, {1920, 1080}, 8},
        {"v210", 2, true, QLNFieldDominanceProgressive, {1920, 1080}, 6},
        {"2vuy", 2, true, QLNFieldDominanceProgressive, {1280, 720}, 4},
        {"2vuy", 2, true, QLNFieldDominanceUpperFieldFirst, {1280, 720}, 6},
        {"2vuy", 2, false, QLNFieldDominanceProgressive, {1920, 1080}, 8},
    };
    for (const Case& c : cases) {
        MediaTestItem item;
        item.setMetalAPIEnabled(true);
        item.setOutputDisplayMode(mode(1920, 1080, 1920, 1000, 25000, c.outputDominance));
        item.setFieldOrder(c.avFieldOrder);
        item.setAllowDeinterlace(c.allowDeinterlace);
        item.setNaturalPlaybackRate(MediaTime::make(25, 1));
        item.updateDesiredPlaybackRate();
        item.setVideoFrameSize(c.frame);
        item.setContentRect(QRectF(0, 0, 1920, 1080));
        // Only the format of this buffer counts: its 64×64 pixels stand apart from the frame size
        // set above, which decides about rescaling.
        item.setCurrentPixelBuffer(PixelBuffer::create(64, 64, code(c.format)));
        int32_t op = -1;
        EXPECT_EQ(item.requireFirstPass(&op), c.operation != 8) << c.format;
        EXPECT_EQ(op, c.operation) << c.format << " " << c.avFieldOrder << " " << c.frame.width();
    }
}

TEST(QLNMediaQueuePlayerItem, PlaneTexturesOfPictures)
{
    Error error;
    std::shared_ptr<GpuDevice> device = GpuDevice::createSystemDefaultDevice(&error);
    if (!device)
        GTEST_SKIP() << "No usable EGL display: " << error.localizedDescription().toStdString();
    // One texel holds one 32-bit unit of the packed row. v210 puts 6 pixels into 4 words, so 1920
    // pixels are 1280 texels; '2vuy' puts 2 pixels into 4 bytes, giving 960; BGRA has a texel for
    // each pixel.
    struct Case {
        const char* format;
        int width;
        int texelWidth;
    } cases[] = {{"v210", 1920, 1280}, {"2vuy", 1920, 960}, {"BGRA", 640, 640}};
    for (const Case& c : cases) {
        MediaTestItem item;
        item.setMetalAPIEnabled(true);
        item.setMetalDevice(device);
        item.setOutputDisplayMode(mode(1920, 1080));
        PixelBufferRef picture = PixelBuffer::create(c.width, 64, code(c.format));
        item.setCurrentPixelBuffer(picture);
        std::shared_ptr<GpuTexture> texture = item.pixelBufferTexture();
        ASSERT_TRUE(texture) << c.format << item.lines().join('\n').toStdString();
        EXPECT_EQ(texture->texelWidth(), c.texelWidth) << c.format;
        EXPECT_EQ(item.copyCurrentPixelBuffer(), picture);
        // The next picture reuses the texture of the one before.
        GpuTexture* first = texture.get();
        // The test gives up its reference so that it does not keep the texture in use itself;
        // first is from now on an address to compare and must not be followed.
        texture.reset();
        item.setCurrentPixelBuffer(PixelBuffer::create(c.width, 64, code(c.format)));
        item.setCurrentPixelBuffer(PixelBuffer::create(c.width, 64, code(c.format)));
        EXPECT_EQ(item.pixelBufferTexture().get(), first) << c.format;
    }
    MediaTestItem item;
    item.setMetalAPIEnabled(true);
    item.setMetalDevice(device);
    item.setCurrentPixelBuffer(PixelBuffer::create(64, 64, fourCC("b64a")));
    EXPECT_EQ(item.linesContaining(QStringLiteral("Error: Buffer format not handled")), 1);
    EXPECT_EQ(item.pixelBufferTexture(), nullptr);
}

namespace
{
// An item whose frames the test hands over in place of a session's.
class HandFedItem : public MediaTestItem
{
public:
    PixelBufferRef next;

protected:
    bool getNextSampleBufferAndUpdateTexture(bool* dequeue, uint64_t) override
    {
        setCurrentPixelBuffer(next);
        return *dequeue = next != nullptr;
    }
};
} // namespace

TEST(QLNMediaQueuePlayerItem, FirstPassConvertsLikeThePixelTransfer)
{
    // The shader manager's device: its pipelines are made there.
    std::shared_ptr<GpuDevice> device = QLNMetalShaderManager::sharedShaderManager()->metalDevice();
    if (!device)
        GTEST_SKIP() << "No usable EGL display";
    for (const char* format : {"2vuy", "v210", "x422"}) {
        HandFedItem item;
        item.setMetalAPIEnabled(true);
        item.setMetalDevice(device);
        item.setOutputDisplayMode(mode(1920, 1080));
        item.setVideoFrameSize(QSizeF(1280, 720)); // rescaled: a conversion pass
        item.setContentRect(QRectF(0, 0, 1920, 1080));
        item.markAsReadyForPlayback();
        // A smooth picture: the bytes of the pattern, through the formats' own transfer.
        PixelBufferRef yuv = PixelBuffer::create(1280, 720, kCVPixelFormatType_422YpCbCr8);
        for (int y = 0; y < 720; ++y)
            for (int x = 0; x < 1280; ++x) {
                // The ramps stay in video range, luma from 16 to 16 + 1998 × 219 / 2000 = 234 and
                // chroma from 64 to 191. Neighbouring chroma samples differ by little, so the way
                // chroma is spread over pixel pairs has little effect on the comparison, which
                // allows one code value.
                uint8_t* px = yuv->baseAddress() + size_t(y) * yuv->bytesPerRow() + size_t(x) * 2;
                px[0] = uint8_t(x % 2 ? 64 + y * 128 / 720 : 64 + x * 128 / 1280); // Cr : Cb
                px[1] = uint8_t(16 + (x + y) * 219 / 2000);
            }
        PixelBufferRef picture = PixelBuffer::create(1280, 720, code(format));
        PixelTransfer transfer;
        ASSERT_EQ(transfer.transferImage(*yuv, *picture), kCVReturnSuccess);
        PixelBufferRef expected = PixelBuffer::create(1280, 720, kCVPixelFormatType_32BGRA);
        // Made from picture and not from yuv: whatever the step into the tested format loses is
        // then in both results, and only the last conversion is compared.
        ASSERT_EQ(transfer.transferImage(*picture, *expected), kCVReturnSuccess);
        item.next = picture;
        int32_t op = 0;
        std::shared_ptr<GpuCommandBuffer> commands = device->newCommandBuffer();
        // This records the pass; the work is handed to the GPU by the commit, and the texture may
        // be read only once the command buffer is completed.
        item.prepareNextTextureUsingCommandBuffer(commands, true, 2);
        commands->commit();
        ASSERT_EQ(commands->status(), GpuCommandBufferStatus::Completed)
            << commands->error().localizedDescription().toStdString();
        EXPECT_TRUE(item.requireFirstPass(&op));
        EXPECT_EQ(op, 1);
        std::shared_ptr<GpuTexture> texture = item.nextTexture();
        ASSERT_TRUE(texture) << format << item.lines().join('\n').toStdString();
        EXPECT_EQ(item.texturePixelFormat(), code("RGBA"));
        EXPECT_EQ(item.textureWidthRatio(), 1.0f);
        const bool tenBits = texture->pixelFormat() == MTLPixelFormatRGB10A2Unorm;
        ASSERT_TRUE(tenBits || texture->pixelFormat() == MTLPixelFormatBGRA8Unorm) << format;
        // The pass converts colour and leaves the size alone: 1280 and not the output's 1920.
        ASSERT_EQ(texture->width(), 1280);
        std::vector<uint8_t> bytes(size_t(1280) * 720 * 4);
        ASSERT_TRUE(texture->getBytes(bytes.data(), 1280 * 4));
        int worst = 0;
        for (int y = 0; y < 720; ++y)
            for (int x = 0; x < 1280; ++x) {
                const uint8_t* want =
                    expected->baseAddress() + size_t(y) * expected->bytesPerRow() + size_t(x) * 4;
                const uint8_t* got = bytes.data() + (size_t(y) * 1280 + size_t(x)) * 4;
                int bgr[3];
                if (tenBits) {
                    uint32_t w;
                    std::memcpy(&w, got, 4);
                    // In RGB10A2 red sits in bits 0 to 9, green in 10 to 19 and blue in 20 to 29,
                    // while the expected bytes run B G R, hence the index 2 - c. A value of 512
                    // scales to 512 × 255 / 1023 = 127.6, rounded to 128.
                    for (int c = 0; c < 3; ++c) // R G B from the low bits up
                        bgr[2 - c] = int(std::lround(double((w >> (10 * c)) & 0x3FF) * 255.0 / 1023.0));
                } else {
                    bgr[0] = got[0], bgr[1] = got[1], bgr[2] = got[2];
                }
                // Alpha takes no part. The largest difference is kept, not a mean, so one wrong
                // pixel is enough to fail.
                for (int c = 0; c < 3; ++c)
                    worst = std::max(worst, std::abs(bgr[c] - int(want[c])));
            }
        EXPECT_LE(worst, 1) << format; // one 8-bit code value
    }
}

TEST(QLNMediaQueuePlayerItem, UnscaledV210GoesOutAsItsPlaneWithWidthRatio)
{
    std::shared_ptr<GpuDevice> device = QLNMetalShaderManager::sharedShaderManager()->metalDevice();
    if (!device)
        GTEST_SKIP() << "No usable EGL display";
    HandFedItem item;
    item.setMetalAPIEnabled(true);
    item.setMetalDevice(device);
    item.setOutputDisplayMode(mode(1920, 1080));
    item.setVideoFrameSize(QSizeF(1920, 1080));
    // Frame size and content rectangle agree, so no pass is needed and nextTexture() hands out the
    // plane of the buffer itself.
    item.setContentRect(QRectF(0, 0, 1920, 1080));
    item.markAsReadyForPlayback();
    item.next = PixelBuffer::create(1920, 1080, code("v210"));
    item.prepareNextTextureUsingCommandBuffer(device->newCommandBuffer(), true, 2);
    std::shared_ptr<GpuTexture> texture = item.nextTexture();
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->texelWidth(), 1280);
    // 1920 pixels over 1280 texels: whoever samples the plane needs the 1.5 to get back to pixels.
    EXPECT_EQ(item.textureWidthRatio(), 1.5f);
    EXPECT_EQ(item.texturePixelFormat(), code("v210"));
}

namespace
{
// A session that hands out numbered frames and answers every audio request.
class FrameSession : public QLNSessionBase
{
public:
    FrameSession() : QLNSessionBase(nullptr, dispatch::createSerial(QStringLiteral("test.frames"))) {}
    SampleBufferRef nextVideoSampleBuffer() override
    {
        // A call makes a new frame with the time n/25 s, starting at 0, so n also counts how many
        // frames the item has taken.
        PixelBufferRef pixels = PixelBuffer::create(64, 64, kCVPixelFormatType_422YpCbCr8);
        FormatDescriptionRef format = FormatDescription::createVideoForImageBuffer(
            kCVPixelFormatType_422YpCbCr8, 64, 64, pixels->attachments(AttachmentMode::ShouldPropagate));
        return SampleBuffer::createReadyWithImageBuffer(
            pixels, format,
            SampleTimingInfo{MediaTime::make(1, 25), MediaTime::make(n++, 25), kCMTimeInvalid});
    }
    // It refuses no request, so a null answer seen by the test is the item's own decision. The 16
    // bytes are far less than 960 samples: the test may look at the pointer but not read that much
    // data.
    const uint8_t* nextAudioSamples(uint32_t) override { return audio; }
    bool isValid() const override { return true; }
    uint8_t audio[16] = {};
    int n = 0;
};

class FrameItem : public MediaTestItem
{
public:
    std::shared_ptr<FrameSession> session = std::make_shared<FrameSession>();

protected:
    std::shared_ptr<QLNSessionBase> createSession(const QVariantMap&) override { return session; }
};
} // namespace

// One picture of an interlaced 25 fps source serves two frames of a 50p output on the texture
// road: it carries two audio requests; the pixel road answers one per frame taken.
TEST(QLNMediaQueuePlayerItem, AudioRequestsPerFrameTaken)
{
    std::shared_ptr<GpuDevice> device = QLNMetalShaderManager::sharedShaderManager()->metalDevice();
    if (!device)
        GTEST_SKIP() << "No usable EGL display";
    ItemDelegate delegate;
    for (bool metal : {true, false}) {
        auto item = std::make_shared<FrameItem>();
        item->setDelegate(&delegate);
        item->setMetalAPIEnabled(metal);
        item->setMetalDevice(device);
        item->setOutputDisplayMode(mode(1920, 1080, 1920, 1000, 50000));
        item->setOutputBufferFormat(kCVPixelFormatType_422YpCbCr8);
        item->applySettingsFromDictionary({{key::itemURL, QStringLiteral("/tmp/i.mov")}});
        // Field order and rate are set by hand after the settings, as the session here has no
        // stream to take them from; updateDesiredPlaybackRate then works the flags out anew.
        item->setFieldOrder(2);
        item->setNaturalPlaybackRate(MediaTime::make(25, 1));
        item->updateDesiredPlaybackRate();
        item->markAsReadyForPlayback();
        uint32_t size = 0;
        int answered = 0;
        if (metal) {
            EXPECT_TRUE(item->oneFrameDecodedUsedToOuputTwoFrames());
            EXPECT_TRUE(item->shouldUseTextureTwice());
            EXPECT_NEAR(item->desiredFrameDuration().seconds(), 0.04, 1e-9); // read at half the rate
            // One call takes one frame; the first nextTexture() serves its first output frame and
            // the second reuses the picture without reading again, which the count of 1 in n
            // confirms at the end.
            item->prepareNextTextureUsingCommandBuffer(device->newCommandBuffer(), true, 2);
            EXPECT_TRUE(item->nextTexture());
            EXPECT_TRUE(item->nextTexture()); // the same picture's second frame
        } else {
            item->nextPixelBufferByAllowingItemToDequeue(true, 2);
        }
        // Three requests, one more than the largest allowance, so that the limit itself shows: two
        // are answered with Metal and one without.
        for (int i = 0; i < 3; ++i)
            answered += item->nextAudioSamples(960, &size) ? 1 : 0;
        EXPECT_EQ(answered, metal ? 2 : 1);
        EXPECT_EQ(item->session->n, 1);
        item->setDelegate(nullptr);
    }
}

TEST(QLNMediaQueuePlayerItem, ScrubsMoveOnlyBeyondAFrameAndWithinTheDuration)
{
    ItemDelegate delegate;
    auto item = std::make_shared<FrameItem>();
    item->setDelegate(&delegate);
    item->setOutputDisplayMode(mode(1920, 1080));
    item->applySettingsFromDictionary({{key::itemURL, QStringLiteral("/tmp/s.mov")}});
    item->setPlaybackDuration(10);
    item->markAsReadyForPlayback();
    const double frame = item->session->naturalFrameDuration().seconds();
    // The play head is at 0, so a target less than one frame away is no move. With frames of 0.04
    // s it would be 0.04 - 0.02 = 0.02 s; max keeps it from going negative when frames are shorter
    // than 0.02 s.
    item->scrubToTime(std::max(0.0, frame - 0.02), true); // within one frame of the play head
    item->scrubToTime(20, true);                          // beyond the duration
    EXPECT_EQ(item->linesContaining(QStringLiteral("3 Scrub at ")), 2);
    EXPECT_FALSE(item->scrubRequested());
    EXPECT_TRUE(item->isReadyForPlayback());
    // 5 s is more than a frame away and inside the duration of 10 s, so the item goes back to
    // reading and is not ready until the session reports again.
    item->scrubToTime(5, true);
    EXPECT_EQ(item->linesContaining(QStringLiteral("3 Scrub to time: 5.000000")), 1);
    EXPECT_TRUE(item->scrubRequested());
    EXPECT_FALSE(item->isReadyForPlayback());
    EXPECT_EQ(item->itemState(), QLNQueuePlayerItemStateReading);
    item->scrubToTime(6, true);
    EXPECT_EQ(item->linesContaining(QStringLiteral("Scrub requested while already scrubbing")), 1);
    // Ready again: the scrub is over and the picture is forced.
    item->decompressionSessionIsReadyForPlayback(item->session.get());
    EXPECT_FALSE(item->scrubRequested());
    EXPECT_TRUE(item->shouldForceTextureUpdate());
    item->setDelegate(nullptr);
}
