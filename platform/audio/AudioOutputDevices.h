#pragma once
// The backend that plays to "the default output device": PortAudio when it has one, else the
// null backend (a machine without sound card). Tests install the synthetic backend instead.
#include <memory>

#include "platform/audio/AudioDeviceBackend.h"

namespace audiooutput
{
std::shared_ptr<AudioDeviceBackend> backend();
// nullptr restores the default choice.
void setBackend(std::shared_ptr<AudioDeviceBackend> backend);
} // namespace audiooutput
