#pragma once
// Baseline TIFF files of 8-bit RGBA pictures (one uncompressed strip). The image plug-ins of the
// stack read TIFF only with an extra package, and the helpers that write frames as TIFF need
// nothing but this. Stateless, any thread.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

class QLNTIFFWriter
{
public:
    // rgba: height rows of width × 4 bytes (R, G, B, A) at bytesPerRow apart. The alpha is
    // marked associated (premultiplied) or unassociated. Empty for a bad size or no pixels.
    static QByteArray tiffData(const uint8_t* rgba, int width, int height, size_t bytesPerRow,
                               bool premultiplied);
    // Writes the data through a temporary file renamed into place; the reason goes to *error.
    static bool writeFile(const QByteArray& data, const QString& path, QString* error);
};
