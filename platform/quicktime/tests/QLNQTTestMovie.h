#pragma once
// A small complete movie built with the atom builders: a "2vuy" 320x240 video track at 25 fps
// (1000/25000) with raw UYVY frames, a "tmcd" track with one sample referenced from the video
// track, and an "lpcm" 16-bit 48 kHz stereo track with 1920 sample frames per video frame.
// Media data follows the header in blocks of framesPerBlock frames: the block's video frames
// (in chunks of 3 and then 2 frames), then its audio as one chunk; the timecode sample ends
// the data.
#include "platform/quicktime/QLNQTAsset.h"

#include <QByteArray>
#include <vector>

struct QLNQTTestMovie {
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;
    static constexpr quint32 kFrameSize = kWidth * kHeight * 2;
    static constexpr quint32 kTimeScale = 25000;
    static constexpr quint32 kFrameDuration = 1000;
    static constexpr quint32 kAudioRate = 48000;
    static constexpr quint32 kSamplesPerFrame = 1920;
    static constexpr quint32 kBytesPerAudioFrame = 4;
    static constexpr int kFramesPerBlock = 5;
    static constexpr quint32 kStartFrameNumber = 90000; // 01:00:00:00 at 25 fps

    struct Chunk {
        quint64 offset;
        quint32 samples;
        quint32 bytes;
    };

    int frameCount = 0;
    bool use64BitMediaDataSize = false;
    std::shared_ptr<QLNQTmoovAtom> moov;
    QByteArray header;    // moov + mdat header
    QByteArray mediaData; // the mdat payload
    std::vector<Chunk> videoChunks, audioChunks;
    quint64 timecodeOffset = 0;

    // Any frame count; the last block may be short.
    static QLNQTTestMovie make(int frameCount, bool use64BitMediaDataSize = true);
    QByteArray fileBytes() const { return header + mediaData; }
    // What was generated, in presentation order: each video frame, and all audio.
    std::vector<QByteArray> frames;
    QByteArray audio;
    quint64 videoFrameOffset(int frame) const;
};
