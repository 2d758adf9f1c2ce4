#pragma once
// How every encoder hands its samples, log lines and failure to its owner (the recording
// context). Selectors sharing their first keyword are joined (encoderDidEncodeSampleBuffer,
// encoderMessage). The encoder does not own its delegate.
#include <QString>
#include <cstdint>

#include "platform/media/SampleBuffer.h"

class QLNBaseEncoder;

class QLNEncoderDelegate
{
public:
    virtual ~QLNEncoderDelegate() = default;

    // Once per output sample, on the thread that produced it (the encoding queue, the codec's
    // output, or the caller of enqueueSampleBuffer for the passthrough encoder). Keep a reference
    // to retain the buffer; return quickly.
    virtual void encoderDidEncodeSampleBuffer(QLNBaseEncoder* encoder,
                                              const SampleBufferRef& sampleBuffer) = 0;
    // At most once per encoder, when it cannot go on; never on the encoding queue.
    virtual void encoderFailed(QLNBaseEncoder* encoder) = 0;
    // Level as in the technical log (0 most severe); show: worth showing the user.
    virtual void encoderMessage(QLNBaseEncoder* encoder, const QString& message, int64_t level,
                                bool show) = 0;
    // True while the delegate's recording is being finished.
    virtual bool isFinishing() = 0;
};
