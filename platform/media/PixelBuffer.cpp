/*
 * Creates pixel buffers in one of two ways: allocate() computes a plane layout and obtains memory
 * for it, or the wrapping factories adopt memory or an AVFrame that already exists. Both routes
 * fill m_planes, put the owning reference into m_frame->buf and end in finishFrame(), which copies
 * the plane table into the AVFrame and so must run last. Lifetime hangs on the AVBufferRef count:
 * the memory is released when the last reference goes, which can be after the PixelBuffer itself
 * is destroyed. Attachments are separate state under their own mutex, and the lock count is a lone
 * atomic. Factories return null and set the error on failure, so a caller does not get a
 * half-built buffer.
 */
#include "platform/media/PixelBuffer.h"

#include <algorithm>
#include <cstring>
#include <numeric>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "platform/media/FFmpeg.h"
#include "platform/media/SharedSurface.h"

namespace
{

// Bytes after the last plane so that SIMD readers (swscale, codecs) never read past the memory.
constexpr size_t kTailPadding = 64;
// Defaults used when the attributes name no alignment. The row value is still combined with the
// format's own requirement in allocate().
constexpr int kDefaultRowAlignment = 16;
constexpr int kDefaultPlaneAlignment = 16;
constexpr int kMaximumAlignment = 4096;
constexpr int kMaximumExtendedPixels = 1024;

// Works for any alignment, not just powers of two: 100 with 48 gives 147 / 48 * 48 = 144.
// Alignments 0 and 1 return v unchanged, which also keeps zero away from the division.
size_t roundUp(size_t v, size_t a)
{
    return a <= 1 ? v : (v + a - 1) / a * a;
}

// An integer attribute within [lo, hi]; absent gives fallback; present but wrong gives false.
bool intAttribute(const QVariantMap& a, const QString& key, int lo, int hi, int fallback, int* out)
{
    *out = fallback;
    auto it = a.find(key);
    if (it == a.end())
        return true;
    bool ok = false;
    // The value is read as 64 bits and range-checked before it is narrowed. Cast to int first,
    // 4294967297 would turn into 1 and pass.
    const qlonglong v = it->toLongLong(&ok);
    if (!ok || v < lo || v > hi)
        return false;
    *out = int(v);
    return true;
}

// Runs when the last AVBufferRef over the caller's memory is dropped. The opaque pointer is the
// heap copy of the callback made in createWithPlanarBytes(), and it is deleted here after the
// call.
void releaseTrampoline(void* opaque, uint8_t*)
{
    auto* cb = static_cast<PixelBuffer::ReleaseCallback*>(opaque);
    // An empty std::function would throw when called, and this frame is entered from FFmpeg's C
    // code, so a missing callback is simply skipped.
    if (*cb)
        (*cb)();
    delete cb;
}

// Drops the one share of the surface that belonged to the AVBufferRef. The surface itself goes
// only when m_surface and other holders have let go too.
void releaseSurface(void* opaque, uint8_t*)
{
    delete static_cast<std::shared_ptr<SharedSurface>*>(opaque);
}

bool wantsGlobalSurface(const QVariantMap& attributes)
{
    // A missing key, or a value that is no map, becomes an empty map and then false, so ordinary
    // memory is the default.
    const QVariant props = attributes.value(kCVPixelBufferIOSurfacePropertiesKey);
    return props.toMap().value(kIOSurfaceIsGlobal).toBool();
}

// Builds the dictionary that finishFrame() stores among the creation attributes. A code without a
// PixelFormatInfo, possible over foreign memory, gets only its type and plane count; the component
// range appears for YCbCr formats alone.
QVariantMap formatDescription(OSType format, int planes)
{
    QVariantMap d;
    d.insert(kCVPixelBufferPixelFormatTypeKey, qlonglong(format));
    d.insert(kCVPixelFormatPlanes, planes);
    if (const PixelFormatInfo* i = pixelFormatInfo(format)) {
        d.insert(kCVPixelFormatBitsPerComponent, i->bitsPerComponent);
        if (i->isYCbCr)
            d.insert(kCVPixelFormatComponentRange, i->fullRange ? kCVPixelFormatComponentRange_FullRange
                                                                : kCVPixelFormatComponentRange_VideoRange);
    }
    return d;
}

// Repeats an n-byte pattern over each row, starting afresh at every row so that a stride that is
// no multiple of n cannot shift the components of the next one. With 10 bytes per row and n = 4,
// two whole copies are followed by the first 2 bytes of the pattern.
void fillPattern(uint8_t* start, size_t bytesPerRow, size_t rows, const uint8_t* pattern, size_t n)
{
    for (size_t r = 0; r < rows; ++r) {
        uint8_t* row = start + r * bytesPerRow;
        size_t i = 0;
        for (; i + n <= bytesPerRow; i += n)
            std::memcpy(row + i, pattern, n);
        // Here fewer than n bytes are left, possibly none, so the copy stays within both the
        // pattern and the row.
        std::memcpy(row + i, pattern, bytesPerRow - i);
    }
}

} // namespace

Error cvError(CVReturn status, const QString& description)
{
    return Error::make(CVReturnErrorDomain, status, description);
}

// Nothing is freed by hand: destroying m_frame drops its buffer references, and that runs the
// release callback or frees the memory if no AVFrame elsewhere still holds one.
PixelBuffer::~PixelBuffer() = default;

// Computes the whole layout first, then gets the memory, then fills the members. It expects a
// freshly constructed object. A late failure can leave m_surface or m_frame set, so both create()
// and createWithSharedSurface() discard the object when this returns false. A null surface means
// new memory.
bool PixelBuffer::allocate(int width, int height, OSType format, const QVariantMap& attributes,
                           std::shared_ptr<SharedSurface> surface, Error* error)
{
    // Bounding both sides here keeps the later int sums, such as width plus borders, far from
    // overflow.
    if (width <= 0 || height <= 0 || width > kMaximumDimension || height > kMaximumDimension) {
        setError(error, cvError(kCVReturnInvalidSize,
                                QStringLiteral("Invalid pixel buffer size %1x%2").arg(width).arg(height)));
        return false;
    }
    const PixelFormatInfo* info = pixelFormatInfo(format);
    if (!info) {
        setError(error,
                 cvError(kCVReturnInvalidPixelFormat,
                         QStringLiteral("Unsupported pixel format %1").arg(pixelFormatString(format))));
        return false;
    }
    int rowAlign = 0, planeAlign = 0, extL = 0, extR = 0, extT = 0, extB = 0;
    if (!intAttribute(attributes, kCVPixelBufferBytesPerRowAlignmentKey, 1, kMaximumAlignment,
                      kDefaultRowAlignment, &rowAlign) ||
        !intAttribute(attributes, kCVPixelBufferPlaneAlignmentKey, 1, kMaximumAlignment,
                      kDefaultPlaneAlignment, &planeAlign) ||
        !intAttribute(attributes, kCVPixelBufferExtendedPixelsLeftKey, 0, kMaximumExtendedPixels, 0, &extL) ||
        !intAttribute(attributes, kCVPixelBufferExtendedPixelsRightKey, 0, kMaximumExtendedPixels, 0,
                      &extR) ||
        !intAttribute(attributes, kCVPixelBufferExtendedPixelsTopKey, 0, kMaximumExtendedPixels, 0, &extT) ||
        !intAttribute(attributes, kCVPixelBufferExtendedPixelsBottomKey, 0, kMaximumExtendedPixels, 0,
                      &extB)) {
        setError(error, cvError(kCVReturnInvalidPixelBufferAttributes,
                                QStringLiteral("Invalid pixel buffer attributes")));
        return false;
    }
    // Borders keep whole packed groups and whole chroma samples.
    const int gx = std::max(info->pixelGranularity, 1 << info->chromaShiftX);
    const int gy = 1 << info->chromaShiftY;
    // The borders are rounded up, so a buffer may report more extended pixels than were asked for.
    // With a granularity of 2, a left border of 5 becomes 6. Without this, the shifts and
    // divisions that locate the picture below would drop a remainder and the planes would no
    // longer line up.
    extL = int(roundUp(size_t(extL), size_t(gx)));
    extR = int(roundUp(size_t(extR), size_t(gx)));
    extT = int(roundUp(size_t(extT), size_t(gy)));
    extB = int(roundUp(size_t(extB), size_t(gy)));
    // The least common multiple satisfies the caller and the format together, where the larger of
    // the two might not: 48 and 128 give 384, a multiple of both, while 128 is no multiple of 48.
    const size_t rowAlignment = std::lcm(size_t(rowAlign), size_t(info->rowAlignment));
    const int fullW = width + extL + extR;
    const int fullH = height + extT + extB;

    size_t offsets[3] = {}, regionBytes[3] = {}, bprs[3] = {}, inner[3] = {};
    size_t end = 0;
    for (int p = 0; p < info->planeCount; ++p) {
        const PixelPlaneLayout& l = info->planes[p];
        // The row length covers the borders as well, since fullW is used and not width.
        const size_t bpr = roundUp(minimumBytesPerRow(format, p, fullW), rowAlignment);
        const size_t rows = size_t(planeHeight(format, p, fullH));
        // Alignment applies to the offset where a plane's region starts. If the previous plane
        // ended at byte 1000 and the alignment is 16, this one starts at 1008.
        offsets[p] = roundUp(end, size_t(planeAlign));
        bprs[p] = bpr;
        regionBytes[p] = bpr * rows;
        // A packed format stores several pixels in one group of bytes, so the left border is
        // counted in groups and not in pixels.
        const size_t leftGroups = size_t(extL >> l.widthShift) / size_t(l.pixelsPerGroup);
        // Distance from the start of the region to the first picture pixel: the top border rows
        // plus the left border groups. For a chroma plane halved both ways, with one 2-byte group
        // per pixel, borders of 8 rows and 16 pixels and 1024 bytes per row, that is 4 * 1024 + 8
        // * 2 = 4112.
        inner[p] = size_t(extT >> l.heightShift) * bpr + leftGroups * size_t(l.bytesPerGroup);
        end = offsets[p] + regionBytes[p];
        if (end > kMaximumDataSize)
            break;
    }
    // The row length has its own limit because AVFrame stores linesize as an int, and
    // finishFrame() casts to it.
    if (end > kMaximumDataSize || bprs[0] > size_t(INT32_MAX)) {
        setError(error, cvError(kCVReturnInvalidSize, QStringLiteral("Pixel buffer %1x%2 %3 too large")
                                                          .arg(width)
                                                          .arg(height)
                                                          .arg(pixelFormatString(format))));
        return false;
    }
    // The padding is allocated, and a supplied surface must have room for it, but it is not part
    // of m_dataSize.
    const size_t total = end + kTailPadding;

    AVBufferRef* ref = nullptr;
    // A surface passed in by the caller takes precedence; a new one is made only when there is
    // none and the attributes ask for a global one.
    if (!surface && wantsGlobalSurface(attributes)) {
        surface = SharedSurface::create(total, error);
        if (!surface)
            return false;
    }
    if (surface) {
        // The layout comes from the arguments and not from the surface, so a size check is all
        // that ties the two together. Both processes must pass the same size, format and
        // attributes to find the planes at the same offsets.
        if (surface->size() < total) {
            setError(error, cvError(kCVReturnInvalidArgument,
                                    QStringLiteral("Surface of %1 bytes is too small for %2x%3 %4")
                                        .arg(surface->size())
                                        .arg(width)
                                        .arg(height)
                                        .arg(pixelFormatString(format))));
            return false;
        }
        // The AVBufferRef needs its own share of the surface: an AVFrame that took a reference may
        // outlive this object and its m_surface.
        auto* holder = new std::shared_ptr<SharedSurface>(surface);
        // The read-only flag makes FFmpeg treat the buffer as not writable, so
        // av_frame_make_writable() copies the picture instead of writing into the surface.
        ref = av_buffer_create(surface->data(), total, releaseSurface, holder,
                               surface->isReadOnly() ? AV_BUFFER_FLAG_READONLY : 0);
        // When av_buffer_create() fails it does not run the free callback, so the holder has to be
        // deleted here.
        if (!ref)
            delete holder;
        m_surface = surface;
    } else {
        ref = av_buffer_alloc(total);
    }
    // Owns the reference until it is handed to the frame, so the memory is given back if
    // makeAVFrame() fails.
    AVBufferRefPtr memory(ref);
    m_frame = makeAVFrame();
    if (!memory || !m_frame) {
        setError(error, cvError(kCVReturnAllocationFailed,
                                QStringLiteral("Failed to allocate %1 bytes").arg(total)));
        return false;
    }
    // Ownership moves to the frame. The raw ref stays valid for the loop below because buf[0] now
    // keeps it alive.
    m_frame->buf[0] = memory.release();
    m_width = width;
    m_height = height;
    m_format = format;
    m_planeCount = info->planeCount;
    m_extLeft = extL;
    m_extRight = extR;
    m_extTop = extT;
    m_extBottom = extB;
    m_dataSize = end;
    for (int p = 0; p < info->planeCount; ++p) {
        Plane& pl = m_planes[p];
        pl.regionStart = ref->data + offsets[p];
        pl.regionBytes = regionBytes[p];
        // base points at the picture, while regionStart and regionBytes keep the borders and row
        // padding within reach of fillBlack().
        pl.base = pl.regionStart + inner[p];
        pl.bytesPerRow = bprs[p];
        // The plane sizes come from the picture's width and height, without the borders.
        pl.width = planeWidth(format, p, width);
        pl.height = planeHeight(format, p, height);
    }
    // The mere presence of the key counts, whatever its value. The flag can therefore be true
    // while m_surface is null.
    m_surfaceBacked = surface || attributes.contains(kCVPixelBufferIOSurfacePropertiesKey);
    m_creationAttributes = attributes;
    finishFrame();
    return true;
}

// Brings m_frame in line with the members. Size, format, planes and creation attributes must
// already be set, because the description is inserted into that attribute map and a later
// assignment would wipe it out.
void PixelBuffer::finishFrame()
{
    m_creationAttributes.insert(kCVPixelBufferPixelFormatDescriptionKey,
                                formatDescription(m_format, m_planeCount));
    for (int p = 0; p < m_planeCount && p < AV_NUM_DATA_POINTERS; ++p) {
        // FFmpeg sees the picture only; the borders lie outside the width and height it is given.
        m_frame->data[p] = m_planes[p].base;
        m_frame->linesize[p] = int(m_planes[p].bytesPerRow);
    }
    m_frame->width = m_width;
    m_frame->height = m_height;
    const PixelFormatInfo* info = pixelFormatInfo(m_format);
    // A caller's own plane layout under a known code (3 planes declared 'x422') is no FFmpeg format.
    m_frame->format = info && info->planeCount == m_planeCount ? info->avFormat : AV_PIX_FMT_NONE;
    if (info && info->isYCbCr)
        m_frame->color_range = info->fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
}

std::shared_ptr<PixelBuffer> PixelBuffer::create(int width, int height, OSType pixelFormat,
                                                 const QVariantMap& attributes, Error* error)
{
    // The constructor is private, so std::make_shared cannot be used here.
    std::shared_ptr<PixelBuffer> b(new PixelBuffer);
    if (!b->allocate(width, height, pixelFormat, attributes, nullptr, error))
        return nullptr;
    return b;
}

std::shared_ptr<PixelBuffer> PixelBuffer::createWithSharedSurface(std::shared_ptr<SharedSurface> surface,
                                                                  int width, int height, OSType pixelFormat,
                                                                  const QVariantMap& attributes, Error* error)
{
    if (!surface) {
        setError(error, cvError(kCVReturnInvalidArgument, QStringLiteral("No surface")));
        return nullptr;
    }
    std::shared_ptr<PixelBuffer> b(new PixelBuffer);
    if (!b->allocate(width, height, pixelFormat, attributes, std::move(surface), error))
        return nullptr;
    return b;
}

std::shared_ptr<PixelBuffer> PixelBuffer::createWithBytes(int width, int height, OSType pixelFormat,
                                                          void* baseAddress, size_t bytesPerRow,
                                                          ReleaseCallback release,
                                                          const QVariantMap& attributes, Error* error)
{
    PlaneDescriptor d{baseAddress, width, height, bytesPerRow};
    // A single descriptor makes this the one-plane case of the planar version, with the same
    // checks and release contract.
    return createWithPlanarBytes(width, height, pixelFormat, {d}, std::move(release), attributes, error);
}

std::shared_ptr<PixelBuffer> PixelBuffer::createWithPlanarBytes(int width, int height, OSType pixelFormat,
                                                                const std::vector<PlaneDescriptor>& planes,
                                                                ReleaseCallback release,
                                                                const QVariantMap& attributes, Error* error)
{
    if (width <= 0 || height <= 0 || width > kMaximumDimension || height > kMaximumDimension) {
        setError(error, cvError(kCVReturnInvalidSize,
                                QStringLiteral("Invalid pixel buffer size %1x%2").arg(width).arg(height)));
        return nullptr;
    }
    // Any code is accepted over foreign memory (the system wraps formats it only passes on);
    // only a zero code is refused.
    if (pixelFormat == 0) {
        setError(error, cvError(kCVReturnInvalidPixelFormat, QStringLiteral("No pixel format")));
        return nullptr;
    }
    // Four is the size of m_planes.
    if (planes.empty() || planes.size() > 4) {
        setError(error, cvError(kCVReturnInvalidArgument,
                                QStringLiteral("Invalid plane count %1").arg(planes.size())));
        return nullptr;
    }
    size_t dataSize = 0;
    bool contiguous = true;
    for (size_t p = 0; p < planes.size(); ++p) {
        const PlaneDescriptor& d = planes[p];
        if (!d.baseAddress || d.width <= 0 || d.height <= 0 || d.width > kMaximumDimension ||
            d.height > kMaximumDimension || d.bytesPerRow == 0 || d.bytesPerRow > size_t(INT32_MAX)) {
            setError(error, cvError(kCVReturnInvalidArgument, QStringLiteral("Invalid plane %1").arg(p)));
            return nullptr;
        }
        // A row must hold the plane's pixels when the format's layout is known.
        const size_t need =
            planes.size() ==
                    size_t(pixelFormatInfo(pixelFormat) ? pixelFormatInfo(pixelFormat)->planeCount : 0)
                ? minimumBytesPerRow(pixelFormat, int(p), width)
                : 0;
        // need is 0 when the format is unknown or the caller's plane count differs from the
        // format's, and then the check passes for any stride. Otherwise a 100-pixel wide 32BGRA
        // plane with 399 bytes per row is refused, since it takes 400.
        if (d.bytesPerRow < need) {
            setError(error, cvError(kCVReturnInvalidArgument,
                                    QStringLiteral("%1 bytes per row cannot hold %2 pixels of %3")
                                        .arg(d.bytesPerRow)
                                        .arg(width)
                                        .arg(pixelFormatString(pixelFormat))));
            return nullptr;
        }
        // Each plane must begin exactly where the previous one ends: after a plane of 640 bytes by
        // 480 rows, the next base has to be 307200 bytes further on. One gap, or planes in another
        // order, makes dataSize() report 0.
        if (p > 0 && static_cast<uint8_t*>(d.baseAddress) !=
                         static_cast<uint8_t*>(planes[p - 1].baseAddress) +
                             planes[p - 1].bytesPerRow * size_t(planes[p - 1].height))
            contiguous = false;
        dataSize += d.bytesPerRow * size_t(d.height);
    }

    std::shared_ptr<PixelBuffer> b(new PixelBuffer);
    b->m_frame = makeAVFrame();
    // Moved to the heap because the callback must survive until the last reference goes, possibly
    // after this object is gone.
    auto* cb = new ReleaseCallback(std::move(release));
    // This one reference spans plane 0 by size but stands for the whole wrapped image: its release
    // callback is the only signal that the caller may reclaim all the planes.
    AVBufferRef* ref = b->m_frame ? av_buffer_create(static_cast<uint8_t*>(planes[0].baseAddress),
                                                     planes[0].bytesPerRow * size_t(planes[0].height),
                                                     releaseTrampoline, cb, 0)
                                  : nullptr;
    if (!ref) {
        delete cb; // without calling it: the memory stays the caller's
        setError(error, cvError(kCVReturnAllocationFailed, QStringLiteral("Failed to wrap pixel memory")));
        return nullptr;
    }
    b->m_frame->buf[0] = ref;
    b->m_width = width;
    b->m_height = height;
    b->m_format = pixelFormat;
    b->m_planeCount = int(planes.size());
    b->m_dataSize = contiguous ? dataSize : 0;
    for (size_t p = 0; p < planes.size(); ++p) {
        Plane& pl = b->m_planes[p];
        pl.base = static_cast<uint8_t*>(planes[p].baseAddress);
        pl.bytesPerRow = planes[p].bytesPerRow;
        pl.width = planes[p].width;
        pl.height = planes[p].height;
        pl.regionStart = pl.base;
        pl.regionBytes = pl.bytesPerRow * size_t(pl.height);
    }
    b->m_creationAttributes = attributes;
    b->m_surfaceBacked = attributes.contains(kCVPixelBufferIOSurfacePropertiesKey);
    b->finishFrame();
    return b;
}

std::shared_ptr<PixelBuffer> PixelBuffer::createWithAVFrame(const AVFrame* frame, OSType pixelFormat,
                                                            Error* error)
{
    if (!frame || frame->width <= 0 || frame->height <= 0 || frame->width > kMaximumDimension ||
        frame->height > kMaximumDimension || !frame->data[0]) {
        setError(error, cvError(kCVReturnInvalidArgument, QStringLiteral("Invalid frame")));
        return nullptr;
    }
    const AVPixelFormat avFormat = AVPixelFormat(frame->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(avFormat);
    const OSType code = pixelFormat ? pixelFormat : pixelFormatForAVPixelFormat(avFormat);
    // Hardware frames are refused because their data pointers are handles or device addresses and
    // not pixels in ordinary memory. The code is 0 when the caller gave none and FFmpeg's format
    // has no counterpart.
    if (!code || !desc || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) {
        const char* name = av_get_pix_fmt_name(avFormat);
        setError(
            error,
            cvError(kCVReturnInvalidPixelFormat,
                    QStringLiteral("Format not handled. %1").arg(QString::fromUtf8(name ? name : "none"))));
        return nullptr;
    }
    int planes = 0;
    // The planes are counted by their non-null pointers, up to the capacity of m_planes.
    while (planes < 4 && frame->data[planes])
        ++planes;
    // Palette formats carry their palette in data[1]; there are no such codes here.
    if (desc->flags & AV_PIX_FMT_FLAG_PAL)
        planes = 1;
    for (int p = 0; p < planes; ++p) {
        // FFmpeg marks bottom-up images with a negative linesize, which would become a huge number
        // once converted to size_t below.
        if (frame->linesize[p] <= 0) {
            setError(error,
                     cvError(kCVReturnInvalidArgument, QStringLiteral("Bottom-up frames are not handled")));
            return nullptr;
        }
    }
    std::shared_ptr<PixelBuffer> b(new PixelBuffer);
    // The new frame holds its own references, and the plane pointers below are read from it, so
    // the caller may unref the original afterwards.
    b->m_frame = makeAVFrameRef(frame, error);
    if (!b->m_frame)
        return nullptr;
    b->m_width = frame->width;
    b->m_height = frame->height;
    b->m_format = code;
    b->m_planeCount = planes;
    size_t dataSize = 0;
    bool contiguous = true;
    for (int p = 0; p < planes; ++p) {
        Plane& pl = b->m_planes[p];
        // Only planes 1 and 2 can be subsampled; a fourth plane is alpha at full size, and planar
        // RGB is full size throughout.
        const bool chroma = (p == 1 || p == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
        pl.base = b->m_frame->data[p];
        pl.bytesPerRow = size_t(b->m_frame->linesize[p]);
        // Rounds up so that an odd edge keeps its chroma sample: a width of 5 with a shift of 1
        // gives 3.
        pl.width = chroma ? AV_CEIL_RSHIFT(frame->width, desc->log2_chroma_w) : frame->width;
        pl.height = chroma ? AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h) : frame->height;
        pl.regionStart = pl.base;
        pl.regionBytes = pl.bytesPerRow * size_t(pl.height);
        if (p > 0 && pl.base != b->m_planes[p - 1].base + b->m_planes[p - 1].regionBytes)
            contiguous = false;
        dataSize += pl.regionBytes;
    }
    b->m_dataSize = contiguous ? dataSize : 0;
    // Sets the frame's format from the declared code, which may differ from the real layout or
    // have no FFmpeg name. That is why the original format is put back after this call and not
    // before.
    b->finishFrame();
    // The frame keeps FFmpeg's own name for its layout.
    b->m_frame->format = avFormat;
    return b;
}

// Like the three accessors below, it answers an index out of range with null or zero instead of
// failing.
uint8_t* PixelBuffer::baseAddressOfPlane(int plane) const
{
    return plane >= 0 && plane < m_planeCount ? m_planes[plane].base : nullptr;
}

size_t PixelBuffer::bytesPerRowOfPlane(int plane) const
{
    return plane >= 0 && plane < m_planeCount ? m_planes[plane].bytesPerRow : 0;
}

int PixelBuffer::widthOfPlane(int plane) const
{
    return plane >= 0 && plane < m_planeCount ? m_planes[plane].width : 0;
}

int PixelBuffer::heightOfPlane(int plane) const
{
    return plane >= 0 && plane < m_planeCount ? m_planes[plane].height : 0;
}

void PixelBuffer::extendedPixels(int* left, int* right, int* top, int* bottom) const
{
    if (left)
        *left = m_extLeft;
    if (right)
        *right = m_extRight;
    if (top)
        *top = m_extTop;
    if (bottom)
        *bottom = m_extBottom;
}

// The flags are ignored, so read-only and writable locks share one count.
CVReturn PixelBuffer::lockBaseAddress(CVPixelBufferLockFlags)
{
    m_lockCount.fetch_add(1);
    return kCVReturnSuccess;
}

CVReturn PixelBuffer::unlockBaseAddress(CVPixelBufferLockFlags)
{
    int n = m_lockCount.load();
    // A failed exchange reloads n, so the loop ends either with one decrement made or with the
    // count seen at zero. If two threads unlock a count of 1, one succeeds and the other gets
    // kCVReturnInvalidArgument; the count does not drop below zero.
    while (n > 0 && !m_lockCount.compare_exchange_weak(n, n - 1)) {
    }
    return n > 0 ? kCVReturnSuccess : kCVReturnInvalidArgument;
}

void PixelBuffer::setAttachment(const QString& key, const QVariant& value, AttachmentMode mode)
{
    std::lock_guard lock(m_attachmentsMutex);
    if (mode == AttachmentMode::ShouldPropagate) {
        // A key lives in at most one map. attachment() looks in the propagated map first, so an
        // entry left behind there would hide the new value.
        m_notPropagated.remove(key);
        m_propagated.insert(key, value);
    } else {
        m_propagated.remove(key);
        m_notPropagated.insert(key, value);
    }
}

QVariant PixelBuffer::attachment(const QString& key, AttachmentMode* mode) const
{
    std::lock_guard lock(m_attachmentsMutex);
    auto it = m_propagated.find(key);
    if (it != m_propagated.end()) {
        if (mode)
            *mode = AttachmentMode::ShouldPropagate;
        return *it;
    }
    it = m_notPropagated.find(key);
    if (it != m_notPropagated.end()) {
        if (mode)
            *mode = AttachmentMode::ShouldNotPropagate;
        return *it;
    }
    // An unknown key gives an invalid QVariant and leaves *mode as the caller set it.
    return {};
}

void PixelBuffer::removeAttachment(const QString& key)
{
    std::lock_guard lock(m_attachmentsMutex);
    m_propagated.remove(key);
    m_notPropagated.remove(key);
}

void PixelBuffer::removeAllAttachments()
{
    std::lock_guard lock(m_attachmentsMutex);
    if (!m_propagated.isEmpty())
        m_propagated.clear();
    if (!m_notPropagated.isEmpty())
        m_notPropagated.clear();
}

QVariantMap PixelBuffer::attachments(AttachmentMode mode) const
{
    std::lock_guard lock(m_attachmentsMutex);
    // The map is returned by value, so the caller can walk it without the lock and does not see
    // later changes.
    return mode == AttachmentMode::ShouldPropagate ? m_propagated : m_notPropagated;
}

void PixelBuffer::setAttachments(const QVariantMap& attachments, AttachmentMode mode)
{
    {
        // A buffer without attachments (a recycled pool buffer) shares the caller's map: tagging
        // each frame of a stream then allocates nothing.
        std::lock_guard lock(m_attachmentsMutex);
        if (m_propagated.isEmpty() && m_notPropagated.isEmpty()) {
            (mode == AttachmentMode::ShouldPropagate ? m_propagated : m_notPropagated) = attachments;
            return;
        }
    }
    // The lock must be released before this loop, since setAttachment() takes the same
    // non-recursive mutex for each key. The new entries are merged in: existing keys that are not
    // in the argument stay.
    for (auto it = attachments.begin(); it != attachments.end(); ++it)
        setAttachment(it.key(), it.value(), mode);
}

void PixelBuffer::propagateAttachments(PixelBuffer& dest) const
{
    if (&dest == this)
        return;
    // Works on a copy taken under this buffer's lock, which is released before dest's is taken.
    // The two locks are not held together, so two buffers propagating to each other cannot
    // deadlock.
    const QVariantMap p = attachments(AttachmentMode::ShouldPropagate);
    dest.setAttachments(p, AttachmentMode::ShouldPropagate);
}

// Fills whole regions, so the borders and row padding are overwritten too. The packed formats have
// patterns of their own in the switch; planar and remaining formats go to the default branch.
void PixelBuffer::fillBlack(bool opaqueAlpha)
{
    const PixelFormatInfo* info = pixelFormatInfo(m_format);
    for (int p = 0; p < m_planeCount; ++p) {
        Plane& pl = m_planes[p];
        if (!pl.regionStart || pl.bytesPerRow == 0)
            continue;
        // For allocated buffers this count includes the top and bottom border rows, unlike
        // pl.height.
        const size_t rows = pl.regionBytes / pl.bytesPerRow;
        const bool chroma = p > 0;
        const uint8_t a = opaqueAlpha ? 0xff : 0x00;
        switch (m_format) {
        case kCVPixelFormatType_422YpCbCr8: {
            // The byte order is Cb Y Cr Y, with chroma at its neutral 128 and luma at 16.
            static const uint8_t k[] = {0x80, 0x10, 0x80, 0x10};
            fillPattern(pl.regionStart, pl.bytesPerRow, rows, k, sizeof k);
            break;
        }
        case kCVPixelFormatType_422YpCbCr8_yuvs: {
            static const uint8_t k[] = {0x10, 0x80, 0x10, 0x80};
            fillPattern(pl.regionStart, pl.bytesPerRow, rows, k, sizeof k);
            break;
        }
        case kCVPixelFormatType_422YpCbCr10: {
            // Little-endian words 0x20010200 0x04080040: luma 64, chroma 512.
            static const uint8_t k[] = {0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08, 0x04,
                                        0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08, 0x04};
            fillPattern(pl.regionStart, pl.bytesPerRow, rows, k, sizeof k);
            break;
        }
        case kCVPixelFormatType_422YpCbCr16: {
            // Little-endian 16-bit words in the order chroma, luma: 0x8000 is 128 << 8 and 0x1000
            // is 16 << 8.
            static const uint8_t k[] = {0x00, 0x80, 0x00, 0x10, 0x00, 0x80, 0x00, 0x10};
            fillPattern(pl.regionStart, pl.bytesPerRow, rows, k, sizeof k);
            break;
        }
        case kCVPixelFormatType_4444AYpCbCr16: {
            // One pixel as four little-endian words: alpha, Y 0x1000, then Cb and Cr 0x8000.
            const uint8_t k[] = {a, a, 0x00, 0x10, 0x00, 0x80, 0x00, 0x80};
            fillPattern(pl.regionStart, pl.bytesPerRow, rows, k, sizeof k);
            break;
        }
        case kCVPixelFormatType_32ARGB:
        case kCVPixelFormatType_32ABGR: {
            const uint8_t k[] = {a, 0, 0, 0};
            fillPattern(pl.regionStart, pl.bytesPerRow, rows, k, sizeof k);
            break;
        }
        case kCVPixelFormatType_32BGRA:
        case kCVPixelFormatType_32RGBA: {
            const uint8_t k[] = {0, 0, 0, a};
            fillPattern(pl.regionStart, pl.bytesPerRow, rows, k, sizeof k);
            break;
        }
        case kCVPixelFormatType_64ARGB: {
            // Alpha takes two bytes here, and both are set to a so that opaque means 0xffff.
            const uint8_t k[] = {a, a, 0, 0, 0, 0, 0, 0};
            fillPattern(pl.regionStart, pl.bytesPerRow, rows, k, sizeof k);
            break;
        }
        default:
            if (info && info->isYCbCr && info->bitsPerComponent > 8) {
                // Left-justified 16-bit words: luma 64 << 6 (video) or 0, chroma 512 << 6.
                const uint16_t y = info->fullRange ? 0 : uint16_t(64 << 6);
                const uint16_t c = uint16_t(512 << 6);
                const uint16_t v = chroma ? c : y;
                // Low byte first: video-range luma 64 << 6 = 0x1000 is stored as 00 10, and chroma
                // 512 << 6 = 0x8000 as 00 80.
                const uint8_t k[] = {uint8_t(v & 0xff), uint8_t(v >> 8)};
                fillPattern(pl.regionStart, pl.bytesPerRow, rows, k, sizeof k);
            } else if (info && info->isYCbCr) {
                const uint8_t k[] = {chroma ? uint8_t(128) : uint8_t(info->fullRange ? 0 : 16)};
                fillPattern(pl.regionStart, pl.bytesPerRow, rows, k, sizeof k);
            } else {
                // Reached by other non-YCbCr formats and by codes with no PixelFormatInfo;
                // opaqueAlpha has no effect on them.
                std::memset(pl.regionStart, 0, pl.regionBytes);
            }
            break;
        }
    }
}
