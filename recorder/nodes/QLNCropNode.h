#pragma once
// "Crop Unit": cuts a rectangle out of each frame without copying pixels. The output pixel
// buffer points into the input's memory and keeps the input alive as long as it lives. The
// rectangle starts on an even line and column so 4:2:2 chroma and the field order survive.
#include <QRectF>

#include "recorder/nodes/QLNImageProcessingNode.h"

class QLNCropNode : public QLNImageProcessingNode
{
public:
    QLNCropNode(const QVariantMap& settingsDictionary, const QSizeF& incomingFrameSize);

    // x = left, y = top, width = width − (left + right), height = height − (top + bottom).
    static QRectF rectWithWidth(int32_t width, int32_t height, int32_t topOffset, int32_t bottomOffset,
                                int32_t leftOffset, int32_t rightOffset);

    uint64_t mode() const { return m_mode; }
    QRectF cropRect() const { return m_cropRect; }

    QStringList settingsKeys() const override;
    bool isNoOp() const override;
    QSizeF resultingFrameSize() const override { return m_cropRect.size(); }
    int64_t resultingFrameFieldDominance() const override;
    QString displayName() const override { return QStringLiteral("Crop Unit"); }

    // Fails for a rectangle outside the frame, a format of several planes, or a left edge that
    // is not on a whole pixel group of the format.
    bool processSampleBuffer(const SampleBufferRef& input, SampleBufferRef* output,
                             const QLNTimeValue* timecode, QString* error) override;

private:
    uint64_t m_mode = 0;
    QRectF m_cropRect;
};
