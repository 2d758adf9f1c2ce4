#pragma once
// The 6-key pad: bitmaps column by column from the right, in twenty 1024-byte reports.
#include "streamdeck/QLNStreamDeckDevice.h"

class QLN_STREAMDECK_EXPORT QLNStreamDeckDeviceMini : public QLNStreamDeckDevice
{
    Q_OBJECT

public:
    QLNStreamDeckDeviceMini(HIDDevice* deviceRef, int location);

    int numberOfKeys() const override { return 6; }
    QString description() const override;
    void setBrightness(double value) override;
    QString getSerialNumber() override;
    int reportSizeInBytes() const override { return 16; }
    int pageBufferSize() const override { return 1024; }
    QSize pixelDimensions() const override { return {80, 80}; }
    void drawImage(const QImage& image, int index) override;
    int convertedKeyIndex(int byteIndex) const override { return byteIndex - 1; }

    void writeImage(const QByteArray& data, int index);
    void writeFillImageCommandHeader(char* buffer, int keyIndex, int partIndex, quint16 bodyLength,
                                     bool isLast);
    int commandHeaderSizeWithPartIndex(int partIndex) const { return partIndex == 0 ? 70 : 16; }

    // Blue, green, red per pixel; columns from the rightmost, each from its top pixel.
    static QByteArray miniPixels(const QImage& image, QSize size);
};
