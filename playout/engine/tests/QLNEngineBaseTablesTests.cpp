// The class-side tables and parsers, their edges included, and the media/ answers the engine
// base hands on (one table: the same texts and buffers as media's own functions).
#include <gtest/gtest.h>

#include "media/readers/QLNEngineValidation.h"
#include "platform/media/PixelFormat.h"
#include "playout/engine/QLNEngineBase.h"

namespace
{

TEST(EngineBaseTables, StatusResizeModesAndEndBehaviours)
{
    const struct {
        int32_t value;
        const char* text;
    } statuses[] = {
        {0, "Closed"},          {1, "Stopped"},          {2, "Playing"},        {3, "Paused"},
        {4, "Hold Last Frame"}, {5, "Hold First Frame"}, {6, "External Input"}, {7, "External Input Paused"}};
    for (const auto& s : statuses) {
        EXPECT_EQ(QLNEngineBase::stringFromEnginePlaybackStatus(s.value), s.text);
        EXPECT_EQ(QLNEngineBase::enginePlaybackStatusFromString(s.text), s.value);
    }
    for (int32_t outside : {-1, 8, 1000})
        EXPECT_EQ(QLNEngineBase::stringFromEnginePlaybackStatus(outside), "Undefined") << outside;
    EXPECT_EQ(QLNEngineBase::enginePlaybackStatusFromString("Undefined"), 8);
    EXPECT_EQ(QLNEngineBase::enginePlaybackStatusFromString("closed"), 8);

    const struct {
        int32_t mode;
        const char *display, *xml, *json;
    } modes[] = {{0, "Pan & Scan", "panAndScan", "pan_and_scan"},
                 {1, "Letterbox", "letterbox", "letterbox"},
                 {2, "Fill", "fill", "fill"},
                 {3, "Natural Size", "naturalSize", "natural"},
                 {4, "Custom", "custom", "custom"},
                 {5, "Default", "default", "default"}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.mode);
        EXPECT_EQ(QLNEngineBase::displayStringFromResizeMode(m.mode), m.display);
        EXPECT_EQ(QLNEngineBase::XMLStringFromResizeMode(m.mode), m.xml);
        EXPECT_EQ(QLNEngineBase::JSONStringFromResizeMode(m.mode), m.json);
        EXPECT_EQ(QLNEngineBase::resizeModeFromDisplayString(m.display), m.mode);
        EXPECT_EQ(QLNEngineBase::resizeModeFromXMLString(m.xml), m.mode);
        EXPECT_EQ(QLNEngineBase::resizeModeFromJSONString(m.json), m.mode);
    }
    for (int32_t outside : {-1, 6}) {
        EXPECT_EQ(QLNEngineBase::displayStringFromResizeMode(outside), "");
        EXPECT_EQ(QLNEngineBase::XMLStringFromResizeMode(outside), "");
        EXPECT_EQ(QLNEngineBase::JSONStringFromResizeMode(outside), "");
    }
    // Every other string is Default; each form parses only its own strings.
    for (const char* other : {"", "stretch", "Fill ", "naturalSize"})
        EXPECT_EQ(QLNEngineBase::resizeModeFromJSONString(other), 5) << other;
    EXPECT_EQ(QLNEngineBase::resizeModeFromXMLString("natural"), 5);
    EXPECT_EQ(QLNEngineBase::resizeModeFromDisplayString("pan_and_scan"), 5);

    const char* behaviours[] = {"Normal", "Stop", "Hold", "Chain", "Loop", "Color", "Image", "Cue Next"};
    for (uint32_t b = 0; b < 8; ++b)
        EXPECT_EQ(QLNEngineBase::stringFromClipEndBehaviour(b), behaviours[b]);
    EXPECT_TRUE(QLNEngineBase::stringFromClipEndBehaviour(8).isNull());
    EXPECT_TRUE(QLNEngineBase::stringFromClipEndBehaviour(uint32_t(-1)).isNull());
}

TEST(EngineBaseTables, ValidationTextsAndBlackBuffersAreMedias)
{
    for (int32_t reason = -3; reason <= 31; ++reason)
        EXPECT_EQ(QLNEngineBase::stringFromValidationErrorReason(reason),
                  QLNEngineValidation::stringFromValidationErrorReason(reason))
            << reason;
    EXPECT_EQ(QLNEngineBase::stringFromValidationErrorReason(-1), "Invalid Clip (reason unknown)");
    EXPECT_EQ(QLNEngineBase::stringFromValidationErrorReason(0), "");
    EXPECT_EQ(QLNEngineBase::stringFromValidationErrorReason(30), "");
    EXPECT_EQ(&QLNEngineBase::engineValidationOSLog(), &QLNEngineValidation::engineValidationOSLog());

    // 'v210' 48 wide: every 10-bit component is video black (luma 64, chroma 512).
    int32_t error = 12345;
    const PixelBufferRef v210 =
        QLNEngineBase::createEmptyPixelBufferWithSize(48, 2, kCVPixelFormatType_422YpCbCr10, false, &error);
    ASSERT_TRUE(v210);
    EXPECT_EQ(error, 12345); // written only on failure
    ASSERT_EQ(v210->lockBaseAddress(kCVPixelBufferLock_ReadOnly), 0);
    for (size_t y = 0; y < 2; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(v210->baseAddress() + y * v210->bytesPerRow());
        // 48 pixels are 8 groups of 4 words; components alternate Cb Y Cr Y ...
        int component = 0;
        for (size_t w = 0; w < 32; ++w)
            for (int shift : {0, 10, 20}) {
                const uint32_t value = (row[w] >> shift) & 0x3ff;
                EXPECT_EQ(value, component % 2 == 0 ? 512u : 64u) << "row " << y << " word " << w;
                ++component;
            }
    }
    v210->unlockBaseAddress(kCVPixelBufferLock_ReadOnly);
    const PixelBufferRef argb =
        QLNEngineBase::createEmptyPixelBufferWithSize(16, 16, kCVPixelFormatType_32ARGB, true, &error);
    ASSERT_TRUE(argb);
    EXPECT_EQ(QLNEngineBase::createEmptyPixelBufferWithSize(0, 0, kCVPixelFormatType_32ARGB, false, &error),
              nullptr);
    EXPECT_NE(error, 12345);
}

} // namespace
