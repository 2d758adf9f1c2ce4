#pragma once
// Where one packet of a compressed (or variable-size) audio buffer lies in its data.
#include <cstdint>

struct AudioStreamPacketDescription {
    int64_t mStartOffset = 0;             // bytes from the start of the data
    uint32_t mVariableFramesInPacket = 0; // 0 when the format has a constant frame count per packet
    uint32_t mDataByteSize = 0;

    bool operator==(const AudioStreamPacketDescription&) const = default;
};
