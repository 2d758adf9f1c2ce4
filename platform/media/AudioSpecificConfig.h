#pragma once
// The MPEG-4 AudioSpecificConfig (ISO/IEC 14496-3 1.6.2.1) of an AAC stream turned into the
// stream description the platform's audio format service gives for it: 'aac ' with the audio
// object type as format flags (HE-AAC 'aach' and HE-AAC v2 'aacp' at the extension rate), the
// core sample rate and channel count, and 1024 (960) frames per packet, doubled with SBR.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/media/AudioStreamBasicDescription.h"

struct AudioSpecificConfig {
    uint32_t audioObjectType = 0;
    uint32_t samplingFrequency = 0;
    uint32_t channelConfiguration = 0;
    uint32_t extensionObjectType = 0; // 5 (SBR) or 29 (PS) for explicit HE-AAC signalling
    uint32_t extensionSamplingFrequency = 0;
    bool frameLengthFlag = false; // 960-sample frames

    // None when the bytes are too few or name no sampling frequency.
    static std::optional<AudioSpecificConfig> parse(const uint8_t* data, size_t size);
    // None for a configuration without channels the description could carry (channel
    // configuration 0 defers to a program config element, which is not read).
    std::optional<AudioStreamBasicDescription> streamBasicDescription() const;
};
