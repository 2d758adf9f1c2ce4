#pragma once
// The 32-key pad (8 columns × 4 rows): 96 × 96 JPEG key images turned by 180°, in 1024-byte
// reports behind an 8-byte header.
#include <QList>

#include "streamdeck/QLNStreamDeckDevice.h"

class QLN_STREAMDECK_EXPORT QLNStreamDeckDeviceXL : public QLNStreamDeckDevice
{
    Q_OBJECT

public:
    QLNStreamDeckDeviceXL(HIDDevice* deviceRef, int location);

    int numberOfKeys() const override { return 32; }
    QString description() const override;
    void setBrightness(double value) override;
    QString getSerialNumber() override;
    int reportSizeInBytes() const override { return 36; }
    int pageBufferSize() const override { return 1024; }
    QSize pixelDimensions() const override { return {96, 96}; }
    void drawImage(const QImage& image, int index) override;
    int convertedKeyIndex(int byteIndex) const override { return byteIndex - 4; }

    virtual void writeImage(const QByteArray& data, int index);
    virtual void writeFillImageCommandHeader(char* buffer, int keyIndex, int partIndex, quint16 bodyLength,
                                             bool isLast);
    int commandHeaderSizeWithPartIndex(int) const { return 8; }
    static QImage flipImage(const QImage& image);
    // The 1024-byte reports of a JPEG image behind the 8-byte header with this command byte.
    static QList<QByteArray> jpegReports(const QByteArray& data, char command, int index);
};
