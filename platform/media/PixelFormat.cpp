/*
 * Answers questions about pixel formats from one constant table, built on first use and searched
 * linearly. pixelFormatInfo() is the lookup by code, and the support test, the FFmpeg mapping and
 * the plane geometry go through it; the reverse mapping walks the table itself, so entry order
 * matters there. Row sizes build on planeWidth(), which applies the chroma subsampling before
 * pixels are gathered into groups. Unknown codes and bad planes or sizes give null,
 * AV_PIX_FMT_NONE or 0 rather than an error.
 */
#include "platform/media/PixelFormat.h"

#include <array>

namespace
{

// For planes that cover the full picture size: no shifts, but several pixels may share a group.
// packed(4, 2) is 4 bytes for every 2 pixels.
constexpr PixelPlaneLayout packed(int bytes, int pixels = 1)
{
    return PixelPlaneLayout{bytes, pixels, 0, 0};
}
// For planes with one group per sample position, after subsampling. sub(2, 1, 1) is a 2-byte Cb/Cr
// pair for each 2x2 block of pixels.
constexpr PixelPlaneLayout sub(int bytes, int shiftX, int shiftY)
{
    return PixelPlaneLayout{bytes, 1, shiftX, shiftY};
}

PixelFormatInfo rgb(OSType code, int bytes, bool alpha, AVPixelFormat av, int bits = 8)
{
    PixelFormatInfo i;
    i.code = code;
    i.planeCount = 1;
    i.planes[0] = packed(bytes);
    i.bitsPerComponent = bits;
    i.hasAlpha = alpha;
    i.fullRange = true;
    i.avFormat = av;
    return i;
}

// shiftX and shiftY describe the chroma of the format as a whole and are separate from the plane
// shifts. Packed 4:2:2 has shiftX 1, yet its only plane has shift 0, because that plane spans the
// full width.
PixelFormatInfo yuv(OSType code, int planeCount, std::array<PixelPlaneLayout, 3> planes, int bits, int shiftX,
                    int shiftY, bool full, AVPixelFormat av)
{
    PixelFormatInfo i;
    i.code = code;
    i.planeCount = planeCount;
    for (int p = 0; p < 3; ++p)
        i.planes[p] = planes[size_t(p)];
    i.bitsPerComponent = bits;
    i.chromaShiftX = shiftX;
    i.chromaShiftY = shiftY;
    i.isYCbCr = true;
    i.fullRange = full;
    i.avFormat = av;
    return i;
}

const std::array<PixelFormatInfo, 24>& table()
{
    // Initialised once, even with several threads calling, and never changed, so pointers into it
    // stay valid. 23 of the 24 slots are filled; the last keeps planeCount 0, which
    // pixelFormatInfo() tests for. More than 24 entries need a larger array in all three places
    // that name the size.
    static const std::array<PixelFormatInfo, 24> t = [] {
        std::array<PixelFormatInfo, 24> a{};
        size_t n = 0;
        a[n++] = rgb(kCVPixelFormatType_24RGB, 3, false, AV_PIX_FMT_RGB24);
        a[n++] = rgb(kCVPixelFormatType_24BGR, 3, false, AV_PIX_FMT_BGR24);
        a[n++] = rgb(kCVPixelFormatType_32ARGB, 4, true, AV_PIX_FMT_ARGB);
        a[n++] = rgb(kCVPixelFormatType_32BGRA, 4, true, AV_PIX_FMT_BGRA);
        a[n++] = rgb(kCVPixelFormatType_32ABGR, 4, true, AV_PIX_FMT_ABGR);
        a[n++] = rgb(kCVPixelFormatType_32RGBA, 4, true, AV_PIX_FMT_RGBA);
        // 16-bit big-endian ARGB: FFmpeg has no ARGB64 order.
        a[n++] = rgb(kCVPixelFormatType_64ARGB, 8, true, AV_PIX_FMT_NONE, 16);
        // 2 pad bits then 10-bit R, G, B in a big-endian word.
        a[n++] = rgb(kCVPixelFormatType_30RGB, 4, false, AV_PIX_FMT_X2RGB10BE, 10);

        const PixelPlaneLayout none{};
        auto p2vuy = yuv(kCVPixelFormatType_422YpCbCr8, 1, {packed(4, 2), none, none}, 8, 1, 0, false,
                         AV_PIX_FMT_UYVY422);
        // Two neighbouring pixels share one Cb and one Cr, so a pair cannot be split.
        p2vuy.pixelGranularity = 2;
        a[n++] = p2vuy;
        auto pyuvs = yuv(kCVPixelFormatType_422YpCbCr8_yuvs, 1, {packed(4, 2), none, none}, 8, 1, 0, false,
                         AV_PIX_FMT_YUYV422);
        pyuvs.pixelGranularity = 2;
        a[n++] = pyuvs;
        // 6 pixels in four 32-bit words; rows padded to 48-pixel (128-byte) blocks.
        auto pv210 = yuv(kCVPixelFormatType_422YpCbCr10, 1, {packed(128, 48), none, none}, 10, 1, 0, false,
                         AV_PIX_FMT_NONE);
        pv210.rowAlignment = 128;
        // The granularity is the smaller packing unit, 6 pixels in 16 bytes; eight of those make
        // the 48-pixel, 128-byte group used for row sizes.
        pv210.pixelGranularity = 6;
        a[n++] = pv210;
        // Cb Y0 Cr Y1 as 16-bit little-endian words.
        auto pv216 = yuv(kCVPixelFormatType_422YpCbCr16, 1, {packed(8, 2), none, none}, 16, 1, 0, false,
                         AV_PIX_FMT_NONE);
        pv216.pixelGranularity = 2;
        a[n++] = pv216;
        auto py416 = yuv(kCVPixelFormatType_4444AYpCbCr16, 1, {packed(8), none, none}, 16, 0, 0, false,
                         AV_PIX_FMT_AYUV64LE);
        // yuv() has no alpha parameter, so it is set afterwards.
        py416.hasAlpha = true;
        a[n++] = py416;

        a[n++] = yuv(kCVPixelFormatType_420YpCbCr8Planar, 3, {sub(1, 0, 0), sub(1, 1, 1), sub(1, 1, 1)}, 8, 1,
                     1, false, AV_PIX_FMT_YUV420P);
        a[n++] = yuv(kCVPixelFormatType_420YpCbCr8PlanarFullRange, 3,
                     {sub(1, 0, 0), sub(1, 1, 1), sub(1, 1, 1)}, 8, 1, 1, true, AV_PIX_FMT_YUVJ420P);
        // This entry and the next differ only in code and range and share NV12. The video-range
        // one has to come first, as the reverse lookup takes the first match; the 10-bit pairs
        // below follow the same order.
        a[n++] = yuv(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, 2, {sub(1, 0, 0), sub(2, 1, 1), none},
                     8, 1, 1, false, AV_PIX_FMT_NV12);
        a[n++] = yuv(kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, 2, {sub(1, 0, 0), sub(2, 1, 1), none}, 8,
                     1, 1, true, AV_PIX_FMT_NV12);
        // Bi-planar 10-bit: 16-bit words, samples in the high 10 bits (FFmpeg's P010/P210/P410).
        a[n++] = yuv(kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange, 2, {sub(2, 0, 0), sub(4, 1, 1), none},
                     10, 1, 1, false, AV_PIX_FMT_P010LE);
        a[n++] = yuv(kCVPixelFormatType_420YpCbCr10BiPlanarFullRange, 2, {sub(2, 0, 0), sub(4, 1, 1), none},
                     10, 1, 1, true, AV_PIX_FMT_P010LE);
        a[n++] = yuv(kCVPixelFormatType_422YpCbCr10BiPlanarVideoRange, 2, {sub(2, 0, 0), sub(4, 1, 0), none},
                     10, 1, 0, false, AV_PIX_FMT_P210LE);
        a[n++] = yuv(kCVPixelFormatType_422YpCbCr10BiPlanarFullRange, 2, {sub(2, 0, 0), sub(4, 1, 0), none},
                     10, 1, 0, true, AV_PIX_FMT_P210LE);
        // Chroma is not subsampled here, so a chroma row has as many positions as a luma row and
        // twice the bytes: 4 per position against 2.
        a[n++] = yuv(kCVPixelFormatType_444YpCbCr10BiPlanarVideoRange, 2, {sub(2, 0, 0), sub(4, 0, 0), none},
                     10, 0, 0, false, AV_PIX_FMT_P410LE);
        a[n++] = yuv(kCVPixelFormatType_444YpCbCr10BiPlanarFullRange, 2, {sub(2, 0, 0), sub(4, 0, 0), none},
                     10, 0, 0, true, AV_PIX_FMT_P410LE);
        return a;
    }();
    return t;
}

} // namespace

const PixelFormatInfo* pixelFormatInfo(OSType format)
{
    // The planeCount test keeps the unfilled slot, whose code is 0, from matching a format of 0.
    for (const auto& i : table())
        if (i.code == format && i.planeCount > 0)
            return &i;
    return nullptr;
}

bool isPixelFormatSupported(OSType format)
{
    return pixelFormatInfo(format) != nullptr;
}

// AV_PIX_FMT_NONE covers both unknown codes and known formats without an FFmpeg equivalent, such
// as v210, so it cannot serve as a support test.
AVPixelFormat avPixelFormatForPixelFormat(OSType format)
{
    const PixelFormatInfo* i = pixelFormatInfo(format);
    return i ? i->avFormat : AV_PIX_FMT_NONE;
}

OSType pixelFormatForAVPixelFormat(AVPixelFormat format)
{
    // Several table entries carry AV_PIX_FMT_NONE, and without this test the first of them would
    // be returned as a match.
    if (format == AV_PIX_FMT_NONE)
        return 0;
    if (format == AV_PIX_FMT_YUVJ420P)
        return kCVPixelFormatType_420YpCbCr8PlanarFullRange;
    // The range is lost on a round trip: 420f maps to NV12, and NV12 comes back as 420v.
    for (const auto& i : table())
        if (i.avFormat == format)
            return i.code;
    return 0;
}

int planeWidth(OSType format, int plane, int width)
{
    const PixelFormatInfo* i = pixelFormatInfo(format);
    if (!i || plane < 0 || plane >= i->planeCount || width <= 0)
        return 0;
    const int s = i->planes[plane].widthShift;
    // Rounds up so that an odd last column keeps its chroma sample: width 1921 with shift 1 gives
    // 1922 >> 1 = 961. Shift 0 returns the width unchanged.
    return (width + (1 << s) - 1) >> s;
}

int planeHeight(OSType format, int plane, int height)
{
    const PixelFormatInfo* i = pixelFormatInfo(format);
    if (!i || plane < 0 || plane >= i->planeCount || height <= 0)
        return 0;
    const int s = i->planes[plane].heightShift;
    // Rounds up like the width: 1081 rows give 541 chroma rows in 4:2:0, but stay 1081 in 4:2:2,
    // where the height shift is 0.
    return (height + (1 << s) - 1) >> s;
}

size_t minimumBytesPerRow(OSType format, int plane, int width)
{
    const PixelFormatInfo* i = pixelFormatInfo(format);
    const int w = planeWidth(format, plane, width);
    // planeWidth() returns 0 for a plane out of range, so this test also guards the index into
    // planes below.
    if (!i || w <= 0)
        return 0;
    const PixelPlaneLayout& l = i->planes[plane];
    // A partly filled group counts as a whole one. v210 at width 1280 needs (1280 + 47) / 48 = 27
    // groups, or 3456 bytes; 2vuy at width 5 needs 3 groups, or 12 bytes.
    const size_t groups = (size_t(w) + size_t(l.pixelsPerGroup) - 1) / size_t(l.pixelsPerGroup);
    return groups * size_t(l.bytesPerGroup);
}

QString pixelFormatString(OSType format)
{
    // Most significant byte first, the order in which the code reads as text.
    char c[4] = {char(format >> 24), char(format >> 16), char(format >> 8), char(format)};
    for (char ch : c)
        if (ch < 0x20 || ch > 0x7e)
            return QString::number(format);
    return QStringLiteral("'%1'").arg(QString::fromLatin1(c, 4));
}
