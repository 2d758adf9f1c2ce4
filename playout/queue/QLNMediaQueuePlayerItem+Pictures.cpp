// Where the picture lands for each resize mode, the decompression size of the pixel-buffer road,
// the centring of the decoded picture into an output-sized buffer, and the field shift.
#include <QVariantMap>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/appkit/GeometryUtil.h"
#include "media/sessions/QLNSessionBase.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/media/PixelFormat.h"
#include "playout/queue/QLNMediaQueuePlayerItem.h"
#include "playout/queue/QLNPlayoutItemDictionary.h"
#include "playout/queue/QLNPlayoutItemKeys.h"

namespace
{
// Halves away from zero, to the nearest multiple of 2.
double roundEven(double v)
{
    // 3 becomes 4 and 5 becomes 6, because 1.5 and 2.5 round away from zero. Values below 1 become
    // 0.
    return std::round(v / 2.0) * 2.0;
}

QSizeF evenSize(const QSizeF& s)
{
    // A side smaller than 1 turns into 0, which setVideoFrameSize treats as no size.
    return QSizeF(roundEven(s.width()), roundEven(s.height()));
}

double floorF(double v)
{
    // Going through float first absorbs tiny errors of the double arithmetic: 1079.99999999
    // becomes 1080 as a float and stays 1080, where a plain floor would give 1079.
    return std::floor(float(v));
}

constexpr uint32_t k2vuyBlack = 0x10801080; // Cb 128, Y 16, Cr 128, Y 16 in memory order
// The 8-bit black levels times four: 128 * 4 = 512 and 16 * 4 = 64.
constexpr uint16_t kV210BlackChroma = 512;
constexpr uint16_t kV210BlackLuma = 64;

// Component k of a v210 row (Cb Y Cr Y ... order, three to a little-endian word).
inline uint16_t v210Component(const uint32_t* row, int k)
{
    // Component 4 is in word 1, shifted by 10 bits. Pixel x has its luma at component 2x + 1.
    return uint16_t((row[k / 3] >> (10 * (k % 3))) & 0x3FF);
}

inline uint16_t v210Black(int k)
{
    // Odd components are luma. A group has 12 components, an even number, so this holds along the
    // whole row.
    return (k & 1) ? kV210BlackLuma : kV210BlackChroma;
}

// Words of one 6-pixel group of black.
constexpr uint32_t kV210BlackGroup[4] = {
    512u | (64u << 10) | (512u << 20),
    64u | (512u << 10) | (64u << 20),
    512u | (64u << 10) | (512u << 20),
    64u | (512u << 10) | (64u << 20),
};

// Writes whole groups, so the row needs room for the width rounded up to a multiple of 6: 1280
// pixels take 214 groups, 3424 bytes.
void fillV210BlackRow(uint32_t* row, int width)
{
    const int groups = (width + 5) / 6;
    for (int g = 0; g < groups; ++g)
        std::memcpy(row + g * 4, kV210BlackGroup, sizeof kV210BlackGroup);
}

// One destination row: black, then the source pixels [srcX, srcX + count) at dstX, then black.
// dstX and srcX are even, so chroma pairs stay whole.
void copyV210Row(const uint32_t* src, uint32_t* dst, int dstWidth, int dstX, int srcX, int count)
{
    // Groups can be copied as they are when both offsets fall on a group boundary and the picture
    // ends on one or at the right edge. A 720-wide picture in a 1920 row starts at pixel 600, word
    // 400, and takes 120 groups.
    if (dstX % 6 == 0 && srcX % 6 == 0 && (count % 6 == 0 || dstX + count == dstWidth)) {
        fillV210BlackRow(dst, dstWidth);
        std::memcpy(dst + dstX / 6 * 4, src + srcX / 6 * 4, size_t((count + 5) / 6) * 16);
        if (count % 6 != 0) {
            // The last group holds samples past the source width: black them.
            const int firstOut = (dstX + count) * 2;
            const int lastWord = (dstX + count + 5) / 6 * 4;
            for (int k = firstOut; k < lastWord * 3; ++k) {
                uint32_t& w = dst[k / 3];
                const int shift = 10 * (k % 3);
                w = (w & ~(0x3FFu << shift)) | (uint32_t(v210Black(k)) << shift);
            }
        }
        return;
    }
    // Otherwise the row is rebuilt one component at a time, since a shift that isn't a multiple of
    // 6 pixels changes the position of components within their words.
    const int components = ((dstWidth + 5) / 6) * 12;
    // An even pixel offset is a multiple of four components, one Cb Y Cr Y pair, so Cb still lands
    // on Cb. With dstX 280 and srcX 0 the shift is -560, and output component 560 reads source
    // component 0.
    const int first = dstX * 2, last = (dstX + count) * 2, shift = (srcX - dstX) * 2;
    for (int w = 0; w < components / 3; ++w) {
        uint32_t word = 0;
        for (int slot = 0; slot < 3; ++slot) {
            const int k = w * 3 + slot;
            const uint16_t c = (k >= first && k < last) ? v210Component(src, k + shift) : v210Black(k);
            word |= uint32_t(c) << (10 * slot);
        }
        dst[w] = word;
    }
}
} // namespace

// --- geometry ---

void QLNMediaQueuePlayerItem::setOutputDisplayMode(const QLNDisplayModeRef& mode)
{
    // The mode is stored first because the rectangle computed through setRasterSize reads it. The
    // raster uses the display width, 1024 rather than 720 for widescreen 576-line output. A null
    // mode leaves the raster as it was.
    QLNQueuePlayerItem::setOutputDisplayMode(mode);
    if (mode)
        setRasterSize(QSizeF(mode->displayWidth(), mode->height()));
}

void QLNMediaQueuePlayerItem::setRasterSize(const QSizeF& size)
{
    // An unchanged size returns early and leaves the content rectangle alone.
    if (size == rasterSize())
        return;
    QLNQueuePlayerItem::setRasterSize(size);
    computeContentRect();
}

void QLNMediaQueuePlayerItem::computeContentRect()
{
    // Goes through setContentRect, which adds the field shift and updates the texture rectangle.
    setContentRect(getFrameUsingResizeMode(resizeMode()));
}

QSizeF QLNMediaQueuePlayerItem::videoFrameSize() const
{
    std::lock_guard lock(m_itemLock);
    return m_videoFrameSize;
}

void QLNMediaQueuePlayerItem::setVideoFrameSize(const QSizeF& size)
{
    // 1919 becomes 1920. If a side comes out as 0, the output mode's stored size is used instead,
    // or an invalid size when there is no mode.
    QSizeF even = evenSize(size);
    if (even.width() == 0 || even.height() == 0) {
        const QLNDisplayModeRef mode = outputDisplayMode();
        even = mode ? QSizeF(mode->width(), mode->height()) : QSizeF();
    }
    std::lock_guard lock(m_itemLock);
    m_videoFrameSize = even;
}

QSizeF QLNMediaQueuePlayerItem::sessionDisplaySize() const
{
    // The local shared pointer keeps the session alive during the call. Without a session the
    // result is the invalid QSizeF, -1 by -1, which the callers' tests for sizes of 0 or less
    // catch.
    std::shared_ptr<QLNSessionBase> s = decompressionSession();
    return s ? s->displaySize() : QSizeF();
}

QSizeF QLNMediaQueuePlayerItem::videoDisplaySize() const
{
    // A live input's pictures may change size while it plays: the frames it delivers hold.
    if (isLiveInput()) {
        const QSizeF frames = videoFrameSize();
        if (frames.width() > 0 && frames.height() > 0)
            return frames;
    }
    return evenSize(sessionDisplaySize());
}

QRectF QLNMediaQueuePlayerItem::getFrameUsingResizeMode(int32_t mode) const
{
    const QSizeF display = videoDisplaySize();
    const double w = display.width(), h = display.height();
    // While the picture size is unknown the rectangle is null in every mode, custom included, and
    // setContentRect then keeps the previous texture rectangle.
    if (w <= 0 || h <= 0)
        return QRectF();
    const QSizeF raster = rasterSize();
    const double W = raster.width(), H = raster.height();
    const double sx = W / w, sy = H / h;
    const QLNDisplayModeRef output = outputDisplayMode();
    // Applies to sources wider than 720 on an output shown 720 wide. Letterboxing 1920x1080 into
    // 720x576 scales by 0.375 to 720x405, and 405 / 1.125 = 360 lines, placed at y 108.
    const bool sdCorrection = w > 720 && output && output->displayWidth() == 720;
    double width = W, height = H, x = 0, y = 0;
    switch (mode) {
    case QLNResizeModePanAndScan:
    case QLNResizeModeLetterbox: {
        // Pan and scan fills the raster and overflows one way; letterbox fits the whole picture.
        const bool widthFirst = mode == QLNResizeModePanAndScan ? sx > sy : sy > sx;
        if (widthFirst) {
            width = W;
            height = h * sx;
        } else {
            width = w * sy;
            height = H;
        }
        if (sdCorrection)
            height /= 1.125;
        width = floorF(width);
        height = floorF(height);
        x = floorF((W - width) / 2);
        y = floorF((H - height) / 2);
        break;
    }
    case QLNResizeModeNaturalSize: {
        width = w;
        height = sdCorrection ? h / 1.125 : h;
        // Options 1 to 9 form a grid of three rows from top to bottom, with left, centre and right
        // in each row. Other values centre both ways. 1280x720 on 1920x1080 lands at (640, 360)
        // with option 9 and at (320, 180) with option 5.
        const int32_t option = resizeModeOption();
        if (option == 1 || option == 4 || option == 7)
            x = 0;
        else if (option == 3 || option == 6 || option == 9)
            x = W - floorF(width);
        else
            x = floorF((W - width) / 2);
        if (option >= 1 && option <= 3)
            y = 0;
        else if (option >= 7 && option <= 9)
            y = floorF(H - height);
        else
            y = floorF((H - height) / 2);
        width = floorF(width);
        height = floorF(height);
        break;
    }
    case QLNResizeModeCustom: {
        // Custom keeps the rectangle already set and just rounds it to even values; the picture
        // and raster sizes don't enter into it.
        const QRectF current = contentRect();
        return QRectF(roundEven(current.x()), roundEven(current.y()), roundEven(current.width()),
                      roundEven(current.height()));
    }
    // Remaining modes fill the whole raster from (0, 0).
    default:
        break;
    }
    return QRectF(x, y, width, height);
}

void QLNMediaQueuePlayerItem::setContentRect(const QRectF& rect)
{
    QRectF r = rect;
    // Moving the picture down one line puts its lines into the other field, which is how the order
    // is inverted without touching the pixels.
    if (shouldInvertFieldsOrderWithExplicitInvertion()) {
        // A rescaled interlaced picture that is deinterlaced has no field to move.
        const bool rescaledInterlaced =
            isInterlaced() && allowDeinterlace() && r.height() != videoFrameSize().height();
        if (!rescaledInterlaced)
            r.translate(0, 1);
    }
    QLNQueuePlayerItem::setContentRect(r);
    const QSizeF raster = rasterSize();
    // Expresses the raster in units of the picture: a picture at x 240, 1440 wide, on a 1920
    // raster gives x -0.167 and width 1.333, so the parts outside 0 to 1 are the bars. An empty
    // rectangle is left out to avoid dividing by zero.
    if (r.width() > 0 && r.height() > 0)
        setTextureRect(QRectF(-r.x() / r.width(), -r.y() / r.height(), raster.width() / r.width(),
                              raster.height() / r.height()));
}

QSizeF QLNMediaQueuePlayerItem::overridenDecompressionSize() const
{
    const QLNDisplayModeRef mode = outputDisplayMode();
    if (!mode)
        return QSizeF();
    const double W0 = mode->width(), H0 = mode->height();
    double F = W0;
    // F is the output width in square pixels. A 576-line mode stored 720 wide counts as 1024 for
    // 16:9 and 768 for 4:3, so that the scale factors compare like with like.
    if (mode->width() == 720) {
        const auto aspect = QLNPlayoutItemDictionary::integerValue<int64_t>(
            itemDictionary(), QLNPlayoutItemKey::itemSDAspectRatio);
        F = aspect.value_or(0) == 1 ? std::floor(16 * H0 / 9) : std::floor(4 * H0 / 3);
    }
    const QSizeF display = sessionDisplaySize();
    const double w = display.width(), h = display.height();
    const int32_t resize = resizeMode();
    // Without a session size the output's own size is asked for.
    if (w <= 0 || h <= 0)
        return QSizeF(W0, H0);
    const double fx = F / w, fy = H0 / h;
    double width = W0, height = H0;
    switch (resize) {
    // The size must cover the output, so odd results go up by one. 1440x1080 for 1920x1080 gives
    // 1920x1440, and the surplus lines are cropped later by resizePixelBuffer.
    case QLNResizeModePanAndScan:
    case QLNResizeModeNaturalSize:
        if (fx > fy) {
            width = F;
            height = std::floor(h * fx);
            if (int64_t(height) % 2)
                height += 1;
        } else {
            width = std::floor(w * fy);
            if (int64_t(width) % 2)
                width += 1;
            height = H0;
        }
        break;
    case QLNResizeModeLetterbox:
        if (fx > fy) {
            // Decoders write 4:2:2 in whole pairs: an odd width loses its last column.
            width = std::floor(w * fy / 2) * 2;
            height = H0;
        } else {
            width = F;
            height = std::floor(h * fx);
            // Letterbox must fit inside the output, so an odd height goes down rather than up.
            if (int64_t(height) % 2)
                height -= 1;
        }
        break;
    default:
        break;
    }
    // Converts square pixels back to the 720 stored columns: a width of 768 with F 1024 becomes
    // 540. Fill skips this because its width is already the stored one.
    if (mode->width() == 720 && resize != QLNResizeModeFill)
        width = std::floor(std::floor(width / F * 720) / 2) * 2;
    // Within a tenth on both sides the output size is used, so the picture needs no centring.
    // 1998x1080 letterboxed into 1920x1080 comes to 1036 lines, 44 short of 1080 and under the 108
    // allowed, so it is stretched slightly instead of getting thin bars.
    if (std::fabs(width - W0) <= W0 / 10 && std::fabs(height - H0) <= H0 / 10)
        return QSizeF(W0, H0);
    return QSizeF(width, height);
}

// --- fields ---

void QLNMediaQueuePlayerItem::setFieldOrder(int64_t avFieldOrder)
{
    m_fieldOrder.store(fieldDominanceFromAVFieldOrder(avFieldOrder));
}

bool QLNMediaQueuePlayerItem::shouldInverseFieldOrder()
{
    // With the Metal API enabled the answer is no, whatever the two flags say.
    if (metalAPIEnabled())
        return false;
    return explicitFieldInversion() != shouldInvertFieldsOrder();
}

bool QLNMediaQueuePlayerItem::shouldInvertFieldsOrderWithExplicitInvertion() const
{
    // Two inversions cancel out: the result is true when exactly one of the two flags is set.
    return explicitFieldInversion() != shouldInvertFieldsOrder();
}

bool QLNMediaQueuePlayerItem::finalShouldInvertFieldsOrder() const
{
    const bool invert = shouldInvertFieldsOrderWithExplicitInvertion();
    // An odd top line swaps the fields by itself, so it flips the answer. With an inversion and
    // the one-line shift of setContentRect, y 0 becomes 1 and the result is false. Testing for !=
    // 0 also covers negative positions, where the remainder is -1.
    return (int64_t(std::trunc(contentRect().y())) % 2 != 0) ? !invert : invert;
}

// --- the picture ---

void QLNMediaQueuePlayerItem::setCurrentPixelBuffer(const PixelBufferRef& pixelBuffer)
{
    // Held during the resize as well, which takes m_itemLock inside it. The order is therefore
    // m_textureLock, then m_itemLock; code that holds m_itemLock must not call this.
    std::lock_guard lock(m_textureLock);
    // A null buffer leaves the previous picture in place.
    if (!pixelBuffer || pixelBuffer == m_currentPixelBuffer)
        return;
    m_decodedPixelFormat.store(pixelBuffer->pixelFormatType());
    if (metalAPIEnabled()) {
        // The textures get the decoded picture at its own size, without the centring below.
        setPixelBufferForTextures(pixelBuffer);
        return;
    }
    const QLNDisplayModeRef mode = outputDisplayMode();
    PixelBufferRef picture = pixelBuffer;
    // The picture is centred or cropped here, not scaled; scaling is left to the decoder through
    // overridenDecompressionSize.
    if (mode && (pixelBuffer->width() != mode->width() || pixelBuffer->height() != mode->height()))
        picture = resizePixelBuffer(pixelBuffer);
    m_currentPixelBuffer = std::move(picture);
}

PixelBufferRef QLNMediaQueuePlayerItem::resizePixelBuffer(const PixelBufferRef& in)
{
    const QLNDisplayModeRef mode = outputDisplayMode();
    if (!in || !mode)
        return nullptr;
    const OSType format = in->pixelFormatType();
    std::shared_ptr<PixelBufferPool> pool = sharedPixelBufferPool();
    if (!pool || pool->width() != mode->width() || pool->height() != mode->height() ||
        pool->pixelFormatType() != format) {
        // Without the mixer's pool (or one of another format), the item keeps its own.
        std::lock_guard lock(m_itemLock);
        // m_ownPool is guarded by m_itemLock and replaced when the output size or the pixel format
        // changes. The local copy taken below keeps the pool alive once the lock is released.
        if (!m_ownPool || m_ownPool->width() != mode->width() || m_ownPool->height() != mode->height() ||
            m_ownPool->pixelFormatType() != format) {
            m_ownPool = PixelBufferPool::create({{kCVPixelBufferPoolMinimumBufferCountKey, 4}},
                                                {{kCVPixelBufferPixelFormatTypeKey, qint64(format)},
                                                 {kCVPixelBufferWidthKey, mode->width()},
                                                 {kCVPixelBufferHeightKey, mode->height()}});
        }
        pool = m_ownPool;
    }
    Error error;
    PixelBufferRef out = pool ? pool->createPixelBuffer(&error) : nullptr;
    if (!out) {
        logMessage(QStringLiteral(
                       "Error: Failed to create pixel buffer from pool (resizePixelBuffer:) with error: %1")
                       .arg(pool ? error.code() : -1),
                   0, true);
        return nullptr;
    }
    // The unlock must pass the same read-only flag as this lock.
    if (CVReturn r = in->lockBaseAddress(kCVPixelBufferLock_ReadOnly); r != 0) {
        logMessage(
            QStringLiteral("Error: Failed to lock inPixelBuffer (resizePixelBuffer:) with error: %1").arg(r),
            0, true);
        return nullptr;
    }
    if (CVReturn r = out->lockBaseAddress(); r != 0) {
        // The source is already locked at this point, so this exit has to release it.
        in->unlockBaseAddress(kCVPixelBufferLock_ReadOnly);
        logMessage(
            QStringLiteral("Error: Failed to lock newPixelBuffer (resizePixelBuffer:) with error: %1").arg(r),
            0, true);
        return nullptr;
    }

    const int oldW = in->width(), oldH = in->height();
    const int newW = out->width(), newH = out->height();
    const int dx = newW - oldW, dy = newH - oldH;
    // Half the difference, rounded to an even number: an even left margin keeps chroma pairs whole
    // and an even top margin keeps lines in their field. 480 lines in 486 give 6 / 4 = 1.5,
    // rounded to 2, so 4 lines above and 2 below.
    const int left = int(std::round(dx / 4.0)) * 2;
    const int top = int(std::round(dy / 4.0)) * 2;
    // Source columns and rows that land inside the output (negative margins crop).
    const int dstX = std::max(left, 0), srcX = std::max(-left, 0);
    // 1920 columns into 1280 give left -320, so srcX is 320 and count is min(1600, 1280) = 1280.
    // The outer max yields 0 when nothing overlaps, and rows are then plain black.
    const int count = std::max(0, std::min(oldW - srcX, newW - dstX));
    const uint8_t* src = in->baseAddress();
    uint8_t* dst = out->baseAddress();
    const size_t srcStride = in->bytesPerRow(), dstStride = out->bytesPerRow();

    if (format == kCVPixelFormatType_422YpCbCr10) {
        for (int y = 0; y < newH; ++y) {
            auto* d = reinterpret_cast<uint32_t*>(dst + size_t(y) * dstStride);
            const int sy = y - top;
            if (sy < 0 || sy >= oldH || count == 0)
                fillV210BlackRow(d, newW);
            else
                copyV210Row(reinterpret_cast<const uint32_t*>(src + size_t(sy) * srcStride), d, newW, dstX,
                            srcX, count);
        }
    } else {
        const bool is2vuy = format == kCVPixelFormatType_422YpCbCr8;
        // Formats other than v210 and 2vuy are handled as four bytes per pixel, with zero bytes as
        // the fill.
        const size_t bpp = is2vuy ? 2 : 4;
        auto fill = [&](uint8_t* p, size_t pixels) {
            if (!is2vuy) {
                std::memset(p, 0, pixels * bpp);
                return;
            }
            // Pixels come in pairs (margins are even); one word is a pair.
            for (size_t i = 0; i < pixels / 2; ++i)
                std::memcpy(p + i * 4, &k2vuyBlack, 4);
        };
        const size_t rowBytes = size_t(newW) * bpp;
        // Equal strides let the rows be copied in one go, padding included. A 1088-line picture
        // for 1080 lines has top -4, so the copy starts at source row 4 and takes 1080 rows.
        if (left == 0 && oldW == newW && srcStride == dstStride) {
            // Same rows: one block for the picture, black above and below.
            const int firstRow = std::max(top, 0), srcRow = std::max(-top, 0);
            const int rows = std::max(0, std::min(oldH - srcRow, newH - firstRow));
            for (int y = 0; y < firstRow; ++y)
                fill(dst + size_t(y) * dstStride, size_t(newW));
            std::memcpy(dst + size_t(firstRow) * dstStride, src + size_t(srcRow) * srcStride,
                        size_t(rows) * dstStride);
            for (int y = firstRow + rows; y < newH; ++y)
                fill(dst + size_t(y) * dstStride, size_t(newW));
        } else {
            for (int y = 0; y < newH; ++y) {
                uint8_t* d = dst + size_t(y) * dstStride;
                const int sy = y - top;
                if (sy < 0 || sy >= oldH || count == 0) {
                    fill(d, size_t(newW));
                    continue;
                }
                fill(d, size_t(dstX));
                std::memcpy(d + size_t(dstX) * bpp, src + size_t(sy) * srcStride + size_t(srcX) * bpp,
                            size_t(count) * bpp);
                // For 1440 columns of 2vuy in a 1920 row, 480 bytes of black come first, then 2880
                // bytes of picture; used is 3360 and the last 480 of the 3840 bytes are black.
                const size_t used = size_t(dstX + count) * bpp;
                fill(d + used, (rowBytes - used) / bpp);
            }
        }
    }
    out->unlockBaseAddress();
    in->unlockBaseAddress(kCVPixelBufferLock_ReadOnly);
    // The output is a different buffer, so what is attached to the source has to be passed on
    // explicitly.
    in->propagateAttachments(*out);
    return out;
}
