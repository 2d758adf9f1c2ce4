#pragma once
// What a playout device asks of its user, on the device's own output thread.
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"

class QLNVideoOutput;
// Ancillary packets of the caption layer; the device layer only carries them.
class QLNVANCPacket;
using QLNVANCPacketRef = std::shared_ptr<const QLNVANCPacket>;

class QLNVideoOutputDelegate
{
public:
    virtual ~QLNVideoOutputDelegate() = default;

    // The per-frame pull; it must hand back a picture every time (black when it has nothing).
    // *audioSamples points at numberOfSamples interleaved frames in the output's audio format,
    // owned by the delegate and valid until the next pull. Caption and timecode buffers may be
    // left null. outputPTS is the device's presentation time (not used by the engines);
    // streamTimeInFrames counts the device's frames.
    virtual void videoOutputCopyNextPixelBuffer(QLNVideoOutput* output, PixelBufferRef* pixelBuffer,
                                                const void** audioSamples, uint64_t numberOfSamples,
                                                SampleBufferRef* closedCaptionBuffer,
                                                SampleBufferRef* timecodeSampleBuffer,
                                                std::vector<QLNVANCPacketRef>* additionalVANCPackets,
                                                bool preroll, uint64_t outputPTS,
                                                uint64_t streamTimeInFrames) = 0;
    virtual void videoOutputLogMessage(QLNVideoOutput*, const QString&, int /*level*/, bool /*show*/) {}
};
