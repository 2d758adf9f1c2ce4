#pragma once
// The decoder of the codecs the platform's decompression session handles (ProRes, H.264/HEVC in
// movies, DV, MPEG-1/2 with IMX, H.263, motion JPEG, animation...): chooses the output format
// with its fallbacks, corrects field dominance of standard-definition pictures, strips the
// padding of IMX pictures, and attaches the caption data of H.264 and MPEG-2 samples to their
// decoded frames.
#include <QString>
#include <QVariantList>
#include <memory>
#include <vector>

#include "media/decoders/QLNDecoderProtocol.h"
#include "platform/captions/QLNCCData.h"
#include "platform/media/DecompressionSession.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/media/PixelTransfer.h"

inline const QString a53CCData = QStringLiteral("a53CCData");
inline const QString a53CCPTS = QStringLiteral("a53CCPTS");

class QLNVideoToolboxDecoder : public QLNDecoderProtocol
{
public:
    QLNVideoToolboxDecoder(FormatDescriptionRef videoFormatDescription, const QString& sourceDescription);
    ~QLNVideoToolboxDecoder() override;

    static bool isRunningOnARM();

    int64_t framesNeededForPlayback() override;
    void setDelegate(QLNDecoderDelegateProtocol* delegate) override { m_delegate = delegate; }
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
    std::optional<bool> reverseFieldOrder() const override { return m_reverseField; }
    bool setReverseFieldOrder(bool reverse) override
    {
        m_reverseField = reverse;
        return true;
    }
    bool setBitDepth(int32_t depth) override
    {
        m_bitDepth = depth;
        return true;
    }
    int32_t bitDepth() const { return m_bitDepth; }
    bool logCaptions() const { return m_logCaptions; }
    void setLogCaptions(bool log) { m_logCaptions = log; }
    const QString& sourceDescription() const { return m_sourceDescription; }
    bool isIMX() const { return m_isIMX; }
    uint64_t topPaddingPixels() const { return m_topPaddingPixels; }

    bool setup() override;
    void decodeSampleBuffer(const SampleBufferRef& sampleBuffer, bool shouldOutput,
                            const CompletionHandler& completionHandler) override;
    void flush() override;
    void finish() override;
    void invalidate() override;

    SampleBufferRef createSampleBufferFromPixelBuffer(const PixelBufferRef& pixelBuffer, const MediaTime& pts,
                                                      const MediaTime& duration,
                                                      const std::optional<QLNCCData>& ccData, QString* error);
    std::optional<QLNCCData> extractCCFromH264SampleBuffer(const SampleBufferRef& sampleBuffer);
    std::optional<QLNCCData> extractCCFromMPEG2SampleBuffer(const SampleBufferRef& sampleBuffer);
    QVariantMap pixelTransferProperties();
    QVariantList supportedPixelFormats();
    bool encodersSupportReducedResolutionForSelectedPixelFormat();
    std::optional<QVariantMap> copyEncoderReducedResolutionHigherOrEqualTo(int32_t width, int32_t height,
                                                                           VideoDimensions* outDimensions);
    QVariantList availableReducedResolutions();

protected:
    virtual void logMessage(const QString& text, int64_t level, bool show);

private:
    QString prefix() const { return m_sourceDescription; }
    QString errorText(const QString& text) const;
    // What a submitted request needs when its picture comes out. Kept and reused, so the output
    // handler captures only a pointer to one and fits in the handler without an allocation.
    struct PendingDecode {
        SampleBufferRef sampleBuffer;
        bool shouldOutput = false;
        bool firstAttempt = true;
        std::optional<QLNCCData> foundCC;
        CompletionHandler completionHandler;
    };
    OSStatus submit(const SampleBufferRef& sampleBuffer, bool shouldOutput, bool firstAttempt,
                    const std::optional<QLNCCData>& foundCC, const CompletionHandler& completionHandler);
    void answerDecode(PendingDecode* pending, OSStatus status, const PixelBufferRef& image,
                      const MediaTime& pts, const MediaTime& duration);
    PendingDecode* takePendingDecode();
    void returnPendingDecode(PendingDecode* pending);
    bool createSession(const QVariantMap& attributes);

    std::unique_ptr<DecompressionSession> m_decompressionSession;
    std::vector<std::unique_ptr<PendingDecode>> m_pendingDecodes; // every one made
    std::vector<PendingDecode*> m_freePendingDecodes;
    std::unique_ptr<PixelTransfer> m_pixelTransferSession;
    std::shared_ptr<PixelBufferPool> m_pixelBufferPool;
    FormatDescriptionRef m_videoFormatDescription;
    VideoDimensions m_outputDimensions;
    uint32_t m_pixelFormat = kCVPixelFormatType_422YpCbCr8;
    uint64_t m_topPaddingPixels = 0;
    QLNDecoderDelegateProtocol* m_delegate = nullptr;
    bool m_reverseField = false;
    bool m_isIMX = false;
    bool m_extractCCFromVideoFrames = true;
    uint64_t m_pixelBufferPoolSize = 0;
    QString m_sourceDescription;
    int32_t m_encodersSupportReducedResolutionForSelectedPixelFormat = -1;
    std::optional<QVariantList> m_encoderSupportedOutputFormats;
    bool m_supportedFormatsRead = false;
    bool m_shouldProduceGlobalIOSurface = true;
    int32_t m_bitDepth = 0;
    bool m_metalAPIEnabled = false;
    bool m_logCaptions = false;
    bool m_inspectorOutput = false;
    FormatDescriptionRef m_outVideoFormatDescription;
};
