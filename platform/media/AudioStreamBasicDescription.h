/*
 * Defines format codes and flag bits, the structure that carries them and a builder for linear
 * PCM. How mFormatFlags is read depends on mFormatID: for PCM it is a set of flag bits, while
 * descriptions made from an AudioSpecificConfig hold an object type there. The layout tags at the
 * end pack a channel count into their low 16 bits.
 */
#pragma once
// The audio stream description of the platform's audio layer: one packed or planar stream of
// frames of channels, with the format codes and flags the system stores in its files (their
// numeric values are part of those files, so they are the platform's values).
#include <cstdint>

using AudioFormatID = uint32_t;
using AudioFormatFlags = uint32_t;

// Puts the first character in the highest byte, so "lpcm" becomes 0x6C70636D. The parameter type
// accepts exactly four characters plus the terminator, which is why "aac " needs its trailing
// space. The casts through uint8_t stop a negative char from spreading its sign over the other
// bytes.
constexpr uint32_t fourCC(const char (&s)[5])
{
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

inline constexpr AudioFormatID kAudioFormatLinearPCM = fourCC("lpcm");
inline constexpr AudioFormatID kAudioFormatMPEG4AAC = fourCC("aac ");
inline constexpr AudioFormatID kAudioFormatMPEGLayer3 = fourCC(".mp3");
inline constexpr AudioFormatID kAudioFormatAC3 = fourCC("ac-3");
inline constexpr AudioFormatID kAudioFormatEnhancedAC3 = fourCC("ec-3");
inline constexpr AudioFormatID kAudioFormatAppleLossless = fourCC("alac");
inline constexpr AudioFormatID kAudioFormatOpus = fourCC("opus");

inline constexpr AudioFormatFlags kAudioFormatFlagIsFloat = 1u << 0;
inline constexpr AudioFormatFlags kAudioFormatFlagIsBigEndian = 1u << 1;
inline constexpr AudioFormatFlags kAudioFormatFlagIsSignedInteger = 1u << 2;
inline constexpr AudioFormatFlags kAudioFormatFlagIsPacked = 1u << 3;
inline constexpr AudioFormatFlags kAudioFormatFlagIsAlignedHigh = 1u << 4;
inline constexpr AudioFormatFlags kAudioFormatFlagIsNonInterleaved = 1u << 5;
inline constexpr AudioFormatFlags kAudioFormatFlagIsNonMixable = 1u << 6;
inline constexpr AudioFormatFlags kLinearPCMFormatFlagIsFloat = kAudioFormatFlagIsFloat;
inline constexpr AudioFormatFlags kLinearPCMFormatFlagIsBigEndian = kAudioFormatFlagIsBigEndian;
inline constexpr AudioFormatFlags kLinearPCMFormatFlagIsSignedInteger = kAudioFormatFlagIsSignedInteger;
inline constexpr AudioFormatFlags kLinearPCMFormatFlagIsPacked = kAudioFormatFlagIsPacked;
inline constexpr AudioFormatFlags kLinearPCMFormatFlagIsNonInterleaved = kAudioFormatFlagIsNonInterleaved;
// Value 9, with no big-endian bit: the flags linearPCM() gives for interleaved little-endian
// float.
inline constexpr AudioFormatFlags kAudioFormatFlagsNativeFloatPacked =
    kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;

struct AudioStreamBasicDescription {
    double mSampleRate = 0;
    AudioFormatID mFormatID = 0;
    AudioFormatFlags mFormatFlags = 0;
    uint32_t mBytesPerPacket = 0;
    uint32_t mFramesPerPacket = 0;
    uint32_t mBytesPerFrame = 0;
    uint32_t mChannelsPerFrame = 0;
    uint32_t mBitsPerChannel = 0;
    uint32_t mReserved = 0;

    bool isLinearPCM() const { return mFormatID == kAudioFormatLinearPCM; }
    // Meaningful for linear PCM only, so check isLinearPCM() first: an AAC object type of 42 would
    // have this bit set too.
    bool isNonInterleaved() const { return (mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0; }

    // Interleaved little-endian signed integer PCM, the recorder's usual capture format.
    static AudioStreamBasicDescription linearPCM(double rate, uint32_t channels, uint32_t bits,
                                                 bool isFloat = false, bool bigEndian = false,
                                                 bool nonInterleaved = false)
    {
        AudioStreamBasicDescription d;
        d.mSampleRate = rate;
        d.mFormatID = kAudioFormatLinearPCM;
        d.mFormatFlags = (isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) |
                         kAudioFormatFlagIsPacked | (bigEndian ? kAudioFormatFlagIsBigEndian : 0) |
                         (nonInterleaved ? kAudioFormatFlagIsNonInterleaved : 0);
        // Rounds up to whole bytes: 16 bits give 2, while 20 and 24 bits both give 3.
        const uint32_t bytes = (bits + 7) / 8;
        // In planar audio each channel has its own buffer, so a frame is counted for one channel.
        // 16-bit stereo has 4 bytes per frame interleaved and 2 planar.
        d.mBytesPerFrame = nonInterleaved ? bytes : bytes * channels;
        d.mBytesPerPacket = d.mBytesPerFrame;
        d.mFramesPerPacket = 1;
        d.mChannelsPerFrame = channels;
        d.mBitsPerChannel = bits;
        return d;
    }
};

// Channel layout tags the system uses (the platform's numbering: tag << 16 | channel count).
using AudioChannelLayoutTag = uint32_t;
inline constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_UseChannelDescriptions = 0;
inline constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_Mono = (100u << 16) | 1;
inline constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_Stereo = (101u << 16) | 2;
// The low half is zero, so a count has to be combined in: this tag | 6 describes six channels.
inline constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_DiscreteInOrder = 147u << 16;
inline constexpr uint32_t AudioChannelLayoutTag_GetNumberOfChannels(AudioChannelLayoutTag t)
{
    // The stereo tag, 0x650002, gives 2. kAudioChannelLayoutTag_UseChannelDescriptions gives 0, as
    // its count lies in the layout's description list.
    return t & 0xFFFF;
}
