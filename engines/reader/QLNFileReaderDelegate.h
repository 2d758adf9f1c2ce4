#pragma once
#include <QString>
#include <cstdint>

#include "engines/frames/QLNTimeStampedFrame.h"

namespace engines
{

class QLNQuickTimeFileReader;

// The reader's owner (the input engine). Called from the reader's decode and read threads.
class QLNFileReaderDelegate
{
public:
    virtual ~QLNFileReaderDelegate() = default;
    // The frame now has its decoded picture.
    virtual void fileReaderDidDecodeFrame(QLNQuickTimeFileReader* /*reader*/,
                                          const QLNTimeStampedFrameRef& /*frame*/)
    {
    }
    // The owner's frame of that recording frame number, for reading ahead; none stops it.
    virtual QLNTimeStampedFrameRef frameForFileRecordingFrameNumber(uint64_t /*recordingFrameNumber*/)
    {
        return nullptr;
    }
    // Put in front of the reader's log lines.
    virtual QString displayName() const { return QString(); }
};

} // namespace engines
