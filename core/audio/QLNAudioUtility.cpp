/*
 * Compares audio stream descriptions, converts them to and from a keyed dictionary, and works out
 * which audio samples belong to a video frame. Both dictionary directions share one set of key
 * constants. Both frame functions go through one offset calculation, which uses integer arithmetic
 * when the frame rate is a recognised ratio and floating point otherwise.
 */
#include "core/audio/QLNAudioUtility.h"

#include <cmath>
#include <optional>

namespace
{
// These spellings are the stored format. After a change, fields in dictionaries written earlier
// would count as missing and read as 0.
const QString kSampleRate = QStringLiteral("SampleRate");
const QString kAudioFormatID = QStringLiteral("AudioFormatID");
const QString kFormatFlags = QStringLiteral("FormatFlags");
const QString kBytesPerPacket = QStringLiteral("BytesPerPacket");
const QString kFramesPerPacket = QStringLiteral("FramesPerPacket");
const QString kBytesPerFrame = QStringLiteral("BytesPerFrame");
const QString kChannelsPerFrame = QStringLiteral("ChannelsPerFrame");
const QString kBitsPerChannel = QStringLiteral("BitsPerChannel");

// A missing or non-numeric value gives 0. A number beyond 32 bits keeps its low 32 bits.
uint32_t u32(const QVariantMap& d, const QString& key)
{
    const QVariant v = d.value(key);
    bool ok = false;
    const qulonglong n = v.toULongLong(&ok);
    return ok ? uint32_t(n) : 0;
}

// A frame rate as the exact ratio num/den frames per second.
struct Ratio {
    int64_t num;
    int64_t den;
};

// Whole rates are tried first, with a tolerance tight enough that 29.97 is not taken for 30. Then
// 29.97 * 1.001 = 29.99997 is close to 30 and gives 30000/1001. A rate such as 12.5 fits neither
// form (12.5125 is too far from 13) and yields nothing.
std::optional<Ratio> exactRate(double fps)
{
    const double whole = std::round(fps);
    if (whole >= 1 && std::fabs(fps - whole) <= 1e-6 * whole)
        return Ratio{int64_t(whole), 1};
    // The NTSC family: k * 1000/1001, given exactly or as the usual two- or three-decimal text.
    const double k = std::round(fps * 1.001);
    if (k >= 1 && std::fabs(fps * 1.001 - k) <= 1e-4 * k)
        return Ratio{int64_t(k) * 1000, 1001};
    return std::nullopt;
}

// floor(a / b) for b > 0 and any sign of a.
__int128 floorDiv(__int128 a, __int128 b)
{
    __int128 q = a / b;
    // Integer division cuts towards zero, so a negative quotient with a remainder is one too high:
    // -1 / 30 gives 0, and the floor is -1.
    if ((a % b) != 0 && a < 0)
        --q;
    return q;
}

int64_t sampleOffset(int64_t frame, int32_t rate, double fps)
{
    // Written as a negation so that NaN, which fails every comparison, is caught too. Infinity
    // passes the first test and needs the second.
    if (!(fps > 0) || !std::isfinite(fps))
        return 0;
    // The product needs 128 bits: two 32-bit factors times 1001 can exceed 64 bits.
    if (const auto r = exactRate(fps))
        return int64_t(floorDiv(__int128(rate) * frame * r->den, r->num));
    return int64_t(std::floor(double(rate) * double(frame) / fps));
}
} // namespace

bool QLNAudioUtility::isAudioFormat(const AudioStreamBasicDescription& a,
                                    const AudioStreamBasicDescription& b)
{
    // The rates are compared as doubles without tolerance, so a description whose rate is NaN does
    // not even equal itself.
    return a.mSampleRate == b.mSampleRate && a.mFormatID == b.mFormatID && a.mFormatFlags == b.mFormatFlags &&
           a.mBytesPerPacket == b.mBytesPerPacket && a.mFramesPerPacket == b.mFramesPerPacket &&
           a.mBytesPerFrame == b.mBytesPerFrame && a.mChannelsPerFrame == b.mChannelsPerFrame &&
           a.mBitsPerChannel == b.mBitsPerChannel;
}

QVariantMap
QLNAudioUtility::dictionaryFromAudioStreamBasicDescription(const AudioStreamBasicDescription& asbd)
{
    return {
        {kSampleRate, asbd.mSampleRate},
        {kAudioFormatID, uint(asbd.mFormatID)},
        {kFormatFlags, uint(asbd.mFormatFlags)},
        {kBytesPerPacket, uint(asbd.mBytesPerPacket)},
        {kFramesPerPacket, uint(asbd.mFramesPerPacket)},
        {kBytesPerFrame, uint(asbd.mBytesPerFrame)},
        {kChannelsPerFrame, uint(asbd.mChannelsPerFrame)},
        {kBitsPerChannel, uint(asbd.mBitsPerChannel)},
    };
}

AudioStreamBasicDescription
QLNAudioUtility::audioStreamBasicDescriptionFromDictionary(const QVariantMap& dict)
{
    AudioStreamBasicDescription d;
    d.mSampleRate = double(dict.value(kSampleRate).toFloat());
    d.mFormatID = u32(dict, kAudioFormatID);
    d.mFormatFlags = u32(dict, kFormatFlags);
    d.mBytesPerPacket = u32(dict, kBytesPerPacket);
    d.mFramesPerPacket = u32(dict, kFramesPerPacket);
    d.mBytesPerFrame = u32(dict, kBytesPerFrame);
    d.mChannelsPerFrame = u32(dict, kChannelsPerFrame);
    d.mBitsPerChannel = u32(dict, kBitsPerChannel);
    // The reserved field has no key in the dictionary, so it is set here.
    d.mReserved = 0;
    return d;
}

int64_t QLNAudioUtility::audioSampleOffsetForFrameNumber(int32_t frameNumber, int32_t audioSampleRate,
                                                         double framesPerSeconds)
{
    return sampleOffset(frameNumber, audioSampleRate, framesPerSeconds);
}

// Subtracting neighbouring offsets makes the counts add up with no gap or overlap. At 29.97 and
// 48000 Hz the offsets 0, 1601, 3203, 4804, 6406, 8008 give counts of 1601, 1602, 1601, 1602 and
// 1602.
uint32_t QLNAudioUtility::audioSamplesCountForFrameNumber(int32_t frameNumber, int32_t audioSampleRate,
                                                          double framesPerSeconds)
{
    // In 64 bits so the last frame number does not overflow.
    return uint32_t(sampleOffset(int64_t(frameNumber) + 1, audioSampleRate, framesPerSeconds) -
                    sampleOffset(frameNumber, audioSampleRate, framesPerSeconds));
}
