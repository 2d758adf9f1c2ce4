/*
 * Models a channel layout as a tag with two alternative payloads, where the tag decides which one
 * counts. numberOfChannels() reads the descriptions, the bitmap or the tag's own low 16 bits
 * accordingly, while equality compares the whole structure whichever payload the tag selects.
 */
#pragma once
// A channel layout as stored in sound sample descriptions ("chan"): a layout tag, a bitmap for
// kAudioChannelLayoutTag_UseChannelBitmap, and per-channel descriptions for
// kAudioChannelLayoutTag_UseChannelDescriptions.
#include <cstdint>
#include <vector>

#include "platform/media/AudioStreamBasicDescription.h"

inline constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_UseChannelBitmap = 1u << 16;

using AudioChannelLabel = uint32_t;
inline constexpr AudioChannelLabel kAudioChannelLabel_Unknown = 0xFFFFFFFF;
inline constexpr AudioChannelLabel kAudioChannelLabel_Unused = 0;
inline constexpr AudioChannelLabel kAudioChannelLabel_Left = 1;
inline constexpr AudioChannelLabel kAudioChannelLabel_Right = 2;
inline constexpr AudioChannelLabel kAudioChannelLabel_Center = 3;
inline constexpr AudioChannelLabel kAudioChannelLabel_Mono = 42;
inline constexpr AudioChannelLabel kAudioChannelLabel_Discrete = 1u << 16;
inline constexpr AudioChannelLabel kAudioChannelLabel_Discrete_0 = (1u << 16) | 0;

struct AudioChannelDescription {
    AudioChannelLabel mChannelLabel = kAudioChannelLabel_Unknown;
    uint32_t mChannelFlags = 0;
    float mCoordinates[3] = {0, 0, 0};

    bool operator==(const AudioChannelDescription& o) const
    {
        return mChannelLabel == o.mChannelLabel && mChannelFlags == o.mChannelFlags &&
               mCoordinates[0] == o.mCoordinates[0] && mCoordinates[1] == o.mCoordinates[1] &&
               mCoordinates[2] == o.mCoordinates[2];
    }
};

struct AudioChannelLayout {
    AudioChannelLayoutTag mChannelLayoutTag = kAudioChannelLayoutTag_UseChannelDescriptions;
    uint32_t mChannelBitmap = 0;
    std::vector<AudioChannelDescription> mChannelDescriptions;

    // The number of channels the layout describes.
    uint32_t numberOfChannels() const
    {
        // Both special tags have zero in their low 16 bits, so they must be handled before the
        // count is taken from the tag itself.
        if (mChannelLayoutTag == kAudioChannelLayoutTag_UseChannelDescriptions)
            return uint32_t(mChannelDescriptions.size());
        if (mChannelLayoutTag == kAudioChannelLayoutTag_UseChannelBitmap) {
            uint32_t n = 0;
            // Each pass clears the lowest set bit, so the loop runs once per channel: 0b1011
            // becomes 0b1010, 0b1000, then 0, giving 3. An empty bitmap gives 0.
            for (uint32_t b = mChannelBitmap; b; b &= b - 1)
                ++n;
            return n;
        }
        return AudioChannelLayoutTag_GetNumberOfChannels(mChannelLayoutTag);
    }

    // The order of the descriptions matters, and a leftover bitmap makes two layouts differ even
    // when their tag does not use it.
    bool operator==(const AudioChannelLayout&) const = default;
};
