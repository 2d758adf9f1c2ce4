#pragma once
// The 32-key pad with two dials: 144 × 112 key images, unturned, encoded with libjpeg (4:2:2,
// quality 95) in 1024-byte reports; its input reports carry the keys and the dials' turns and
// pushes in a form of their own.
#include <QList>

#include "streamdeck/QLNStreamDeckDevice.h"

class QLN_STREAMDECK_EXPORT QLNStreamDeckDeviceStudioUSB : public QLNStreamDeckDevice
{
    Q_OBJECT

public:
    QLNStreamDeckDeviceStudioUSB(HIDDevice* deviceRef, int location);

    int numberOfKeys() const override { return 32; }
    QString description() const override;
    void setBrightness(double value) override;
    QString getSerialNumber() override;
    int reportSizeInBytes() const override { return 72; }
    int pageBufferSize() const override { return 1024; }
    QSize pixelDimensions() const override { return {144, 112}; }
    void drawImage(const QImage& image, int index) override;
    void deviceInputReport(const QByteArray& report) override;

    virtual void writeImage(const QByteArray& data, int index);

    // Baseline JPEG of the image's pixels, 2 × 1 chroma sampling; empty (and one log line) when
    // libjpeg reports an error.
    static QByteArray jpegDataFromImage(const QImage& image, int quality);
    // The platform encoder's form of the same (progressive off, quality ÷ 100).
    static QByteArray jpegDataFromImage2(const QImage& image, int quality);
    // The key's JPEG: the image drawn filling 144 × 112, or black for none.
    static QByteArray encodedKeyImage(const QImage& image);

    // Reports the pad understands that nothing sends today.
    void writeBlankBuffer030500();
    void writeBlankBuffer030501();
    void writeBlankBuffer030864();
    void writeBlankBuffer0210();
    void writeBlankBuffer2();
    void reset();
};
