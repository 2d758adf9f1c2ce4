#pragma once
// "Resize Unit": scales each frame to a fixed size through a pixel-transfer session, making
// 32-bit ARGB frames from the node's own pool. It also carries a field-based routine that turns
// the first field of a packed 4-byte-group frame into a full-height picture.
#include <QSize>
#include <memory>
#include <mutex>

#include "platform/media/FFmpegFwd.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/PixelTransfer.h"
#include "recorder/nodes/QLNImageProcessingNode.h"

class QLNResizeNode : public QLNImageProcessingNode
{
public:
    QLNResizeNode(const QVariantMap& settingsDictionary, const QSizeF& incomingFrameSize);

    QSize resizeDimensions() const { return m_resizeDimensions; }
    // Empty when the settings give no mode.
    QString scalingModeString() const { return m_scalingModeString; }
    PixelTransfer* transferSession() const { return m_transferSession.get(); }

    bool setupWithError(QString* error) override;
    QStringList settingsKeys() const override;
    bool pixelBufferPoolRequired() const override { return true; }
    bool modifyIncomingRowBytes() const override { return true; }
    OSType resultingPixelFormat() const override { return kCVPixelFormatType_32ARGB; }
    QSizeF resultingFrameSize() const override { return QSizeF(m_resizeDimensions); }
    bool isNoOp() const override;
    QString displayName() const override { return QStringLiteral("Resize Unit"); }

    bool processSampleBuffer(const SampleBufferRef& input, SampleBufferRef* output,
                             const QLNTimeValue* timecode, QString* error) override;
    // The field routine: the input's first field (every other line from the first), its 4-byte
    // groups taken as pixels ('2vuy' pairs or 32-bit pixels), scaled into a pool buffer.
    bool processSampleBuffer1(const SampleBufferRef& input, SampleBufferRef* output, QString* error);

private:
    QSize m_resizeDimensions;
    QString m_scalingModeString;
    std::unique_ptr<PixelTransfer> m_transferSession;
    // The field routine's scaler and output format, made again only when the frame size
    // changes: a Lanczos context costs its filter tables, far too much to build per frame.
    std::mutex m_fieldLock;
    SwsContextPtr m_fieldScaler;
    FormatDescriptionRef m_fieldFormat;
};
