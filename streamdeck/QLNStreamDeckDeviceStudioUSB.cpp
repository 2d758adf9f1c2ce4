/*
 * Encodes key pictures with libjpeg, sends them in the XL class's report format, and turns input
 * reports into key and dial events. A picture goes from drawImage() through encodedKeyImage() and
 * jpegDataFromImage() to writeImage(). Input goes the other way: deviceInputReport() compares each
 * report with m_lastReport and passes on the changes, keys to deviceKeyAtIndex() and dials to the
 * delegate. An encoder failure ends as an empty byte array, for which no report is sent.
 */
#include "streamdeck/QLNStreamDeckDeviceStudioUSB.h"

#include <QBuffer>
#include <QImageWriter>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "streamdeck/QLNStreamDeckBitmap.h"
#include "streamdeck/QLNStreamDeckDeviceClassic.h"
#include "streamdeck/QLNStreamDeckDeviceXL.h"

namespace
{
// libjpeg's standard handler ends the process on an error; this one returns to the encoder.
struct ReturningErrorManager {
    // Must stay the first member: libjpeg holds a pointer to this part alone, and returnOnError()
    // casts it back to the whole struct.
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return to it. The text is formatted into the manager
// before the jump, because the details it is built from belong to the failing call.
void returnOnError(j_common_ptr info)
{
    auto* manager = reinterpret_cast<ReturningErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    std::longjmp(manager->jump, 1);
}

// Replaces the standard output_message, which prints to stderr.
void ignoreMessage(j_common_ptr) {}

// Only trivially destructible state lives here: the jump back skips destructors.
bool compress(const QImage& rgb, int width, int height, int quality, unsigned char** out,
              unsigned long* outSize, char* error)
{
    jpeg_compress_struct info;
    ReturningErrorManager manager;
    // Zeroed so that jpeg_destroy_compress() finds no memory manager to release if the creation
    // call itself fails, for instance on a version mismatch.
    std::memset(&info, 0, sizeof info);
    // Fills in every handler, so the two replacements must come after it.
    info.err = jpeg_std_error(&manager.base);
    manager.base.error_exit = returnOnError;
    manager.base.output_message = ignoreMessage;
    manager.message[0] = '\0';
    // Has to be set before the first libjpeg call that can fail. It gives 0 on this first pass and
    // 1 when returnOnError() jumps back, which leads into the clean-up.
    if (setjmp(manager.jump)) {
        std::memcpy(error, manager.message, JMSG_LENGTH_MAX);
        jpeg_destroy_compress(&info);
        return false;
    }
    // The header's own version: a library that differs refuses it through the error manager.
    jpeg_CreateCompress(&info, JPEG_LIB_VERSION, sizeof info);
    // With *out null on entry, libjpeg allocates the buffer itself and enlarges it as needed; the
    // caller has to free it.
    jpeg_mem_dest(&info, out, outSize);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Reads in_color_space, so that is set first. It also resets the sampling factors, so the ones
    // below must follow it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    // Luma keeps full resolution while both chroma planes are halved across but not down: a 144 ×
    // 112 key carries 72 × 112 chroma samples. The library's default would halve the height as
    // well.
    info.comp_info[0].h_samp_factor = 2;
    info.comp_info[0].v_samp_factor = 1;
    for (int c = 1; c < 3; ++c) {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    for (int y = 0; y < height; ++y) {
        // The pointer is fetched for each row because QImage pads rows to four bytes: 145 pixels
        // take 435 bytes but the next row starts at 436. The cast only satisfies libjpeg's
        // non-const type; the row is read, not written.
        JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(y));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}
} // namespace

QLNStreamDeckDeviceStudioUSB::QLNStreamDeckDeviceStudioUSB(HIDDevice* deviceRef, int location)
    : QLNStreamDeckDevice(deviceRef, location)
{
    m_deviceType = 6;
    // The zeros stand for everything released, so the first input report yields events just for
    // what differs from that. deviceInputReport() reads up to byte 6 here without checking the
    // length.
    m_lastReport = QByteArray(72, '\0');
    m_reportBuffer = QByteArray(72, '\0');
}

QString QLNStreamDeckDeviceStudioUSB::description() const
{
    return QStringLiteral("Stream Deck Studio USB (%1)").arg(serialNumber());
}

void QLNStreamDeckDeviceStudioUSB::setBrightness(double value)
{
    QLNStreamDeckDevice::setBrightness(value);
    if (!deviceRef())
        return;
    QByteArray report(32, '\0');
    report[0] = 0x03;
    report[1] = 0x08;
    report[2] = char(QLNStreamDeckDeviceClassic::percent(value));
    sendFeatureReport(report);
}

QString QLNStreamDeckDeviceStudioUSB::getSerialNumber()
{
    const QByteArray answer = readFeatureReport(6, 32);
    if (answer.size() < 2)
        return {};
    // The text ends at the first zero byte or after twelve characters, whichever comes first.
    QByteArray text = answer.mid(2, 12);
    const qsizetype end = text.indexOf('\0');
    if (end >= 0)
        text.truncate(end);
    return QString::fromLatin1(text);
}

QByteArray QLNStreamDeckDeviceStudioUSB::jpegDataFromImage(const QImage& image, int quality)
{
    if (image.isNull())
        return {};
    // Each row of an RGB888 image is the packed red, green and blue bytes libjpeg reads.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    char error[JMSG_LENGTH_MAX] = {};
    // Quality outside libjpeg's scale is pulled in: 120 becomes 100.
    const bool made =
        compress(rgb, rgb.width(), rgb.height(), std::clamp(quality, 0, 100), &out, &outSize, error);
    QByteArray jpeg;
    if (made)
        jpeg = QByteArray(reinterpret_cast<const char*>(out), qsizetype(outSize));
    else
        qWarning("Stream Deck key image not encoded: %s", error);
    // libjpeg allocated this with malloc, hence free() and not delete. The QByteArray already
    // holds its own copy.
    std::free(out);
    return jpeg;
}

QByteArray QLNStreamDeckDeviceStudioUSB::jpegDataFromImage2(const QImage& image, int quality)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(false);
    // RGB32 has no alpha, which JPEG cannot store. A failed write gives an empty array, as in
    // jpegDataFromImage(), but without a log line.
    if (!writer.write(image.convertToFormat(QImage::Format_RGB32)))
        return {};
    return jpeg;
}

QByteArray QLNStreamDeckDeviceStudioUSB::encodedKeyImage(const QImage& image)
{
    QImage frame;
    // No picture still produces a JPEG, so drawing a null image blanks the key instead of leaving
    // the old picture on it.
    if (image.isNull()) {
        frame = QImage(144, 112, QImage::Format_RGB32);
        frame.fill(Qt::black);
    } else if (image.size() == QSize(144, 112) && !image.hasAlphaChannel()) {
        frame = image; // already the key's size and opaque
    } else {
        frame = streamdeck::renderKeyImage(image, QSize(144, 112));
    }
    return jpegDataFromImage(frame, 95);
}

void QLNStreamDeckDeviceStudioUSB::drawImage(const QImage& image, int index)
{
    if (!deviceRef() || index < 0 || index >= numberOfKeys())
        return;
    writeImage(encodedKeyImage(image), index);
}

void QLNStreamDeckDeviceStudioUSB::writeImage(const QByteArray& data, int index)
{
    for (const QByteArray& report : QLNStreamDeckDeviceXL::jpegReports(data, 0x07, index))
        sendOutputReport(report);
}

// Two layouts are accepted: bytes 1 and 2 of 0x00 0x20 mark a key report, with one state per byte
// from byte 4; 0x03 0x03 marks a dial report, with the mode in byte 4 and one value per dial in
// bytes 5 and 6. Anything else is dropped without touching m_lastReport.
void QLNStreamDeckDeviceStudioUSB::deviceInputReport(const QByteArray& report)
{
    const auto byte = [&](int i) { return quint8(report.at(i)); };
    if (report.size() >= 5 && byte(1) == 0x00 && byte(2) == 0x20) {
        const int n = int(std::min(report.size(), m_lastReport.size()));
        for (int b = 4; b < n; ++b) {
            if (report.at(b) == m_lastReport.at(b))
                continue;
            m_lastReport[b] = report.at(b);
            deviceKeyAtIndex(b - 4, qint8(report.at(b)));
        }
        return;
    }
    if (report.size() < 7 || byte(1) != 0x03 || byte(2) != 0x03)
        return;
    const quint8 mode = byte(4);
    // After a turn, the stored values are amounts, not push states. Without this reset, a turn by
    // 1 followed by a mode 0 report of 0 would look like the release of a dial that was never
    // pushed.
    if (mode == 0 && quint8(m_lastReport.at(4)) != 0) {
        m_lastReport[5] = 0;
        m_lastReport[6] = 0;
    }
    auto* target = delegate();
    const bool inUse = shouldUseDevice() && target;
    for (int d = 0; d < 2; ++d) {
        const quint8 v = byte(5 + d);
        const quint8 s = quint8(m_lastReport.at(5 + d));
        if (!inUse)
            continue;
        // Mode 1 reports a turn each time the value is not zero. Otherwise the value is a push
        // state and just its changes count: 0 then 1 is a push, a repeated 1 is ignored, 1 then 0
        // is a release.
        if (v != 0 && mode == 1)
            target->stepperAtIndexRotatedBy(d, v, this);
        else if (v != 0 && mode != 1) {
            if (s == 0)
                target->stepperAtIndexPushed(d, true, this);
        } else if (v == 0 && mode == 0 && s == 1)
            target->stepperAtIndexPushed(d, false, this);
    }
    // Stored even when no delegate is listening, so that the next report is compared with the
    // dials' latest state.
    m_lastReport[4] = report.at(4);
    m_lastReport[5] = report.at(5);
    m_lastReport[6] = report.at(6);
}

void QLNStreamDeckDeviceStudioUSB::writeBlankBuffer030500()
{
    QByteArray report(1024, '\0');
    report[0] = 0x03;
    report[1] = 0x05;
    sendOutputReport(report);
}

void QLNStreamDeckDeviceStudioUSB::writeBlankBuffer030501()
{
    QByteArray report(1024, '\0');
    report[0] = 0x03;
    report[1] = 0x05;
    report[2] = 0x01;
    sendOutputReport(report);
}

void QLNStreamDeckDeviceStudioUSB::writeBlankBuffer030864()
{
    QByteArray report(32, '\0');
    report[0] = 0x03;
    report[1] = 0x08;
    // 0x64 is 100, in the place where setBrightness() puts its percentage; this one goes out as an
    // output report, not a feature report.
    report[2] = 0x64;
    sendOutputReport(report);
}

void QLNStreamDeckDeviceStudioUSB::writeBlankBuffer0210()
{
    QByteArray report(1024, '\0');
    report[0] = 0x02;
    report[1] = 0x10;
    sendOutputReport(report);
}

void QLNStreamDeckDeviceStudioUSB::writeBlankBuffer2()
{
    writeBlankBuffer0210();
}

void QLNStreamDeckDeviceStudioUSB::reset()
{
    QByteArray report(32, '\0');
    report[0] = 0x03;
    report[1] = 0x02;
    sendFeatureReport(report);
}
