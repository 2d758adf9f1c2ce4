#pragma once
// The settings every decoder of the playback road keeps as they are given: the session sets them
// before setup, and each decoder reads them when it makes its output. A decoder that changes one
// on its own (a format fallback, dimensions from its source) writes the member directly.
#include <cstdint>
#include <optional>

#include "media/decoders/QLNDecoderProtocol.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/PixelFormat.h"

class QLNDecoderSettings : public QLNDecoderProtocol
{
public:
    void setDelegate(QLNDecoderDelegateProtocol* delegate) override { m_delegate = delegate; }
    QLNDecoderDelegateProtocol* delegate() const { return m_delegate; }
    void setOutputDimensions(int32_t width, int32_t height) override { m_outputDimensions = {width, height}; }
    VideoDimensions outputDimensions() const { return m_outputDimensions; }
    void setPixelFormat(uint32_t pixelFormat) override { m_pixelFormat = pixelFormat; }
    uint32_t pixelFormat() const { return m_pixelFormat; }
    void setPixelBufferPoolSize(uint64_t size) override { m_pixelBufferPoolSize = size; }
    uint64_t pixelBufferPoolSize() const { return m_pixelBufferPoolSize; }
    void setShouldProduceGlobalIOSurface(bool should) override { m_shouldProduceGlobalIOSurface = should; }
    bool shouldProduceGlobalIOSurface() const override { return m_shouldProduceGlobalIOSurface; }
    void setMetalAPIEnabled(bool enabled) override { m_metalAPIEnabled = enabled; }
    bool metalAPIEnabled() const { return m_metalAPIEnabled; }
    void setInspectorOutput(bool inspectorOutput) override { m_inspectorOutput = inspectorOutput; }
    bool inspectorOutput() const { return m_inspectorOutput; }
    bool extractCCFromVideoFrames() const override { return m_extractCCFromVideoFrames; }
    void setExtractCCFromVideoFrames(bool extract) override { m_extractCCFromVideoFrames = extract; }

    // Answered only by decoders that lay out fields and pick formats by depth themselves.
    std::optional<bool> reverseFieldOrder() const override
    {
        return m_answersFieldOrderAndBitDepth ? std::optional<bool>(m_reverseField) : std::nullopt;
    }
    bool setReverseFieldOrder(bool reverse) override
    {
        if (!m_answersFieldOrderAndBitDepth)
            return false;
        m_reverseField = reverse;
        return true;
    }
    bool setBitDepth(int32_t depth) override
    {
        if (!m_answersFieldOrderAndBitDepth)
            return false;
        m_bitDepth = depth;
        return true;
    }
    int32_t bitDepth() const { return m_bitDepth; }

protected:
    // Where the decoders differ before the session sets anything.
    struct Defaults {
        bool shouldProduceGlobalIOSurface = false;
        bool extractCCFromVideoFrames = true;
        bool answersFieldOrderAndBitDepth = true;
    };
    explicit QLNDecoderSettings(const Defaults& defaults)
        : m_shouldProduceGlobalIOSurface(defaults.shouldProduceGlobalIOSurface),
          m_extractCCFromVideoFrames(defaults.extractCCFromVideoFrames),
          m_answersFieldOrderAndBitDepth(defaults.answersFieldOrderAndBitDepth)
    {
    }

    QLNDecoderDelegateProtocol* m_delegate = nullptr; // not owned
    VideoDimensions m_outputDimensions;
    uint32_t m_pixelFormat = kCVPixelFormatType_422YpCbCr8;
    uint64_t m_pixelBufferPoolSize = 0;
    bool m_shouldProduceGlobalIOSurface;
    bool m_metalAPIEnabled = false;
    bool m_inspectorOutput = false;
    bool m_extractCCFromVideoFrames;
    bool m_reverseField = false;
    int32_t m_bitDepth = 0;

private:
    const bool m_answersFieldOrderAndBitDepth;
};
