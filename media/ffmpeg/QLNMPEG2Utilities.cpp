/*
 * Scans a packet for start codes and decodes a few fixed bit fields from the header that follows.
 * The parseBufferFor methods each ask mpeg2HeaderDataFromBuffer for one header type, check that
 * the slice is long enough, then read fields at offsets counted from the first zero of the start
 * code. A null slice means the header was not found, which is different from one that is too
 * short. getCaptionsFromBuffer does its own search and returns a copy, while the slices point into
 * the caller's memory.
 */
#include "media/ffmpeg/QLNMPEG2Utilities.h"

#include <cstring>

#include <QtDebug>
#include <algorithm>
#include <iterator>

namespace
{

// Offset of the first 00 00 01 at or after `from` whose start-code value byte is inside the
// buffer, or -1.
ptrdiff_t findMPEG2StartCode(const uint8_t* b, size_t size, size_t from)
{
    // memchr for the 01 that ends a start code, then a look at the two bytes before it: a whole
    // coded picture is scanned when the header sought is not there, byte by byte many times slower.
    for (size_t j = from + 2; j + 1 < size;) {
        // The length stops one byte short of the end, so a 01 that is found always has a value
        // byte after it.
        const auto* one = static_cast<const uint8_t*>(std::memchr(b + j, 1, size - 1 - j));
        if (!one)
            break;
        j = size_t(one - b);
        if (b[j - 1] == 0 && b[j - 2] == 0)
            return ptrdiff_t(j - 2);
        ++j;
    }
    return -1;
}

// Whether the start code at i opens a header of that type. The extension tests look at single
// bits of the extension identifier, as the reader always has.
bool mpeg2StartCodeIsOfType(const uint8_t* b, size_t size, size_t i, int type)
{
    const uint8_t code = b[i + 3];
    switch (code) {
    case 0x00:
        return type == QLNMPEG2HeaderTypePicture;
    case 0xB3:
        return type == QLNMPEG2HeaderTypeSequence;
    case 0xB2:
        return type == QLNMPEG2HeaderTypeATSCCaptionUserData && i + 9 <= size && b[i + 4] == 'G' &&
               b[i + 5] == 'A' && b[i + 6] == '9' && b[i + 7] == '4';
    case 0xB5: {
        // The search guarantees only the value byte at i + 3, so the identifier byte needs its own
        // check.
        if (i + 4 >= size)
            return false;
        // The identifier is the upper four bits: 1 sets 0x10, 2 sets 0x20 and 8 sets 0x80.
        const uint8_t id = b[i + 4];
        if (id & 0x10)
            return type == QLNMPEG2HeaderTypeSequenceExtension;
        if (id & 0x20)
            return type == QLNMPEG2HeaderTypeSequenceDisplayExtension;
        if (id & 0x80)
            return type == QLNMPEG2HeaderTypePictureCodingExtension;
        qWarning("Weird MPEG2 extension header");
        return false;
    }
    default:
        return false;
    }
}

} // namespace

QByteArray QLNMPEG2Utilities::mpeg2HeaderDataFromBuffer(const QByteArray& data, int headerType)
{
    // The result holds no reference to data, so it is valid only while data's bytes stay alive and
    // unchanged.
    return mpeg2HeaderDataFromBuffer(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()),
                                     headerType);
}

QByteArray QLNMPEG2Utilities::mpeg2HeaderDataFromBuffer(const uint8_t* buffer, size_t size, int headerType)
{
    if (!buffer || size < 4)
        return {};
    ptrdiff_t at = findMPEG2StartCode(buffer, size, 0);
    while (at >= 0) {
        const size_t i = size_t(at);
        const bool match = mpeg2StartCodeIsOfType(buffer, size, i, headerType);
        // Looked up before the match is used, because this position is both the end of the current
        // header and the next candidate. With 20 bytes and a next code at 12, 12 + 9 exceeds 20,
        // so the current header runs to the end of the buffer.
        ptrdiff_t next = findMPEG2StartCode(buffer, size, i + 4);
        // A start code in the last 9 bytes cannot open a header worth reading.
        if (next >= 0 && size_t(next) + 9 > size)
            next = -1;
        if (match) {
            const size_t end = next >= 0 ? size_t(next) : size;
            return QByteArray::fromRawData(reinterpret_cast<const char*>(buffer + i), qsizetype(end - i));
        }
        at = next;
    }
    return {};
}

bool QLNMPEG2Utilities::parseBufferForFieldOrder(const uint8_t* buffer, size_t size, int32_t* fieldOrder)
{
    const QByteArray h = mpeg2HeaderDataFromBuffer(buffer, size, QLNMPEG2HeaderTypePictureCodingExtension);
    if (h.isNull())
        return false;
    if (h.size() >= 9 && fieldOrder) {
        const auto* b = reinterpret_cast<const uint8_t*>(h.constData());
        // The top bit of byte 8 marks a progressive frame and is tested first; only without it
        // does the top bit of byte 7, top field first, decide between 2 and 3.
        if (b[8] & 0x80)
            *fieldOrder = 1;
        else
            *fieldOrder = (b[7] & 0x80) ? 2 : 3;
    }
    return true;
}

bool QLNMPEG2Utilities::parseBufferForWidthHeightBitrate(const uint8_t* buffer, size_t size, int32_t* width,
                                                         int32_t* height, int32_t* bitrate)
{
    const QByteArray h = mpeg2HeaderDataFromBuffer(buffer, size, QLNMPEG2HeaderTypeSequence);
    // Byte 10 is the last one read below, hence 11.
    if (h.isNull() || h.size() < 11)
        return false;
    // Width and height are 12 bits each and share byte 5: 2D 02 40 gives 45 * 16 + 0 = 720 and 2 *
    // 256 + 64 = 576. The bit rate is 18 bits: 7A 12 00 gives 124928 + 72 + 0 = 125000, or 50
    // Mbit/s in units of 400.
    const auto* b = reinterpret_cast<const uint8_t*>(h.constData());
    if (width)
        *width = b[4] * 16 + (b[5] >> 4);
    if (height)
        *height = (b[5] & 0x0F) * 256 + b[6];
    if (bitrate)
        *bitrate = b[8] * 1024 + b[9] * 4 + (b[10] >> 6);
    return true;
}

bool QLNMPEG2Utilities::parseBufferForFrameDuration(const uint8_t* buffer, size_t size,
                                                    MediaTime* frameDuration)
{
    const QByteArray h = mpeg2HeaderDataFromBuffer(buffer, size, QLNMPEG2HeaderTypeSequence);
    if (h.isNull() || h.size() < 8)
        return false;
    // Seconds per frame as value over scale, indexed by the frame rate code less one: code 3 gives
    // 1000/25000, 25 frames a second. The order of the entries must not change.
    static constexpr struct {
        CMTimeValue value;
        CMTimeScale scale;
    } kRates[] = {{1001, 24000}, {1000, 24000}, {1000, 25000}, {1001, 30000},
                  {1000, 30000}, {1000, 50000}, {1001, 60000}, {1000, 60000}};
    const int code = uint8_t(h[7]) & 0x0F;
    // Code 0 and codes 9 to 15 have no entry; *frameDuration is then left as it was.
    if (code < 1 || code > 8)
        return false;
    if (frameDuration)
        *frameDuration = MediaTime::make(kRates[code - 1].value, kRates[code - 1].scale);
    return true;
}

bool QLNMPEG2Utilities::parseBufferForFrameType(const uint8_t* buffer, size_t size, uint64_t* frameType,
                                                int32_t* temporalOrder)
{
    const QByteArray h = mpeg2HeaderDataFromBuffer(buffer, size, QLNMPEG2HeaderTypePicture);
    // A header too short to hold the type is no picture header the caller can use.
    if (h.isNull() || h.size() < 6)
        return false;
    const auto* b = reinterpret_cast<const uint8_t*>(h.constData());
    // Ten bits, eight from byte 4 and two from the top of byte 5; the type is the next three.
    // Bytes 01 50 give 1 * 4 + 1 = 5 and type 2, a P picture.
    const int32_t reference = b[4] * 4 + (b[5] >> 6);
    if (reference > 20) {
        if (temporalOrder)
            *temporalOrder = 0;
        return false;
    }
    if (temporalOrder)
        *temporalOrder = reference;
    if (frameType)
        *frameType = (b[5] >> 3) & 0x07;
    return true;
}

bool QLNMPEG2Utilities::parseBufferForCaptions(const uint8_t* buffer, size_t size, bool* hasCaptions)
{
    const QByteArray h = mpeg2HeaderDataFromBuffer(buffer, size, QLNMPEG2HeaderTypeATSCCaptionUserData);
    if (h.isNull()) {
        if (hasCaptions)
            *hasCaptions = false;
        return false;
    }
    // Byte 8 follows the GA94 identifier, and the value 3 there marks caption data. The return
    // value says only that the user data was found.
    if (hasCaptions)
        *hasCaptions = h.size() >= 10 && uint8_t(h[8]) == 3;
    return true;
}

QByteArray QLNMPEG2Utilities::getCaptionsFromBuffer(const uint8_t* buffer, size_t size)
{
    // This marker includes a zero ahead of the start code, so offsets here are one higher than in
    // parseBufferForCaptions: the type byte is at 9, not 8.
    static constexpr uint8_t kMarker[] = {0x00, 0x00, 0x00, 0x01, 0xB2, 'G', 'A', '9', '4'};
    if (!buffer || size < sizeof(kMarker))
        return {};
    for (size_t i = 0; i + sizeof(kMarker) <= size; ++i) {
        if (std::equal(std::begin(kMarker), std::end(kMarker), buffer + i)) {
            // The triplets start at byte 12 and take 20 * 3 = 60 bytes, so a match at 0 needs at
            // least 72 bytes.
            if (i + 10 <= size && buffer[i + 9] == 3 && i + 12 + 60 <= size)
                return QByteArray(reinterpret_cast<const char*>(buffer + i + 12), 60);
            // The first marker decides; later ones are not tried.
            return {};
        }
    }
    return {};
}

QString QLNMPEG2Utilities::stringFromFrameType(uint64_t frameType)
{
    switch (frameType) {
    case QLNMPEG2FrameTypeI:
        return QStringLiteral("I");
    case QLNMPEG2FrameTypeP:
        return QStringLiteral("P");
    case QLNMPEG2FrameTypeB:
        return QStringLiteral("B");
    case QLNMPEG2FrameTypeD:
        return QStringLiteral("D");
    default:
        return QStringLiteral("Unknown");
    }
}
