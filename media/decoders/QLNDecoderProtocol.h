#pragma once
// What every video decoder of the playback road answers (the pixel-format, FFmpeg and
// VideoToolbox decoders), and what a decoder may tell its delegate. A decoder is used from one
// queue at a time; its completion handlers and delegate calls run on the calling thread.
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"

class QLNDecoderDelegateProtocol
{
public:
    virtual ~QLNDecoderDelegateProtocol() = default;
    // A closed-caption sample made from a decoded frame.
    virtual void didReceiveCCSampleBuffer(const SampleBufferRef& sampleBuffer) = 0;
    // Caption data was found in a compressed sample.
    virtual void didFindAnEmbeddedCCPacket() = 0;
    // Optional; no decoder of the system sends them.
    virtual void didDecompressSampleBuffer(const SampleBufferRef&, const MediaTime& /*decodingTimestamp*/) {}
    virtual void decodingFailedForPresentationTimestamp(const MediaTime&) {}
    virtual void decoderWillRetryDecodingSampleBuffer(const SampleBufferRef&) {}
};

class QLNDecoderProtocol
{
public:
    // (success, error text or a null string, decoded sample or null; null may come with success).
    // The decoder lets go of the sample after the handler returns: a handler that keeps it holds
    // its own reference.
    using CompletionHandler =
        std::function<void(bool success, const QString& error, const SampleBufferRef& sampleBuffer)>;

    virtual ~QLNDecoderProtocol() = default;

    // Decoded frames a session needs before it can start.
    virtual int64_t framesNeededForPlayback() = 0;
    // Not owned; the owner clears it before the delegate goes.
    virtual void setDelegate(QLNDecoderDelegateProtocol* delegate) = 0;
    virtual void setOutputDimensions(int32_t width, int32_t height) = 0;
    virtual void setPixelFormat(uint32_t pixelFormat) = 0;
    virtual void setPixelBufferPoolSize(uint64_t size) = 0;
    virtual void setShouldProduceGlobalIOSurface(bool should) = 0;
    virtual bool shouldProduceGlobalIOSurface() const = 0;
    virtual void setMetalAPIEnabled(bool enabled) = 0;
    virtual void setInspectorOutput(bool inspectorOutput) = 0;
    virtual bool extractCCFromVideoFrames() const = 0;
    virtual void setExtractCCFromVideoFrames(bool extract) = 0;
    virtual bool setup() = 0;
    // sampleBuffer may be null (the FFmpeg decoder drains then). The handler is called once for
    // each request, except for requests still waiting when the decoder is invalidated.
    virtual void decodeSampleBuffer(const SampleBufferRef& sampleBuffer, bool shouldOutput,
                                    const CompletionHandler& completionHandler) = 0;
    virtual void flush() = 0;
    // Drains pending frames.
    virtual void finish() = 0;
    virtual void invalidate() = 0;

    // Optional: an empty answer (or false from a setter) means the decoder does not answer it.
    virtual std::optional<bool> reverseFieldOrder() const { return std::nullopt; }
    virtual bool setReverseFieldOrder(bool) { return false; }
    virtual bool setBitDepth(int32_t) { return false; }
};
