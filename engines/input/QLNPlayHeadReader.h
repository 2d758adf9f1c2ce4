#pragma once
// What the play head needs of the read-back reader of the growing recording: how far the movie
// is known written, how much is read ahead, decoding one recorded frame and reading ahead of the
// play head. The recording reader answers it through an adapter; tests give their own.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>

#include "engines/frames/QLNTimeStampedFrame.h"

namespace engines
{

class QLNPlayHeadReader
{
public:
    // Called once, on a reader thread, whatever the result; the frame then holds its picture
    // when success is set.
    using DecodeCompletion = std::function<void(bool success, const QString& message)>;
    static constexpr uint64_t kNoFrame = std::numeric_limits<uint64_t>::max();

    virtual ~QLNPlayHeadReader() = default;
    // The last frame of a whole second known written (kNoFrame: nothing written yet).
    virtual uint64_t lastWrittenFrameNumber() const = 0;
    virtual uint64_t roundedFramesPerSecond() const = 0;
    // Decoded frames in a row from the frame on, forwards or backwards.
    virtual uint64_t contigusFramesAvailableForFrame(const QLNTimeStampedFrameRef& frame, bool backwards) = 0;
    virtual void readAndDecodeFrame(const QLNTimeStampedFrameRef& frame, double playbackRate,
                                    DecodeCompletion completion) = 0;
    virtual void prepareReadingBasedOnFrame(const QLNTimeStampedFrameRef& frame, double playbackRate) = 0;
    // Decodes the frame when its bytes are already read, leaving reads in flight alone; false
    // (and the completion never called) when they are not.
    virtual bool decodeIfRead(const QLNTimeStampedFrameRef&, DecodeCompletion) { return false; }
    // Room for this many decoded pictures held at once, made before the passes need it (asked as
    // the play head reads; cheap when already made).
    virtual void reservePictures(size_t) {}
};

} // namespace engines
