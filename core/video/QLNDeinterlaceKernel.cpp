#include "core/video/QLNDeinterlaceKernel.h"

#include <algorithm>
#include <cstring>
#include <QList>

std::shared_ptr<QLNDeinterlaceKernel> QLNDeinterlaceKernel::kernelWithFunctionName(const QString& name,
                                                                                  const QByteArray& libraryData,
                                                                                  Error* error)
{
    for (const QByteArray& rawLine : libraryData.split('\n')) {
        const QList<QByteArray> words = rawLine.simplified().split(' ');
        if (words.size() == 2 && words[0] == "kernel" && QString::fromUtf8(words[1]) == name)
            return std::shared_ptr<QLNDeinterlaceKernel>(new QLNDeinterlaceKernel(name));
    }
    setError(error, Error::make(QStringLiteral("CIKernel"), 1,
                                QStringLiteral("No kernel named \u201C%1\u201D in the library").arg(name)));
    return nullptr;
}

void QLNDeinterlaceKernel::blendPlane(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride,
                                      size_t rowBytes, int height)
{
    for (int y = 0; y < height; ++y) {
        const uint8_t* above = src + size_t(y > 0 ? y - 1 : std::min(1, height - 1)) * srcStride;
        const uint8_t* line = src + size_t(y) * srcStride;
        const uint8_t* below = src + size_t(y + 1 < height ? y + 1 : std::max(0, height - 2)) * srcStride;
        uint8_t* out = dst + size_t(y) * dstStride;
        // Plain loop over bytes: the compiler vectorises it (16-bit intermediates).
        for (size_t i = 0; i < rowBytes; ++i)
            out[i] = uint8_t((unsigned(above[i]) + 2u * unsigned(line[i]) + unsigned(below[i]) + 2u) >> 2);
    }
}

void QLNDeinterlaceKernel::doublePlane(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride,
                                       size_t rowBytes, int height, int field)
{
    if (height <= 0)
        return;
    // The last line of the field when the picture ends before it.
    const int lastOfField = ((height - 1) & 1) == field ? height - 1 : std::max(0, height - 2);
    for (int y = 0; y < height; ++y) {
        const int from = std::min((y & ~1) + field, lastOfField);
        std::memcpy(dst + size_t(y) * dstStride, src + size_t(from) * srcStride, rowBytes);
    }
}

PixelBufferRef QLNDeinterlaceKernel::apply(const PixelBuffer& input, double method, Error* error) const
{
    const PixelFormatInfo* info = pixelFormatInfo(input.pixelFormatType());
    if (!info || info->bitsPerComponent != 8) {
        setError(error, cvError(kCVReturnInvalidPixelFormat,
                                QStringLiteral("Deinterlace does not handle pixel format %1")
                                    .arg(pixelFormatString(input.pixelFormatType()))));
        return nullptr;
    }
    const int mode = int(method);
    if (double(mode) != method || mode < 0 || mode > 2) {
        setError(error, cvError(kCVReturnInvalidArgument, QStringLiteral("Unknown deinterlace method %1").arg(method)));
        return nullptr;
    }
    auto output = PixelBuffer::create(input.width(), input.height(), input.pixelFormatType(), {}, error);
    if (!output)
        return nullptr;
    for (int p = 0; p < input.planeCount(); ++p) {
        const size_t rowBytes = minimumBytesPerRow(input.pixelFormatType(), p, input.width());
        const int rows = std::min(input.heightOfPlane(p), output->heightOfPlane(p));
        if (mode == 0)
            blendPlane(input.baseAddressOfPlane(p), input.bytesPerRowOfPlane(p), output->baseAddressOfPlane(p),
                       output->bytesPerRowOfPlane(p), rowBytes, rows);
        else
            doublePlane(input.baseAddressOfPlane(p), input.bytesPerRowOfPlane(p), output->baseAddressOfPlane(p),
                        output->bytesPerRowOfPlane(p), rowBytes, rows, mode - 1);
    }
    input.propagateAttachments(*output);
    return output;
}
