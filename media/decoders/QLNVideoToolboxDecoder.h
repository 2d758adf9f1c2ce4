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

#include "media/decoders/QLNDecoderSettings.h"
#include "platform/captions/QLNCCData.h"
#include "platform/media/DecompressionSession.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/media/PixelTransfer.h"

inline const QString a53CCData = QStringLiteral("a53CCData");
inline const QString a53CCPTS = QStringLiteral("a53CCPTS");

class QLNVideoToolboxDecoder : public QLNDecoderSettings
{
public:
    QLNVideoToolboxDecoder(FormatDescriptionRef videoFormatDescription, const QString& sourceDescription);
    ~QLNVideoToolboxDecoder() override;

    static bool isRunningOnARM();

    int64_t framesNeededForPlayback() override;
    bool logCaptions() const { return m_logCaptions; }
    void setLogCaptions(bool log) { m_logCaptions = log; }
    const QString& sourceDescription() const { return m_sourceDescription; }
    bool isIMX() const { return m_isIMX; }
    uint64_t topPaddingPixels() const { return m_topPaddingPixels; }
    // The session set-up made; none before it or after invalidate.
    const DecompressionSession* decompressionSession() const { return m_decompressionSession.get(); }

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
        PendingDecode* nextFree = nullptr; // the free list's link
    };
    OSStatus submit(const SampleBufferRef& sampleBuffer, bool shouldOutput, bool firstAttempt,
                    const std::optional<QLNCCData>& foundCC, const CompletionHandler& completionHandler);
    void answerDecode(PendingDecode* pending, OSStatus status, const PixelBufferRef& image,
                      const MediaTime& pts, const MediaTime& duration);
    PendingDecode* takePendingDecode();
    void returnPendingDecode(PendingDecode* pending);
    bool createSession(const QVariantMap& attributes);

    std::unique_ptr<DecompressionSession> m_decompressionSession;
    // Records kept in the decoder itself, more than a session holds at once, so that an item's
    // first frames (decoded while the item before it plays) make none, nor does the list.
    static constexpr int kReservedPendingDecodes = 16;
    PendingDecode m_reservedPendingDecodes[kReservedPendingDecodes];
    std::vector<std::unique_ptr<PendingDecode>> m_pendingDecodes; // made beyond the reserved ones
    PendingDecode* m_freePendingDecodes = nullptr;
    std::unique_ptr<PixelTransfer> m_pixelTransferSession;
    std::shared_ptr<PixelBufferPool> m_pixelBufferPool;
    FormatDescriptionRef m_videoFormatDescription;
    uint64_t m_topPaddingPixels = 0;
    bool m_isIMX = false;
    QString m_sourceDescription;
    int32_t m_encodersSupportReducedResolutionForSelectedPixelFormat = -1;
    std::optional<QVariantList> m_encoderSupportedOutputFormats;
    bool m_supportedFormatsRead = false;
    bool m_logCaptions = false;
    FormatDescriptionRef m_outVideoFormatDescription;
};
