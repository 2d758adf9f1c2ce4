#pragma once
// The 15-key pad: bitmaps behind a bitmap file header in two 8191-byte reports, keys numbered by
// the hardware right to left within a row.
#include "streamdeck/QLNStreamDeckDevice.h"

class QLN_STREAMDECK_EXPORT QLNStreamDeckDeviceClassic : public QLNStreamDeckDevice
{
    Q_OBJECT

public:
    QLNStreamDeckDeviceClassic(HIDDevice* deviceRef, int location);

    int numberOfKeys() const override { return 15; }
    QString description() const override;
    void setBrightness(double value) override;
    QString getSerialNumber() override;
    int reportSizeInBytes() const override { return 16; }
    int pageBufferSize() const override { return 8191; }
    QSize pixelDimensions() const override { return {72, 72}; }
    void drawImage(const QImage& image, int index) override;
    int convertedKeyIndex(int byteIndex) const override;

    virtual void writeImage(const QByteArray& data, int index);
    virtual void writeFillImageCommandHeader(char* buffer, int keyIndex, int partIndex, quint16 bodyLength,
                                             bool isLast);
    virtual int commandHeaderSizeWithPartIndex(int partIndex) const { return partIndex == 0 ? 70 : 16; }

    // The key image's three bytes per pixel: blue, green, red as the bitmap header declares,
    // rows from the top, each from its rightmost pixel.
    static QByteArray classicPixels(const QImage& image, QSize size);
    // The brightness percent: value × 100 truncated, 0 to 100.
    static quint8 percent(double value);
};
