#include "core/audio/QLNRecorderEngineAudioUtilities.h"

#include <QStringList>
#include <cmath>
#include <utility>

QString QLNRecorderEngineAudioUtilities::stringFromAudioStreamBasicDescription(
    const AudioStreamBasicDescription& asbd)
{
    return QString::asprintf("%2i ch, %f Hz, '", int(asbd.mChannelsPerFrame), asbd.mSampleRate) +
           stringFromFourCharCode(asbd.mFormatID) +
           QString::asprintf("' (0x%x) %u bits ", unsigned(asbd.mFormatFlags),
                             unsigned(asbd.mBitsPerChannel)) +
           stringFromAsbdFlags(asbd.mFormatFlags);
}

QString QLNRecorderEngineAudioUtilities::stringFromFourCharCode(uint32_t code)
{
    // Status codes share this text: -1 or a byte beyond ASCII read better as the number.
    QString text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint8_t c = uint8_t(code >> shift);
        if (c < 0x20 || c > 0x7E)
            return QString::number(int32_t(code));
        text += QChar::fromLatin1(char(c));
    }
    return text;
}

QString QLNRecorderEngineAudioUtilities::stringFromAsbdFlags(uint32_t flags)
{
    static const std::pair<uint32_t, const char*> names[] = {
        {kAudioFormatFlagIsFloat, "float"},
        {kAudioFormatFlagIsBigEndian, "big-endian"},
        {kAudioFormatFlagIsSignedInteger, "signed integer"},
        {kAudioFormatFlagIsPacked, "packed"},
        {kAudioFormatFlagIsAlignedHigh, "aligned high"},
        {kAudioFormatFlagIsNonInterleaved, "non-interleaved"},
        {kAudioFormatFlagIsNonMixable, "non-mixable"},
        {1u << 31, "all clear"},
    };
    QStringList set;
    for (const auto& [bit, name] : names)
        if (flags & bit)
            set << QString::fromLatin1(name);
    return set.join(QStringLiteral(", "));
}

bool QLNRecorderEngineAudioUtilities::isAsbd(const AudioStreamBasicDescription& a,
                                             const AudioStreamBasicDescription& b)
{
    return a.mFormatID == b.mFormatID && a.mFormatFlags == b.mFormatFlags &&
           a.mBytesPerPacket == b.mBytesPerPacket && a.mFramesPerPacket == b.mFramesPerPacket &&
           a.mBytesPerFrame == b.mBytesPerFrame && a.mChannelsPerFrame == b.mChannelsPerFrame &&
           a.mBitsPerChannel == b.mBitsPerChannel &&
           std::fabs(a.mSampleRate - b.mSampleRate) < 1.1920928955078125e-07;
}
