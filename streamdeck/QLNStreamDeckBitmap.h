#pragma once
// Key-image helpers shared by the models.
#include <QImage>
#include <QSize>

namespace streamdeck
{
// The image drawn filling a frame of the key's size (RGB32, no alpha; black behind).
QImage renderKeyImage(const QImage& image, QSize size);
// The 54-byte bitmap file and information header of a 24-bit picture of that size.
void writeBitmapHeader(char* out, QSize size, int pixelsPerMetre);
} // namespace streamdeck
