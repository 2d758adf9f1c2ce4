#pragma once
// The layout numbers of a growing recording as a stored session carries them for the read-back
// reader: the movie, its data rates, slot size, codec, audio format, rate, picture size and loop.
// The engine keeps them beside its reader so that they are written back whether or not a reader
// could be made of them.
#include <QSize>
#include <QUrl>
#include <cstdint>

#include "platform/media/AudioStreamBasicDescription.h"
#include "platform/media/MediaTime.h"

namespace engines
{

struct QLNRecordingGeometry {
    QUrl fileURL;
    uint64_t bytesPerSecond = 0;      // the movie's bytes per one-second block
    uint64_t audioBytesPerSecond = 0; // the audio's share of a block
    uint64_t maxFrameSize = 0;        // one picture slot
    uint32_t codec = 0;
    AudioStreamBasicDescription asbd;
    double framesPerSecond = 0;
    QSize frameSize;
    MediaTime loopDuration = MediaTime::invalid();

    bool hasFile() const { return fileURL.isValid() && !fileURL.isEmpty(); }
};

} // namespace engines
