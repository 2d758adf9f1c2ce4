/*
 * Sends key pictures and brightness to the pad and reads its serial number. Its jpegReports() is
 * static and shared: the Neo and Studio USB classes cut their JPEG data with it too, so a change
 * to the header layout affects all three. drawImage() checks device and index, has the ClassicV2
 * class encode the picture, and leaves the sending to writeImage().
 */
#include "streamdeck/QLNStreamDeckDeviceXL.h"

#include <QtEndian>
#include <cstring>

#include "streamdeck/QLNStreamDeckDeviceClassic.h"
#include "streamdeck/QLNStreamDeckDeviceClassicV2.h"

QLNStreamDeckDeviceXL::QLNStreamDeckDeviceXL(HIDDevice* deviceRef, int location)
    : QLNStreamDeckDevice(deviceRef, location)
{
    m_deviceType = 3;
    // Not cleared here: capturing clears them.
    m_lastReport.resize(36);
    m_reportBuffer.resize(36);
}

QString QLNStreamDeckDeviceXL::description() const
{
    return QStringLiteral("Stream Deck XL (%1)").arg(serialNumber());
}

void QLNStreamDeckDeviceXL::setBrightness(double value)
{
    // The base class receives the value even without a device; just the report is skipped.
    QLNStreamDeckDevice::setBrightness(value);
    if (!deviceRef())
        return;
    QByteArray report(32, '\0');
    report[0] = 0x03;
    report[1] = 0x08;
    report[2] = char(QLNStreamDeckDeviceClassic::percent(value));
    sendFeatureReport(report);
}

QString QLNStreamDeckDeviceXL::getSerialNumber()
{
    const QByteArray answer = readFeatureReport(6, 32);
    if (answer.size() < 2)
        return {};
    // Twelve ASCII bytes from offset 2; a shorter serial is padded with zeros.
    QByteArray text = answer.mid(2, 12);
    const qsizetype end = text.indexOf('\0');
    if (end >= 0)
        text.truncate(end);
    return QString::fromLatin1(text);
}

QImage QLNStreamDeckDeviceXL::flipImage(const QImage& image)
{
    return QLNStreamDeckDeviceClassicV2::flipImage(image);
}

void QLNStreamDeckDeviceXL::drawImage(const QImage& image, int index)
{
    if (!deviceRef() || index < 0 || index >= numberOfKeys())
        return;
    writeImage(QLNStreamDeckDeviceClassicV2::encodedKeyImage(image, pixelDimensions()), index);
}

// Writes eight bytes, so the buffer must hold at least that many. The layout matches jpegReports()
// with command 0x07; bodyLength counts the image bytes alone, without the header.
void QLNStreamDeckDeviceXL::writeFillImageCommandHeader(char* buffer, int keyIndex, int partIndex,
                                                        quint16 bodyLength, bool isLast)
{
    buffer[0] = 0x02;
    buffer[1] = 0x07;
    buffer[2] = char(keyIndex & 0xFF);
    buffer[3] = char(isLast ? 1 : 0);
    qToLittleEndian<quint16>(bodyLength, buffer + 4);
    qToLittleEndian<quint16>(quint16(partIndex), buffer + 6);
}

// Each report carries up to 1016 image bytes: 2500 bytes become parts 0, 1 and 2 with 1016, 1016
// and 468 bytes, and the third has the last-part flag. Empty data gives an empty list, so nothing
// is sent.
QList<QByteArray> QLNStreamDeckDeviceXL::jpegReports(const QByteArray& data, char command, int index)
{
    constexpr int kReport = 1024, kHeader = 8;
    QList<QByteArray> reports;
    qsizetype offset = 0;
    for (int part = 0; offset < data.size(); ++part) {
        // A new zeroed buffer for each part keeps the unused tail of a short last report free of
        // earlier image bytes.
        QByteArray buffer(kReport, '\0');
        const qsizetype remaining = data.size() - offset;
        const qsizetype length = std::min<qsizetype>(kReport - kHeader, remaining);
        char* b = buffer.data();
        b[0] = 0x02;
        b[1] = command;
        b[2] = char(index & 0xFF);
        b[3] = char(length == remaining ? 1 : 0);
        // Low byte first whatever the host's byte order: 468 is stored as 0xD4 0x01.
        qToLittleEndian<quint16>(quint16(length), b + 4);
        qToLittleEndian<quint16>(quint16(part), b + 6);
        std::memcpy(b + kHeader, data.constData() + offset, size_t(length));
        reports << buffer;
        offset += length;
    }
    return reports;
}

void QLNStreamDeckDeviceXL::writeImage(const QByteArray& data, int index)
{
    for (const QByteArray& report : jpegReports(data, 0x07, index))
        sendOutputReport(report);
}
