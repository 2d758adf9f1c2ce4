/*
 * Runs a real queue player against scripted parts and checks what it asks for, shows and reports.
 * A test puts items in the source or adds them on the player's queue. Each allowed dequeue moves
 * an item one frame on and updates its times, until it marks itself finished. The recorder notes
 * the delegate calls and the queues they came on. Meanwhile a second thread keeps reading the
 * shown items from set-up to tear-down, so the strings and lists it could race with need their
 * locks, and it must be joined before the player goes.
 */
#pragma once
// Stand-ins for driving a queue player frame by frame: scripted media items (play time advanced
// one 25 fps frame per dequeue, fake textures, counters), a scripted data source and a delegate
// that records each call.
#include <gtest/gtest.h>

#include <QStringList>
#include <atomic>
#include <deque>
#include <functional>
#include <thread>

#include "media/sessions/QLNSessionBase.h"
#include "playout/engine/QLNEngineBase.h"
#include "playout/queue/QLNPlayoutItemKeys.h"
#include "playout/queue/QLNQueuePlayer.h"
#include "playout/queue/tests/QueuePlayerItemTestSupport.h"

namespace queueplayertest
{
namespace key = QLNPlayoutItemKey;
// Seconds per frame at 25 fps. Items convert frame counts to time with it, so 25 frames last 1 s.
constexpr double kFrame = 0.04;

// A media item without a decoder. Position is the single number m_shown, from which both times are
// derived, while the public counters let a test see what the player did to the item.
class ScriptedItem : public QLNMediaQueuePlayerItem
{
public:
    // Leaves the item valid, in the reading state and ready, so a player can take it at once. The
    // name doubles as unique ID and playlist ID, so two items in one test need different names to
    // be told apart.
    ScriptedItem(const QString& name, int frames) : m_frames(frames)
    {
        setDisplayName(name);
        setUniqueID(name);
        setPlaylistItemUniqueID(name);
        setIsValid(true);
        setItemState(QLNQueuePlayerItemStateReading);
        markAsReadyForPlayback();
        setPlaybackDuration(frames * kFrame);
        updateTimes();
    }
    // Steps at most one frame per call and stops at m_frames. With 2 frames, the first allowed
    // call gives 0.04 s elapsed and 0.04 s left, the second gives 0.08 s and 0 and finishes the
    // item. A call that may not dequeue leaves the position as it was. An item of 0 frames
    // finishes on its first call.
    PixelBufferRef nextPixelBufferByAllowingItemToDequeue(bool allowDequeue, uint64_t) override
    {
        if (allowDequeue && m_shown < m_frames) {
            ++m_shown;
            ++dequeued;
        }
        // The result is always null, so the flag is cleared by hand to say that no frame is
        // missing.
        setCurrentPixelBufferIsMissing(false);
        updateTimes();
        if (m_shown >= m_frames)
            storeIsFinished(true);
        return nullptr;
    }
    PixelBufferRef copyCurrentPixelBuffer() override { return nullptr; }
    // The player's view of an item: the base's description and geometry, not a session's.
    QString descriptionForLogs() const override { return QLNQueuePlayerItem::descriptionForLogs(); }
    void setOutputDisplayMode(const QLNDisplayModeRef& mode) override
    {
        QLNQueuePlayerItem::setOutputDisplayMode(mode);
    }
    void setRasterSize(const QSizeF& size) override { QLNQueuePlayerItem::setRasterSize(size); }
    void setContentRect(const QRectF& rect) override { QLNQueuePlayerItem::setContentRect(rect); }
    // Moves the item through the same step as a direct pull, so a prepare with shouldDequeue false
    // is counted in prepares but not in dequeued.
    void prepareNextTextureUsingCommandBuffer(const std::shared_ptr<GpuCommandBuffer>&, bool shouldDequeue,
                                              uint64_t) override
    {
        ++prepares;
        nextPixelBufferByAllowingItemToDequeue(shouldDequeue, 0);
    }
    // Every handle shares ownership with textureOwner, so a handle still held somewhere shows up
    // in that pointer's use count.
    std::shared_ptr<GpuTexture> nextTexture() override
    {
        setLastReturnedTexture(queuetest::fakeTexture(textureOwner));
        return lastReturnedTexture();
    }
    const uint8_t* nextAudioSamples(uint32_t frames, uint32_t* outSizeInBytes) override
    {
        ++audioPulls;
        *outSizeInBytes = frames * 4;
        return audio;
    }
    bool isLiveInput() const override { return live; }
    bool isStillImage() const override { return still; }
    // Keeps each budget in the order given instead of acting on it, so a test can check the whole
    // sequence.
    void setAllowedReadAheadDurationInSeconds(double seconds) override { budgets.push_back(seconds); }
    double currentReadAheadDurationInSeconds() override { return readAhead; }
    void stopReadingAndDecodingFrames() override { ++stops; }
    void discard() override { ++discards; }
    std::shared_ptr<QLNSessionBase> decompressionSession() const override { return session; }

    // Lets a test take back the readiness that the constructor gave.
    void setReady(bool ready) { setIsReadyForPlaybackDirectly(ready); }
    // Keeps elapsed plus remaining equal to the full length. With 10 frames and 3 shown, that is
    // 0.12 s and 0.28 s. Call it after changing m_shown or m_frames by hand, or the times stay at
    // the old position.
    void updateTimes()
    {
        setElapsedTime(MediaTime::makeWithSeconds(m_shown * kFrame, 100000));
        setRemainingTime(MediaTime::makeWithSeconds((m_frames - m_shown) * kFrame, 100000));
    }
    int m_frames;
    int m_shown = 0;
    int dequeued = 0, stops = 0, discards = 0, prepares = 0, audioPulls = 0;
    bool live = false, still = false;
    uint8_t audio[8] = {};
    // One reference belongs to the item itself, so the use count is 1 while no texture handle is
    // alive.
    std::shared_ptr<int> textureOwner = std::make_shared<int>(0);
    double readAhead = 100;
    std::vector<double> budgets;
    std::shared_ptr<QLNSessionBase> session;
};

inline std::shared_ptr<ScriptedItem> scripted(const QString& name, int frames)
{
    return std::make_shared<ScriptedItem>(name, frames);
}

// Hands out the queued items front first, each once, and keeps what the player passed with every
// ask.
class ScriptedSource : public QLNQueuePlayerDataSource
{
public:
    // The info map goes both ways: the force switch mark is read from it, and the reason for
    // having no item is written to it. It must not be null. A map without the mark counts as
    // false.
    QLNMediaQueuePlayerItemRef nextItemForQueuePlayer(QLNQueuePlayer*, const std::optional<QVariantMap>&,
                                                      bool error, QVariantMap* info) override
    {
        ++asks;
        askThread = std::this_thread::get_id();
        errors += error ? 1 : 0;
        forced.push_back(info->value(key::playbackControllerForceSwitch).toBool());
        // Running dry is a normal answer. The reason is added only if the test set one, so the
        // player can also be tried with a bare null.
        if (next.empty()) {
            if (!reason.isEmpty())
                (*info)[key::playbackControllerNoNextItemReason] = reason;
            return nullptr;
        }
        auto item = next.front();
        next.pop_front();
        return item;
    }
    std::deque<QLNMediaQueuePlayerItemRef> next;
    int asks = 0, errors = 0;
    std::thread::id askThread; // of the last ask
    std::vector<bool> forced;  // per ask: marked as a force switch's
    QString reason;
};

// Records the calls that tell items apart, and for every call the queues it arrived on.
class Recorder : public QLNQueuePlayerDelegate
{
public:
    // Calls go to two records: note() keeps the queue label for each kind of call, and calls keeps
    // the order of events. Kinds that only reach note() do not appear in calls.
    void itemsOrStatusChangedForQueuePlayer(QLNQueuePlayer*, uint64_t, const QLNQueuePlayerItemRef&,
                                            const QLNQueuePlayerItemRef&,
                                            const QLNQueuePlayerItemRef&) override
    {
        note("changed");
        calls << "changed";
    }
    void queuePlayerDidInitializeValidItem(QLNQueuePlayer*, const QLNQueuePlayerItemRef&) override
    {
        note("initialized");
    }
    void queuePlayerEncounterInvalidItem(QLNQueuePlayer*, const QLNQueuePlayerItemRef& i) override
    {
        note("invalid");
        calls << "invalid " + i->displayName();
    }
    void queuePlayerDidStartItem(QLNQueuePlayer*, const QLNQueuePlayerItemRef& i) override
    {
        note("start");
        calls << "start " + i->displayName();
    }
    void queuePlayerDidStopItem(QLNQueuePlayer*, const QLNQueuePlayerItemRef& i) override
    {
        note("stop");
        calls << "stop " + i->displayName();
    }
    void queuePlayerStatusDidChange(QLNQueuePlayer*, uint64_t s) override
    {
        note("status");
        calls << QStringLiteral("status %1").arg(s);
    }
    void queuePlayerLockedClipsChanged(QLNQueuePlayer*, const QVariantList&) override { note("lockedClips"); }
    void queuePlayerDidBecomeReadyForPlaybackForItem(QLNQueuePlayer*, const QLNQueuePlayerItemRef&) override
    {
        note("ready");
    }
    void queuePlayerFadeOutItemDidChange(QLNQueuePlayer*, const QLNQueuePlayerItemRef&) override
    {
        note("fadeOut");
    }
    void queuePlayerFadeInItemDidChange(QLNQueuePlayer*, const QLNQueuePlayerItemRef&) override
    {
        note("fadeIn");
    }
    void queuePlayerDidUpdateLogoURL(QLNQueuePlayer*, const QUrl&) override { note("logo"); }
    // Takes the bare kind given to note(), such as "start", not the text with the item's name. A
    // kind that never arrived gives an empty list.
    QStringList queuesOf(const QString& call) const
    {
        std::lock_guard g(queuesLock);
        auto it = queues.find(call);
        return it == queues.end() ? QStringList() : it->second;
    }
    QStringList calls;

private:
    void note(const char* call)
    {
        const QString label = dispatch::currentQueueLabel();
        std::lock_guard g(queuesLock);
        QStringList& seen = queues[QString::fromLatin1(call)];
        // A label is listed once, so a call that stayed on one queue gives exactly one entry
        // however often it came.
        if (!seen.contains(label))
            seen << label;
    }
    mutable std::mutex queuesLock;
    std::map<QString, QStringList> queues;
};

class QueuePlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        player = std::make_shared<QLNQueuePlayer>(QStringLiteral("Main"));
        // Item callbacks log on the caller's thread before they hop to the player's queue.
        player->setLogHandler([this](const QString& text, qint64, bool) {
            std::lock_guard lock(logsLock);
            logs << text;
        });
        // The player gets plain pointers to fixture members, so these must outlive its use of
        // them. TearDown detaches the recorder and drops the player while both still exist.
        player->setDataSource(&source);
        player->setDelegate(&recorder);
        // Every scenario runs with the shown items read from another thread throughout, as the
        // mixer's render thread reads them (the thread sanitizer pass checks the hand-over).
        reader = std::thread([this] {
            while (!stopReading.load()) {
                // Local references keep the three items alive during the reads, even if the player
                // drops them meanwhile.
                QLNQueuePlayerItemRef o, c, i;
                player->getFadeOutItem(&o, &c, &i);
                for (const QLNQueuePlayerItemRef& x : {o, c, i})
                    if (x) {
                        (void)x->elapsedTime();
                        (void)x->remainingTime();
                        (void)x->lastReturnedTexture();
                        (void)x->isTransition();
                    }
                (void)player->renderingInfo().currentItem();
                // Counted after a full pass, so a value above zero proves that every read in the
                // loop has run once.
                ++reads;
                std::this_thread::yield();
            }
        });
    }
    // A subclass that overrides this must still call it: destroying a std::thread that was not
    // joined ends the process.
    void TearDown() override
    {
        // Without this wait, a very short test could set the stop flag before the reader's first
        // check, and no read would have happened.
        while (reads.load() == 0)
            std::this_thread::yield();
        stopReading = true;
        // The reader uses the player pointer without a lock, so it has to be gone before the
        // pointer is reset.
        reader.join();
        player->setDelegate(nullptr);
        player.reset();
    }
    // Waits for the block to finish, which is why add() can capture its argument by reference.
    void onQueue(const std::function<void()>& block) { player->queuePlayerDispatchQueue()->sync(block); }
    void add(const QLNQueuePlayerItemRef& item)
    {
        onQueue([&] { player->addItem(item); });
    }
    // Gives the three slots in the order getFadeOutItem fills them, with "-" for an empty one. If
    // only the middle slot holds item A, the result is "-/A/-".
    QString shown()
    {
        QLNQueuePlayerItemRef o, c, i;
        player->getFadeOutItem(&o, &c, &i);
        auto n = [](const QLNQueuePlayerItemRef& x) { return x ? x->displayName() : QStringLiteral("-"); };
        return n(o) + "/" + n(c) + "/" + n(i);
    }
    // Counts lines, not occurrences: a line that contains the text twice adds 1.
    int logged(const QString& part) const
    {
        std::lock_guard lock(logsLock);
        int n = 0;
        for (const QString& l : logs)
            n += l.contains(part) ? 1 : 0;
        return n;
    }

    QLNQueuePlayerRef player;
    ScriptedSource source;
    Recorder recorder;
    mutable std::mutex logsLock;
    QStringList logs;
    std::thread reader;
    std::atomic<bool> stopReading{false};
    std::atomic<uint64_t> reads{0};
};
} // namespace queueplayertest
