/*
 * Copies a raw frame on the caller's thread, then reorders its bytes and writes the TIFF on a
 * background queue. The returned number therefore says that a dump was queued, not that its file
 * exists; a failed write shows up only as a warning.
 */
#include "core/video/QLNImageUtil.h"

#include <QDir>
#include <QtGlobal>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "core/video/QLNTIFFWriter.h"
#include "platform/foundation/Dispatch.h"

namespace
{

std::atomic<int> dumpCounter{0};

} // namespace

int QLNImageUtil::writeImageOfSize(QSize size, OSType bufferFormat, const void* pixels, const QUrl& url)
{
    const int bytesPerPixel = bufferFormat == kCVPixelFormatType_422YpCbCr8 ? 2 : 4;
    if (!pixels || size.width() <= 0 || size.height() <= 0)
        return 0;
    // A '2vuy' row of 1920 pixels has 3840 bytes and so 960 groups of four; other formats have one
    // group per pixel.
    const int groupsPerRow = bufferFormat == kCVPixelFormatType_422YpCbCr8 ? size.width() / 2 : size.width();
    const size_t rowBytes = size_t(bytesPerPixel) * size_t(size.width());
    auto copy = std::make_shared<std::vector<uint8_t>>(rowBytes * size_t(size.height()));
    // Copied before returning, so the caller may reuse its pixels while the job waits.
    std::memcpy(copy->data(), pixels, copy->size());
    // Atomic, so concurrent dumps get different numbers and file names.
    const int n = ++dumpCounter;
    const int height = size.height();
    dispatch::global(dispatch::Priority::Default)->async([copy, groupsPerRow, rowBytes, height, n, url] {
        for (int y = 0; y < height; ++y) {
            uint8_t* p = copy->data() + size_t(y) * rowBytes;
            for (int g = 0; g < groupsPerRow; ++g, p += 4)
                std::swap(p[0], p[2]);
        }
        const QString path = QDir(url.toLocalFile()).filePath(QStringLiteral("Sample %1.tiff").arg(n));
        QString error;
        const QByteArray tiff = QLNTIFFWriter::tiffData(copy->data(), groupsPerRow, height, rowBytes, false);
        if (!QLNTIFFWriter::writeFile(tiff, path, &error)) {
            if (!error.isEmpty())
                qWarning("Failed to write sample to disk at url: %s", qPrintable(error));
            else
                qWarning("Failed to write sample to disk at url:%s",
                         qPrintable(QUrl::fromLocalFile(path).toString()));
        }
    });
    return n;
}
