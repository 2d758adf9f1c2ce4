/*
 * Loads the built plug-in as a shared library and checks its outputs through the plug-in
 * interfaces, with recording delegates in place of an application. The plug-in is loaded once for
 * the whole suite, so outputs a test leaves behind stay listed for the next, and each test uses
 * identifiers of its own. The playback tests follow one path: choose a mode, set a delegate,
 * start, sleep, stop, then study the recorded pulls. They run against the real clock, so their
 * checks on counts and gaps leave room for a loaded machine.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPluginLoader>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <mutex>
#include <sched.h>
#include <thread>
#include <vector>

#include "platform/devices/QLNDeviceControllerPlugin.h"
#include "platform/devices/QLNManualVideoInOutputDeviceController.h"
#include "platform/devices/QLNTimeValue.h"
#include "platform/devices/QLNVirtualOutputDeviceController.h"
#include "platform/foundation/QLNThreadPriority.h"
#include "platform/testing/PeerTools.h"

namespace
{

// Records what the plug-in reports and ignores the rest. It has no lock: the plug-in reports on
// the calling thread, which here is the test's own.
class Reports : public QLNDeviceControllerDelegate
{
public:
    void deviceAppeared(const QLNDeviceRef& d) override { devices.push_back(d); }
    void deviceDisappeared(const QLNDeviceRef&) override {}
    void inputsAdded(const QList<QLNVideoInputRef>&) override {}
    void inputsRemoved(const QList<QLNVideoInputRef>&) override {}
    void outputsAdded(const QList<QLNVideoOutputRef>& o) override { added += o; }
    void outputsRemoved(const QList<QLNVideoOutputRef>& o) override { removed += o; }
    void deviceConfigurationWillChange(const QLNDeviceRef&, bool) override {}
    void deviceConfigurationChanged(const QLNDeviceRef&) override {}
    void logMessage(const QString&, int, bool) override {}
    std::vector<QLNDeviceRef> devices;
    QList<QLNVideoOutputRef> added, removed;
};

// What one pull was asked for, and the thread it came in on.
struct Pull {
    bool preroll;
    uint64_t numberOfSamples;
    uint64_t streamTime;
    std::thread::id thread;
};

// Answers each pull with the same picture and audio buffer and records the request. Both stay
// owned by this object, so it has to outlive the run; the tests stop the output and clear its
// delegate before it goes out of scope.
class Puller : public QLNVideoOutputDelegate
{
public:
    Puller() : picture(PixelBuffer::create(64, 36, kCVPixelFormatType_422YpCbCr8)) {}
    void videoOutputCopyNextPixelBuffer(QLNVideoOutput*, PixelBufferRef* pixelBuffer,
                                        const void** audioSamples, uint64_t numberOfSamples, SampleBufferRef*,
                                        SampleBufferRef* timecode, std::vector<QLNVANCPacketRef>*,
                                        bool preroll, uint64_t, uint64_t streamTimeInFrames) override
    {
        // Pulls arrive on the output thread while the test may be taking a snapshot.
        std::lock_guard g(lock);
        pulls.push_back({preroll, numberOfSamples, streamTimeInFrames, std::this_thread::get_id()});
        *pixelBuffer = picture;
        *audioSamples = silence.data();
        // A timecode on the pulls after preroll, as an output engine hands one once anchored.
        if (!preroll)
            *timecode = QLNTimeValue(int32_t(1000 + streamTimeInFrames), 25, false)
                            .createTimecodeSampleBufferWithPTS(
                                MediaTime::make(int64_t(streamTimeInFrames), 25), nullptr);
    }
    std::vector<Pull> snapshot()
    {
        std::lock_guard g(lock);
        return pulls;
    }
    PixelBufferRef picture;
    // Room for 2002 samples of 16 interleaved channels. The output reads numberOfSamples * 16
    // values from here, so a mode with more samples per frame would need a larger buffer.
    std::vector<int32_t> silence = std::vector<int32_t>(2002 * 16);
    std::mutex lock;
    std::vector<Pull> pulls;
};

// Shares one loaded plug-in and one report recorder between the tests, which is why they look for
// their own output in the reports rather than expect exact lists.
class VirtualOutput : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        loader = new QPluginLoader(
            QDir(QStringLiteral(VANTREL_PLUGINS_DIR)).filePath(QStringLiteral("VirtualOutput.so")));
        object = loader->instance();
        plugin = qobject_cast<QLNDeviceControllerPlugin*>(object);
        // A failed load leaves the instance null and the cast with it, so this one check covers a
        // missing library as well as a wrong interface.
        ASSERT_TRUE(plugin) << loader->errorString().toStdString();
        maker = qobject_cast<QLNVirtualOutputDeviceController*>(object);
        ASSERT_TRUE(maker);
        // The delegate has to be in place before the search, which reports nothing without one.
        plugin->setDelegate(&reports);
        plugin->start();
        plugin->searchCards();
    }
    static void TearDownTestSuite()
    {
        // Stopping comes first so that no output is still running when the delegate goes away.
        plugin->stop();
        plugin->setDelegate(nullptr);
        delete loader;
    }
    static inline QPluginLoader* loader = nullptr;
    static inline QObject* object = nullptr;
    static inline QLNDeviceControllerPlugin* plugin = nullptr;
    static inline QLNVirtualOutputDeviceController* maker = nullptr;
    static inline Reports reports;
};

// Covers the life of an output in the lists: made, found again by identifier, hidden, named
// automatically and removed.
TEST_F(VirtualOutput, MadeOnRequestReportedUnlessHiddenAndFoundAgainByIdentifier)
{
    EXPECT_EQ(plugin->deviceType(), QLNDeviceTypeVirtualOutput);
    ASSERT_EQ(reports.devices.size(), 1u);
    const QLNVideoOutputRef program =
        maker->createVirtualOutputWithName(QStringLiteral("Program"), QStringLiteral("p"), false);
    ASSERT_TRUE(program);
    EXPECT_EQ(program->name(), QStringLiteral("Program"));
    EXPECT_EQ(program->deviceType(), QLNDeviceTypeVirtualOutput);
    EXPECT_TRUE(reports.added.contains(program));
    EXPECT_TRUE(plugin->devices().at(0)->outputs().contains(program));

    // The identifier decides, so the new name is ignored and the same object comes back.
    EXPECT_EQ(maker->createVirtualOutputWithName(QStringLiteral("Other name"), QStringLiteral("p"), false),
              program);
    // Taken after the repeated request, so the comparison below shows that making the hidden
    // output added no report.
    const qsizetype reported = reports.added.size();
    const QLNVideoOutputRef hidden =
        maker->createVirtualOutputWithName(QStringLiteral("Hidden"), QStringLiteral("h"), true);
    ASSERT_TRUE(hidden);
    EXPECT_EQ(reports.added.size(), reported);
    EXPECT_FALSE(plugin->devices().at(0)->outputs().contains(hidden));

    // Without a name or identifier the plug-in picks them; removal by hand is reported.
    const QLNVideoOutputRef a = maker->createVirtualOutputWithName({}, {}, false);
    // The first output is already listed as "Virtual Output 1", so the search for a free name
    // moves on to 2.
    const QLNVideoOutputRef b = maker->createVirtualOutputWithName({}, {}, false);
    EXPECT_EQ(a->name(), QStringLiteral("Virtual Output 1"));
    EXPECT_EQ(b->name(), QStringLiteral("Virtual Output 2"));
    EXPECT_NE(a->uniqueID(), b->uniqueID());
    auto* manual = qobject_cast<QLNManualVideoInOutputDeviceController*>(object);
    ASSERT_TRUE(manual);
    manual->removeVideoOutput(a, true);
    EXPECT_TRUE(reports.removed.contains(a));
    EXPECT_FALSE(plugin->devices().at(0)->outputs().contains(a));
}

// Runs an output for one second and checks the order, pace, thread and audio length of its pulls.
TEST_F(VirtualOutput, PullsFramesFromItsDelegateAtTheModeRateOnItsOwnThread)
{
    const QLNVideoOutputRef output =
        maker->createVirtualOutputWithName(QStringLiteral("Paced"), QStringLiteral("paced"), false);
    ASSERT_TRUE(output->applyDeviceDisplayModeUsingInfoFromQLNDisplayMode(
        QLNDisplayMode::displayModeWithName(QStringLiteral("1080p25"))));
    // Read back from the output, because the expected audio length below has to come from the mode
    // it really runs in.
    const QLNDisplayModeRef mode = output->selectedDisplayMode();
    Puller puller;
    output->setDelegate(&puller);
    ASSERT_TRUE(output->startPlayback());
    EXPECT_TRUE(output->isRunning());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    output->stopPlaybackWithReason(QStringLiteral("test over"));
    EXPECT_FALSE(output->isRunning());
    // Taken after stop, so the list is final and can serve as the baseline for the last check.
    const std::vector<Pull> pulls = puller.snapshot();
    output->setDelegate(nullptr);

    // The prerolls are pulled at once rather than at the frame rate, so they are taken off before
    // the pace is judged.
    const size_t preroll = size_t(output->videoCardBufferSize());
    ASSERT_GT(pulls.size(), preroll);
    // Generous bounds: about 25 paced pulls in the second, and never many more.
    const size_t paced = pulls.size() - preroll;
    EXPECT_GE(paced, 10u);
    EXPECT_LE(paced, 28u);
    // Prerolls come first and without a break, and one thread makes every pull. The audio length
    // is worked out per stream time, since some frame rates don't give each frame the same number
    // of samples.
    for (size_t i = 0; i < pulls.size(); ++i) {
        EXPECT_EQ(pulls[i].preroll, i < preroll) << i;
        EXPECT_NE(pulls[i].thread, std::this_thread::get_id());
        EXPECT_EQ(pulls[i].thread, pulls[0].thread);
        EXPECT_EQ(pulls[i].numberOfSamples,
                  uint64_t(QLNDisplayMode::audioSamplesPerFrameForDisplayMode(mode, pulls[i].streamTime)));
        // Greater rather than exactly one more: a late wake-up may drop frames, and that skips
        // their stream times.
        if (i > 0) {
            EXPECT_GT(pulls[i].streamTime, pulls[i - 1].streamTime);
        }
    }
    // Nothing is pulled once stop has returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(puller.snapshot().size(), pulls.size());
}

// A pull that takes five frames (a loaded machine) makes the next wake-ups late: the frames due
// meanwhile are dropped, their stream times skipped, and the log names them, so that a check of
// what the output sent can tell them from a fault. The output thread keeps time at the capture
// threads' priority where the system allows it.
TEST_F(VirtualOutput, FramesItWokeTooLateForAreDroppedAndLogged)
{
    // Stalls once in the middle of a run, and keeps the log lines and the scheduling policy seen
    // on the output thread.
    class SlowPuller : public Puller
    {
    public:
        void videoOutputCopyNextPixelBuffer(QLNVideoOutput* o, PixelBufferRef* p, const void** a, uint64_t n,
                                            SampleBufferRef* c, SampleBufferRef* t,
                                            std::vector<QLNVANCPacketRef>* v, bool preroll, uint64_t pts,
                                            uint64_t streamTime) override
        {
            Puller::videoOutputCopyNextPixelBuffer(o, p, a, n, c, t, v, preroll, pts, streamTime);
            // Zero means the calling thread, so this has to be read inside the pull. The
            // reset-on-fork bit is masked out because it can be set along with the policy and
            // would spoil the comparison with SCHED_RR.
            policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
            // At 25 frames a second 200 ms is five frames of 40 ms, so the frames after stream
            // time 10 come due while this pull still sleeps.
            if (streamTime == 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        void videoOutputLogMessage(QLNVideoOutput*, const QString& text, int level, bool) override
        {
            std::lock_guard g(lock);
            log.push_back({text, level});
        }
        std::atomic<int> policy{-1};
        std::vector<std::pair<QString, int>> log;
    };
    const QLNVideoOutputRef output =
        maker->createVirtualOutputWithName(QStringLiteral("Late"), QStringLiteral("late"), false);
    ASSERT_TRUE(output->applyDeviceDisplayModeUsingInfoFromQLNDisplayMode(
        QLNDisplayMode::displayModeWithName(QStringLiteral("1080p25"))));
    SlowPuller puller;
    output->setDelegate(&puller);
    ASSERT_TRUE(output->startPlayback());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    output->stopPlaybackWithReason(QStringLiteral("test over"));
    output->setDelegate(nullptr);

    const std::vector<Pull> pulls = puller.snapshot();
    // First and last missing stream time of each jump: pulls at 10 and then 15 give the pair 11
    // and 14.
    std::vector<std::pair<uint64_t, uint64_t>> gaps;
    for (size_t i = 1; i < pulls.size(); ++i)
        if (pulls[i].streamTime != pulls[i - 1].streamTime + 1)
            gaps.emplace_back(pulls[i - 1].streamTime + 1, pulls[i].streamTime - 1);
    ASSERT_FALSE(gaps.empty());
    // Pull 10 is the one that stalls, so the first gap has to begin at 11. Its end depends on when
    // the thread wakes, so 13 is only a lower bound. A drop before the stall would fail this
    // check.
    EXPECT_EQ(gaps.front().first, 11u);
    EXPECT_GE(gaps.front().second, 13u);
    // Other messages may reach the log too, so the drop lines are picked out. They are in run
    // order, like the gaps, which lets line k be compared with gap k.
    std::vector<QString> dropped;
    for (const auto& [text, level] : puller.log)
        if (text.contains(QStringLiteral("dropped")))
            dropped.push_back(text);
    ASSERT_EQ(dropped.size(), gaps.size());
    for (size_t k = 0; k < gaps.size(); ++k)
        EXPECT_EQ(dropped[k], QStringLiteral("Late: late, stream times %1 to %2 dropped")
                                  .arg(gaps[k].first)
                                  .arg(gaps[k].second));

    int allowed = -1;
    // Tries the priority change on a short-lived thread, so the test's own thread keeps its
    // scheduling. Where the system refuses it, the policy check below is left out.
    std::thread([&] {
        allowed = QLNThreadPriority::raiseForCapture().startsWith(QStringLiteral("SCHED_RR")) ? SCHED_RR : -1;
    }).join();
    if (allowed == SCHED_RR) {
        EXPECT_EQ(puller.policy.load(), SCHED_RR);
    }
}

// Compares the pull log with independent hashes: ffmpeg's for the picture and Qt's for the audio.
TEST_F(VirtualOutput, ItsPullLogHashesEachPullAsFfmpegsFramemd5Does)
{
    if (!peer::havePrograms({"ffmpeg"}))
        GTEST_SKIP() << "ffmpeg not on PATH";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QLNVideoOutputRef output =
        maker->createVirtualOutputWithName(QStringLiteral("Hashed"), QStringLiteral("hashed"), false);
    ASSERT_TRUE(output->applyDeviceDisplayModeUsingInfoFromQLNDisplayMode(
        QLNDisplayMode::displayModeWithName(QStringLiteral("1080p25"))));
    const QString log = dir.filePath(QStringLiteral("pulls.txt"));
    // Set before the start, because the log is made when playback starts.
    output->setSettingsDictionary({{QStringLiteral("pullHashLogPath"), log}});

    // A picture narrower than its rows (the padding must not count), and numbered audio.
    Puller puller;
    // 70 pixels at 2 bytes each make 140 visible bytes a row. The check below makes sure the rows
    // are longer, or the test would say nothing about padding.
    puller.picture = PixelBuffer::create(70, 4, kCVPixelFormatType_422YpCbCr8);
    ASSERT_GT(puller.picture->bytesPerRow(), 140u);
    QByteArray visible;
    for (int r = 0; r < 4; ++r) {
        uint8_t* row = puller.picture->baseAddress() + r * puller.picture->bytesPerRow();
        // Visible bytes vary by row and column, so byte 3 of row 1 is 31 + 3 = 34, while the
        // padding is 0xEE. Hashing whole rows, or the wrong ones, would change the result.
        for (size_t i = 0; i < puller.picture->bytesPerRow(); ++i)
            row[i] = uint8_t(i < 140 ? r * 31 + i : 0xEE);
        visible.append(reinterpret_cast<const char*>(row), 140);
    }
    // Each value differs, so a hash over too few, too many or shifted samples can't match.
    for (size_t i = 0; i < puller.silence.size(); ++i)
        puller.silence[i] = int32_t(i);
    output->setDelegate(&puller);
    ASSERT_TRUE(output->startPlayback());
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    output->stopPlaybackWithReason(QStringLiteral("test over"));
    output->setDelegate(nullptr);
    const std::vector<Pull> pulls = puller.snapshot();

    const QString raw = dir.filePath(QStringLiteral("picture.uyvy"));
    {
        QFile f(raw);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(visible);
    }
    // Reads the packed rows as one raw 70x4 frame and prints its MD5 to standard output.
    const peer::ToolRun ff = peer::runTool(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("rawvideo"),
         QStringLiteral("-pix_fmt"), QStringLiteral("uyvy422"), QStringLiteral("-s"), QStringLiteral("70x4"),
         QStringLiteral("-i"), raw, QStringLiteral("-f"), QStringLiteral("framemd5"), QStringLiteral("-")});
    ASSERT_EQ(ff.exitCode, 0) << ff.err.toStdString();
    QByteArray ffmpegMD5;
    // Header lines start with '#'; a frame line has at least six comma-separated fields with the
    // hash last.
    for (const QByteArray& line : ff.out.split('\n'))
        if (!line.startsWith('#') && line.count(',') >= 5)
            ffmpegMD5 = line.split(',').last().trimmed();
    ASSERT_EQ(ffmpegMD5.size(), 32);

    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
    // One line per pull, prerolls included, so line i belongs to pull i.
    ASSERT_EQ(size_t(lines.size()), pulls.size());
    for (size_t i = 0; i < pulls.size(); ++i) {
        const QList<QByteArray> fields = lines[qsizetype(i)].split(' ');
        ASSERT_EQ(fields.size(), 5) << lines[qsizetype(i)].toStdString();
        EXPECT_EQ(fields[0].toULongLong(), pulls[i].streamTime);
        EXPECT_EQ(fields[1], pulls[i].preroll ? "1" : "0");
        EXPECT_EQ(fields[2], ffmpegMD5);
        // 16 channels of 4 bytes each: 1920 samples would be 122880 bytes. Just the part asked for
        // is hashed, not the whole buffer.
        const QByteArray audio(reinterpret_cast<const char*>(puller.silence.data()),
                               qsizetype(pulls[i].numberOfSamples * 16 * 4));
        EXPECT_EQ(fields[3], QCryptographicHash::hash(audio, QCryptographicHash::Md5).toHex());
        // Prerolls carry no timecode and log a dash. Later pulls log the frame number the delegate
        // gave, so stream time 12 reads 1012.
        EXPECT_EQ(fields[4],
                  pulls[i].preroll ? QByteArray("-") : QByteArray::number(1000 + pulls[i].streamTime));
    }
}

} // namespace
