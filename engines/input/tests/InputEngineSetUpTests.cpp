// Names, video mode and the maximal recording duration of an input engine.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "engines/frames/QLNEnginesLog.h"
#include "engines/input/QLNVantrelInputEngine.h"
#include "platform/foundation/UserDefaults.h"

using InputEngine = engines::QLNVantrelInputEngine;

namespace
{

// Builds an engine with no input, session or controller. That is enough for the name rules: no
// device reports a name, so each rename comes from the test itself.
std::unique_ptr<InputEngine> bareEngine()
{
    return std::make_unique<InputEngine>(QLNVideoInputRef(), nullptr, nullptr);
}

} // namespace

TEST(InputEngineNames, DisplayNameRules)
{
    auto e = bareEngine();
    // Each step starts from the names the one before it left, so the order of the calls is part of
    // the test. When the device name is cleared below, the custom name is already empty, which is
    // how the case with both empty comes about.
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
    // Connected only now, so the renames above are not counted. The name is "Device" at this
    // point, which makes the first "Twice" a real change.
    QObject::connect(e.get(), &InputEngine::displayNameChanged, [&] { ++changes; });
    e->setCustomInputDisplayName(QStringLiteral("Twice"));
    e->setCustomInputDisplayName(QStringLiteral("Twice"));
    EXPECT_EQ(changes, 1) << "the same custom name twice renames once";
}

// At 29.97 Hz a group of 30 frames lasts 30030 units of 1/30000 s. 90000 / 1.001 is about
// 89910.09, so 89911 groups are needed, and 89911 * 30030 = 2700027330. At 25 Hz, 90000 * 25000 =
// 2250000000 with nothing to round.
TEST(InputEngineRecording, MaximalDurationIsWholeFrameGroups)
{
    struct Case {
        const char* mode;
        // Both expected values exceed 2147483647, the largest signed 32-bit number, so they need
        // 64 bits.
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
        // An unknown mode name has to end the test here, because the mode is dereferenced next.
        ASSERT_TRUE(mode);
        const MediaTime t = InputEngine::maximalRecordingDurationForMode(*mode);
        EXPECT_EQ(t.timescale, c.timeScale);
        EXPECT_EQ(t.value, c.expectedValue);
    }
}

namespace
{

// A device that accepts only the modes it is told to.
class PickyInput : public QLNVideoInput
{
public:
    PickyInput() : QLNVideoInput(QStringLiteral("Picky"), QStringLiteral("PICKY-1"), QLNDeviceTypeTestSignal)
    {
    }
    bool startCapture(Error*) override { return true; }
    void stopCaptureWithReason(const QString&) override {}
    bool applyDeviceDisplayModeUsingInfoFromQLNDisplayMode(const QLNDisplayModeRef& mode) override
    {
        // A null mode is refused before its name is read, and a refused mode does not reach the
        // base class, so nothing of it is applied.
        return mode && mode->name() == QStringLiteral("1080i50") &&
               QLNVideoInput::applyDeviceDisplayModeUsingInfoFromQLNDisplayMode(mode);
    }
};

struct SetUpLogLines {
    SetUpLogLines()
    {
        // The sink captures this object's address, so the object must stay in place until its
        // destructor puts the earlier sink back. A line reads as level, "!" if shown, then the
        // text, as in "0! Cam B Error". The text is filled in last so that a "%1" inside it is not
        // taken for a marker.
        previous = engines::setLogSink([this](const QString& text, qint64 level, bool shown) {
            std::lock_guard g(lock);
            lines << QStringLiteral("%1%2 %3").arg(level).arg(shown ? "!" : "").arg(text);
        });
    }
    ~SetUpLogLines() { engines::setLogSink(previous); }
    QString all() const
    {
        std::lock_guard g(lock);
        return lines.join(QLatin1Char('\n'));
    }
    mutable std::mutex lock;
    QStringList lines;
    engines::LogSink previous;
};

} // namespace

TEST(InputEngineRecording, WithoutAVideoModeRecordingDoesNotStart)
{
    // A device always has a mode (its default); without a device there is none.
    SetUpLogLines log;
    // Declared after the log, so it is destroyed first and anything it logs on the way out still
    // reaches the sink.
    InputEngine e(QLNVideoInputRef(), nullptr, nullptr);
    e.setDisplayName(QStringLiteral("Cam A"));
    EXPECT_FALSE(e.startRecording(QVariantList{QVariantMap{}}));
    EXPECT_FALSE(e.isRecording());
    EXPECT_TRUE(
        log.all().contains(QStringLiteral("2 Cam A Cam A can't start recording without having display mode")))
        << log.all().toStdString();
}

TEST(InputEngineRecording, AnUnsupportedVideoModeIsAWarning)
{
    SetUpLogLines log;
    auto input = std::make_shared<PickyInput>();
    InputEngine e(input, nullptr, nullptr);
    e.setEnabled(true);
    // Gives the engine a mode it can keep when the next one is refused.
    EXPECT_TRUE(e.applyDisplayMode(QLNDisplayMode::displayModeWithName(QStringLiteral("1080i50")), true));
    EXPECT_TRUE(e.warnings().isEmpty());
    EXPECT_FALSE(e.applyDisplayMode(QLNDisplayMode::displayModeWithName(QStringLiteral("2160p60")), true));
    const QString warning = QStringLiteral("Picky Warning: doesn't support video mode '2160p60'");
    // A shown line becomes a warning on the main queue; the technical log names the engine first.
    for (int i = 0; i < 200 && !e.warnings().contains(warning); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The loop also ends after 200 rounds without the warning, so this check decides.
    EXPECT_TRUE(e.warnings().contains(warning)) << e.warnings().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(log.all().contains(QStringLiteral("0! Picky ") + warning)) << log.all().toStdString();
    ASSERT_TRUE(e.displayMode());
    EXPECT_EQ(e.displayMode()->name(), QStringLiteral("1080i50")) << "the engine keeps the mode it had";
}

TEST(InputEngineRecording, AnUnreadableIndexSaysSo)
{
    SetUpLogLines log;
    InputEngine e(QLNVideoInputRef(), nullptr, nullptr);
    e.setDisplayName(QStringLiteral("Cam B"));
    EXPECT_TRUE(
        e.loadTimeStampedFramesFromFileWithURL(QUrl::fromLocalFile(QStringLiteral("/nonexistent/x.ts2")))
            .empty());
    EXPECT_TRUE(log.all().contains(QStringLiteral(
        "0! Cam B Error: Engine 'Cam B' can't read frames info from file at path '/nonexistent/x.ts2'")))
        << log.all().toStdString();
}
