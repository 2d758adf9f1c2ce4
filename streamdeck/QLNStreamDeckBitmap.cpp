/*
 * Scales a key picture onto an opaque frame and writes the header of an uncompressed 24-bit
 * bitmap, whose pixels begin right after it at byte 54.
 */
#include "streamdeck/QLNStreamDeckBitmap.h"

#include <QPainter>
#include <QtEndian>

namespace streamdeck
{
QImage renderKeyImage(const QImage& image, QSize size)
{
    QImage frame(size, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels, so the fill has to come before painting.
    frame.fill(Qt::black);
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint(0, 0), size), image);
    return frame;
}

void writeBitmapHeader(char* out, QSize size, int pixelsPerMetre)
{
    // Three bytes a pixel: 72 x 72 gives 15552, and 15606 for the whole file.
    const quint32 imageSize = quint32(size.width() * size.height() * 3);
    auto u32 = [&](int at, quint32 v) { qToLittleEndian<quint32>(v, out + at); };
    auto u16 = [&](int at, quint16 v) { qToLittleEndian<quint16>(v, out + at); };
    out[0] = 'B';
    out[1] = 'M';
    u32(2, 54 + imageSize);
    u32(6, 0);
    u32(10, 54);
    u32(14, 40);
    u32(18, quint32(size.width()));
    u32(22, quint32(size.height()));
    u16(26, 1);
    u16(28, 24);
    u32(30, 0);
    u32(34, imageSize);
    u32(38, quint32(pixelsPerMetre));
    u32(42, quint32(pixelsPerMetre));
    u32(46, 0);
    u32(50, 0);
}
} // namespace streamdeck
