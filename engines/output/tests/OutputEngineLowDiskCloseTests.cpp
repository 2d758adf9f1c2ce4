// A live session on the test-signal inputs whose volume fills: the automatic stop archives it
// while its virtual output keeps playing, and the close that follows (the harness's, and the
// session's own as the quit runs it) stops the output with a wrapper in front of its engine that
// its caller has already let go, as a run that ends early does.
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>

#include "core/log/QLNAlertUtilities.h"
#include "engines/testing/ReplaySession.h"

namespace
{

// Counts the pulls and passes everything on to the engine.
class CountingDelegate : public QLNVideoOutputDelegate
{
public:
    explicit CountingDelegate(QLNVideoOutputDelegate* inner) : m_inner(inner) {}
    void videoOutputCopyNextPixelBuffer(QLNVideoOutput* output, PixelBufferRef* pixelBuffer,
                                        const void** audioSamples, uint64_t numberOfSamples,
                                        SampleBufferRef* closedCaptionBuffer,
                                        SampleBufferRef* timecodeSampleBuffer,
                                        std::vector<QLNVANCPacketRef>* additionalVANCPackets, bool preroll,
                                        uint64_t outputPTS, uint64_t streamTimeInFrames) override
    {
        pulls.fetch_add(1);
        m_inner->videoOutputCopyNextPixelBuffer(
            output, pixelBuffer, audioSamples, numberOfSamples, closedCaptionBuffer, timecodeSampleBuffer,
            additionalVANCPackets, preroll, outputPTS, streamTimeInFrames);
    }
    void videoOutputLogMessage(QLNVideoOutput* output, const QString& message, int level, bool show) override
    {
        m_inner->videoOutputLogMessage(output, message, level, show);
    }
    std::atomic<int> pulls{0};

private:
    QLNVideoOutputDelegate* m_inner;
};

struct Case {
    const char* name;
    bool sessionCloses; // the session's own close (the quit's) rather than the harness's
};

class LowDiskClose : public ::testing::TestWithParam<Case>
{
protected:
    void TearDown() override
    {
        QLNVantrelSession::setFileSystemQuery({});
        QLNAlertUtilities::setPresenter({});
    }
};

TEST_P(LowDiskClose, TheAutomaticStopThenTheCloseStopTheOutputWithoutItsFreedWrapper)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 1 MB of 1 TB free: well under a second of the inputs' writing, far under the stop's threshold.
    QLNVantrelSession::setFileSystemQuery([](const QString&) {
        return std::optional<QLNVantrelSession::FileSystemSpace>({1'000'000, 1'000'000'000'000});
    });
    e2e::ReplaySession replay(dir.path());
    ASSERT_TRUE(replay.loadError().isEmpty()) << replay.loadError().toStdString();
    QString error;
    ASSERT_TRUE(replay.open(QStringLiteral("720p50"), 2, &error)) << error.toStdString();
    ASSERT_TRUE(replay.record());
    e2e::Output* out = replay.addOutput(QStringLiteral("Out 1"), QString(), replay.inputs[0]);
    ASSERT_TRUE(out);
    {
        auto wrapper = std::make_shared<CountingDelegate>(out->selectedOutput()->delegate());
        replay.interposeOutputDelegate(out, wrapper);
        ASSERT_TRUE(e2e::waitFor([&] { return wrapper->pulls.load() > 5; }, 30));
    } // the caller's hold ends here, as on an early way out

    // No presenter: the stop's alert is logged and answered "Archive".
    const uint64_t updates = replay.session->remainingDiskSpaceUpdateCount();
    replay.session->updateRemainingDiskSpace();
    ASSERT_TRUE(e2e::waitFor([&] { return replay.session->remainingDiskSpaceUpdateCount() > updates; }, 30));
    EXPECT_EQ(replay.session->mode(), uint64_t(QLNVantrelSession::Archive));
    EXPECT_TRUE(out->selectedOutput()->isRunning());
    const QLNVideoOutputRef device = out->selectedOutputRef();

    if (GetParam().sessionCloses) {
        replay.restoreOutputDelegates();
        replay.session->closeSession();
        EXPECT_FALSE(device->isRunning());
        EXPECT_EQ(device->delegate(), nullptr);
    }
    replay.close();
    EXPECT_FALSE(device->isRunning());
}

INSTANTIATE_TEST_SUITE_P(Closes, LowDiskClose,
                         ::testing::Values(Case{"Harness", false}, Case{"Session", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
