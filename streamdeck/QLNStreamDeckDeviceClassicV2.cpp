/*
 * Drives the second 15-key pad with JPEG images instead of raw pixels. drawImage passes the image
 * through encodedKeyImage, which turns and compresses it, and writeImage sends the result in as
 * many numbered reports as its length needs. Key numbers go out unchanged, without the mirroring
 * table of the base class.
 */
#include "streamdeck/QLNStreamDeckDeviceClassicV2.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QtEndian>
#include <cstring>

#include "streamdeck/QLNStreamDeckBitmap.h"

QLNStreamDeckDeviceClassicV2::QLNStreamDeckDeviceClassicV2(HIDDevice* deviceRef, int location)
    : QLNStreamDeckDeviceClassic(deviceRef, location)
{
    m_deviceType = 1; // made for type 4, it shows the Classic's pages
    // Replaces the 16-byte buffers set by the base constructor, matching this model's
    // reportSizeInBytes.
    m_lastReport = QByteArray(36, '\0');
    m_reportBuffer = QByteArray(36, '\0');
}

void QLNStreamDeckDeviceClassicV2::setBrightness(double value)
{
    QLNStreamDeckDevice::setBrightness(value);
    if (!deviceRef())
        return;
    QByteArray report(32, '\0');
    report[0] = 0x03;
    report[1] = 0x08;
    report[2] = char(percent(value));
    sendFeatureReport(report);
}

QString QLNStreamDeckDeviceClassicV2::getSerialNumber()
{
    const QByteArray answer = readFeatureReport(6, 32);
    if (answer.size() < 2)
        return {};
    // Byte 1 holds the text's length. Reading it as unsigned keeps values above 127 from turning
    // negative, and the limit keeps it within the answer: a 32-byte answer yields at most 30
    // characters.
    const int length = std::min<int>(quint8(answer.at(1)), int(answer.size()) - 2);
    return QString::fromLatin1(answer.mid(2, length));
}

QImage QLNStreamDeckDeviceClassicV2::flipImage(const QImage& image)
{
    QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The shift has to come before the scaling: a point (x, y) then lands on (width - x, height -
    // y). In the other order the shift would be negated too and the picture would fall outside the
    // canvas.
    painter.translate(image.width(), image.height());
    painter.scale(-1, -1);
    painter.drawImage(0, 0, image);
    return out;
}

QByteArray QLNStreamDeckDeviceClassicV2::encodedKeyImage(const QImage& image, QSize size)
{
    QImage frame;
    // A blank key still needs a picture sent, so no image becomes an opaque black frame.
    if (image.isNull()) {
        frame = QImage(size, QImage::Format_RGB32);
        frame.fill(Qt::black);
    } else if (image.size() == size && !image.hasAlphaChannel()) {
        // Already the key's size and opaque: turning it is a copy in reverse, without a painter.
        frame = image.convertToFormat(QImage::Format_RGB32).mirrored(true, true);
    } else {
        frame = streamdeck::renderKeyImage(flipImage(image), size);
    }
    // One writer per image queue: finding the JPEG plug-in again for every key costs more than
    // the encoding.
    thread_local QBuffer buffer;
    // The writer holds a pointer to the buffer, so the buffer is declared first and, being
    // destroyed in reverse order, outlives it.
    thread_local QImageWriter writer(&buffer, "jpeg");
    QByteArray jpeg;
    jpeg.reserve(8192);
    buffer.setBuffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    writer.setQuality(95);
    if (!writer.write(frame)) {
        qWarning("Stream Deck key image not encoded: %s", qPrintable(writer.errorString()));
        jpeg.clear(); // the key keeps what it shows
    }
    // QBuffer ignores setBuffer while open, so closing comes first. Detaching then keeps the
    // thread's lasting buffer from pointing at this call's local array.
    buffer.close();
    buffer.setBuffer(nullptr);
    return jpeg;
}

void QLNStreamDeckDeviceClassicV2::drawImage(const QImage& image, int index)
{
    if (!deviceRef() || index < 0 || index >= numberOfKeys())
        return;
    // Encodes at the default 72 by 72, not at pixelDimensions; a model with other key sizes needs
    // its own drawImage.
    writeImage(encodedKeyImage(image), index);
}

void QLNStreamDeckDeviceClassicV2::writeFillImageCommandHeader(char* buffer, int keyIndex, int partIndex,
                                                               quint16 bodyLength, bool isLast)
{
    buffer[0] = 0x02;
    buffer[1] = 0x07;
    buffer[2] = char(keyIndex & 0xFF);
    buffer[3] = char(isLast ? 1 : 0);
    qToLittleEndian<quint16>(bodyLength, buffer + 4);
    qToLittleEndian<quint16>(quint16(partIndex), buffer + 6);
}

void QLNStreamDeckDeviceClassicV2::writeImage(const QByteArray& data, int index)
{
    if (data.isEmpty())
        return;
    QByteArray buffer(pageBufferSize(), '\0');
    qsizetype offset = 0;
    for (int part = 0; offset < data.size(); ++part) {
        buffer.fill('\0');
        const int header = commandHeaderSizeWithPartIndex(part);
        const qsizetype remaining = data.size() - offset;
        // Each report carries up to 1016 bytes after the 8-byte header. A 2500-byte JPEG goes out
        // as parts 0, 1 and 2 with 1016, 1016 and 468 bytes, and only part 2 has length equal to
        // remaining and so the last flag.
        const qsizetype length = std::min<qsizetype>(pageBufferSize() - header, remaining);
        writeFillImageCommandHeader(buffer.data(), index, part, quint16(length), length == remaining);
        std::memcpy(buffer.data() + header, data.constData() + offset, size_t(length));
        sendOutputReport(buffer);
        offset += length;
    }
}
