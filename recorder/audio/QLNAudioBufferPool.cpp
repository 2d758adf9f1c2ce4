#include "recorder/audio/QLNAudioBufferPool.h"

#include <atomic>
#include <chrono>

struct QLNAudioBufferPool::State {
    std::vector<QLNAudioBufferRef> bufferArray; // touched only on the work queue
    std::atomic<bool> timerRunning{true};
    uint64_t minimumBufferCount = 0;

    // Frees free buffers idle for more than a second, first in list order, down to the minimum.
    void reclaim(double now)
    {
        for (size_t i = 0; i < bufferArray.size() && bufferArray.size() > minimumBufferCount;) {
            const auto& buffer = bufferArray[i];
            if (buffer->refCount() == 0 && buffer->lastTimeUsed() < now - 1.0)
                bufferArray.erase(bufferArray.begin() + ptrdiff_t(i));
            else
                ++i;
        }
    }
};

namespace
{
constexpr auto kReclaimInterval = std::chrono::seconds(1);

// The repeating timer: every run schedules the next while the pool lives and the timer runs.
// Both the queue and the state are held weakly, so releasing the pool ends the chain.
void scheduleReclaim(const std::weak_ptr<dispatch::Queue>& weakQueue,
                     const std::weak_ptr<QLNAudioBufferPool::State>& weakState)
{
    auto queue = weakQueue.lock();
    if (!queue)
        return;
    queue->after(kReclaimInterval, [weakQueue, weakState]() {
        auto state = weakState.lock();
        if (!state || !state->timerRunning.load())
            return;
        state->reclaim(dispatch::hostTimeSeconds());
        scheduleReclaim(weakQueue, weakState);
    });
}
} // namespace

QLNAudioBufferPool::QLNAudioBufferPool(uint64_t minimumBufferCount, uint64_t bufferSize)
    : m_minimumBufferCount(minimumBufferCount), m_bufferSize(bufferSize),
      m_workQueue(dispatch::createSerial(QStringLiteral("com.quillonmedia.audioBufferPool"))),
      m_state(std::make_shared<State>())
{
    m_state->minimumBufferCount = minimumBufferCount;
    for (uint64_t i = 0; i < minimumBufferCount; ++i) {
        auto buffer = std::make_shared<QLNAudioBuffer>(bufferSize);
        buffer->dropRef(); // starts free, stamped with the creation time
        m_state->bufferArray.push_back(std::move(buffer));
    }
    scheduleReclaim(m_workQueue, m_state);
}

QLNAudioBufferPool::~QLNAudioBufferPool()
{
    stopBufferReclaimation();
    // Let a reclaim in progress finish before the buffers go.
    m_workQueue->sync([] {});
}

QLNAudioBufferRef QLNAudioBufferPool::newAudioBuffer()
{
#ifdef VANTREL_NO_POOLS
    return std::make_shared<QLNAudioBuffer>(m_bufferSize);
#else
    QLNAudioBufferRef result;
    m_workQueue->sync([&] {
        for (const auto& buffer : m_state->bufferArray) {
            if (buffer->refCount() == 0) {
                buffer->addRef();
                result = buffer;
                return;
            }
        }
        result = std::make_shared<QLNAudioBuffer>(m_bufferSize);
        m_state->bufferArray.push_back(result);
    });
    return result;
#endif
}

void QLNAudioBufferPool::stopBufferReclaimation()
{
    m_state->timerRunning.store(false);
}

size_t QLNAudioBufferPool::bufferCount() const
{
    size_t count = 0;
    m_workQueue->sync([&] { count = m_state->bufferArray.size(); });
    return count;
}

void QLNAudioBufferPool::reclaim(double now)
{
    m_workQueue->sync([&] { m_state->reclaim(now); });
}
