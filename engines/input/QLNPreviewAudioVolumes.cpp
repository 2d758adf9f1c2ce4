/*
 * Keeps one volume per context in a list under a lock, plus the largest of them, worked out at
 * each setVolume so that maxVolume need not search.
 */
#include "engines/input/QLNPreviewAudioVolumes.h"

#include <algorithm>
#include <cmath>

namespace engines
{

QLNPreviewAudioVolumes::QLNPreviewAudioVolumes(uint64_t ownContext)
{
    // Outputs routed to an input come and go: a few slots so that adding one rarely allocates.
    m_volumes.reserve(8);
    m_volumes.emplace_back(ownContext, 0.0);
}

double QLNPreviewAudioVolumes::setVolume(double volume, uint64_t context)
{
    // std::clamp cannot limit a NaN, which compares false with both bounds.
    if (std::isnan(volume))
        volume = 0;
    volume = std::clamp(volume, 0.0, 1.0);
    std::lock_guard guard(m_lock);
    auto it =
        std::find_if(m_volumes.begin(), m_volumes.end(), [&](const auto& e) { return e.first == context; });
    if (it == m_volumes.end())
        m_volumes.emplace_back(context, volume);
    else
        it->second = volume;
    // The changed context may have been the loudest: with 0.8 and 0.5 stored, lowering the 0.8 to
    // 0.2 must bring the largest down to 0.5.
    double max = 0;
    for (const auto& e : m_volumes)
        max = std::max(max, e.second);
    m_max = max;
    return max;
}

double QLNPreviewAudioVolumes::volumeForContext(uint64_t context) const
{
    std::lock_guard guard(m_lock);
    for (const auto& e : m_volumes)
        if (e.first == context)
            return e.second;
    return 0;
}

double QLNPreviewAudioVolumes::maxVolume() const
{
    std::lock_guard guard(m_lock);
    return m_max;
}

float previewLevelInDecibels(float level)
{
    if (std::isnan(level))
        return -120.0f;
    if (std::isinf(level))
        return level < 0 ? -120.0f : 0.0f;
    // Finite readings pass unlimited, so -150 stays -150.
    return level;
}

} // namespace engines
