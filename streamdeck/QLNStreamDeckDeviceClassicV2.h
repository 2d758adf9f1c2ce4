#pragma once
// The second 15-key pad: JPEG key images turned by 180°, in 1024-byte reports of an 8-byte header;
// it shows and saves the Classic's pages.
#include "streamdeck/QLNStreamDeckDeviceClassic.h"

class QLN_STREAMDECK_EXPORT QLNStreamDeckDeviceClassicV2 : public QLNStreamDeckDeviceClassic
{
    Q_OBJECT

public:
    QLNStreamDeckDeviceClassicV2(HIDDevice* deviceRef, int location);

    void setBrightness(double value) override;
    QString getSerialNumber() override;
    int reportSizeInBytes() const override { return 36; }
    int pageBufferSize() const override { return 1024; }
    void drawImage(const QImage& image, int index) override;
    int convertedKeyIndex(int byteIndex) const override { return byteIndex - 4; }

    void writeImage(const QByteArray& data, int index) override;
    void writeFillImageCommandHeader(char* buffer, int keyIndex, int partIndex, quint16 bodyLength,
                                     bool isLast) override;
    int commandHeaderSizeWithPartIndex(int) const override { return 8; }

    static QImage flipImage(const QImage& image);
    // The key's JPEG at quality 95: the image turned and drawn filling size, or black for none.
    static QByteArray encodedKeyImage(const QImage& image, QSize size = {72, 72});
};
