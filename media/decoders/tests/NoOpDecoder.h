#pragma once
// A decoder that takes every setting and does nothing with it, and answers each request with
// success and no frame; test fakes derive from it and override only what they script.
#include "media/decoders/QLNDecoderProtocol.h"

namespace decodertest
{

class NoOpDecoder : public QLNDecoderProtocol
{
public:
    int64_t framesNeededForPlayback() override { return 1; }
    void setDelegate(QLNDecoderDelegateProtocol*) override {}
    void setOutputDimensions(int32_t, int32_t) override {}
    void setPixelFormat(uint32_t) override {}
    void setPixelBufferPoolSize(uint64_t) override {}
    void setShouldProduceGlobalIOSurface(bool) override {}
    bool shouldProduceGlobalIOSurface() const override { return false; }
    void setMetalAPIEnabled(bool) override {}
    void setInspectorOutput(bool) override {}
    bool extractCCFromVideoFrames() const override { return false; }
    void setExtractCCFromVideoFrames(bool) override {}
    bool setup() override { return true; }
    void decodeSampleBuffer(const SampleBufferRef&, bool, const CompletionHandler& completionHandler) override
    {
        completionHandler(true, QString(), nullptr);
    }
    void flush() override {}
    void finish() override {}
    void invalidate() override {}
};

} // namespace decodertest
