#pragma once
// The viewer showing an engine, as the engines see it (the operator interface implements it with
// its pod). previewView is called from engine threads; the other operations on the main queue.
#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "engines/shared/QLNPreview.h"
#include "platform/devices/QLNTimeValue.h"
#include "session/model/QLNSessionNeighbours.h"

namespace engines
{

class QLNEnginePod
{
public:
    virtual ~QLNEnginePod() = default;
    virtual QLNPreview* previewView() const = 0;
    virtual void setFrameTimeCode(const std::optional<QLNTimeValue>& timecode) = 0;
    // Peak levels per channel, 0 to 1; empty empties the meters.
    virtual void updateVuMetersWithValues(const std::vector<float>& values) = 0;
    virtual int podIndex() const = 0;
};

// An engine's binding to its pod. Engine threads push into the pod only through push(), and
// store() returns once no push that may still see the previous pod runs: the window may free a
// pod as soon as its engine has let go of it. The lock is held only for the push itself (the
// previews hand their pictures to queues of their own), never while waiting on anything else.
class QLNEnginePodSlot
{
public:
    PodViewController* load() const { return m_pod.load(std::memory_order_acquire); }
    void store(PodViewController* pod)
    {
        std::lock_guard g(m_pushLock);
        m_pod.store(pod, std::memory_order_release);
        m_enginePod.store(dynamic_cast<QLNEnginePod*>(pod), std::memory_order_release);
    }
    // Runs f(QLNEnginePod&) while the pod cannot be unbound; false when there is none.
    template <class F> bool push(F&& f) const
    {
        std::lock_guard g(m_pushLock);
        QLNEnginePod* pod = m_enginePod.load(std::memory_order_acquire);
        if (!pod)
            return false;
        f(*pod);
        return true;
    }

private:
    std::atomic<PodViewController*> m_pod{nullptr};
    std::atomic<QLNEnginePod*> m_enginePod{nullptr};
    mutable std::mutex m_pushLock;
};

} // namespace engines
