/*
 * Drives the Mini with raw bitmap pixels sent column by column. drawImage has miniPixels lay out
 * the image, and writeImage splits the bytes over reports that writeFillImageCommandHeader numbers
 * and marks. It derives from the common device class directly and borrows just the brightness
 * conversion from the Classic.
 */
#include "streamdeck/QLNStreamDeckDeviceMini.h"

#include <cstring>

#include "streamdeck/QLNStreamDeckBitmap.h"
#include "streamdeck/QLNStreamDeckDeviceClassic.h"

QLNStreamDeckDeviceMini::QLNStreamDeckDeviceMini(HIDDevice* deviceRef, int location)
    : QLNStreamDeckDevice(deviceRef, location)
{
    m_deviceType = 2;
    m_lastReport = QByteArray(16, '\0');
    m_reportBuffer = QByteArray(16, '\0');
}

QString QLNStreamDeckDeviceMini::description() const
{
    return QStringLiteral("Stream Deck Mini (%1)").arg(serialNumber());
}

void QLNStreamDeckDeviceMini::setBrightness(double value)
{
    // Stored before the handle check, so brightness() reports the new value even when nothing can
    // be sent.
    QLNStreamDeckDevice::setBrightness(value);
    if (!deviceRef())
        return;
    QByteArray report(17, '\0');
    const char head[] = {0x05, 0x55, char(0xAA), char(0xD1), 0x01};
    std::memcpy(report.data(), head, sizeof head);
    report[5] = char(QLNStreamDeckDeviceClassic::percent(value));
    sendFeatureReport(report);
}

QString QLNStreamDeckDeviceMini::getSerialNumber()
{
    const QByteArray answer = readFeatureReport(3, 17);
    if (answer.size() <= 5)
        return {};
    // The serial number takes at most 12 bytes after the first five, cut at the first zero byte so
    // that padding stays out of the string.
    QByteArray text = answer.mid(5, 12);
    if (const int nul = text.indexOf('\0'); nul >= 0)
        text.truncate(nul);
    return QString::fromLatin1(text);
}

QByteArray QLNStreamDeckDeviceMini::miniPixels(const QImage& image, QSize size)
{
    const int w = size.width(), h = size.height();
    QByteArray out(w * h * 3, '\0');
    // The zeroed array is already a black picture, so a null image blanks the key.
    if (image.isNull())
        return out;
    const QImage frame = streamdeck::renderKeyImage(image, size);
    char* p = out.data();
    // Columns run from the right, each from the top, so pixel (x, y) starts at byte ((w - 1 - x) *
    // h + y) * 3. In a 4 by 3 image, pixel (2, 1) starts at byte 12.
    for (int x = w - 1; x >= 0; --x) {
        for (int y = 0; y < h; ++y) {
            const QRgb px = reinterpret_cast<const QRgb*>(frame.constScanLine(y))[x];
            *p++ = char(qBlue(px));
            *p++ = char(qGreen(px));
            *p++ = char(qRed(px));
        }
    }
    return out;
}

void QLNStreamDeckDeviceMini::drawImage(const QImage& image, int index)
{
    if (!deviceRef() || index < 0 || index >= numberOfKeys())
        return;
    writeImage(miniPixels(image, pixelDimensions()), index);
}

void QLNStreamDeckDeviceMini::writeFillImageCommandHeader(char* buffer, int keyIndex, int partIndex, quint16,
                                                          bool isLast)
{
    buffer[0] = 0x02;
    buffer[1] = 0x01;
    buffer[2] = char(partIndex & 0xFF);
    buffer[3] = 0x00;
    buffer[4] = char(isLast ? 1 : 0);
    // Keys count from 1 in the report, so key 0 is sent as 1.
    buffer[5] = char(keyIndex + 1);
    // Only part 0 carries the bitmap header. commandHeaderSizeWithPartIndex(0) must cover it as
    // well as the 16 bytes before it, or the pixels copied next would overwrite it.
    if (partIndex == 0)
        streamdeck::writeBitmapHeader(buffer + 16, pixelDimensions(), 2835);
}

void QLNStreamDeckDeviceMini::writeImage(const QByteArray& data, int index)
{
    if (data.isEmpty())
        return;
    QByteArray buffer(pageBufferSize(), '\0');
    qsizetype offset = 0;
    for (int part = 0; offset < data.size(); ++part) {
        // The buffer is reused, so clearing it keeps the previous part's bytes out of the tail of
        // a shorter last report.
        buffer.fill('\0');
        const int header = commandHeaderSizeWithPartIndex(part);
        const qsizetype remaining = data.size() - offset;
        const qsizetype length = std::min<qsizetype>(pageBufferSize() - header, remaining);
        writeFillImageCommandHeader(buffer.data(), index, part, quint16(length), length == remaining);
        std::memcpy(buffer.data() + header, data.constData() + offset, size_t(length));
        sendOutputReport(buffer);
        offset += length;
    }
}
