// The queue player's per-frame path at 1080p50: a minute of frame pulls (the rendering info of the
// three shown items plus the current item's audio) through a player fed five scripted items that
// overlap at mix points, with a transition between the third and the fourth. The items do no
// decoding, so what is timed is the player: the item choice, the status, the budget and the slots.
#include "bench/AllocationCounter.h"
#include "bench/BenchOptions.h"
#include "playout/queue/QLNQueuePlayer.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <vector>

namespace
{
// One frame period at 50 frames per second, in seconds; it has to agree with the timescale of 50
// used in times().
constexpr double kFrame = 0.02;

// A scripted item whose whole playback state is the counter m_shown, running from 0 to m_frames.
// It is marked ready at construction, so nothing has to be opened or decoded before it can be
// played.
class BenchItem : public QLNMediaQueuePlayerItem
{
public:
    BenchItem(const QString& name, int frames, bool transition) : m_frames(frames), m_transition(transition)
    {
        setDisplayName(name);
        setUniqueID(name);
        setIsValid(true);
        setItemState(QLNQueuePlayerItemStateReading);
        markAsReadyForPlayback();
        setPlaybackDuration(frames * kFrame);
        times();
    }
    bool isTransition() const override { return m_transition; }
    void setAllowedReadAheadDurationInSeconds(double) override {}
    // A constant, whatever read-ahead was allowed, so the reported figure never runs low during
    // the run.
    double currentReadAheadDurationInSeconds() override { return 10; }
    void stopReadingAndDecodingFrames() override {}
    void prepareNextTextureUsingCommandBuffer(const std::shared_ptr<GpuCommandBuffer>&, bool dequeue,
                                              uint64_t) override
    {
        // Only a dequeuing call moves the item on, and the count stops at m_frames so that the
        // remaining time never goes negative. A 50-frame item finishes on its 50th dequeue, and
        // later calls just store the finished state again.
        if (dequeue && m_shown < m_frames)
            ++m_shown;
        times();
        if (m_shown >= m_frames)
            storeIsFinished(true);
    }
    std::shared_ptr<GpuTexture> nextTexture() override
    {
        // An aliasing handle: held, never drawn, and made without allocating.
        setLastReturnedTexture(
            std::shared_ptr<GpuTexture>(m_owner, reinterpret_cast<GpuTexture*>(m_owner.get())));
        return nullptr;
    }
    const uint8_t* nextAudioSamples(uint32_t frames, uint32_t* outSizeInBytes) override
    {
        *outSizeInBytes = frames * 16 * 4;
        // The size reported follows the request, but the buffer is fixed at 960 * 16 * 4 = 61440
        // bytes. A request for more than 960 frames would report bytes beyond its end.
        return m_audio.data();
    }

private:
    void times()
    {
        setElapsedTime(MediaTime::make(m_shown, 50));
        setRemainingTime(MediaTime::make(m_frames - m_shown, 50));
    }
    int m_frames;
    int m_shown = 0;
    bool m_transition;
    std::shared_ptr<int> m_owner = std::make_shared<int>(0);
    std::vector<uint8_t> m_audio = std::vector<uint8_t>(960 * 16 * 4);
};

// Hands out the items in list order, each one once. What is still in the list after the run tells
// main whether playback got through them.
class BenchSource : public QLNQueuePlayerDataSource
{
public:
    QLNMediaQueuePlayerItemRef nextItemForQueuePlayer(QLNQueuePlayer*, const std::optional<QVariantMap>&,
                                                      bool, QVariantMap* info) override
    {
        // An empty list gives null plus a reason written through info, which must therefore point
        // to a map.
        if (items.empty()) {
            (*info)[QStringLiteral("playbackControllerNoNextItemReason")] = QStringLiteral("end of the list");
            return nullptr;
        }
        auto item = items.front();
        items.pop_front();
        return item;
    }
    std::deque<QLNMediaQueuePlayerItemRef> items;
};
} // namespace

int main(int argc, char** argv)
{
    std::string secondsText = "60";
    // A status of zero or more ends the program with that status; a negative one means carry on.
    if (const int status = bench::parseOptions(
            argc, argv,
            "Per-frame cost of the queue player at 1080p50 over five mixed items and a transition.",
            {{"--seconds", "S", "seconds of output frames to pull", &secondsText}});
        status >= 0)
        return status;
    int seconds = 0;
    if (!bench::positiveNumber(argv[0], "--seconds", secondsText, &seconds))
        return 2;
    QCoreApplication app(argc, argv);
    const int totalFrames = seconds * 50;
    // With 60 seconds, 3000 frames give 3000 / 5 + 100 = 700 per item. Five make 3500, and four
    // one-second overlaps take off 200, leaving 3300 for the 3000 pulls.
    const int itemFrames = totalFrames / 5 + 100; // five items cover the run with their overlaps

    BenchSource source;
    for (int i = 0; i < 5; ++i) {
        auto item = std::make_shared<BenchItem>(QStringLiteral("Item %1").arg(i + 1), itemFrames, false);
        if (i > 0) { // one second of overlap with the item before
            item->setHasPreviousItemMixPoint(true);
            item->setPreviousItemMixPointFromInPoint(1.0);
        }
        // The fourth item brings in a one-second transition of 50 frames, with its mix points at
        // 0.4 and 0.6 seconds from its own in point.
        if (i == 3) {
            auto transition = std::make_shared<BenchItem>(QStringLiteral("Wipe"), 50, true);
            transition->setHasPreviousItemMixPoint(true);
            transition->setPreviousItemMixPointFromInPoint(0.4);
            transition->setHasNextItemMixPoint(true);
            transition->setNextItemMixPointFromInPoint(0.6);
            item->setStartTransition(transition);
        }
        source.items.push_back(item);
    }
    auto player = std::make_shared<QLNQueuePlayer>(QStringLiteral("Bench"));
    player->setLogHandler([](const QString&, qint64, bool) {});
    // The player gets a plain pointer. The source is declared before it, so it is destroyed after
    // main's reference to the player is released.
    player->setDataSource(&source);
    player->setOutputDisplayMode(QLNDisplayMode::displayModeWithName(QStringLiteral("1080p50")));
    player->setRenderingSize(QSizeF(1920, 1080));
    player->startPlayback();

    std::vector<double> micros;
    micros.reserve(size_t(totalFrames));
    long quietFrames = 0, quietAllocations = 0;
    // Frames are pulled back to back, not paced at 20 ms, so the run takes as long as the calls
    // do.
    for (int f = 0; f < totalFrames; ++f) {
        // The slots and the status are read before counting starts and again after it stops, which
        // keeps the comparison out of both measurements.
        QLNQueuePlayerItemRef before[3];
        player->getFadeOutItem(&before[0], &before[1], &before[2]);
        const uint64_t statusBefore = player->playbackStatus();
        const long allocationsBefore = bench::allocationCount.load();
        // Counting is switched on before the clock starts and off after it stops, so the switching
        // is not timed.
        bench::allocationCounting = true;
        const auto start = std::chrono::steady_clock::now();
        player->nextQueuePlayerRenderingInfoUsingCommandBuffer(nullptr, false);
        uint32_t bytes = 0;
        player->currentItemNextAudioSamples(960, &bytes);
        const auto end = std::chrono::steady_clock::now();
        bench::allocationCounting = false;
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        QLNQueuePlayerItemRef after[3];
        player->getFadeOutItem(&after[0], &after[1], &after[2]);
        // Allocations are averaged only over frames that left all three slots and the status
        // unchanged. Frames where an item came or went still count in the timings.
        if (std::equal(std::begin(before), std::end(before), std::begin(after)) &&
            player->playbackStatus() == statusBefore) {
            ++quietFrames;
            quietAllocations += bench::allocationCount.load() - allocationsBefore;
        }
    }
    // Stopping early is an error only if items were left in the source; a player that stops after
    // taking all five passes.
    if (!player->currentItem() && player->playbackStatus() == QLNQueuePlayerPlaybackStatusStopped &&
        !source.items.empty()) {
        std::fprintf(stderr, "queueplayer-bench: the items were not played\n");
        return 1;
    }
    double sum = 0;
    for (double m : micros)
        sum += m;
    // Sorted for the percentile below, which truncates its index: 3000 samples give 2999 * 0.99 =
    // 2969.01, so element 2969.
    std::sort(micros.begin(), micros.end());
    std::printf("figure frame_call_mean %.2f us\n", sum / double(micros.size()));
    std::printf("figure frame_call_p99 %.2f us\n", micros[size_t(double(micros.size() - 1) * 0.99)]);
    // Without a single quiet frame the figure is 0, which avoids dividing by zero.
    std::printf("figure allocations_per_frame %.3f allocations\n",
                quietFrames ? double(quietAllocations) / double(quietFrames) : 0.0);
    return 0;
}
