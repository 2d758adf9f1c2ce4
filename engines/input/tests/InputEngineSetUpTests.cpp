// Names, video mode and the maximal recording duration of an input engine.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "engines/input/QLNVantrelInputEngine.h"
#include "platform/foundation/UserDefaults.h"

using InputEngine = engines::QLNVantrelInputEngine;

namespace
{

std::unique_ptr<InputEngine> bareEngine()
{
    return std::make_unique<InputEngine>(QLNVideoInputRef(), nullptr, nullptr);
}

} // namespace

TEST(InputEngineNames, DisplayNameRules)
{
    auto e = bareEngine();
    e->setDisplayName(QStringLiteral("First"));
    e->setDisplayName(QString());
    EXPECT_EQ(e->displayName(), QStringLiteral("First")) << "an empty name changes nothing";

    e->setInputDisplayName(QStringLiteral("Device"));
    EXPECT_EQ(e->displayName(), QStringLiteral("Device"));
    e->setCustomInputDisplayName(QStringLiteral("Custom"));
    EXPECT_EQ(e->displayName(), QStringLiteral("Custom")) << "the custom name wins";
    e->setCustomInputDisplayName(QString());
    EXPECT_EQ(e->displayName(), QStringLiteral("Device")) << "an empty custom name gives the device's";
    e->setInputDisplayName(QString());
    EXPECT_EQ(e->displayName(), QStringLiteral("Device")) << "with both empty it stays";

    int changes = 0;
    QObject::connect(e.get(), &InputEngine::displayNameChanged, [&] { ++changes; });
    e->setCustomInputDisplayName(QStringLiteral("Twice"));
    e->setCustomInputDisplayName(QStringLiteral("Twice"));
    EXPECT_EQ(changes, 1) << "the same custom name twice renames once";
}

TEST(InputEngineRecording, MaximalDurationIsWholeFrameGroups)
{
    struct Case {
        const char* mode;
        int64_t expectedValue;
        int32_t timeScale;
    };
    // 25 Hz: 90000 s exactly; 29.97 Hz: rounded up to a multiple of 30 frames of 1.001 s.
    const Case cases[] = {
        {"1080i50", 2250000000LL, 25000},
        {"1080i59.94", 2700027330LL, 30000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const QLNDisplayModeRef mode = QLNDisplayMode::displayModeWithName(QString::fromLatin1(c.mode));
        ASSERT_TRUE(mode);
        const MediaTime t = InputEngine::maximalRecordingDurationForMode(*mode);
        EXPECT_EQ(t.timescale, c.timeScale);
        EXPECT_EQ(t.value, c.expectedValue);
    }
}
