#pragma once
// The reader of still images (any file the image loader reads: PNG, JPEG, TIFF, GIF, BMP, ...):
// the image's size, subtype and EXIF entries, described as one video frame; reading draws the
// image once, at the asked size, into a 32-bit ARGB pixel buffer (bytes A, R, G, B) wrapped as
// one sample lasting one frame duration, which the pixel-format decoder then converts.
//
// Driven by one thread at a time (its information-loading queue, then the session's reading
// queue). The kept sample is never changed once made, so it is shared by reference.
#include <QImageReader>
#include <QVariantMap>
#include <memory>

#include "media/readers/QLNAssetReader.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"

class QLNImageAssetReader : public QLNAssetReader
{
public:
    QLNImageAssetReader(const QUrl& mediaURL, const QString& sourceDescription,
                        std::shared_ptr<QLNDemuxingOptions> demuxingOptions = {});
    ~QLNImageAssetReader() override;

    // YES when the URL's type is an image type; otherwise a level-1 line and NO.
    static bool canOpenAssetWithMediaURL(const QUrl& url);
    // A local file whose type is one the image loader accepts and from which an image loads
    // (within the decoded-size limit); a movie, a damaged image or a folder answer NO.
    static bool isLoadableImageFileAtURL(const QUrl& url);
    // Image-loader options with caching off: every read decodes the file afresh.
    static QVariantMap noCacheOptionsDictionary();
    // Largest decoded image (bytes of 32-bit pixels) a read may make.
    static constexpr qint64 kMaximumDecodedBytes = qint64(PixelBuffer::kMaximumDataSize);

    // Opens the image source; code 10 when the file cannot be read as an image. YES at once when
    // already open.
    bool open();
    void close();

    // Size, subtype and (when asked) EXIF entries, on a new serial queue; a reader loaded before
    // clears finishedReading and calls the handler at once on the calling thread. MediaInfo
    // validation does not apply to images.
    void loadInfoWithMetadata(bool loadMetadata, bool validateUsingMediaInfo,
                              CompletionHandler completionHandler) override;
    using QLNAssetReader::loadInfoWithMetadata;
    // The steps of the load on the calling thread.
    void loadInfo(bool withMetadata);

    bool setFrameDuration(const MediaTime& frameDuration) override;
    // 0 in either keeps the image's own size.
    bool setDesiredDimensions(int32_t width, int32_t height) override;
    bool isIFrameOnlyCodec() const override { return true; }
    int32_t fieldOrder() const override { return 1; }
    QSizeF displaySize() const override;
    double framerate() const override;
    MediaTime frameRateAsCMTime() const override;
    MediaTime frameDuration() const override { return m_frameDuration; }
    QVariantMap metadata() const override { return m_metadataDictionary; }
    // The frame, once, then null. A failure to draw answers null and may be tried again.
    SampleBufferRef nextSampleBufferForTrackIndex(int32_t* trackIndex) override;
    void updatePlaybackDuration(double seconds) override;

    int32_t imageWidth() const { return m_imageWidth; }
    int32_t imageHeight() const { return m_imageHeight; }
    VideoDimensions desiredDimensions() const { return m_desiredDimensions; }
    const FormatDescriptionRef& pixelFormatDescription() const { return m_pixelFormatDescription; }

    // The subtype for an image-loader format name ("jpeg" 'jpeg', "png" 'png ', ... else 'img ').
    static FourCharCode subtypeForImageFormat(const QByteArray& format);
    // The EXIF entries of a file (the EXIF dictionary merged with the auxiliary one), named as
    // libexif names them; empty when the file has none.
    static QVariantMap exifDictionaryForFile(const QString& path);

private:
    PixelBufferRef drawImage(int32_t width, int32_t height);

    std::unique_ptr<QImageReader> m_imageSource;
    SampleBufferRef m_sampleBuffer;
    FormatDescriptionRef m_pixelFormatDescription;
    QVariantMap m_metadataDictionary;
    MediaTime m_frameDuration = MediaTime::make(1, 25);
    VideoDimensions m_desiredDimensions;
    int32_t m_imageWidth = 0;
    int32_t m_imageHeight = 0;
};
