/*
 * Presents one still image file as a video asset with a single frame. Loading opens the file,
 * checks its size, optionally collects EXIF entries and builds the video format description. The
 * first read draws the picture into a pixel buffer and wraps it in a sample buffer, which is kept
 * and handed out again once m_finishedReading has been cleared. Loading failures leave a code in
 * m_validationError, while drawing failures are logged and give a null buffer. The size, frame
 * duration and start position are taken when the frame is built, so they must be set before that.
 */
#include "media/readers/QLNImageAssetReader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPainter>
#include <QtEndian>
#include <algorithm>
#include <cstring>

#include "core/log/QLNLogController.h"

extern "C" {
#include <libexif/exif-data.h>
#include <libexif/exif-loader.h>
}

namespace
{

// libexif objects are reference counted, so the deleters drop a reference instead of freeing; this
// lets unique_ptr release them on every early return.
struct ExifDataDeleter {
    void operator()(ExifData* d) const { exif_data_unref(d); }
};
struct ExifLoaderDeleter {
    void operator()(ExifLoader* l) const { exif_loader_unref(l); }
};

// Lens and serial-number entries, which the platform keeps in an auxiliary dictionary beside the
// EXIF one.
bool isAuxiliaryExifTag(ExifTag tag)
{
    switch (int(tag)) {
    case 0xA431: // BodySerialNumber
    case 0xA432: // lens focal lengths and apertures
    case 0xA433: // LensMake
    case 0xA434: // LensModel
    case 0xA435: // LensSerialNumber
        return true;
    default:
        return false;
    }
}

// One entry as a property-list value: text, a number, a list of numbers, or the raw bytes of an
// undefined entry.
QVariant exifEntryValue(const ExifEntry* e, ExifByteOrder order)
{
    const unsigned size = exif_format_get_size(e->format);
    const unsigned long count = e->components;
    // The component count comes from the file, so it is checked against the bytes really held:
    // three rationals of 8 bytes need 24. Without this the loop below could read past the entry.
    if (!e->data || (size && count * size > e->size))
        return {};
    if (e->format == EXIF_FORMAT_ASCII) {
        const char* text = reinterpret_cast<const char*>(e->data);
        // The text may lack its closing NUL, so its length is bounded by the entry's size.
        return QString::fromUtf8(text, qsizetype(strnlen(text, e->size))).trimmed();
    }
    if (e->format == EXIF_FORMAT_UNDEFINED)
        return QByteArray(reinterpret_cast<const char*>(e->data), qsizetype(e->size));
    QVariantList values;
    for (unsigned long i = 0; i < count; ++i) {
        const unsigned char* p = e->data + i * size;
        switch (e->format) {
        case EXIF_FORMAT_BYTE:
            values << int(*p);
            break;
        case EXIF_FORMAT_SBYTE:
            values << int(int8_t(*p));
            break;
        case EXIF_FORMAT_SHORT:
            values << int(exif_get_short(p, order));
            break;
        case EXIF_FORMAT_SSHORT:
            values << int(exif_get_sshort(p, order));
            break;
        case EXIF_FORMAT_LONG:
            values << qlonglong(exif_get_long(p, order));
            break;
        case EXIF_FORMAT_SLONG:
            values << qlonglong(exif_get_slong(p, order));
            break;
        case EXIF_FORMAT_RATIONAL: {
            const ExifRational r = exif_get_rational(p, order);
            // A zero denominator gives 0.0 instead of a division by zero; 1/50 gives 0.02.
            values << (r.denominator ? double(r.numerator) / double(r.denominator) : 0.0);
            break;
        }
        case EXIF_FORMAT_SRATIONAL: {
            const ExifSRational r = exif_get_srational(p, order);
            values << (r.denominator ? double(r.numerator) / double(r.denominator) : 0.0);
            break;
        }
        case EXIF_FORMAT_FLOAT: {
            float f;
            // exif_get_long puts the four bytes in machine order, and the copy then reinterprets
            // the bits as a float without converting the value.
            uint32_t bits = exif_get_long(p, order);
            std::memcpy(&f, &bits, sizeof f);
            values << double(f);
            break;
        }
        case EXIF_FORMAT_DOUBLE: {
            double d;
            uint64_t bits = 0;
            // Builds the word from its highest byte down: the first byte goes to bits 56 to 63 in
            // Motorola order, the eighth in Intel order.
            for (int b = 0; b < 8; ++b)
                bits |= uint64_t(p[order == EXIF_BYTE_ORDER_MOTOROLA ? b : 7 - b]) << (56 - 8 * b);
            std::memcpy(&d, &bits, sizeof d);
            values << d;
            break;
        }
        default:
            return {};
        }
    }
    // A single component is returned bare and several as a list, so users of the dictionary must
    // accept both shapes.
    if (values.size() == 1)
        return values.first();
    return values;
}

} // namespace

QLNImageAssetReader::QLNImageAssetReader(const QUrl& mediaURL, const QString& sourceDescription,
                                         std::shared_ptr<QLNDemuxingOptions> demuxingOptions)
    : QLNAssetReader(mediaURL, sourceDescription, std::move(demuxingOptions))
{
}

QLNImageAssetReader::~QLNImageAssetReader()
{
    // The queued load uses this object and its members, so it must end before they are destroyed;
    // waiting in a base destructor would be too late.
    waitForLoadInfo();
}

bool QLNImageAssetReader::canOpenAssetWithMediaURL(const QUrl& url)
{
    // One database for every call: making one takes the shared database's lock and looks at its
    // files' times, which the factory paid for each file it was asked about.
    static const QMimeDatabase db;
    // A local file is matched by content as well as name. A yes for a remote URL is not enough to
    // read it, since open accepts local files only.
    const QMimeType type = url.isLocalFile() ? db.mimeTypeForFile(url.toLocalFile()) : db.mimeTypeForUrl(url);
    if (mimeTypeIsOfFamily(type, QLatin1String("image/")))
        return true;
    // User info and query are dropped from the logged URL, as they can carry passwords or tokens.
    QLNLogController::sharedLogController().logMessage(
        QStringLiteral("QLNImageAssetReader: Error: canOpenAssetWithMediaURL = NO (%1)")
            .arg(url.isLocalFile() ? url.toLocalFile()
                                   : url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)),
        1, false);
    return false;
}

bool QLNImageAssetReader::isLoadableImageFileAtURL(const QUrl& url)
{
    if (!url.isLocalFile() || !QFileInfo(url.toLocalFile()).isFile())
        return false;
    static const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForFile(url.toLocalFile());
    if (!type.isValid() || type.isDefault())
        return false;
    static const QList<QByteArray> accepted = QImageReader::supportedMimeTypes();
    // Inheritance is tested as well as equality, so a type derived from one that Qt can read
    // passes too.
    const bool isAccepted = std::any_of(accepted.begin(), accepted.end(), [&](const QByteArray& name) {
        return type.inherits(QString::fromLatin1(name));
    });
    if (!isAccepted)
        return false;
    // The full decode is the costliest test and so comes last; it catches files whose type is
    // right but whose data cannot be read. The limit is given in megabytes, and Qt holds it for
    // the whole process, not for this reader.
    QImageReader reader(url.toLocalFile());
    reader.setAllocationLimit(int(kMaximumDecodedBytes / (1024 * 1024)));
    return !reader.read().isNull();
}

QVariantMap QLNImageAssetReader::noCacheOptionsDictionary()
{
    return QVariantMap{{QStringLiteral("kCGImageSourceShouldCache"), false}};
}

// Codes are padded with a space to four characters. Case is ignored, so "JPG" gives "jpeg", while
// a format not listed, such as "webp", gives "img ".
FourCharCode QLNImageAssetReader::subtypeForImageFormat(const QByteArray& format)
{
    const QByteArray f = format.toLower();
    if (f == "jpeg" || f == "jpg")
        return fourCC("jpeg");
    if (f == "png")
        return fourCC("png ");
    if (f == "gif")
        return fourCC("gif ");
    if (f == "bmp")
        return fourCC("bmp ");
    if (f == "tiff" || f == "tif")
        return fourCC("tiff");
    return fourCC("img ");
}

bool QLNImageAssetReader::open()
{
    if (m_isOpen)
        return true;
    // Recorded before the checks, so the date is set even when opening fails.
    setLastFileModificationDate(lastModificationDateForFileAtURL(fileURL()));
    if (!fileURL().isLocalFile()) {
        m_validationError = 10;
        return false;
    }
    auto source = std::make_unique<QImageReader>(fileURL().toLocalFile());
    // Keeps the size as stored, without the EXIF orientation; drawImage must use the same setting.
    // If only one applied it, a 4000 by 3000 photo could be decoded as 3000 by 4000 and squeezed
    // back into the wrong shape.
    source->setAutoTransform(false);
    if (!source->canRead()) {
        m_validationError = 10;
        return false;
    }
    m_imageSource = std::move(source);
    m_isOpen = true;
    // Set only on success and kept by close; loadInfoWithMetadata uses it to tell that the file
    // has been opened before.
    m_assetType = QLNAssetTypeImage;
    return true;
}

void QLNImageAssetReader::close()
{
    if (!m_isOpen)
        return;
    m_imageSource.reset();
    m_isOpen = false;
}

void QLNImageAssetReader::loadInfoWithMetadata(bool loadMetadata, bool /*validateUsingMediaInfo*/,
                                               CompletionHandler completionHandler)
{
    // A file opened before is not loaded again: the reader is only made ready to hand out its
    // frame once more, and the handler runs at once on the calling thread.
    if (m_assetType == QLNAssetTypeImage) {
        m_finishedReading = false;
        if (completionHandler)
            completionHandler();
        return;
    }
    runLoadOnLoadInfoQueue([this, loadMetadata] { loadInfo(loadMetadata); }, std::move(completionHandler));
}

void QLNImageAssetReader::loadInfo(bool withMetadata)
{
    if (!open())
        return; // code 10
    // Read from the image's header where the format allows it, without decoding the pixels.
    const QSize size = m_imageSource->size();
    if (!size.isValid() || size.isEmpty()) {
        m_validationError = 6;
        return;
    }
    m_imageWidth = size.width();
    m_imageHeight = size.height();
    // Drawing decodes the whole image first, whatever the size asked for: one that cannot be
    // held in memory is refused here rather than failing every read.
    if (qint64(m_imageWidth) * m_imageHeight * 4 > kMaximumDecodedBytes) {
        // The product is taken in 64 bits: 40000 by 30000 pixels need 4,800,000,000 bytes, which
        // would overflow a 32-bit int.
        m_validationError = 24;
        return;
    }
    const FourCharCode subtype = subtypeForImageFormat(m_imageSource->format());
    if (withMetadata)
        m_metadataDictionary = exifDictionaryForFile(fileURL().toLocalFile());
    m_videoFormatDescription = FormatDescription::createVideo(subtype, m_imageWidth, m_imageHeight);
    m_hasVideo = true;
    m_isValid = m_videoFormatDescription != nullptr;
}

QVariantMap QLNImageAssetReader::exifDictionaryForFile(const QString& path)
{
    std::unique_ptr<ExifLoader, ExifLoaderDeleter> loader(exif_loader_new());
    if (!loader)
        return {};
    exif_loader_write_file(loader.get(), QFile::encodeName(path).constData());
    const unsigned char* bytes = nullptr;
    unsigned int length = 0;
    // The bytes still belong to the loader, so it has to outlive the parsing below.
    exif_loader_get_buf(loader.get(), &bytes, &length);
    if (!bytes || length == 0)
        return {};
    std::unique_ptr<ExifData, ExifDataDeleter> data(exif_data_new());
    if (!data)
        return {};
    // The entries as the file holds them: no mandatory entries added, none rewritten.
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(data.get(), bytes, length);
    const ExifContent* exif = data->ifd[EXIF_IFD_EXIF];
    if (!exif)
        return {};
    const ExifByteOrder order = exif_data_get_byte_order(data.get());
    QVariantMap main, auxiliary;
    for (unsigned int i = 0; i < exif->count; ++i) {
        const ExifEntry* e = exif->entries[i];
        const char* name = exif_tag_get_name_in_ifd(e->tag, EXIF_IFD_EXIF);
        if (!name)
            continue;
        const QVariant value = exifEntryValue(e, order);
        if (!value.isValid())
            continue;
        (isAuxiliaryExifTag(e->tag) ? auxiliary : main).insert(QString::fromLatin1(name), value);
    }
    // Both groups end up in one flat dictionary; on an equal name the auxiliary value wins.
    for (auto it = auxiliary.cbegin(); it != auxiliary.cend(); ++it)
        main.insert(it.key(), it.value());
    return main;
}

bool QLNImageAssetReader::setFrameDuration(const MediaTime& frameDuration)
{
    m_frameDuration = frameDuration;
    return true;
}

// Only stores the size. If either side is 0 at the first read, the file's own size is used for
// both.
bool QLNImageAssetReader::setDesiredDimensions(int32_t width, int32_t height)
{
    m_desiredDimensions = VideoDimensions{width, height};
    return true;
}

// The size of the file's picture, whatever dimensions were asked for; 0 by 0 until a load
// succeeds.
QSizeF QLNImageAssetReader::displaySize() const
{
    if (!m_videoFormatDescription)
        return {0, 0};
    const VideoDimensions d = m_videoFormatDescription->dimensions();
    return QSizeF(d.width, d.height);
}

double QLNImageAssetReader::framerate() const
{
    // The rate is the inverse of the frame duration: 1001/30000 s gives about 29.97, and a zero
    // duration gives 0 rather than a division by zero.
    return m_frameDuration.value ? double(m_frameDuration.timescale) / double(m_frameDuration.value) : 0.0;
}

MediaTime QLNImageAssetReader::frameRateAsCMTime() const
{
    return MediaTime::make(m_frameDuration.timescale, CMTimeScale(m_frameDuration.value));
}

PixelBufferRef QLNImageAssetReader::drawImage(int32_t width, int32_t height)
{
    const QVariantMap attributes{
        {kCVPixelBufferIOSurfacePropertiesKey, QVariantMap{{kIOSurfaceIsGlobal, true}}},
        {kCVPixelBufferCGBitmapContextCompatibilityKey, true},
    };
    Error error;
    PixelBufferRef buffer =
        PixelBuffer::create((width + 1) & ~1, height, kCVPixelFormatType_32ARGB, attributes, &error);
    if (!buffer) {
        logMessage(
            QStringLiteral("QLNImageAssetReader: Error: Unable to create pixel buffer for image asset (%1)")
                .arg(error.code()),
            1, false);
        return nullptr;
    }
    // A separate reader is used, so drawing neither consumes m_imageSource nor needs it to be
    // open.
    QImageReader reader(fileURL().toLocalFile());
    reader.setAutoTransform(false);
    reader.setAllocationLimit(int(kMaximumDecodedBytes / (1024 * 1024)));
    QImage image = reader.read();
    if (image.isNull()) {
        logMessage(QStringLiteral("QLNImageAssetReader: Error: Unable to read image for image asset (%1)")
                       .arg(reader.errorString()),
                   1, false);
        return nullptr;
    }
    if (image.size() != QSize(width, height))
        image = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    // The pixels may be touched by the CPU only between lock and unlock; the failure returns above
    // come before the lock and so need no unlock.
    buffer->lockBaseAddress();
    // The draw is as wide as asked; a buffer made one column wider to be even keeps that column
    // cleared rather than holding what the memory held before.
    buffer->fillBlack(false);
    {
        // Wraps the buffer's memory without copying, so the painter writes straight into it. Rows
        // are stepped by the buffer's own stride, which may exceed width times 4. The block ends
        // the painter before the bytes are reordered.
        QImage target(buffer->baseAddress(), width, height, qsizetype(buffer->bytesPerRow()),
                      QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&target);
        // Source mode replaces the cleared pixels, alpha included, instead of blending the picture
        // over black.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, width, height), image);
    }
    // Qt's ARGB32 is a native word 0xAARRGGBB, bytes B, G, R, A on this machine; 32-bit ARGB
    // pixel buffers hold the bytes A, R, G, B.
    for (int r = 0; r < height; ++r) {
        auto* row = reinterpret_cast<uint32_t*>(buffer->baseAddress() + size_t(r) * buffer->bytesPerRow());
        // For example, the word 0x80402010 lies in memory as 10 20 40 80 and becomes 80 40 20 10.
        // The padding column is not visited.
        for (int x = 0; x < width; ++x)
            row[x] = qToBigEndian(row[x]);
    }
    buffer->unlockBaseAddress();
    return buffer;
}

SampleBufferRef QLNImageAssetReader::nextSampleBufferForTrackIndex(int32_t* trackIndex)
{
    if (trackIndex)
        *trackIndex = 0;
    if (m_finishedReading)
        return nullptr;
    if (!m_sampleBuffer) {
        QElapsedTimer timer;
        timer.start();
        if (m_desiredDimensions.width == 0 || m_desiredDimensions.height == 0)
            m_desiredDimensions = VideoDimensions{m_imageWidth, m_imageHeight};
        PixelBufferRef buffer = drawImage(m_desiredDimensions.width, m_desiredDimensions.height);
        // m_finishedReading is still false here, so the next call tries the drawing again.
        if (!buffer)
            return nullptr;
        // Described from the buffer, not from the request, so a picture 641 wide is described here
        // as 642.
        m_pixelFormatDescription = FormatDescription::createVideoForImageBuffer(
            buffer->pixelFormatType(), buffer->width(), buffer->height(),
            buffer->attachments(AttachmentMode::ShouldPropagate));
        const MediaTime start = startPosition();
        OSStatus status = 0;
        // The start position serves as both presentation and decode time, as a single still needs
        // no reordering.
        m_sampleBuffer = SampleBuffer::createReadyWithImageBuffer(
            buffer, m_pixelFormatDescription, SampleTimingInfo{m_frameDuration, start, start}, &status);
        if (!m_sampleBuffer) {
            logMessage(QStringLiteral(
                           "QLNImageAssetReader: Error: Unable to create sample buffer for image asset (%1)")
                           .arg(status),
                       1, false);
            m_pixelFormatDescription.reset();
            return nullptr;
        }
        didReadFrames(10, double(timer.nsecsElapsed()) / 1e9);
    }
    // The next call returns null, which ends the reading after one frame.
    m_finishedReading = true;
    return m_sampleBuffer;
}

void QLNImageAssetReader::updatePlaybackDuration(double seconds)
{
    // A reader whose duration was never set holds zero at time scale 1, which would round the
    // still's duration to whole seconds: the frame duration's time scale serves then.
    const CMTimeScale scale = m_duration.timescale > 1 ? m_duration.timescale : m_frameDuration.timescale;
    // With a frame duration of 1/25, 2.4 seconds become 60/25; at time scale 1 they would become
    // 2. The out point is set afterwards because it takes the new duration.
    setDuration(MediaTime::makeWithSeconds(seconds, scale));
    setOutPoint(m_duration);
}
