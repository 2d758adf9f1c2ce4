#pragma once
// One-line texts of audio stream descriptions for log lines and messages, and their comparison
// with a tolerance on the sample rate. The playout side uses the same class as
// QLNIOLibAudioUtilities.
#include "platform/media/AudioStreamBasicDescription.h"

#include <QString>
#include <cstdint>

class QLNRecorderEngineAudioUtilities
{
public:
    // "%2i ch, %f Hz, '<format>' (0x<flags>) %u bits <flags text>", e.g.
    // " 2 ch, 48000.000000 Hz, 'lpcm' (0xc) 16 bits signed integer, packed".
    static QString stringFromAudioStreamBasicDescription(const AudioStreamBasicDescription& asbd);
    // The four bytes, most significant first, when all four are printable ASCII; any other code
    // (a status such as -1, a zero byte) as its signed decimal number.
    static QString stringFromFourCharCode(uint32_t code);
    // The names of the set flags in bit order joined by ", "; empty when none is set.
    static QString stringFromAsbdFlags(uint32_t flags);
    // Every field but the reserved one equal, the rates within 2^-23 of each other.
    static bool isAsbd(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b);
};
