#pragma once
// What an input engine reads of its recording's growing-file writer when a file starts: the
// writer's callbacks are moved to the engine's work queue with these values, not with the writer.
// A plain value; any thread.
#include <QSizeF>
#include <cstdint>
#include <optional>

#include "platform/devices/QLNTimeValue.h"
#include "platform/media/AudioStreamBasicDescription.h"
#include "platform/media/MediaTime.h"
#include "recorder/writers/QLNGrowingFileLayout.h"

class QLNFileWriter;

namespace engines
{

struct QLNInputWriterGeometry {
    uint64_t headerSize = 0;
    double bytesPerSecond = 0;
    uint64_t maxVideoFrameSize = 0;
    uint64_t audioBytesPerSecond = 0;
    uint64_t ccBytesPerSecond = 0;
    uint32_t codec = 0;
    QSizeF frameDimensions;
    int64_t roundedFramePerSeconds = 0;
    bool loop = false;
    MediaTime segmentDuration;
    uint64_t segmentDurationInFrames = 0;
    AudioStreamBasicDescription firstTrackAudioStreamBasicDescription{};
    std::optional<QLNTimeValue> firstTimecode;
    // The writer's layout numbers (with the captions' share of a block) once its file is open.
    std::optional<QLNGrowingFileLayout> layout;

    // None for a writer that is not a growing-file writer.
    static std::optional<QLNInputWriterGeometry> of(QLNFileWriter* writer);
};

} // namespace engines
