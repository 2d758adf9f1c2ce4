/*
 * Chooses the process's output backend on first use and keeps it, under a mutex, until setBackend
 * replaces it.
 */
#include "platform/audio/AudioOutputDevices.h"

#include <mutex>

#include "platform/audio/NullAudioDeviceBackend.h"
#include "platform/audio/PortAudioDeviceBackend.h"

namespace
{
std::mutex g_outputBackendMutex;
std::shared_ptr<AudioDeviceBackend> g_outputBackend;
} // namespace

std::shared_ptr<AudioDeviceBackend> audiooutput::backend()
{
    std::lock_guard lk(g_outputBackendMutex);
    if (!g_outputBackend) {
        auto pa = std::make_shared<PortAudioDeviceBackend>();
        uint32_t device = 0;
        // PortAudio must both start and name a default output; otherwise pa is released at the end
        // of this block, which shuts PortAudio down again.
        if (pa->isInitialized() &&
            pa->readDefaultDevice(AudioDeviceBackend::kDefaultOutputDevice, device) == 0)
            g_outputBackend = pa;
        else
            g_outputBackend = std::make_shared<NullAudioDeviceBackend>();
    }
    return g_outputBackend;
}

void audiooutput::setBackend(std::shared_ptr<AudioDeviceBackend> backend)
{
    std::lock_guard lk(g_outputBackendMutex);
    g_outputBackend = std::move(backend);
}
