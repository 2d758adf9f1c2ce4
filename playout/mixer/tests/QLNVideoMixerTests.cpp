// The video mixer: placeholders of an empty queue, the audio cadence, start and stop errors, the
// items it builds and the live items it turns away, frames handed out in order with their audio
// and timecode, the bounded pull and stop around a stalled render, its reports and screen shots.
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include "playout/mixer/tests/MixerTestSupport.h"

using namespace mixertest;

namespace
{

// Drives a QLNVideoMixer by hand: a test scripts the engine delegate with item dictionaries,
// starts the mixer on a PullOutput and takes frames one pull at a time. It then compares the
// pulled picture, audio and timecode with what the FrameItem objects stamped into them, and the
// recorded delegate calls and log lines with the expected ones. Reports may arrive later than the
// pull that caused them, so tests poll for them with waitUntil. What the test and the mixer both
// touch is read under its own lock: logsLock, items.m, engineDelegate.m and mixerDelegate.m.
class MixerTest : public ::testing::Test
{
protected:
    // Installs the log handler, item factory and both delegates before a test selects an output,
    // so a test that needs one of them absent has to clear it itself, as StartAndStopErrors does.
    void SetUp() override
    {
        mixer = std::make_unique<QLNVideoMixer>();
        mixer->setLogHandler([this](const QString& text, qint64, bool) {
            std::lock_guard lock(logsLock);
            logs << text;
        });
        mixer->setItemFactory(items.factory());
        mixer->setDelegate(&mixerDelegate);
        mixer->setMainQueueDelegate(&engineDelegate);
    }
    // Also runs after a failed ASSERT, so a test that left early with the mixer running still gets
    // it stopped.
    void TearDown() override
    {
        if (mixer->isRunning())
            mixer->stopMixer();
        // mixer is the first member declared and would be destroyed last, after the delegates,
        // factory and logs it was given pointers to. Resetting it here makes it go first.
        mixer.reset();
    }
    // Returns void because the ASSERT macros require it. A failed start ends this helper and marks
    // the test failed, but control returns to the caller, which carries on.
    void startWith(const QString& mode, OSType format)
    {
        output = std::make_shared<PullOutput>(mode, format);
        mixer->setSelectedOutput(output);
        const std::optional<Error> error = mixer->startMixer();
        ASSERT_FALSE(error.has_value()) << error->userInfo().value("Description").toString().toStdString();
    }
    // Counts log lines that contain the text, so a line holding it twice counts once.
    int logged(const QString& part)
    {
        std::lock_guard lock(logsLock);
        int n = 0;
        for (const QString& l : logs)
            n += l.contains(part) ? 1 : 0;
        return n;
    }
    // Pulls until a picture of a FrameItem comes out or the limit is reached; the pulls before it.
    std::vector<Pulled> pullUntilStamped(int limit)
    {
        // The stamped pull is the last element, so callers read back(). When the limit runs out,
        // back() is an unstamped picture whose first stamp value is negative, which the callers'
        // comparison with 1 catches. The limit must be at least 1 for back() to exist.
        std::vector<Pulled> all;
        for (int i = 0; i < limit; ++i) {
            all.push_back(pull(*mixer));
            if (FrameItem::stamp(all.back().picture).first >= 0)
                break;
        }
        return all;
    }

    std::unique_ptr<QLNVideoMixer> mixer;
    std::shared_ptr<PullOutput> output;
    FrameItemFactory items;
    TestMixerDelegate mixerDelegate;
    ScriptedEngineDelegate engineDelegate;
    std::mutex logsLock;
    QStringList logs;
};

// Index counts 32-bit words from the start of the first row. Three 10-bit components sit in bits
// 0-9, 10-19 and 20-29 of a word, and memcpy reads it without relying on the alignment of the byte
// pointer.
uint32_t v210Word(const PixelBufferRef& picture, int index)
{
    uint32_t w;
    std::memcpy(&w, picture->baseAddress() + index * 4, 4);
    return w;
}

} // namespace

// The delegate has no script and playback isn't started, so the five pulls in each format give
// placeholders. Timecode must stay at 0 through them rather than count up.
TEST_F(MixerTest, EmptyQueueGivesBlackSilenceNoCaptionsAndTimecodeZero)
{
    for (OSType format : {kCVPixelFormatType_422YpCbCr10, kCVPixelFormatType_422YpCbCr8}) {
        SCOPED_TRACE(fourCCString(format).toStdString());
        startWith(QStringLiteral("1080i50"), format);
        for (int f = 0; f < 5; ++f) {
            Pulled p = pull(*mixer);
            ASSERT_NE(p.picture, nullptr);
            EXPECT_EQ(p.picture->pixelFormatType(), format);
            EXPECT_EQ(p.picture->width(), 1920);
            if (format == kCVPixelFormatType_422YpCbCr10) {
                // Cb Y Cr, then Y Cb Y: luma 64, chroma 512.
                const uint32_t w0 = v210Word(p.picture, 0), w1 = v210Word(p.picture, 1);
                EXPECT_EQ(w0 & 0x3FF, 512u);
                EXPECT_EQ((w0 >> 10) & 0x3FF, 64u);
                EXPECT_EQ((w0 >> 20) & 0x3FF, 512u);
                EXPECT_EQ(w1 & 0x3FF, 64u);
            } else {
                // 2vuy stores Cb first, then Y, in 8 bits: 0x80 is 128 for neutral chroma and 0x10
                // is 16 for black luma.
                EXPECT_EQ(p.picture->baseAddress()[0], 0x80);
                EXPECT_EQ(p.picture->baseAddress()[1], 0x10);
            }
            ASSERT_NE(p.audio, nullptr);
            // 1080i50 has 25 frames a second, so at 48000 Hz a frame carries 48000 / 25 = 1920
            // samples per channel.
            EXPECT_EQ(p.samples, 1920u);
            const auto* samples = static_cast<const int32_t*>(p.audio);
            // Samples are interleaved for two channels, so 1920 sample frames are 3840 values.
            EXPECT_TRUE(std::all_of(samples, samples + 1920 * 2, [](int32_t s) { return s == 0; }));
            EXPECT_EQ(p.captions, nullptr);
            const std::optional<QLNTimeValue> tc =
                QLNTimeValue::timeValueWithTimecodeSampleBuffer(p.timecode);
            ASSERT_TRUE(tc.has_value());
            EXPECT_EQ(tc->frameNumber(), 0);
        }
        // The next format can't start while this run is active: starting twice is an error.
        ASSERT_FALSE(mixer->stopMixer().has_value());
    }
}

TEST_F(MixerTest, SampleCountsFollowTheCadenceFromFrameZeroAfterEachStart)
{
    // At 30000/1001 frames a second a frame lasts 48000 * 1001 / 30000 = 1601.6 samples. Whole
    // counts therefore alternate so that five frames sum to 1602 + 1601 + 1602 + 1601 + 1602 =
    // 8008, which is exactly 5 * 1601.6.
    const QList<uint32_t> cadence{1602, 1601, 1602, 1601, 1602, 1602, 1601, 1602, 1601, 1602};
    // The second run checks that a stop and a new start take the pattern up from its first entry
    // again.
    for (int run = 0; run < 2; ++run) {
        startWith(QStringLiteral("1080p29.97"), kCVPixelFormatType_422YpCbCr8);
        QList<uint32_t> counts;
        for (int f = 0; f < 10; ++f)
            counts << pull(*mixer).samples;
        EXPECT_EQ(counts, cadence) << "run " << run;
        ASSERT_FALSE(mixer->stopMixer().has_value());
    }
}

// Walks the start conditions one at a time: no output, then an output but no main-queue delegate,
// then both but a refused format or size, and finally a start that succeeds.
TEST_F(MixerTest, StartAndStopErrors)
{
    // No error gives an empty string, so a call that unexpectedly succeeds fails the text
    // comparison instead of dereferencing an empty optional.
    auto description = [](const std::optional<Error>& e) {
        return e ? e->userInfo().value("Description").toString() : QString();
    };
    EXPECT_EQ(description(mixer->stopMixer()), "VideoMixer must be started before to be stopped");
    EXPECT_EQ(description(mixer->startMixer()), "No selected output");
    // SetUp installed this delegate, so it is removed for one start and put back before the format
    // cases, which need to get past this check.
    mixer->setMainQueueDelegate(nullptr);
    mixer->setSelectedOutput(std::make_shared<PullOutput>());
    EXPECT_EQ(description(mixer->startMixer()), "Video Mixer has no Delegate for MainQueue");
    mixer->setMainQueueDelegate(&engineDelegate);

    struct Case {
        OSType format;
        QString message;
    };
    // These two formats have no name in the message and appear as the signed decimal value of
    // their code.
    for (const Case& c :
         {Case{kCVPixelFormatType_422YpCbCr8_yuvs,
               "Invalid DisplayMode/BufferFormat: 1080p50 (1920x1080) " +
                   QString::number(int32_t(kCVPixelFormatType_422YpCbCr8_yuvs))},
          Case{kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange,
               "Invalid DisplayMode/BufferFormat: 1080p50 (1920x1080) " +
                   QString::number(int32_t(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange))}}) {
        mixer->setSelectedOutput(std::make_shared<PullOutput>(QStringLiteral("1080p50"), c.format));
        const std::optional<Error> e = mixer->startMixer();
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->domain(), "QLNVideoMixer");
        EXPECT_EQ(e->code(), 0);
        EXPECT_EQ(description(e), c.message);
        // A refused start must leave the mixer idle, or the next case would meet the
        // already-started error instead of its own.
        EXPECT_FALSE(mixer->isRunning());
    }
    // The format is accepted here, so the 0x0 size is what makes the start fail.
    auto zeroSize = std::make_shared<PullOutput>(QStringLiteral("Empty"), kCVPixelFormatType_422YpCbCr8);
    mixer->setSelectedOutput(zeroSize);
    EXPECT_TRUE(
        description(mixer->startMixer()).startsWith("Invalid DisplayMode/BufferFormat: Empty (0x0) 2vuy"));

    startWith(QStringLiteral("1080p50"), kCVPixelFormatType_422YpCbCr8);
    EXPECT_EQ(description(mixer->startMixer()), "VideoMixer must be stopped before starting it again");
    EXPECT_FALSE(mixer->stopMixer().has_value());
    // A successful stop also forgets the buffer format and the selected output, so a later start
    // needs setSelectedOutput again. That is why startWith makes and selects an output on each
    // call.
    EXPECT_EQ(mixer->bufferFormat(), QLNVideoMixer::kBufferFormatNotSpecified);
    EXPECT_EQ(mixer->selectedOutput(), nullptr);
    EXPECT_EQ(description(mixer->stopMixer()), "VideoMixer must be started before to be stopped");
    // The two idle stops, at the start and end of this test, are each logged as well as returned.
    EXPECT_EQ(logged("VideoMixer must be started before to be stopped"), 2);
}

TEST_F(MixerTest, BufferFormatTable)
{
    struct Row {
        uint32_t code;
        const char* text;
        bool accepted;
    };
    // R12M has its own text but is refused, so having a description doesn't imply being accepted.
    // Codes without a text print as decimal: the bytes of yuvs, 0x79757673, are 2037741171.
    for (const Row& r : {Row{fourCC("2vuy"), "2vuy 8-bit", true}, Row{fourCC("BGRA"), "BGRA", true},
                         Row{fourCC("RGBA"), "RGBA", true}, Row{fourCC("v210"), "yuv 10-bit", true},
                         Row{fourCC("R12M"), "Format not specified", false}, Row{0, "0", false},
                         Row{fourCC("yuvs"), "2037741171", false}}) {
        EXPECT_EQ(QLNVideoMixer::descriptionForBufferFormat(r.code), r.text);
        EXPECT_EQ(QLNVideoMixer::isBufferFormatAccepted(r.code), r.accepted);
    }
}

// A mixer that was not started hands out nothing at all, unlike a running one with an empty queue,
// which gives black and silence.
TEST_F(MixerTest, IdlePullGivesNothing)
{
    Pulled p = pull(*mixer);
    EXPECT_EQ(p.picture, nullptr);
    EXPECT_EQ(p.audio, nullptr);
    EXPECT_EQ(p.samples, 0u);
    EXPECT_EQ(p.timecode, nullptr);
}

TEST_F(MixerTest, StandardDefinitionWithForce169)
{
    struct Case {
        const char* mode;
        int displayWidth;
    };
    // 576 lines at 16:9 give 576 * 16 / 9 = 1024. The 486-line mode expects 854, not the 864 that
    // the same sum would give.
    for (const Case& c : {Case{"576i50", 1024}, Case{"486i59.94", 854}}) {
        SCOPED_TRACE(c.mode);
        auto sd = std::make_shared<PullOutput>(QString::fromLatin1(c.mode));
        ASSERT_NE(sd->selectedDisplayMode(), nullptr);
        // Set before the output is selected, because the display width and zoom are read straight
        // after selection, without a start.
        sd->setForce169(true);
        mixer->setSelectedOutput(sd);
        EXPECT_EQ(mixer->displayWidth(), c.displayWidth);
        // The zoom stretches the 720 stored columns to the display width: 1024 / 720 is about
        // 1.42.
        EXPECT_DOUBLE_EQ(mixer->graphicContext().horizontalZoom(), c.displayWidth / 720.0);
        EXPECT_EQ(mixer->graphicContext().viewSize(),
                  QSizeF(c.displayWidth, sd->selectedDisplayMode()->height()));
    }
    // The item dictionaries of a 720-wide output with force169 say so; the timing always comes along.
    engineDelegate.push(itemDictionary("A", 1, 3));
    // The loop leaves its last output, 486i59.94, selected. This start uses it, hence the
    // 30000/1001 timing expected below.
    ASSERT_FALSE(mixer->startMixer().has_value());
    mixer->startPlayback();
    // The factory sees the dictionary before the mixer gives the item its pool: wait for both.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(items.m);
        return !items.items.empty() && items.items.front()->sharedPixelBufferPool();
    }));
    std::lock_guard lock(items.m);
    const QVariantMap& d = items.dictionaries.front();
    // The item code reads 1 as 16:9 when it works out the decompression size of a 720-wide output.
    EXPECT_EQ(d.value(key::itemSDAspectRatio).toInt(), 1);
    EXPECT_EQ(d.value(key::itemTimeScale).toLongLong(), 30000);
    EXPECT_EQ(d.value(key::itemFrameDuration).toLongLong(), 1001);
    EXPECT_EQ(d.value(key::itemOutputBufferFormat).toUInt(), kCVPixelFormatType_422YpCbCr8);
    // Compares the pool objects themselves: the item must share the mixer's pool, not hold an
    // equal one.
    EXPECT_EQ(items.items.front()->sharedPixelBufferPool(), mixer->pixelBufferPool());
}

// Two six-frame items must come out complete and in order. Placeholders before, between and after
// them are skipped, and consecutive pulls of the same frame count as one.
TEST_F(MixerTest, ItemsPlayInOrderWithTheirAudioAndTimecode)
{
    engineDelegate.push(itemDictionary("A", 1, 6));
    engineDelegate.push(itemDictionary("B", 2, 6));
    startWith(QStringLiteral("1080p50"), kCVPixelFormatType_422YpCbCr8);
    mixer->startPlayback();
    // Placeholders come out until the first item is ready, so up to 500 pulls are allowed for its
    // first frame.
    std::vector<Pulled> pulled = pullUntilStamped(500);
    ASSERT_EQ(FrameItem::stamp(pulled.back().picture).first, 1);
    // Eleven stamped frames remain after the first one, so 40 pulls leave 29 to spare for held
    // frames and placeholders.
    for (int i = 0; i < 40; ++i)
        pulled.push_back(pull(*mixer));

    std::vector<std::pair<int, int>> shown;
    std::map<int, int32_t> nextSample;
    for (const Pulled& p : pulled) {
        const std::pair<int, int> s = FrameItem::stamp(p.picture);
        if (s.first < 0)
            continue;
        // Comparing with the last entry collapses a held frame but still shows a frame that comes
        // back later, which would break the expected order.
        if (shown.empty() || shown.back() != s)
            shown.push_back(s);
        // A frame's audio is its item's, continuing where the last block of that item ended.
        const auto* samples = static_cast<const int32_t*>(p.audio);
        // 48000 / 50 = 960 samples per channel.
        ASSERT_EQ(p.samples, 960u);
        const int32_t first = samples[0];
        // The audio values carry the item's tag in the ten millions: a first sample of 10000960
        // gives tag 1, and silence gives 0.
        const int tag = first / 10000000;
        if (tag == 0)
            continue; // silence: a held frame
        EXPECT_EQ(tag, s.first);
        if (nextSample.count(tag)) {
            EXPECT_EQ(first, nextSample[tag]);
        }
        // The last left-channel sample of a block is at index 2 * 959 = 1918. If it is 10000959,
        // this item's next block must begin with 10000960, so a lost or repeated block shows up.
        nextSample[tag] = samples[2 * 959] + 1;
        const std::optional<QLNTimeValue> tc = QLNTimeValue::timeValueWithTimecodeSampleBuffer(p.timecode);
        ASSERT_TRUE(tc.has_value());
        // Timecode frame numbers carry the tag in the thousands, so 1000 to 1999 belong to item 1.
        EXPECT_EQ(tc->frameNumber() / 1000, s.first);
    }
    const std::vector<std::pair<int, int>> expected{{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5},
                                                    {2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}};
    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(waitUntil([&] { return engineDelegate.callsSnapshot().contains("didChange B"); }))
        << engineDelegate.callsSnapshot().join(", ").toStdString();
    const QStringList calls = engineDelegate.callsSnapshot();
    EXPECT_TRUE(calls.contains("didChange A"));
    EXPECT_TRUE(calls.contains("didStop A"));
    // No pull found the mixer without a rendered frame, the case that the stalled-render test
    // provokes.
    EXPECT_EQ(mixer->repeatedFrameCount(), 0u);
}

// The audio pointer of a pull refers to memory the mixer owns. The block is copied at once and
// compared again after ten more pulls, by which time the mixer has handed out ten newer blocks.
// The item has 200 frames, so it is still playing then.
TEST_F(MixerTest, HandedOutAudioStaysValidForTenFrames)
{
    engineDelegate.push(itemDictionary("A", 1, 200));
    startWith(QStringLiteral("1080p50"), kCVPixelFormatType_422YpCbCr8);
    mixer->startPlayback();
    ASSERT_EQ(FrameItem::stamp(pullUntilStamped(500).back().picture).first, 1);
    Pulled kept = pull(*mixer);
    // Two 32-bit values per sample frame: 960 * 2 values, 7680 bytes.
    std::vector<int32_t> copy(static_cast<const int32_t*>(kept.audio),
                              static_cast<const int32_t*>(kept.audio) + kept.samples * 2);
    for (int i = 0; i < 10; ++i)
        pull(*mixer);
    EXPECT_EQ(std::memcmp(kept.audio, copy.data(), copy.size() * sizeof(int32_t)), 0);
}

// Blocks an item in the middle of playback and checks what the pulls give, how often the mixer
// logs it, and that stopping returns. The item has 1000 frames so that it can't simply end during
// the test.
TEST_F(MixerTest, StalledRenderRepeatsTheLastFrameWithSilenceAndStopIsBounded)
{
    engineDelegate.push(itemDictionary("A", 1, 1000));
    startWith(QStringLiteral("1080p50"), kCVPixelFormatType_422YpCbCr8);
    mixer->startPlayback();
    ASSERT_EQ(FrameItem::stamp(pullUntilStamped(500).back().picture).first, 1);
    // The shared pointer keeps the item alive past the stop, so the stall can still be lifted at
    // the end.
    std::shared_ptr<FrameItem> item;
    {
        std::lock_guard lock(items.m);
        item = items.items.front();
    }
    item->setStall(true);
    // The frames rendered before the stall still come out; then the last one again.
    Pulled last;
    // Six pulls must use up what was rendered ahead, so at least the last one is a repeat.
    for (int i = 0; i < 6; ++i)
        last = pull(*mixer);
    EXPECT_GE(mixer->repeatedFrameCount(), 1u);
    EXPECT_GE(FrameItem::stamp(last.picture).first, 1);
    const auto* samples = static_cast<const int32_t*>(last.audio);
    // The picture is held but its audio is not, since repeating a block would be heard as a
    // stutter.
    EXPECT_TRUE(std::all_of(samples, samples + last.samples * 2, [](int32_t s) { return s == 0; }));
    pull(*mixer);
    // One more repeat was pulled just above, and the message still stands once: it is logged for
    // the stall, not for each repeated frame.
    EXPECT_EQ(logged("the last frame is repeated with silence"), 1);

    // The stop gives up on the stuck render rather than hanging with it.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(mixer->stopMixer().has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
    // Lets the blocked render return before the fixture is torn down.
    item->setStall(false);
}

// Stopping reports a queue of length 0, drops the main queue player and returns the mixer to the
// idle state in which a pull gives no picture.
TEST_F(MixerTest, StopTellsTheDelegateTheQueueIsEmpty)
{
    startWith(QStringLiteral("1080p50"), kCVPixelFormatType_422YpCbCr8);
    pull(*mixer);
    ASSERT_FALSE(mixer->stopMixer().has_value());
    EXPECT_TRUE(engineDelegate.callsSnapshot().contains("queued 0"));
    EXPECT_EQ(mixer->mainQueuePlayer(), nullptr);
    EXPECT_EQ(pull(*mixer).picture, nullptr) << "idle again";
}

TEST_F(MixerTest, RenderingPerformanceRatioResetsOnReading)
{
    startWith(QStringLiteral("1080p50"), kCVPixelFormatType_422YpCbCr8);
    for (int i = 0; i < 5; ++i)
        pull(*mixer);
    // A poll is itself a read that clears the ratio, so this loop ends on the first read that
    // finds a pass rendered since the previous one.
    ASSERT_TRUE(waitUntil([&] { return mixer->renderingPerformanceRatio() > 0; }));
    // The mixer may still be rendering ahead, so one more pass can land between two reads; once it
    // is ahead and idle a read finds nothing, which a ratio kept across reads never would.
    EXPECT_TRUE(waitUntil([&] { return mixer->renderingPerformanceRatio() == 0.0; }));
}

// Checks the status mapping: 0 becomes 1, 2 to 5 keep their value, and 1 and whatever lies above 5
// become 8. It then checks the reports made while an item plays.
TEST_F(MixerTest, ReportsUseTheEngineVocabulary)
{
    EXPECT_EQ(QLNVideoMixer::engineStatusFromQLNPlaybackStatus(0), 1);
    EXPECT_EQ(QLNVideoMixer::engineStatusFromQLNPlaybackStatus(1), 8);
    for (uint64_t s = 2; s <= 5; ++s)
        EXPECT_EQ(QLNVideoMixer::engineStatusFromQLNPlaybackStatus(s), int32_t(s));
    EXPECT_EQ(QLNVideoMixer::engineStatusFromQLNPlaybackStatus(6), 8);
    EXPECT_EQ(QLNVideoMixer::engineStatusFromQLNPlaybackStatus(99), 8);
    // An error needs both a class name and a message; with either one empty there is none.
    EXPECT_FALSE(QLNVideoMixer::errorFromClass(QString(), "x").has_value());
    EXPECT_FALSE(QLNVideoMixer::errorFromClass("QLNVideoMixer", QString()).has_value());

    // Timestamped forms are preferred when the delegate answers them.
    engineDelegate.optional =
        QLNEngineDelegate::ItemDidChangeTimestamp | QLNEngineDelegate::ItemDidStopTimestamp;
    engineDelegate.push(itemDictionary("A", 1, 3));
    startWith(QStringLiteral("1080p50"), kCVPixelFormatType_422YpCbCr8);
    mixer->startPlayback();
    for (int i = 0; i < 60; ++i)
        pull(*mixer);
    // The @ marks the timestamped forms in the delegate's record. The item has 3 frames, so 60
    // pulls carry playback past its end.
    ASSERT_TRUE(waitUntil([&] { return engineDelegate.callsSnapshot().contains("didStop@ A"); }))
        << engineDelegate.callsSnapshot().join(", ").toStdString();
    EXPECT_TRUE(engineDelegate.callsSnapshot().contains("didChange@ A"));
    // The item-will-change report is answered on the reporting thread, at once.
    auto other = std::make_shared<FrameItem>(3, 1);
    other->applySettingsFromDictionary(itemDictionary("C", 3, 1));
    // Calls the mixer's queue-player callback directly with its own player. The report must be in
    // the record as soon as the call returns, so there is no waitUntil here.
    mixer->queuePlayerDidInitializeValidItem(mixer->mainQueuePlayer().get(), other);
    EXPECT_TRUE(engineDelegate.callsSnapshot().contains("willChange C"));
    // A player that isn't the mixer's main queue player: the count must stay at 1 after its
    // callback.
    QLNQueuePlayer stranger;
    mixer->queuePlayerDidInitializeValidItem(&stranger, other);
    EXPECT_EQ(engineDelegate.callsSnapshot().filter("willChange C").size(), 1) << "another player is ignored";
    std::lock_guard lock(mixerDelegate.m);
    EXPECT_NE(std::find(mixerDelegate.statuses.begin(), mixerDelegate.statuses.end(), 2),
              mixerDelegate.statuses.end());
    EXPECT_NE(std::find(mixerDelegate.currents.begin(), mixerDelegate.currents.end(), "A"),
              mixerDelegate.currents.end())
        << "the engine is told which item plays";
}

// The routing key of an item replaces the output's audio source, here 5 by 2. Without an item the
// output goes back to its default, not to the 5 set before.
TEST_F(MixerTest, AudioRoutingDuringKeyFollowsTheItem)
{
    auto keyed = std::make_shared<PullOutput>();
    keyed->routing = true;
    keyed->setKeyModeAudioSource(5);
    mixer->setSelectedOutput(keyed);
    auto item = std::make_shared<FrameItem>(1, 1);
    item->applySettingsFromDictionary({{key::itemAudioRouting, 2}});
    mixer->updateAudioRoutingForItem(item);
    EXPECT_EQ(keyed->keyModeAudioSource(), 2);
    mixer->updateAudioRoutingForItem(nullptr);
    EXPECT_EQ(keyed->keyModeAudioSource(), keyed->defaultKeyModeAudioSource());
}

namespace
{
// An input that runs as soon as it is asked to capture, in the mode the test gives it.
class HandInput : public QLNVideoInput
{
public:
    explicit HandInput(const QString& mode)
        : QLNVideoInput(QStringLiteral("Hand Input"), QStringLiteral("hand-input"), 7)
    {
        setSelectedDisplayMode(QLNDisplayMode::displayModeWithName(mode));
    }
    bool startCapture(Error* = nullptr) override
    {
        // With startable false the capture is refused and the input stays stopped, which gives the
        // tests a source that is enabled but not running.
        setRunning(startable);
        return startable;
    }
    void stopCaptureWithReason(const QString&) override { setRunning(false); }
    bool startable = true;
};

// Builds an enabled live source over a HandInput and makes live item dictionaries for it. It must
// outlive the playback of its items, because its destructor disables the source.
struct LiveFixture {
    LiveFixture(const QString& inputMode, bool runs)
    {
        input = std::make_shared<HandInput>(inputMode);
        // Set before the source receives the input, so a capture request meets the intended
        // answer.
        input->startable = runs;
        source = std::make_shared<QLNLiveSource>();
        source->setInput(input, {});
        source->setIsEnabled(true);
        // The source follows its input's running state on the main thread.
        waitUntil([&] { return source->inputIsRunning() == runs; }, 5000);
    }
    ~LiveFixture() { source->setIsEnabled(false); }
    // Starts from an ordinary item dictionary and adds the live keys. The source travels as a
    // shared reference inside the QVariant.
    QVariantMap item(const QString& name, double duration = 10) const
    {
        QVariantMap d = itemDictionary(name, 9, 5);
        d[key::itemIsLiveInput] = true;
        d[key::itemDuration] = duration;
        d[key::itemLiveSource] = QVariant::fromValue(source);
        return d;
    }
    std::shared_ptr<HandInput> input;
    QLNLiveSourceRef source;
};
} // namespace

// Each refused item has a single defect, so its message can be tied to it: Zero uses the running
// source of the right size, Stopped has the right size, and Small is running.
TEST_F(MixerTest, UnplayableLiveItemsAreSkippedWithTheirReason)
{
    const LiveFixture stopped(QStringLiteral("1080p50"), false);
    const LiveFixture otherSize(QStringLiteral("720p50"), true);
    const LiveFixture good(QStringLiteral("1080p50"), true);
    ASSERT_TRUE(good.source->inputIsRunning());
    engineDelegate.push(good.item("Zero", 0));
    engineDelegate.push(stopped.item("Stopped"));
    engineDelegate.push(otherSize.item("Small"));
    engineDelegate.push(good.item("Live"));
    startWith(QStringLiteral("1080p50"), kCVPixelFormatType_422YpCbCr8);
    QVariantMap info;
    // Asks for the next item directly and without startPlayback, because the recorded asks are
    // compared as a complete list below.
    QLNMediaQueuePlayerItemRef item =
        mixer->nextItemForQueuePlayer(mixer->mainQueuePlayer().get(), {}, false, &info);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->displayName(), "Live");
    EXPECT_EQ(logged("Live Item 'Zero' skipped because of its invalid duration"), 1);
    EXPECT_EQ(logged("Live Item 'Stopped' skipped because source is not started"), 1);
    EXPECT_EQ(
        logged("Live Item 'Small' skipped because source frame size doesn't match with output frame size"),
        1);
    std::lock_guard lock(engineDelegate.m);
    // After a refusal the delegate is asked again with the name of the refused item and true: the
    // empty name yields Zero, Zero yields Stopped, Stopped yields Small, and Small yields Live.
    const std::vector<std::pair<QString, bool>> asks{
        {"", false}, {"Zero", true}, {"Stopped", true}, {"Small", true}};
    EXPECT_EQ(engineDelegate.asks, asks);
}

// With the Metal API enabled, a differing source size is no reason to skip a live item.
TEST_F(MixerTest, GpuPathPlaysALiveInputOfAnotherSize)
{
    const LiveFixture otherSize(QStringLiteral("720p50"), true);
    engineDelegate.push(otherSize.item("Small"));
    mixer->setMetalAPIEnabled(true);
    startWith(QStringLiteral("1080p50"), kCVPixelFormatType_422YpCbCr8);
    QVariantMap info;
    EXPECT_NE(mixer->nextItemForQueuePlayer(mixer->mainQueuePlayer().get(), {}, false, &info), nullptr);
}

TEST_F(MixerTest, LoopingListOfUnplayableLiveItemsEndsWithoutRecursion)
{
    const LiveFixture stopped(QStringLiteral("1080p50"), false);
    engineDelegate.loop = true;
    engineDelegate.push(stopped.item("One"));
    engineDelegate.push(stopped.item("Two"));
    startWith(QStringLiteral("1080p50"), kCVPixelFormatType_422YpCbCr8);
    QVariantMap info;
    EXPECT_EQ(mixer->nextItemForQueuePlayer(mixer->mainQueuePlayer().get(), {}, false, &info), nullptr);
    // The list gives One, Two, One: the third answer repeats the first, is counted as skipped too,
    // and ends the search.
    EXPECT_EQ(logged("no playable item after 3 skipped live item(s)"), 1) << "gives up at the first repeat";

    // A list of distinct unplayable items gives up after a hundred.
    engineDelegate.loop = false;
    {
        std::lock_guard lock(engineDelegate.m);
        engineDelegate.script.clear();
    }
    // The names L0 to L149 are all different, so the repeat check can't end the search, and 150
    // entries make the limit of 100 act before the list runs out.
    for (int i = 0; i < 150; ++i)
        engineDelegate.push(stopped.item(QStringLiteral("L%1").arg(i)));
    EXPECT_EQ(mixer->nextItemForQueuePlayer(mixer->mainQueuePlayer().get(), {}, false, &info), nullptr);
    EXPECT_EQ(logged("no playable item after 100 skipped live item(s)"), 1);
}

// Here playback is started but the delegate has nothing to give, so placeholders, stamped -1, must
// keep coming.
TEST_F(MixerTest, DelegateThatAnswersNothingGivesBlackWithoutHanging)
{
    startWith(QStringLiteral("1080p50"), kCVPixelFormatType_422YpCbCr8);
    mixer->startPlayback();
    for (int i = 0; i < 30; ++i) {
        Pulled p = pull(*mixer);
        ASSERT_NE(p.picture, nullptr);
        EXPECT_EQ(FrameItem::stamp(p.picture).first, -1);
    }
    EXPECT_FALSE(mixer->stopMixer().has_value());
    std::lock_guard lock(engineDelegate.m);
    // Shows that the mixer did ask for an item, so the black came from an empty answer.
    EXPECT_FALSE(engineDelegate.asks.empty());
}

// The pull looks at the screen-shot request without taking the lock the item set-up holds; a
// request still gets the next pulled picture written, once.
TEST_F(MixerTest, ScreenShotIsWrittenOnceFromTheNextPulledPicture)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("shot.png"));
    startWith(QStringLiteral("1080i50"), kCVPixelFormatType_422YpCbCr8);
    // Pulls without a request must not write a file.
    for (int f = 0; f < 3; ++f)
        ASSERT_NE(pull(*mixer).picture, nullptr);
    EXPECT_FALSE(QFileInfo::exists(path));
    mixer->setScreenShotURL(QUrl::fromLocalFile(path));
    ASSERT_NE(pull(*mixer).picture, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The file is written after the pull returns, so it is polled for up to ten seconds. QFileInfo
    // reports size 0 for a file that doesn't exist, so one test covers both missing and empty.
    while (QFileInfo(path).size() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(QFileInfo(path).size(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the write ends
    // With the file gone, a second write would be seen as the file coming back.
    ASSERT_TRUE(QFile::remove(path));
    for (int f = 0; f < 3; ++f)
        ASSERT_NE(pull(*mixer).picture, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(800)); // a second write would be due by now
    EXPECT_FALSE(QFileInfo::exists(path));
}
