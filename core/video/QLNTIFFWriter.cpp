/*
 * Builds the file front to back in one byte array: header, directory, BitsPerSample values, then
 * pixel rows. The directory's offsets are worked out before anything is appended, so the order and
 * size of the appends must match them exactly. Numbers go in low byte first, as the II mark
 * announces. A refused picture gives an empty array, which writeFile turns into an error message,
 * so the two can be chained.
 */
#include "core/video/QLNTIFFWriter.h"

#include <QFileInfo>
#include <QSaveFile>

namespace
{

void put16(QByteArray& d, uint16_t v)
{
    d.append(char(v & 0xFF));
    d.append(char(v >> 8));
}

void put32(QByteArray& d, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        d.append(char((v >> (8 * i)) & 0xFF));
}

// One IFD entry of type SHORT (3) or LONG (4) with a single value, or an offset.
void entry(QByteArray& d, uint16_t tag, uint16_t type, uint32_t count, uint32_t value)
{
    put16(d, tag);
    put16(d, type);
    put32(d, count);
    // A single SHORT sits at the start of the four-byte value field, so two zero bytes pad the
    // entry to its fixed 12 bytes.
    if (type == 3 && count == 1) {
        put16(d, uint16_t(value));
        put16(d, 0);
    } else {
        put32(d, value);
    }
}

} // namespace

QByteArray QLNTIFFWriter::tiffData(const uint8_t* rgba, int width, int height, size_t bytesPerRow,
                                   bool premultiplied)
{
    if (!rgba || width <= 0 || height <= 0 || bytesPerRow < size_t(width) * 4)
        return {};
    const uint64_t pixelBytes = uint64_t(width) * uint64_t(height) * 4;
    // The cap keeps the whole file within the int that reserve takes: 0x7FFF0000 plus the 154
    // bytes ahead of the pixels still fits.
    if (pixelBytes > 0x7FFF0000ull)
        return {};
    constexpr uint16_t kEntries = 11;
    constexpr uint32_t kHeader = 8;
    // 2 count bytes, 11 entries of 12 and a 4-byte link make 138, so BitsPerSample lands at 146
    // and the pixels at 154. kEntries must equal the number of entry calls below.
    const uint32_t ifdSize = 2 + kEntries * 12 + 4;
    const uint32_t bitsOffset = kHeader + ifdSize;
    const uint32_t dataOffset = bitsOffset + 8; // four SHORT values of BitsPerSample

    QByteArray d;
    d.reserve(int(dataOffset + pixelBytes));
    d.append("II", 2);
    put16(d, 42);
    put32(d, kHeader);
    put16(d, kEntries);
    // TIFF wants the entries in ascending tag order, so a new tag has to go in at its place.
    entry(d, 256, 4, 1, uint32_t(width));       // ImageWidth
    entry(d, 257, 4, 1, uint32_t(height));      // ImageLength
    entry(d, 258, 3, 4, bitsOffset);            // BitsPerSample 8,8,8,8
    entry(d, 259, 3, 1, 1);                     // Compression: none
    entry(d, 262, 3, 1, 2);                     // PhotometricInterpretation: RGB
    entry(d, 273, 4, 1, dataOffset);            // StripOffsets
    entry(d, 277, 3, 1, 4);                     // SamplesPerPixel
    entry(d, 278, 4, 1, uint32_t(height));      // RowsPerStrip
    entry(d, 279, 4, 1, uint32_t(pixelBytes));  // StripByteCounts
    entry(d, 284, 3, 1, 1);                     // PlanarConfiguration: contiguous
    entry(d, 338, 3, 1, premultiplied ? 1 : 2); // ExtraSamples: associated / unassociated alpha
    put32(d, 0);                                // no next IFD
    for (int i = 0; i < 4; ++i)
        put16(d, 8);
    // Copying row by row drops any padding beyond width × 4, since the strip has to be contiguous.
    for (int y = 0; y < height; ++y)
        d.append(reinterpret_cast<const char*>(rgba + size_t(y) * bytesPerRow), width * 4);
    return d;
}

bool QLNTIFFWriter::writeFile(const QByteArray& data, const QString& path, QString* error)
{
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (data.isEmpty())
        return fail(QStringLiteral("No image data"));
    if (path.isEmpty())
        return fail(QStringLiteral("No file path"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("The file \u201C%1\u201D couldn\u2019t be saved: %2")
                        .arg(QFileInfo(path).fileName(), file.errorString()));
    // A short write skips the commit, so a file already at the path keeps its old content.
    if (file.write(data) != data.size() || !file.commit())
        return fail(QStringLiteral("The file \u201C%1\u201D couldn\u2019t be saved: %2")
                        .arg(QFileInfo(path).fileName(), file.errorString()));
    return true;
}
