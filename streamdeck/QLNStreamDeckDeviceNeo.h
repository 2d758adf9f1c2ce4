#pragma once
// The 10-key pad (rows of 4, 4 and 2) with two touch lines whose colour can be set and a 248 × 59
// info bar; keys and the info bar are 180°-turned JPEG images in 1024-byte reports.
#include <QColor>

#include "streamdeck/QLNStreamDeckDevice.h"

class QLN_STREAMDECK_EXPORT QLNStreamDeckDeviceNeo : public QLNStreamDeckDevice
{
    Q_OBJECT

public:
    QLNStreamDeckDeviceNeo(HIDDevice* deviceRef, int location);

    int numberOfKeys() const override { return 10; }
    QString description() const override;
    void setBrightness(double value) override;
    QString getSerialNumber() override;
    int reportSizeInBytes() const override { return 36; }
    int pageBufferSize() const override { return 1024; }
    QSize pixelDimensions() const override { return {96, 96}; }
    void drawImage(const QImage& image, int index) override;
    int convertedKeyIndex(int byteIndex) const override { return byteIndex - 4; }
    void updateLCD() override;

    virtual void writeImage(const QByteArray& data, int index);
    int commandHeaderSizeWithPartIndex(int) const { return 8; }
    static QImage flipImage(const QImage& image);

    void setTouchLineColor(const QColor& color, int index);
    void drawLCDImage(const QImage& image);
    void writeLCDImage(const QByteArray& data);
    // The touch-line feature report (report id 0, 32 bytes).
    static QByteArray touchLineReport(const QColor& color, int index);
};
