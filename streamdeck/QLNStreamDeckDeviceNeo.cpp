/*
 * Turns key pictures, info bar pictures, touch line colours and brightness into HID reports.
 * Pictures pass through the ClassicV2 encoder and then the XL class's jpegReports(), so a change
 * to either reaches this pad too. Keys and info bar share that path and differ in target size,
 * command byte and index. Brightness and touch line colours travel as feature reports, pictures as
 * output reports.
 */
#include "streamdeck/QLNStreamDeckDeviceNeo.h"

#include <QImage>
#include <cstring>

#include "streamdeck/QLNStreamDeckDeviceClassic.h"
#include "streamdeck/QLNStreamDeckDeviceClassicV2.h"
#include "streamdeck/QLNStreamDeckDeviceXL.h"

QLNStreamDeckDeviceNeo::QLNStreamDeckDeviceNeo(HIDDevice* deviceRef, int location)
    : QLNStreamDeckDevice(deviceRef, location)
{
    m_deviceType = 5;
    // Same length as reportSizeInBytes(). convertedKeyIndex() puts key 0 at byte 4, so the ten
    // keys end at byte 13.
    m_lastReport = QByteArray(36, '\0');
    m_reportBuffer = QByteArray(36, '\0');
}

QString QLNStreamDeckDeviceNeo::description() const
{
    return QStringLiteral("Stream Deck Neo (%1)").arg(serialNumber());
}

void QLNStreamDeckDeviceNeo::setBrightness(double value)
{
    QLNStreamDeckDevice::setBrightness(value);
    if (!deviceRef())
        return;
    QByteArray report(17, '\0');
    // The casts are needed where char is signed: 0xAA and 0xD1 exceed 127 and would be narrowing
    // errors in a braced list. The percentage follows directly at byte 5.
    const char head[] = {0x05, 0x55, char(0xAA), char(0xD1), 0x01};
    std::memcpy(report.data(), head, sizeof head);
    report[5] = char(QLNStreamDeckDeviceClassic::percent(value));
    sendFeatureReport(report);
}

QString QLNStreamDeckDeviceNeo::getSerialNumber()
{
    const QByteArray answer = readFeatureReport(6, 32);
    if (answer.size() < 2)
        return {};
    // Byte 1 gives the text's length, capped by what arrived: a 32-byte answer that claims 40
    // yields 30 characters.
    const int length = std::min<int>(quint8(answer.at(1)), int(answer.size()) - 2);
    return QString::fromLatin1(answer.mid(2, length));
}

QImage QLNStreamDeckDeviceNeo::flipImage(const QImage& image)
{
    return QLNStreamDeckDeviceClassicV2::flipImage(image);
}

void QLNStreamDeckDeviceNeo::drawImage(const QImage& image, int index)
{
    if (!deviceRef() || index < 0 || index >= numberOfKeys())
        return;
    writeImage(QLNStreamDeckDeviceClassicV2::encodedKeyImage(image, pixelDimensions()), index);
}

void QLNStreamDeckDeviceNeo::writeImage(const QByteArray& data, int index)
{
    for (const QByteArray& report : QLNStreamDeckDeviceXL::jpegReports(data, 0x07, index))
        sendOutputReport(report);
}

void QLNStreamDeckDeviceNeo::writeLCDImage(const QByteArray& data)
{
    for (const QByteArray& report : QLNStreamDeckDeviceXL::jpegReports(data, 0x0B, 9))
        sendOutputReport(report);
}

void QLNStreamDeckDeviceNeo::drawLCDImage(const QImage& image)
{
    if (!deviceRef())
        return;
    writeLCDImage(QLNStreamDeckDeviceClassicV2::encodedKeyImage(image, QSize(248, 59)));
}

QByteArray QLNStreamDeckDeviceNeo::touchLineReport(const QColor& color, int index)
{
    static const unsigned char fixed[26] = {0x00, 0x00, 0x78, 0x73, 0xDB, 0x00, 0x00, 0x60, 0x00,
                                            0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                            0x29, 0x05, 0x06, 0x01, 0x01, 0x00, 0x00, 0x00};
    const QColor rgb = color.toRgb();
    QByteArray report(32, '\0');
    report[0] = 0x03;
    report[1] = 0x06;
    // Index 1 selects 0x09; every other value, not just 0, falls to 0x08.
    report[2] = char(index == 1 ? 0x09 : 0x08);
    // The cast drops the fraction: a component of 0.5 gives 127.5 and is sent as 127.
    report[3] = char(int(rgb.redF() * 255));
    report[4] = char(int(rgb.greenF() * 255));
    report[5] = char(int(rgb.blueF() * 255));
    // The six bytes above plus these 26 fill the 32-byte report exactly; a longer table would
    // write past its end.
    std::memcpy(report.data() + 6, fixed, sizeof fixed);
    return report;
}

void QLNStreamDeckDeviceNeo::setTouchLineColor(const QColor& color, int index)
{
    sendFeatureReport(touchLineReport(color, index));
}

void QLNStreamDeckDeviceNeo::updateLCD()
{
    runOnImageQueue([this] {
        setTouchLineColor(Qt::white, 0);
        setTouchLineColor(Qt::white, 1);
        const QImage logo(QStringLiteral(":/QLNStreamDeck/SDQuillonLogo.png"));
        if (!logo.isNull())
            drawLCDImage(logo);
    });
}
