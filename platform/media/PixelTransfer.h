#pragma once
// Converts and scales one pixel buffer into another (the platform's pixel-transfer session),
// over libswscale. v210, v216 and b64a, which swscale cannot read or write, go through our own
// pack/unpack to planar 4:2:2 (10 or 16 bits) or RGBA64.
#include <QRect>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <memory>

#include "platform/foundation/Error.h"
#include "platform/media/FFmpegFwd.h"
#include "platform/media/PixelBuffer.h"

inline const QString kVTScalingMode_Normal = QStringLiteral("Normal");
inline const QString kVTScalingMode_CropSourceToCleanAperture = QStringLiteral("CropSourceToCleanAperture");
inline const QString kVTScalingMode_Letterbox = QStringLiteral("Letterbox");
inline const QString kVTScalingMode_Trim = QStringLiteral("Trim");

inline constexpr CVReturn kVTParameterErr = -12902;
inline constexpr CVReturn kVTPixelTransferNotSupportedErr = -12905;

class PixelTransfer
{
public:
    PixelTransfer();
    ~PixelTransfer();
    PixelTransfer(const PixelTransfer&) = delete;
    PixelTransfer& operator=(const PixelTransfer&) = delete;

    // One of the four modes; any other text is taken as Normal.
    void setScalingMode(const QString& mode);
    QString scalingMode() const { return m_mode; }
    // A clean-aperture dictionary (Width, Height, HorizontalOffset, VerticalOffset of the centre
    // from the picture's centre) where the picture goes in the destination; empty: all of it.
    void setDestinationCleanAperture(const QVariantMap& cleanAperture)
    {
        m_destinationCleanAperture = cleanAperture;
    }
    QVariantMap destinationCleanAperture() const { return m_destinationCleanAperture; }

    // A preview's quality: a YCbCr picture shrunk to half its size or less in both directions is
    // scaled with swscale's fast bilinear filter (a fifth of the accurate path's time from 1080
    // to 270), and to a quarter of its height or less from its first field (every second row);
    // other transfers keep the accurate path.
    void setFastDownscaling(bool fast) { m_fastDownscaling = fast; }
    bool fastDownscaling() const { return m_fastDownscaling; }

    // Not thread-safe: one session per queue, like the platform's. Outside the picture's
    // rectangle a letterboxed destination is black (opaque for formats with alpha).
    CVReturn transferImage(const PixelBuffer& source, PixelBuffer& destination, Error* error = nullptr);

    struct Geometry {
        QRect source;      // the part of the source that is read
        QRect destination; // where it lands
    };
    // sourceCleanAperture/destinationCleanAperture as the dictionaries above (empty: whole).
    // Rectangles keep chroma alignment for the given subsampling shifts.
    static Geometry geometry(const QString& mode, QSize source, const QVariantMap& sourceCleanAperture,
                             QSize destination, const QVariantMap& destinationCleanAperture,
                             int chromaShiftX = 1, int chromaShiftY = 1);
    // The rectangle of a clean aperture inside a picture, clamped to it.
    static QRect cleanApertureRect(QSize picture, const QVariantMap& cleanAperture);

    // v210 rows <-> planar 10-bit 4:2:2 (16-bit words holding right-justified samples; strides in
    // bytes). Chroma
    // planes are ceil(width / 2) samples wide. Samples past the picture's width in the last
    // 6-pixel group are written as black; bytes past the last group are left alone.
    static void packV210(const uint16_t* y, size_t yStride, const uint16_t* cb, size_t cbStride,
                         const uint16_t* cr, size_t crStride, int width, int height, uint8_t* dst,
                         size_t dstBytesPerRow);
    static void unpackV210(const uint8_t* src, size_t srcBytesPerRow, int width, int height, uint16_t* y,
                           size_t yStride, uint16_t* cb, size_t cbStride, uint16_t* cr, size_t crStride);
    // v210 rows straight to '2vuy' rows of the same width: v210's component order is already
    // Cb Y Cr Y, so one pass rounds each 10-bit sample to 8 bits (no planar staging).
    static void v210To2vuy(const uint8_t* src, size_t srcBytesPerRow, int width, int height, uint8_t* dst,
                           size_t dstBytesPerRow);

private:
    bool sourceView(const PixelBuffer& source, AVFrame* view, Error* error);
    AVFrame* destinationTarget(PixelBuffer& destination, bool* direct, Error* error);
    void finishDestination(PixelBuffer& destination);
    void fillBands(PixelBuffer& destination, AVFrame* target, bool direct);
    // shrunk: the picture before any rows were dropped or averaged is shrunk to half or less.
    SwsContext* scaler(const PixelBuffer& source, const PixelBuffer& destination, const Geometry& g,
                       AVPixelFormat srcFmt, AVPixelFormat dstFmt, bool shrunk, Error* e);

    QString m_mode = kVTScalingMode_Normal;
    QVariantMap m_destinationCleanAperture;
    bool m_fastDownscaling = false;
    struct ScalerKey {
        int srcW = 0, srcH = 0, srcFormat = -1, dstW = 0, dstH = 0, dstFormat = -1, flags = 0;
        bool operator==(const ScalerKey&) const = default;
    };
    SwsContextPtr m_sws;
    ScalerKey m_swsKey;
    AVFramePtr m_view;            // the source's planes, reused so a transfer allocates nothing
    AVFramePtr m_sourceTemp;      // unpacked source when swscale cannot read it
    AVFramePtr m_destinationTemp; // staging when swscale cannot write the destination
    // Averages rows 2y and 2y + 1 of a packed 8-bit picture into m_rowPairs; false without memory.
    bool averageRowPairs(const uint8_t* src, int srcStride, int rowBytes, int rows);
    struct AvFree {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t, AvFree> m_rowPairs;
    size_t m_rowPairsBytes = 0;
    int m_rowPairsStride = 0;
};
