#pragma once
// Plays the graphics projects that run over an output. Without a composition renderer (the direct
// path) and without an open project it has nothing to show; it keeps the calls' effects (the
// renderer, whether auto-play runs, the last item applied) so that its owner's order is visible.
#include <atomic>
#include <memory>
#include <mutex>

#include "graphics/render/QLNCGCompositionRenderer.h"

class QLNQueuePlayerItem;

class QLNCGProjectsPlaybackController
{
public:
    QLNCGProjectsPlaybackController() = default;

    QLNCGCompositionRendererRef compositionRenderer() const;
    void setCompositionRenderer(const QLNCGCompositionRendererRef& renderer);
    void startAutoPlayProjects();
    void stopAllProjects();
    bool isAutoPlaying() const { return m_autoPlaying.load(std::memory_order_acquire); }
    // The queue-player item that started: its graphics settings (projects to play with it).
    void applySettingsForPlayerItem(const std::shared_ptr<QLNQueuePlayerItem>& item);
    uint64_t appliedItemCount() const { return m_applied.load(std::memory_order_relaxed); }

private:
    mutable std::mutex m_lock; // guards the renderer
    QLNCGCompositionRendererRef m_renderer;
    std::atomic<bool> m_autoPlaying{false};
    std::atomic<uint64_t> m_applied{0};
};
