#pragma once
// Preview volume per listener: the input's own pod and every output monitoring the input each
// keep a volume, and the preview plays at the loudest, so one listener turning down does not
// mute the others. Contexts are object identities. Thread-safe (the pod sets its volume on the
// main thread, outputs on their device threads).
#include <QList>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace engines
{

class QLNPreviewAudioVolumes
{
public:
    // The owner's own context starts at 0.
    explicit QLNPreviewAudioVolumes(uint64_t ownContext);

    // Stores volume (limited to [0, 1]) for the context; answers the new largest volume.
    double setVolume(double volume, uint64_t context);
    // 0 for a context without a stored volume.
    double volumeForContext(uint64_t context) const;
    double maxVolume() const;

    static uint64_t contextOf(const void* object) { return uint64_t(reinterpret_cast<uintptr_t>(object)); }

private:
    mutable std::mutex m_lock;
    std::vector<std::pair<uint64_t, double>> m_volumes;
    double m_max = 0;
};

// A meter reading as the interface shows it: not-a-number and negative infinity read -120 dB
// (silence), positive infinity 0 dB.
float previewLevelInDecibels(float level);

// The channel states an array asks for: the first `channels` values; later ones are ignored.
template <typename Apply>
void applyChannelStates(const QList<bool>& states, std::vector<bool>& current, Apply&& apply)
{
    for (qsizetype i = 0; i < states.size(); ++i) {
        if (size_t(i) >= current.size())
            break;
        if (current[size_t(i)] != states[i]) {
            current[size_t(i)] = states[i];
            apply(states[i], size_t(i));
        }
    }
}

} // namespace engines
