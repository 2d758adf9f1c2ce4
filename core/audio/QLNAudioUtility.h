#pragma once
// Audio stream descriptions: equality, the dictionary form that session files store, and the
// spreading of audio samples over video frames.
#include "platform/media/AudioStreamBasicDescription.h"

#include <QVariantMap>
#include <cstdint>

class QLNAudioUtility
{
public:
    // Every field but the reserved one compared exactly.
    static bool isAudioFormat(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b);

    // Keys "SampleRate" (double), "AudioFormatID", "FormatFlags", "BytesPerPacket",
    // "FramesPerPacket", "BytesPerFrame", "ChannelsPerFrame", "BitsPerChannel" (unsigned 32-bit).
    static QVariantMap dictionaryFromAudioStreamBasicDescription(const AudioStreamBasicDescription& asbd);
    // Missing keys give 0. The stored rate is read in single precision, as the files were
    // always read, which is exact for every integral rate below 2^24 Hz.
    static AudioStreamBasicDescription audioStreamBasicDescriptionFromDictionary(const QVariantMap& dict);

    // First sample of video frame n: floor(sampleRate * n / framesPerSecond), computed from the
    // frame number each time so nothing drifts. Rates within rounding of an integer or of
    // k * 1000/1001 (29.97, 59.94, 23.976) are taken as that exact ratio, so 5 frames of
    // 29.97 at 48 kHz are exactly 8008 samples. 0 for a rate that is not positive and finite.
    static int64_t audioSampleOffsetForFrameNumber(int32_t frameNumber, int32_t audioSampleRate,
                                                   double framesPerSeconds);
    // offset(n + 1) - offset(n).
    static uint32_t audioSamplesCountForFrameNumber(int32_t frameNumber, int32_t audioSampleRate,
                                                    double framesPerSeconds);
};
