/*
 * Converts, crops and scales one pixel buffer into another, leaving the work to libswscale where
 * no shorter route applies. transferImage views the source as planes, unpacking it first if
 * swscale has no format for it, then picks a target, computes both rectangles, paints bands,
 * copies or scales, and packs a staged result last. The order matters: bands painted later would
 * cover the picture, and a staged picture reaches the destination only through finishDestination.
 * The view, staging frames, scaler and row buffer are members, so repeated transfers of one shape
 * reuse them.
 */
#include "platform/media/PixelTransfer.h"
#include "platform/media/FFmpeg.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/macros.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

namespace
{

// Black as 10-bit video-range codes: luma 64 and the neutral chroma midpoint 512. packV210 pads a
// row's last group with them.
constexpr uint16_t kBlackY10 = 64;
constexpr uint16_t kBlackC10 = 512;

// Clears the low shift bits: a shift of 1 turns 5 into 4, and a shift of 0 leaves v as it is.
int alignDown(int v, int shift)
{
    return v & ~((1 << shift) - 1);
}

int alignUp(int v, int shift)
{
    return (v + (1 << shift) - 1) & ~((1 << shift) - 1);
}

// Puts a rectangle on the chroma grid, since halved chroma has no sample starting at an odd pixel.
// The origin goes down, the size goes up, then the size is cut to what is left of bounds: at shift
// 1 in a picture 5 wide, width 5 becomes 6 and then 5 again, so an odd picture keeps its last
// column.
QRect aligned(QRect r, int shiftX, int shiftY, QSize bounds)
{
    int x = alignDown(std::max(r.x(), 0), shiftX);
    int y = alignDown(std::max(r.y(), 0), shiftY);
    int w = alignUp(std::max(r.width(), 1), shiftX);
    int h = alignUp(std::max(r.height(), 1), shiftY);
    w = std::min(w, bounds.width() - x);
    h = std::min(h, bounds.height() - y);
    return QRect(x, y, std::max(w, 1), std::max(h, 1));
}

// The intermediate layout used for codes swscale has no name for.
AVPixelFormat stagingFormat(OSType code)
{
    // NONE marks a code without pack and unpack routines, which sourceView and destinationTarget
    // turn into a not-supported error. A new case needs a branch in both sourceView and
    // finishDestination, whose last else takes any remaining code as 64-bit ARGB.
    switch (code) {
    case kCVPixelFormatType_422YpCbCr10:
        return AV_PIX_FMT_YUV422P10;
    case kCVPixelFormatType_422YpCbCr16:
        return AV_PIX_FMT_YUV422P16;
    case kCVPixelFormatType_64ARGB:
        return AV_PIX_FMT_RGBA64BE;
    default:
        return AV_PIX_FMT_NONE;
    }
}

// Keeps the frame while size and format match, so a run of equal pictures allocates once. A reused
// frame still holds its old pixels, so callers must write or clear every area they later read.
bool ensureFrame(AVFramePtr& f, int w, int h, AVPixelFormat fmt, Error* error)
{
    if (f && f->width == w && f->height == h && f->format == fmt)
        return true;
    f = makeAVFrame();
    if (!f)
        return false;
    f->width = w;
    f->height = h;
    f->format = fmt;
    return ffCheck(av_frame_get_buffer(f.get(), 0), "av_frame_get_buffer", error);
}

int matrixFor(const PixelBuffer& b, int fallback)
{
    // A missing or unrecognised tag ends in fallback, so the caller decides what an untagged
    // picture means.
    const QString m = b.attachment(kCVImageBufferYCbCrMatrixKey).toString();
    if (m == kCVImageBufferYCbCrMatrix_ITU_R_709_2)
        return SWS_CS_ITU709;
    if (m == kCVImageBufferYCbCrMatrix_ITU_R_601_4)
        return SWS_CS_ITU601;
    if (m == kCVImageBufferYCbCrMatrix_ITU_R_2020)
        return SWS_CS_BT2020;
    return fallback;
}

// data pointers of `frame` moved to pixel (x, y).
void offsetFrame(const AVFrame* frame, AVPixelFormat fmt, int x, int y, uint8_t* data[4], int linesize[4])
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
    for (int p = 0; p < 4; ++p) {
        data[p] = frame->data[p];
        linesize[p] = frame->linesize[p];
        if (!data[p])
            continue;
        // Planar RGB also uses planes 1 and 2, but at full height, hence the flag test. In 4:2:0
        // with y 60, luma starts at row 60 and chroma at row 30.
        const bool chroma = (p == 1 || p == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB);
        const int py = chroma ? (y >> d->log2_chroma_h) : y;
        // The byte length of a row x pixels wide is also the offset of pixel x in that plane: x 8
        // in YUV422P10 is 16 bytes of luma and 8 of chroma. The length rounds up for subsampled
        // formats, so this holds only for x on the chroma grid, which geometry provides.
        const int bytesX = x > 0 ? av_image_get_linesize(fmt, x, p) : 0;
        data[p] += ptrdiff_t(py) * linesize[p] + std::max(bytesX, 0);
    }
}

// Splits 16-bit words in the order Cb Y Cr Y into three planes, four words per pair of pixels. An
// odd width still has a whole last group: width 5 gives 3 chroma samples and reads 12 words a row.
void unpackV216(const uint8_t* src, size_t bpr, int w, int h, AVFrame* f)
{
    const int cw = (w + 1) / 2;
    for (int r = 0; r < h; ++r) {
        const uint16_t* s = reinterpret_cast<const uint16_t*>(src + size_t(r) * bpr);
        auto* y = reinterpret_cast<uint16_t*>(f->data[0] + r * f->linesize[0]);
        auto* cb = reinterpret_cast<uint16_t*>(f->data[1] + r * f->linesize[1]);
        auto* cr = reinterpret_cast<uint16_t*>(f->data[2] + r * f->linesize[2]);
        for (int i = 0; i < cw; ++i) {
            cb[i] = s[4 * i];
            y[2 * i] = s[4 * i + 1];
            cr[i] = s[4 * i + 2];
            // With an odd width the last group's second luma lies outside the picture and is
            // dropped.
            if (2 * i + 1 < w)
                y[2 * i + 1] = s[4 * i + 3];
        }
    }
}

// The reverse of unpackV216. It writes whole groups, so a row of dst needs 8 bytes per pair of
// pixels, 24 for width 5.
void packV216(const AVFrame* f, int w, int h, uint8_t* dst, size_t bpr)
{
    const int cw = (w + 1) / 2;
    for (int r = 0; r < h; ++r) {
        auto* d = reinterpret_cast<uint16_t*>(dst + size_t(r) * bpr);
        const auto* y = reinterpret_cast<const uint16_t*>(f->data[0] + r * f->linesize[0]);
        const auto* cb = reinterpret_cast<const uint16_t*>(f->data[1] + r * f->linesize[1]);
        const auto* cr = reinterpret_cast<const uint16_t*>(f->data[2] + r * f->linesize[2]);
        for (int i = 0; i < cw; ++i) {
            d[4 * i] = cb[i];
            d[4 * i + 1] = y[2 * i];
            d[4 * i + 2] = cr[i];
            // A second luma that an odd width lacks becomes 4096, the 10-bit black 64 moved up by
            // six bits.
            d[4 * i + 3] = 2 * i + 1 < w ? y[2 * i + 1] : uint16_t(0x1000);
        }
    }
}

// b64a (A R G B) and RGBA64BE differ only in where the alpha word sits.
void argb64ToRgba64(const uint8_t* src, size_t bpr, int w, int h, AVFrame* f)
{
    // Words are moved as bytes, so their big-endian order survives on any host: source bytes 2 to
    // 7 become 0 to 5, and the alpha bytes 0 and 1 become 6 and 7.
    for (int r = 0; r < h; ++r) {
        const uint8_t* s = src + size_t(r) * bpr;
        uint8_t* d = f->data[0] + r * f->linesize[0];
        for (int i = 0; i < w; ++i, s += 8, d += 8) {
            std::memcpy(d, s + 2, 6);
            std::memcpy(d + 6, s, 2);
        }
    }
}

void rgba64ToArgb64(const AVFrame* f, int w, int h, uint8_t* dst, size_t bpr)
{
    for (int r = 0; r < h; ++r) {
        const uint8_t* s = f->data[0] + r * f->linesize[0];
        uint8_t* d = dst + size_t(r) * bpr;
        for (int i = 0; i < w; ++i, s += 8, d += 8) {
            std::memcpy(d, s + 6, 2);
            std::memcpy(d + 2, s, 6);
        }
    }
}

// A packed picture's rectangle of size bytes, row by row (one copy when both strides are the
// rows); false when a row is wider than either stride.
bool copyPackedRectangle(uint8_t* const sData[4], const int sLines[4], uint8_t* const dData[4],
                         const int dLines[4], AVPixelFormat format, QSize size)
{
    // A format FFmpeg cannot measure gives 0 or less, and a negative stride is smaller than any
    // row; both return false, and the caller then scales instead.
    const int rowBytes = av_image_get_linesize(format, size.width(), 0);
    if (rowBytes <= 0 || rowBytes > sLines[0] || rowBytes > dLines[0])
        return false;
    const int rows = size.height();
    // One block works only when neither side has padding. With equal but longer strides it would
    // also carry the bytes beside the rectangle.
    if (rowBytes == sLines[0] && rowBytes == dLines[0])
        std::memcpy(dData[0], sData[0], size_t(rowBytes) * size_t(rows));
    else
        for (int r = 0; r < rows; ++r)
            std::memcpy(dData[0] + ptrdiff_t(r) * dLines[0], sData[0] + ptrdiff_t(r) * sLines[0],
                        size_t(rowBytes));
    return true;
}

} // namespace

// Memory from av_malloc must go back through av_free; it may be an aligned block that plain free
// or delete cannot release.
void PixelTransfer::AvFree::operator()(uint8_t* p) const
{
    av_free(p);
}

PixelTransfer::PixelTransfer() = default;
PixelTransfer::~PixelTransfer() = default;

// Reads 2 * rows rows and leaves the result in m_rowPairs, m_rowPairsStride apart, until the next
// call. srcStride separates the two rows of a pair, so with the doubled stride that transferImage
// passes, output row y mixes picture rows 4y and 4y + 2.
bool PixelTransfer::averageRowPairs(const uint8_t* src, int srcStride, int rowBytes, int rows)
{
    // Aligned as swscale wants its rows, and kept: a stream of frames allocates it once.
    const int stride = FFALIGN(rowBytes, 64);
    const size_t bytes = size_t(stride) * size_t(rows);
    // The buffer grows but never shrinks. A failed allocation records size 0, so the next call
    // tries again instead of writing through null.
    if (bytes > m_rowPairsBytes) {
        m_rowPairs.reset(static_cast<uint8_t*>(av_malloc(bytes)));
        m_rowPairsBytes = m_rowPairs ? bytes : 0;
        if (!m_rowPairs)
            return false;
    }
    m_rowPairsStride = stride;
    for (int y = 0; y < rows; ++y) {
        const uint8_t* a = src + ptrdiff_t(2 * y) * srcStride;
        const uint8_t* b = a + srcStride;
        // The stride is a multiple of 64 and av_malloc's block is aligned, so d + x suits the
        // aligned store below. Source rows may begin anywhere and are loaded unaligned.
        uint8_t* d = m_rowPairs.get() + ptrdiff_t(y) * stride;
        int x = 0;
#if defined(__SSE2__)
        // pavgb rounds up as below, sixteen bytes at a time.
        for (; x + 16 <= rowBytes; x += 16)
            _mm_store_si128(reinterpret_cast<__m128i*>(d + x),
                            _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x))));
#endif
        // Finishes the bytes that do not fill sixteen, or does the whole row without SSE2. The
        // unsigned sum cannot wrap at 8 bits: 10 and 11 give 22 >> 1 = 11.
        for (; x < rowBytes; ++x)
            d[x] = uint8_t((unsigned(a[x]) + unsigned(b[x]) + 1) >> 1);
    }
    return true;
}

void PixelTransfer::setScalingMode(const QString& mode)
{
    // Keeps m_mode to the four known strings, so transferImage can test for Normal alone.
    if (mode == kVTScalingMode_CropSourceToCleanAperture || mode == kVTScalingMode_Letterbox ||
        mode == kVTScalingMode_Trim)
        m_mode = mode;
    else
        m_mode = kVTScalingMode_Normal;
}

QRect PixelTransfer::cleanApertureRect(QSize picture, const QVariantMap& ca)
{
    const QRect whole(QPoint(0, 0), picture);
    if (ca.isEmpty())
        return whole;
    const double w = ca.value(kCVImageBufferCleanApertureWidthKey).toDouble();
    const double h = ca.value(kCVImageBufferCleanApertureHeightKey).toDouble();
    // Written as a negated test so that NaN also means the whole picture. A missing or non-numeric
    // entry reads as 0 and ends here too.
    if (!(w >= 1) || !(h >= 1))
        return whole;
    const double ho = ca.value(kCVImageBufferCleanApertureHorizontalOffsetKey).toDouble();
    const double vo = ca.value(kCVImageBufferCleanApertureVerticalOffsetKey).toDouble();
    // The offset runs from centre to centre, so a centred aperture starts at half the difference:
    // 704x480 in 720x486 with no offset gives x 8 and y 3.
    const double x = (picture.width() - w) / 2.0 + ho;
    const double y = (picture.height() - h) / 2.0 + vo;
    const QRect r(int(std::lround(x)), int(std::lround(y)), int(std::lround(w)), int(std::lround(h)));
    // An aperture partly outside is cut to the picture; one wholly outside would leave nothing to
    // read, so it counts as the whole picture.
    const QRect clamped = r.intersected(whole);
    return clamped.isEmpty() ? whole : clamped;
}

PixelTransfer::Geometry PixelTransfer::geometry(const QString& mode, QSize source,
                                                const QVariantMap& sourceCA, QSize destination,
                                                const QVariantMap& destinationCA, int sx, int sy)
{
    Geometry g;
    // Normal, or text that names no mode, ignores both clean apertures. These rectangles need no
    // alignment, as they start at 0, 0 and cover their pictures.
    if (mode != kVTScalingMode_CropSourceToCleanAperture && mode != kVTScalingMode_Letterbox &&
        mode != kVTScalingMode_Trim) {
        g.source = QRect(QPoint(0, 0), source);
        g.destination = QRect(QPoint(0, 0), destination);
        return g;
    }
    // CropSourceToCleanAperture needs no more than these two: the source's aperture is stretched
    // to fill the destination's.
    QRect s = cleanApertureRect(source, sourceCA);
    QRect d = cleanApertureRect(destination, destinationCA);
    if (mode == kVTScalingMode_Letterbox) {
        // The smaller ratio makes the whole source fit. For 1920x1080 into 640x480 the ratios are
        // 1/3 and 4/9; 1/3 gives 640x360 at y 60, with bands above and below.
        const double scale = std::min(double(d.width()) / s.width(), double(d.height()) / s.height());
        const int w = std::max(1, int(std::lround(s.width() * scale)));
        const int h = std::max(1, int(std::lround(s.height() * scale)));
        d = QRect(d.x() + (d.width() - w) / 2, d.y() + (d.height() - h) / 2, w, h);
    } else if (mode == kVTScalingMode_Trim) {
        // The larger ratio fills the destination, and the surplus is cut from the source. For
        // 1920x1080 into 640x480 the scale is 4/9, so 1440x1080 is read from x 240.
        const double scale = std::max(double(d.width()) / s.width(), double(d.height()) / s.height());
        const int w = std::max(1, int(std::lround(d.width() / scale)));
        const int h = std::max(1, int(std::lround(d.height() / scale)));
        s = QRect(s.x() + (s.width() - w) / 2, s.y() + (s.height() - h) / 2, w, h);
    }
    // Aligned last, since centring can give odd offsets. The proportions of the two rectangles can
    // therefore differ slightly from the exact scale.
    g.source = aligned(s, sx, sy, source);
    g.destination = aligned(d, sx, sy, destination);
    return g;
}

void PixelTransfer::packV210(const uint16_t* y, size_t yStride, const uint16_t* cb, size_t cbStride,
                             const uint16_t* cr, size_t crStride, int width, int height, uint8_t* dst,
                             size_t dstBytesPerRow)
{
    if (!y || !cb || !cr || !dst || width <= 0 || height <= 0)
        return;
    // Six pixels take four 32-bit words, and a partial group still takes all 16 bytes. Width 1280
    // gives 214 groups, 213 of them whole, so a row of dst needs at least 3424 bytes.
    const int groups = (width + 5) / 6;
    const int chromaWidth = (width + 1) / 2;
    for (int r = 0; r < height; ++r) {
        const auto* yr =
            reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(y) + size_t(r) * yStride);
        const auto* br =
            reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(cb) + size_t(r) * cbStride);
        const auto* rr =
            reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(cr) + size_t(r) * crStride);
        uint8_t* out = dst + size_t(r) * dstBytesPerRow;
        int g = 0;
        // Whole groups without bounds checks.
        for (; g < width / 6; ++g) {
            const uint16_t* Y = yr + 6 * g;
            const uint16_t* B = br + 3 * g;
            const uint16_t* R = rr + 3 * g;
            // Each word holds three 10-bit samples from the low bits up, and the Cb Y Cr Y order
            // runs on across words; the top two bits stay zero. The masks keep a sample over 1023
            // from spilling into its neighbour.
            const uint32_t w[4] = {
                uint32_t(B[0] & 0x3ff) | uint32_t(Y[0] & 0x3ff) << 10 | uint32_t(R[0] & 0x3ff) << 20,
                uint32_t(Y[1] & 0x3ff) | uint32_t(B[1] & 0x3ff) << 10 | uint32_t(Y[2] & 0x3ff) << 20,
                uint32_t(R[1] & 0x3ff) | uint32_t(Y[3] & 0x3ff) << 10 | uint32_t(B[2] & 0x3ff) << 20,
                uint32_t(Y[4] & 0x3ff) | uint32_t(R[2] & 0x3ff) << 10 | uint32_t(Y[5] & 0x3ff) << 20,
            };
            // v210 words are little-endian, so storing them byte by byte gives the same layout on
            // any host and needs no aligned dst.
            for (int k = 0; k < 4; ++k) {
                uint8_t* o = out + 16 * g + 4 * k;
                o[0] = uint8_t(w[k]);
                o[1] = uint8_t(w[k] >> 8);
                o[2] = uint8_t(w[k] >> 16);
                o[3] = uint8_t(w[k] >> 24);
            }
        }
        // A partial last group is collected in c first, so that missing samples can be filled in.
        // At width 1280, group 213 has pixels 1278 and 1279 and chroma sample 639; the other four
        // lumas and two chroma pairs become black.
        for (; g < groups; ++g) {
            uint16_t c[12];
            for (int i = 0; i < 6; ++i) {
                const int px = 6 * g + i;
                const uint16_t yy = px < width ? yr[px] : kBlackY10;
                // Luma takes the odd places of c; the next loop puts Cb at 0, 4, 8 and Cr at 2, 6,
                // 10, which completes the stream order.
                c[2 * i + 1] = yy;
            }
            for (int i = 0; i < 3; ++i) {
                const int cx = 3 * g + i;
                c[i * 4] = cx < chromaWidth ? br[cx] : kBlackC10;
                c[i * 4 + 2] = cx < chromaWidth ? rr[cx] : kBlackC10;
            }
            for (int k = 0; k < 4; ++k) {
                const uint32_t w = uint32_t(c[3 * k] & 0x3ff) | uint32_t(c[3 * k + 1] & 0x3ff) << 10 |
                                   uint32_t(c[3 * k + 2] & 0x3ff) << 20;
                uint8_t* o = out + 16 * g + 4 * k;
                o[0] = uint8_t(w);
                o[1] = uint8_t(w >> 8);
                o[2] = uint8_t(w >> 16);
                o[3] = uint8_t(w >> 24);
            }
        }
    }
}

void PixelTransfer::unpackV210(const uint8_t* src, size_t srcBytesPerRow, int width, int height, uint16_t* y,
                               size_t yStride, uint16_t* cb, size_t cbStride, uint16_t* cr, size_t crStride)
{
    if (!y || !cb || !cr || !src || width <= 0 || height <= 0)
        return;
    const int groups = (width + 5) / 6;
    const int chromaWidth = (width + 1) / 2;
    for (int r = 0; r < height; ++r) {
        auto* yr = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(y) + size_t(r) * yStride);
        auto* br = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(cb) + size_t(r) * cbStride);
        auto* rr = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(cr) + size_t(r) * crStride);
        const uint8_t* in = src + size_t(r) * srcBytesPerRow;
        // Whole 16-byte groups are read, so src must hold the padded last one. Its surplus samples
        // are decoded into c and then dropped by the width tests, so the planes need no room for
        // padding.
        for (int g = 0; g < groups; ++g) {
            // Components in stream order: Cb0 Y0 Cr0 Y1 Cb1 Y2 Cr1 Y3 Cb2 Y4 Cr2 Y5.
            uint16_t c[12];
            for (int k = 0; k < 4; ++k) {
                const uint8_t* i = in + 16 * g + 4 * k;
                const uint32_t w =
                    uint32_t(i[0]) | uint32_t(i[1]) << 8 | uint32_t(i[2]) << 16 | uint32_t(i[3]) << 24;
                c[3 * k] = uint16_t(w & 0x3ff);
                c[3 * k + 1] = uint16_t((w >> 10) & 0x3ff);
                c[3 * k + 2] = uint16_t((w >> 20) & 0x3ff);
            }
            static constexpr int yIndex[6] = {1, 3, 5, 7, 9, 11};
            for (int i = 0; i < 6; ++i)
                if (6 * g + i < width)
                    yr[6 * g + i] = c[yIndex[i]];
            for (int i = 0; i < 3; ++i) {
                // Chroma has its own limit, rounded up: width 7 has 4 chroma samples, so the
                // second group still stores one Cb and one Cr.
                if (3 * g + i < chromaWidth) {
                    br[3 * g + i] = c[4 * i];
                    rr[3 * g + i] = c[4 * i + 2];
                }
            }
        }
    }
}

void PixelTransfer::v210To2vuy(const uint8_t* src, size_t srcBytesPerRow, int width, int height, uint8_t* dst,
                               size_t dstBytesPerRow)
{
    if (!src || !dst || width <= 0 || height <= 0)
        return;
    // Round to nearest, as libswscale does when it drops two bits; 1022 and 1023 clip to 255.
    auto to8 = [](uint32_t v) { return uint8_t(std::min<uint32_t>((v + 2) >> 2, 255)); };
    // Width 1280 leaves 2 pixels after 213 groups, so tail below is 4. A remainder of 3 gives 8,
    // since an odd last pixel still fills a whole Cb Y Cr Y unit in dst.
    const int wholeGroups = width / 6;
    // Components of the last, partial group: whole Cb Y Cr Y pairs only.
    const int tail = ((width - 6 * wholeGroups + 1) / 2) * 4;
    for (int r = 0; r < height; ++r) {
        const uint8_t* in = src + size_t(r) * srcBytesPerRow;
        uint8_t* out = dst + size_t(r) * dstBytesPerRow;
        for (int g = 0; g < wholeGroups; ++g, in += 16, out += 12) {
            uint32_t w[4];
            std::memcpy(w, in, 16);
            for (int k = 0; k < 4; ++k) {
                out[3 * k] = to8(w[k] & 0x3ff);
                out[3 * k + 1] = to8((w[k] >> 10) & 0x3ff);
                out[3 * k + 2] = to8((w[k] >> 20) & 0x3ff);
            }
        }
        // Here in and out stand just past the last whole group. All 16 bytes are read but only
        // tail components are written; component i sits in word i / 3 at bit 10 * (i % 3), so
        // component 3 is the low ten bits of w[1].
        if (tail > 0) {
            uint32_t w[4];
            std::memcpy(w, in, 16);
            for (int i = 0; i < tail; ++i)
                out[i] = to8((w[i / 3] >> (10 * (i % 3))) & 0x3ff);
        }
    }
}

// Fills view with borrowed plane pointers, good only while source, or m_sourceTemp after
// unpacking, keeps its memory. The view's width and height are not set; callers take them from
// source.
bool PixelTransfer::sourceView(const PixelBuffer& source, AVFrame* view, Error* error)
{
    const AVFrame* f = source.avFrame();
    if (f->format != AV_PIX_FMT_NONE) {
        for (int p = 0; p < 4; ++p) {
            view->data[p] = f->data[p];
            view->linesize[p] = f->linesize[p];
        }
        view->format = f->format;
        return true;
    }
    const OSType code = source.pixelFormatType();
    const AVPixelFormat staging = stagingFormat(code);
    // Only the format's own single-plane layout can be unpacked.
    if (staging == AV_PIX_FMT_NONE || source.planeCount() != 1) {
        setError(
            error,
            cvError(kVTPixelTransferNotSupportedErr,
                    QStringLiteral("Pixel transfer from %1 is not supported").arg(pixelFormatString(code))));
        return false;
    }
    if (!ensureFrame(m_sourceTemp, source.width(), source.height(), staging, error))
        return false;
    AVFrame* t = m_sourceTemp.get();
    if (code == kCVPixelFormatType_422YpCbCr10)
        unpackV210(source.baseAddress(), source.bytesPerRow(), source.width(), source.height(),
                   reinterpret_cast<uint16_t*>(t->data[0]), size_t(t->linesize[0]),
                   reinterpret_cast<uint16_t*>(t->data[1]), size_t(t->linesize[1]),
                   reinterpret_cast<uint16_t*>(t->data[2]), size_t(t->linesize[2]));
    else if (code == kCVPixelFormatType_422YpCbCr16)
        unpackV216(source.baseAddress(), source.bytesPerRow(), source.width(), source.height(), t);
    else
        argb64ToRgba64(source.baseAddress(), source.bytesPerRow(), source.width(), source.height(), t);
    for (int p = 0; p < 4; ++p) {
        view->data[p] = t->data[p];
        view->linesize[p] = t->linesize[p];
    }
    view->format = staging;
    return true;
}

// Chooses where the scaler writes. When *direct comes back false, the picture is built in
// m_destinationTemp, and the caller must end a successful transfer with finishDestination or the
// destination never receives it.
AVFrame* PixelTransfer::destinationTarget(PixelBuffer& destination, bool* direct, Error* error)
{
    const AVFrame* f = destination.avFrame();
    if (f->format != AV_PIX_FMT_NONE) {
        *direct = true;
        return const_cast<AVFrame*>(f);
    }
    const OSType code = destination.pixelFormatType();
    const AVPixelFormat staging = stagingFormat(code);
    if (staging == AV_PIX_FMT_NONE || destination.planeCount() != 1) {
        setError(
            error,
            cvError(kVTPixelTransferNotSupportedErr,
                    QStringLiteral("Pixel transfer to %1 is not supported").arg(pixelFormatString(code))));
        return nullptr;
    }
    if (!ensureFrame(m_destinationTemp, destination.width(), destination.height(), staging, error))
        return nullptr;
    *direct = false;
    return m_destinationTemp.get();
}

// Packs the entire staging frame, not just the picture's rectangle, so anything around that
// rectangle must have been painted by fillBands. destinationTarget must have prepared the staging
// frame in the same transfer.
void PixelTransfer::finishDestination(PixelBuffer& destination)
{
    const AVFrame* t = m_destinationTemp.get();
    const OSType code = destination.pixelFormatType();
    if (code == kCVPixelFormatType_422YpCbCr10)
        packV210(reinterpret_cast<const uint16_t*>(t->data[0]), size_t(t->linesize[0]),
                 reinterpret_cast<const uint16_t*>(t->data[1]), size_t(t->linesize[1]),
                 reinterpret_cast<const uint16_t*>(t->data[2]), size_t(t->linesize[2]), destination.width(),
                 destination.height(), destination.baseAddress(), destination.bytesPerRow());
    else if (code == kCVPixelFormatType_422YpCbCr16)
        packV216(t, destination.width(), destination.height(), destination.baseAddress(),
                 destination.bytesPerRow());
    else
        rgba64ToArgb64(t, destination.width(), destination.height(), destination.baseAddress(),
                       destination.bytesPerRow());
}

// Bands around the picture are black.
void PixelTransfer::fillBands(PixelBuffer& destination, AVFrame* target, bool direct)
{
    // A staged destination is painted in the staging frame, because finishDestination later
    // overwrites the buffer itself. Without this the bands would show what an earlier transfer
    // left in the reused frame.
    if (direct) {
        destination.fillBlack(true);
        return;
    }
    // The fill function takes ptrdiff_t strides, while AVFrame keeps ints. The range decides the
    // luma code for black: at 8 bits, 0 in full range and 16 in video range.
    ptrdiff_t ls[4] = {target->linesize[0], target->linesize[1], target->linesize[2], target->linesize[3]};
    av_image_fill_black(target->data, ls, AVPixelFormat(target->format),
                        AVColorRange(pixelFormatInfo(destination.pixelFormatType())->fullRange
                                         ? AVCOL_RANGE_JPEG
                                         : AVCOL_RANGE_MPEG),
                        target->width, target->height);
}

// The scaler from the source's rectangle to the destination's, with the pictures' matrices and
// ranges; null (and *e) when swscale cannot make one.
SwsContext* PixelTransfer::scaler(const PixelBuffer& source, const PixelBuffer& destination,
                                  const Geometry& g, AVPixelFormat srcFmt, AVPixelFormat dstFmt, bool shrunk,
                                  Error* e)
{
    // YCbCr to RGB: swscale's default output stage runs up to 2-3 codes low; its full-chroma
    // stage is exact. At the same size, each pixel takes its own pair's chroma (no filter).
    int flags = SWS_BILINEAR | SWS_ACCURATE_RND;
    const PixelFormatInfo* sourceInfo = pixelFormatInfo(source.pixelFormatType());
    if (sourceInfo && sourceInfo->isYCbCr && (av_pix_fmt_desc_get(dstFmt)->flags & AV_PIX_FMT_FLAG_RGB)) {
        flags |= SWS_FULL_CHR_H_INT;
        if (g.source.size() == g.destination.size())
            flags = (flags & ~SWS_BILINEAR) | SWS_POINT;
    }
    // Replaces all the flags chosen above, the accurate ones included. The caller passes shrunk
    // because g may already have fewer source rows than the picture.
    if (m_fastDownscaling && sourceInfo && sourceInfo->isYCbCr && shrunk)
        flags = SWS_FAST_BILINEAR;
    // Our own key: libswscale adds flags of its own to a context it builds (full chroma for some
    // RGB outputs), so its cached-context test would build a new scaler on every call.
    const ScalerKey key{g.source.width(),       g.source.height(), int(srcFmt), g.destination.width(),
                        g.destination.height(), int(dstFmt),       flags};
    // Building a context is costly, so it is kept until a size, format or flag differs. A failed
    // attempt leaves m_sws null, so the same key is tried again next time.
    if (!m_sws || !(key == m_swsKey)) {
        m_sws.reset(sws_getContext(key.srcW, key.srcH, srcFmt, key.dstW, key.dstH, dstFmt, flags, nullptr,
                                   nullptr, nullptr));
        m_swsKey = key;
    }
    if (!m_sws) {
        *e = cvError(kVTPixelTransferNotSupportedErr, QStringLiteral("Failed to create scaler %1x%2 to %3x%4")
                                                          .arg(g.source.width())
                                                          .arg(g.source.height())
                                                          .arg(g.destination.width())
                                                          .arg(g.destination.height()));
        return nullptr;
    }

    // Matrix: the buffer's own attachment, else 709 for HD sizes and 601 for SD; an untagged
    // destination follows a tagged YCbCr source so that YCbCr to YCbCr keeps its colours.
    const PixelFormatInfo* si = pixelFormatInfo(source.pixelFormatType());
    const PixelFormatInfo* di = pixelFormatInfo(destination.pixelFormatType());
    // Either dimension is enough: 1280x540 counts as HD and 720x576 as SD.
    auto sizeDefault = [](const PixelBuffer& b) {
        return b.width() > 1024 || b.height() > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    };
    const bool sourceTagged = source.attachment(kCVImageBufferYCbCrMatrixKey).isValid();
    // A 1920x1080 YCbCr source tagged 709 and scaled to an untagged 720x480 buffer uses 709 at
    // both ends, where size alone would give the destination 601.
    const int srcSpace = matrixFor(source, sizeDefault(source));
    const int dstSpace =
        matrixFor(destination, sourceTagged && si && si->isYCbCr ? srcSpace : sizeDefault(destination));
    // RGB to RGB has no matrix of its own, but swscale's scaled path runs through YCbCr inside:
    // two different size defaults (an HD source scaled to SD) would shift every colour.
    const int dstSpaceUsed = !(si && si->isYCbCr) && !(di && di->isYCbCr) ? srcSpace : dstSpace;
    // RGB, or a format without info, counts as full range; only a YCbCr format can be video range
    // here.
    const int srcFull = !si || !si->isYCbCr || si->fullRange ? 1 : 0;
    const int dstFull = !di || !di->isYCbCr || di->fullRange ? 1 : 0;
    // Set on every call, even for a reused context, because matrices and ranges are not in
    // ScalerKey and can differ between buffers of the same shape. Brightness 0, and contrast and
    // saturation of 1 << 16 (1.0 in 16.16 fixed point), leave the picture unadjusted.
    sws_setColorspaceDetails(m_sws.get(), sws_getCoefficients(srcSpace), srcFull,
                             sws_getCoefficients(dstSpaceUsed), dstFull, 0, 1 << 16, 1 << 16);
    return m_sws.get();
}

CVReturn PixelTransfer::transferImage(const PixelBuffer& source, PixelBuffer& destination, Error* error)
{
    // Scaling in place would read rows that had already been overwritten.
    if (&source == &destination) {
        setError(error, cvError(kVTParameterErr, QStringLiteral("Pixel transfer onto its own source")));
        return kVTParameterErr;
    }
    // Without clean apertures every mode maps the whole picture onto the whole destination.
    const bool wholePicture =
        m_mode == kVTScalingMode_Normal || (!source.attachment(kCVImageBufferCleanApertureKey).isValid() &&
                                            m_destinationCleanAperture.isEmpty());
    // This shortcut writes straight into the destination, so it needs equal sizes and no aperture
    // on either side; every mode then maps pixel to pixel. It returns before the view, staging
    // frames or scaler are touched.
    if (source.pixelFormatType() == kCVPixelFormatType_422YpCbCr10 &&
        destination.pixelFormatType() == kCVPixelFormatType_422YpCbCr8 && source.planeCount() == 1 &&
        source.width() == destination.width() && source.height() == destination.height() && wholePicture) {
        v210To2vuy(source.baseAddress(), source.bytesPerRow(), source.width(), source.height(),
                   destination.baseAddress(), destination.bytesPerRow());
        return kCVReturnSuccess;
    }
    if (!m_view)
        m_view = makeAVFrame();
    AVFrame* view = m_view.get();
    if (!view) {
        setError(error, cvError(kCVReturnAllocationFailed, QStringLiteral("Out of memory")));
        return kCVReturnAllocationFailed;
    }
    // Errors are gathered in a local because error may be null, while the code is still needed for
    // the return value.
    Error e;
    if (!sourceView(source, view, &e)) {
        setError(error, e);
        return CVReturn(e.code());
    }
    bool direct = false;
    AVFrame* target = destinationTarget(destination, &direct, &e);
    if (!target) {
        setError(error, e);
        return CVReturn(e.code());
    }
    const AVPixelFormat srcFmt = AVPixelFormat(view->format);
    const AVPixelFormat dstFmt = AVPixelFormat(target->format);
    if (!sws_isSupportedInput(srcFmt) || !sws_isSupportedOutput(dstFmt)) {
        e = cvError(kVTPixelTransferNotSupportedErr,
                    QStringLiteral("Pixel transfer from %1 to %2 is not supported")
                        .arg(pixelFormatString(source.pixelFormatType()),
                             pixelFormatString(destination.pixelFormatType())));
        setError(error, e);
        return kVTPixelTransferNotSupportedErr;
    }

    const AVPixFmtDescriptor* sd = av_pix_fmt_desc_get(srcFmt);
    const AVPixFmtDescriptor* dd = av_pix_fmt_desc_get(dstFmt);
    // Both rectangles use the coarser of the two chroma grids: 4:2:0 to 4:2:2 aligns rows to 2 on
    // both sides, though the destination alone would allow odd rows.
    const int shiftX = std::max(sd->log2_chroma_w, dd->log2_chroma_w);
    const int shiftY = std::max(sd->log2_chroma_h, dd->log2_chroma_h);
    const Geometry g = geometry(m_mode, QSize(source.width(), source.height()),
                                source.attachment(kCVImageBufferCleanApertureKey).toMap(),
                                QSize(destination.width(), destination.height()), m_destinationCleanAperture,
                                shiftX, shiftY);

    // Comes before the copy or scale because it paints the whole target, picture area included. A
    // picture that covers the destination skips it.
    if (g.destination != QRect(0, 0, destination.width(), destination.height()))
        fillBands(destination, target, direct);

    uint8_t* sData[4];
    int sLines[4];
    uint8_t* dData[4];
    int dLines[4];
    offsetFrame(view, srcFmt, g.source.x(), g.source.y(), sData, sLines);
    offsetFrame(target, dstFmt, g.destination.x(), g.destination.y(), dData, dLines);

    // Same packed format at the same size: a copy of the rectangle's bytes. swscale's own copy
    // moves whole strides when both buffers have the same row bytes, which runs past the
    // rectangle (over the black bands, and past the buffers' ends when it starts right of
    // column 0).
    if (source.pixelFormatType() == destination.pixelFormatType() && srcFmt == dstFmt &&
        g.source.size() == g.destination.size() && av_pix_fmt_count_planes(srcFmt) == 1 &&
        copyPackedRectangle(sData, sLines, dData, dLines, srcFmt, g.source.size())) {
        // A b64a to b64a copy arrives here with a staged RGBA64BE target. v210 and v216 stage as
        // three planes, so they never take this branch.
        if (!direct)
            finishDestination(destination);
        return kCVReturnSuccess;
    }

    // A preview shrunk to half the height or less reads the first field only (every second row,
    // through doubled strides, no copy): half the rows to filter for a picture that keeps them
    // all but a few.
    Geometry scaled = g;
    const PixelFormatInfo* si = pixelFormatInfo(source.pixelFormatType());
    if (m_fastDownscaling && si && si->isYCbCr && g.destination.width() * 2 <= g.source.width() &&
        g.destination.height() * 4 <= g.source.height()) {
        // Only the local strides are doubled; the frame keeps its own. Height 1080 becomes 540,
        // and an odd height rounds down, so the last row read stays inside the picture.
        for (int p = 0; p < 4; ++p)
            sLines[p] *= 2;
        scaled.source.setHeight(g.source.height() / 2);
        // A field of exactly twice the destination's rows (1080 to 270): the fast filter would
        // average each pair of its rows after unpacking and scaling both. Averaged first, in the
        // packed bytes, half the rows are unpacked and scaled, for the same picture to a unit of
        // rounding; a third of the transfer's time.
        if (av_pix_fmt_count_planes(srcFmt) == 1 && sd->comp[0].depth == 8 &&
            !(sd->flags & AV_PIX_FMT_FLAG_BE) && scaled.source.height() == 2 * g.destination.height()) {
            // For 1080 to 270, the field's 540 rows become 270. If the buffer cannot be allocated,
            // pointers and height stay as they were and the scaler filters the 540 rows itself.
            const int rowBytes = av_image_get_linesize(srcFmt, g.source.width(), 0);
            const int rows = g.destination.height();
            if (rowBytes > 0 && averageRowPairs(sData[0], sLines[0], rowBytes, rows)) {
                sData[0] = m_rowPairs.get();
                sLines[0] = m_rowPairsStride;
                scaled.source.setHeight(rows);
            }
        }
    }
    // Measured on g, not on scaled, whose height may already equal the destination's: after
    // averaging, 1080 to 270 has 270 source rows and would no longer count as shrunk.
    const bool shrunk =
        g.destination.width() * 2 <= g.source.width() && g.destination.height() * 2 <= g.source.height();
    SwsContext* sws = scaler(source, destination, scaled, srcFmt, dstFmt, shrunk, &e);
    if (!sws) {
        setError(error, e);
        return kVTPixelTransferNotSupportedErr;
    }

    const int rows = sws_scale(sws, sData, sLines, 0, scaled.source.height(), dData, dLines);
    // The scaler returns the number of rows written. Zero is a failure too but no FFmpeg error
    // code, so EINVAL stands in to give ffCheck something to describe.
    if (rows <= 0) {
        ffCheck(rows < 0 ? rows : AVERROR(EINVAL), "sws_scale", &e);
        setError(error, cvError(kCVReturnError, e.localizedDescription()));
        return kCVReturnError;
    }
    if (!direct)
        finishDestination(destination);
    return kCVReturnSuccess;
}
