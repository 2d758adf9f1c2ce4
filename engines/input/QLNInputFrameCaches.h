#pragma once
// An input engine's two caches of pictures: the live frames as captured (by stream time) and the
// frames the reader decoded (by recording frame number), each bounded by a limit the video mode
// sets (a second of decoded frames, five seconds of live ones).
//
// Threads: any. Each cache has a recursive lock of its own; whileLocked holds both, the decoded
// cache's first, as nothing else does. The engine's frame-index lock, when it is needed too, is
// taken first, and no other engine lock is taken under these.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "engines/frames/QLNTimeStampedFrame.h"
#include "engines/input/QLNFrameCache.h"

namespace engines
{

class QLNInputFrameCaches
{
public:
    static constexpr uint64_t kDefaultMaxDecoded = 30;
    static constexpr uint64_t kDefaultMaxLive = 150;

    uint64_t maxDecoded() const { return m_maxDecoded.load(); }
    uint64_t maxLive() const { return m_maxLive.load(); }
    void setLimits(uint64_t maxDecoded, uint64_t maxLive);

    // A full cache drops its oldest frame.
    void addLive(const QLNTimeStampedFrameRef& frame);
    QLNTimeStampedFrameRef nearestLive(uint64_t tsFrameNumber, double timeStamp) const;
    // A full cache drops the end farther from nearTimeStamp when given, else its first frame.
    void addDecoded(const QLNTimeStampedFrameRef& frame, std::optional<double> nearTimeStamp);
    QLNTimeStampedFrameRef nearestDecoded(uint64_t recordingFrame, double timeStamp) const;
    struct DecodedNear {
        bool holdsAhead = false; // the frame and the four after it (before it, backwards)
        bool holds = false;      // the frame itself
    };
    DecodedNear decodedNear(uint64_t recordingFrame, bool backwards) const;
    bool liveHolds(uint64_t tsFrameNumber) const;
    bool decodedHolds(uint64_t recordingFrame) const;

    void clear();
    size_t liveCount() const;
    size_t decodedCount() const;

    // A template rather than a std::function, which may allocate.
    template <typename Steps> void whileLocked(Steps&& steps) const
    {
        std::lock_guard decoded(m_decodedLock);
        std::lock_guard live(m_liveLock);
        steps();
    }

private:
    mutable std::recursive_mutex m_liveLock;
    QLNFrameCache m_live; // m_liveLock
    std::atomic<uint64_t> m_maxLive{kDefaultMaxLive};
    mutable std::recursive_mutex m_decodedLock;
    QLNFrameCache m_decoded; // m_decodedLock
    std::atomic<uint64_t> m_maxDecoded{kDefaultMaxDecoded};
};

} // namespace engines
