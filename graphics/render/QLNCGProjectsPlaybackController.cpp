/*
 * Guards the renderer with a mutex and keeps the auto-play flag and item count in atomics, so
 * reading those never waits for a renderer swap.
 */
#include "graphics/render/QLNCGProjectsPlaybackController.h"

QLNCGCompositionRendererRef QLNCGProjectsPlaybackController::compositionRenderer() const
{
    std::lock_guard lock(m_lock);
    // The copy made under the lock keeps the renderer alive for the caller if it is replaced
    // meanwhile.
    return m_renderer;
}

void QLNCGProjectsPlaybackController::setCompositionRenderer(const QLNCGCompositionRendererRef& renderer)
{
    std::lock_guard lock(m_lock);
    m_renderer = renderer;
}

void QLNCGProjectsPlaybackController::startAutoPlayProjects()
{
    m_autoPlaying.store(true, std::memory_order_release);
}

void QLNCGProjectsPlaybackController::stopAllProjects()
{
    m_autoPlaying.store(false, std::memory_order_release);
}

void QLNCGProjectsPlaybackController::applySettingsForPlayerItem(
    const std::shared_ptr<QLNQueuePlayerItem>& item)
{
    if (item)
        m_applied.fetch_add(1, std::memory_order_relaxed);
}
