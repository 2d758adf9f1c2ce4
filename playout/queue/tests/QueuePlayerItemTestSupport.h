#pragma once
// Stand-ins for the queue player (a delegate that records each call with the thread it came on)
// and for the concrete items (the base with its constructor opened), and fake texture handles:
// textures that are never drawn, only held, so that who keeps them alive can be counted.
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "playout/queue/QLNQueuePlayerItem.h"
#include "playout/queue/QLNQueuePlayerItemDelegate.h"

namespace queuetest
{

class TestItem : public QLNQueuePlayerItem
{
public:
    TestItem() = default;
    using QLNQueuePlayerItem::setCurrentPixelBufferIsMissing;
    using QLNQueuePlayerItem::storeIsFinished;
    bool transition = false;
    bool isTransition() const override { return transition; }
};

struct RecordedCall {
    QString name;
    QLNQueuePlayerItem* item = nullptr;
    std::thread::id thread;
    int32_t from = 0, to = 0;
};

class RecordingDelegate : public QLNQueuePlayerItemDelegate
{
public:
    dispatch::QueuePtr playerItemDelegateDispatchQueue() override { return queue; }
    int64_t fieldToRender() override { return 0; }
    void queuePlayerItemDidInitialize(QLNQueuePlayerItem* i) override { record("didInitialize", i); }
    void queuePlayerItemDidStartReadingFrames(QLNQueuePlayerItem* i) override
    {
        record("didStartReading", i);
    }
    void queuePlayerItemDidBecomeReadyForPlayback(QLNQueuePlayerItem* i) override { record("ready", i); }
    void queuePlayerItemDidReadAllFrames(QLNQueuePlayerItem* i) override { record("didReadAll", i); }
    void queuePlayerItemDidDecompressAllFrames(QLNQueuePlayerItem* i) override
    {
        record("didDecompressAll", i);
    }
    void queuePlayerItemDidRenderAllFrames(QLNQueuePlayerItem* i) override { record("didRenderAll", i); }
    void queuePlayerItemBecameInvalid(QLNQueuePlayerItem* i) override { record("invalid", i); }
    void liveSessionDidNotReceiveAnyFramesSince(QLNLiveInputSession*, double, QLNQueuePlayerItem* i) override
    {
        record("noFrames", i);
    }
    void queuePlayerItemChangedEndBehaviour(QLNQueuePlayerItem* i, int32_t from, int32_t to) override
    {
        record("endBehaviour", i, from, to);
    }

    std::vector<RecordedCall> calls() const
    {
        std::lock_guard lock(m_lock);
        return m_calls;
    }
    QStringList names() const
    {
        QStringList n;
        for (const RecordedCall& c : calls())
            n << c.name;
        return n;
    }
    void clear()
    {
        std::lock_guard lock(m_lock);
        m_calls.clear();
    }

    dispatch::QueuePtr queue;

private:
    void record(const char* name, QLNQueuePlayerItem* item, int32_t from = 0, int32_t to = 0)
    {
        std::lock_guard lock(m_lock);
        m_calls.push_back({QString::fromLatin1(name), item, std::this_thread::get_id(), from, to});
    }
    mutable std::mutex m_lock;
    std::vector<RecordedCall> m_calls;
};

// A texture handle that is only held, never drawn: it shares ownership with `owner`, so
// owner.use_count() tells how many holders it has.
inline std::shared_ptr<GpuTexture> fakeTexture(const std::shared_ptr<int>& owner)
{
    return std::shared_ptr<GpuTexture>(owner, reinterpret_cast<GpuTexture*>(owner.get()));
}

} // namespace queuetest
