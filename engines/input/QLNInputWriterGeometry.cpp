/*
 * Copies the numbers of a growing-file writer into a plain value in one go, so its user keeps no
 * pointer to the writer.
 */
#include "engines/input/QLNInputWriterGeometry.h"

#include "recorder/writers/QLNQuickTimeFileWriter.h"

namespace engines
{

std::optional<QLNInputWriterGeometry> QLNInputWriterGeometry::of(QLNFileWriter* writer)
{
    // The cast also gives null for a null writer, so callers may pass one and get nullopt.
    const auto* w = dynamic_cast<const QLNQuickTimeFileWriter*>(writer);
    if (!w)
        return std::nullopt;
    QLNInputWriterGeometry g;
    // A header size the writer doesn't have becomes 0; firstTimecode and layout stay optional
    // instead.
    g.headerSize = w->headerSize().value_or(0);
    g.bytesPerSecond = w->bytesPerSecond();
    g.maxVideoFrameSize = w->maxVideoFrameSize();
    g.audioBytesPerSecond = w->audioBytesPerSecond();
    g.ccBytesPerSecond = w->ccBytesPerSecond();
    g.codec = w->codec();
    g.frameDimensions = w->frameDimensions();
    g.roundedFramePerSeconds = w->roundedFramePerSeconds();
    g.loop = w->loop();
    g.segmentDuration = w->segmentDuration();
    g.segmentDurationInFrames = w->segmentDurationInFrames();
    g.firstTrackAudioStreamBasicDescription = w->firstTrackAudioStreamBasicDescription();
    g.firstTimecode = w->firstTimecode();
    g.layout = w->layout();
    return g;
}

} // namespace engines
