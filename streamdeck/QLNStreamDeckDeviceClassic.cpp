/*
 * Turns key images, brightness values and serial number requests into the reports of the 15-key
 * pad. drawImage has classicPixels produce mirrored raw pixels, and writeImage cuts them into two
 * reports, each opened by writeFillImageCommandHeader. One table converts key numbers both for
 * input reports and for drawing. Without a device handle, drawing and brightness send nothing.
 */
#include "streamdeck/QLNStreamDeckDeviceClassic.h"

#include <QPainter>
#include <QtEndian>
#include <cmath>
#include <cstring>

#include "streamdeck/QLNStreamDeckBitmap.h"

namespace
{
// Reversing a row of five twice restores it, so the table is its own inverse: entry 0 is 4 and
// entry 4 is 0. convertedKeyIndex and writeFillImageCommandHeader share it for opposite
// directions, and an edit must keep that symmetry.
const int kClassicKeyOrder[15] = {4, 3, 2, 1, 0, 9, 8, 7, 6, 5, 14, 13, 12, 11, 10};
constexpr int kFirstPartBytes = 7749; // 7749 + 7803: with the 54-byte bitmap header, two halves of 7803
} // namespace

QLNStreamDeckDeviceClassic::QLNStreamDeckDeviceClassic(HIDDevice* deviceRef, int location)
    : QLNStreamDeckDevice(deviceRef, location)
{
    m_deviceType = 1;
    for (int k : kClassicKeyOrder)
        m_keyConversionTable.append(k);
    m_lastReport = QByteArray(16, '\0');
    m_reportBuffer = QByteArray(16, '\0');
}

QString QLNStreamDeckDeviceClassic::description() const
{
    return QStringLiteral("Stream Deck Classic (%1)").arg(serialNumber());
}

quint8 QLNStreamDeckDeviceClassic::percent(double value)
{
    // The negated test also catches NaN, which std::min would otherwise turn into 100. Truncation
    // works on the binary product: 0.5 gives 50, 1.7 gives 100, but 0.29 gives 28 because the
    // product lies just below 29.
    if (!(value > 0))
        return 0;
    return quint8(std::min(100.0, std::trunc(value * 100)));
}

void QLNStreamDeckDeviceClassic::setBrightness(double value)
{
    // The base keeps the value as given, even without a handle; only the byte sent is limited to 0
    // to 100.
    QLNStreamDeckDevice::setBrightness(value);
    if (!deviceRef())
        return;
    QByteArray report(17, '\0');
    const char head[] = {0x05, 0x55, char(0xAA), char(0xD1), 0x01};
    std::memcpy(report.data(), head, sizeof head);
    report[5] = char(percent(value));
    sendFeatureReport(report);
}

QString QLNStreamDeckDeviceClassic::getSerialNumber()
{
    const QByteArray answer = readFeatureReport(3, 17);
    if (answer.size() <= 5)
        return {};
    QByteArray text = answer.mid(5, 12);
    if (const int nul = text.indexOf('\0'); nul >= 0)
        text.truncate(nul);
    return QString::fromLatin1(text);
}

int QLNStreamDeckDeviceClassic::convertedKeyIndex(int byteIndex) const
{
    // Input bytes count from 1: byte 1 is key 4, byte 5 is key 0, byte 15 is key 10. -1 stands for
    // no key.
    if (byteIndex < 1 || byteIndex > 15)
        return -1;
    return kClassicKeyOrder[byteIndex - 1];
}

QByteArray QLNStreamDeckDeviceClassic::classicPixels(const QImage& image, QSize size)
{
    const int w = size.width(), h = size.height();
    QByteArray out(w * h * 3, '\0');
    if (image.isNull())
        return out;
    const QImage frame = streamdeck::renderKeyImage(image, size);
    char* p = out.data();
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
        for (int x = w - 1; x >= 0; --x) {
            *p++ = char(qBlue(line[x]));
            *p++ = char(qGreen(line[x]));
            *p++ = char(qRed(line[x]));
        }
    }
    return out;
}

void QLNStreamDeckDeviceClassic::drawImage(const QImage& image, int index)
{
    if (!deviceRef() || index < 0 || index >= numberOfKeys())
        return;
    writeImage(classicPixels(image, pixelDimensions()), index);
}

void QLNStreamDeckDeviceClassic::writeFillImageCommandHeader(char* buffer, int keyIndex, int partIndex,
                                                             quint16, bool isLast)
{
    // The part bytes only tell the first part from a later one, so the pixels must fit in two
    // parts.
    buffer[0] = 0x02;
    buffer[1] = 0x01;
    buffer[2] = char(partIndex == 0 ? 0x01 : 0x02);
    buffer[3] = 0x00;
    buffer[4] = char(partIndex == 0 ? 0x00 : 0x01); // the second part is always the last
    Q_UNUSED(isLast)
    buffer[5] = char(kClassicKeyOrder[keyIndex] + 1);
    if (partIndex == 0)
        streamdeck::writeBitmapHeader(buffer + 16, pixelDimensions(), 3780);
}

void QLNStreamDeckDeviceClassic::writeImage(const QByteArray& data, int index)
{
    if (data.isEmpty())
        return;
    QByteArray buffer(pageBufferSize(), '\0');
    qsizetype offset = 0;
    for (int part = 0; offset < data.size(); ++part) {
        buffer.fill('\0');
        const int header = commandHeaderSizeWithPartIndex(part);
        const qsizetype remaining = data.size() - offset;
        // A 72 by 72 image has 15552 bytes. Part 0 could hold 8121 after its 70-byte header but is
        // held to 7749, leaving 7803 for part 1; both reports then carry 7819 bytes and end in
        // zeros.
        const qsizetype length = part == 0 ? std::min<qsizetype>(kFirstPartBytes, remaining)
                                           : std::min<qsizetype>(pageBufferSize() - header, remaining);
        writeFillImageCommandHeader(buffer.data(), index, part, quint16(length), length == remaining);
        std::memcpy(buffer.data() + header, data.constData() + offset, size_t(length));
        sendOutputReport(buffer);
        offset += length;
    }
}
