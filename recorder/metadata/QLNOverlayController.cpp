/*
 * Paints overlay items into a frame-sized BGRA buffer and moves each one's rectangle into the
 * video frame. renderIntoPixelBuffer takes a snapshot of the list and calls drawItem once per
 * position; that copies the item's cached pixels or has drawIntoPixelBuffer paint, convert and
 * hand back a copy to cache. Both get the rectangle from convertedRectFromRect, so cached and new
 * pixels can be matched by size. m_rect must be set before setupPixelBufferAndGraphicContext,
 * which sizes the buffer and the painter's image by it. The mutex covers the item list alone, so
 * two renders must not overlap.
 */
#include "recorder/metadata/QLNOverlayController.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/devices/QLNCVPixelBufferUtility.h"

namespace
{

// Twelve significant digits without trailing zeros: 1920.0 gives "1920" and 0.5 gives "0.5".
QString numberText(double v)
{
    return QString::number(v, 'g', 12);
}

// The platform's text forms of rectangles and sizes: "{{x, y}, {w, h}}" and "{w, h}".
QString rectText(const QRectF& r)
{
    return QStringLiteral("{{%1, %2}, {%3, %4}}")
        .arg(numberText(r.x()), numberText(r.y()), numberText(r.width()), numberText(r.height()));
}

QString sizeText(const QSizeF& s)
{
    return QStringLiteral("{%1, %2}").arg(numberText(s.width()), numberText(s.height()));
}

// Halves go away from zero whatever the rounding mode: 2.5 gives 3 and -2.5 gives -3.
long roundHalfAway(double v)
{
    return std::lround(v);
}

// Y'CbCr coefficients in 1/65536 for premultiplied 8-bit R, G, B (video range).
struct Matrix {
    int yr, yg, yb, cbr, cbg, cbb, crr, crg, crb;
};

// The luma weights add up to 219/255, so full white adds 219 to the black level 16 and reaches
// 235. Each chroma row adds up to about zero, so greys stay at the neutral 128.
Matrix matrixFor(bool rec709)
{
    const double kr = rec709 ? 0.2126 : 0.299, kb = rec709 ? 0.0722 : 0.114, kg = 1.0 - kr - kb;
    auto q = [](double v) { return int(std::lround(v * 65536.0)); };
    const double ys = 219.0 / 255.0, cs = 224.0 / 255.0;
    return {q(ys * kr),
            q(ys * kg),
            q(ys * kb),
            q(-cs * kr / (2 * (1 - kb))),
            q(-cs * kg / (2 * (1 - kb))),
            q(cs * 0.5),
            q(cs * 0.5),
            q(-cs * kg / (2 * (1 - kr))),
            q(-cs * kb / (2 * (1 - kr)))};
}

uint8_t clamp8(int v)
{
    return uint8_t(std::clamp(v, 0, 255));
}

// Moves premultiplied BGRA pixels into '2vuy' memory, over the frame's picture (blend) or over
// black. Chroma of a pixel pair comes from the pair's mean. width is even.
void blendInto2vuy(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int width,
                   int height, bool overFrame, const Matrix& m)
{
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = src + size_t(y) * srcStride;
        uint8_t* d = dst + size_t(y) * dstStride;
        // Each step reads two BGRA pixels and writes four bytes in the order Cb, Y0, Cr, Y1. An
        // odd last column would be left untouched, hence the even width.
        for (int x = 0; x + 1 < width; x += 2, s += 8, d += 4) {
            const int b0 = s[0], g0 = s[1], r0 = s[2], a0 = s[3];
            const int b1 = s[4], g1 = s[5], r1 = s[6], a1 = s[7];
            // Source contribution, alpha-weighted black level included (16 / 128 per unit alpha).
            const int y0 = ((m.yr * r0 + m.yg * g0 + m.yb * b0 + 32768) >> 16) + ((16 * a0 + 127) / 255);
            const int y1 = ((m.yr * r1 + m.yg * g1 + m.yb * b1 + 32768) >> 16) + ((16 * a1 + 127) / 255);
            const int rs = r0 + r1, gs = g0 + g1, bs = b0 + b1, as = a0 + a1;
            // The sums cover two pixels, so the shift is 17 rather than 16 and 65536 is the
            // rounding half. Two opaque pixels give an alpha sum of 510 and thus the full offset
            // of 128.
            const int cb = ((m.cbr * rs + m.cbg * gs + m.cbb * bs + 65536) >> 17) + ((128 * as + 255) / 510);
            const int cr = ((m.crr * rs + m.crg * gs + m.crb * bs + 65536) >> 17) + ((128 * as + 255) / 510);
            if (overFrame) {
                // Luma keeps the frame's share pixel by pixel, chroma by the pair's alpha sum:
                // with alphas 255 and 0, iac is 255 of 510 and half of the frame's chroma stays.
                const int ia0 = 255 - a0, ia1 = 255 - a1, iac = 510 - as;
                d[0] = clamp8(cb + (d[0] * iac + 255) / 510);
                d[1] = clamp8(y0 + (d[1] * ia0 + 127) / 255);
                d[2] = clamp8(cr + (d[2] * iac + 255) / 510);
                d[3] = clamp8(y1 + (d[3] * ia1 + 127) / 255);
            } else {
                // Over black: Y 16 and C 128 for the transparent share.
                d[0] = clamp8(cb + (128 * (510 - as) + 255) / 510);
                d[1] = clamp8(y0 + (16 * (255 - a0) + 127) / 255);
                d[2] = clamp8(cr + (128 * (510 - as) + 255) / 510);
                d[3] = clamp8(y1 + (16 * (255 - a1) + 127) / 255);
            }
        }
    }
}

// Byte positions of B, G, R, A in the 32-bit formats; false for the others.
bool byteOrder32(OSType f, int order[4])
{
    // order[c] is the place in the destination pixel of source channel c, counted B, G, R, A. ARGB
    // stores blue last, so its order[0] is 3.
    switch (f) {
    case kCVPixelFormatType_32BGRA:
        order[0] = 0, order[1] = 1, order[2] = 2, order[3] = 3;
        return true;
    case kCVPixelFormatType_32ARGB:
        order[0] = 3, order[1] = 2, order[2] = 1, order[3] = 0;
        return true;
    case kCVPixelFormatType_32RGBA:
        order[0] = 2, order[1] = 1, order[2] = 0, order[3] = 3;
        return true;
    case kCVPixelFormatType_32ABGR:
        order[0] = 1, order[1] = 2, order[2] = 3, order[3] = 0;
        return true;
    default:
        return false;
    }
}

// Premultiplied BGRA into a 32-bit frame: source over the frame's picture, or as it is
// (transparent black where nothing was drawn).
void blendInto32(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int width, int height,
                 bool overFrame, const int order[4])
{
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = src + size_t(y) * srcStride;
        uint8_t* d = dst + size_t(y) * dstStride;
        for (int x = 0; x < width; ++x, s += 4, d += 4) {
            // The source is already multiplied by its alpha, so only the frame's value is scaled.
            // Source 128 with alpha 128 over 200 gives 128 + 100 = 228. Alpha goes through the
            // same sum, so an opaque frame stays opaque.
            const int inverse = 255 - s[3];
            for (int c = 0; c < 4; ++c) {
                uint8_t& out = d[order[c]];
                out = overFrame ? clamp8(s[c] + (out * inverse + 127) / 255) : s[c];
            }
        }
    }
}

} // namespace

// m_rect starts empty and the buffer null, which makes the first rendered frame set them up.
QLNOverlayController::QLNOverlayController() = default;
QLNOverlayController::~QLNOverlayController() = default;

// List order is drawing order: a later item covers an earlier one where they overlap. An item
// added twice is drawn twice.
void QLNOverlayController::addItem(const QLNOverlayItemRef& item)
{
    if (!item)
        return;
    std::lock_guard lock(m_itemsMutex);
    m_items.append(item);
}

// Inserts one by one, so each index counts the items already put in: X and Y at 0 and 2 in [A, B]
// give [X, A, Y, B]. A null item is skipped together with its index, a missing index appends, and
// a negative one is clamped to the front.
void QLNOverlayController::insertItems(const QList<QLNOverlayItemRef>& items, const QList<int>& indexes)
{
    std::lock_guard lock(m_itemsMutex);
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (!items[i])
            continue;
        const int at = i < indexes.size() ? indexes[i] : int(m_items.size());
        m_items.insert(std::clamp<qsizetype>(at, 0, m_items.size()), items[i]);
    }
}

void QLNOverlayController::removeItem(const QLNOverlayItemRef& item)
{
    std::lock_guard lock(m_itemsMutex);
    m_items.removeAll(item);
}

void QLNOverlayController::remvoveItemsAtIndexes(const QList<int>& indexes)
{
    QList<int> sorted = indexes;
    // Highest index first, so a removal never shifts one still to come. Sorting also brings
    // duplicates together for std::unique; without that, {1, 1} on [A, B, C] would take out C as
    // well as B.
    std::sort(sorted.begin(), sorted.end(), std::greater<int>());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::lock_guard lock(m_itemsMutex);
    for (int i : sorted)
        if (i >= 0 && i < m_items.size())
            m_items.removeAt(i);
}

QList<QLNOverlayItemRef> QLNOverlayController::items() const
{
    std::lock_guard lock(m_itemsMutex);
    return m_items;
}

void QLNOverlayController::setItems(const QList<QLNOverlayItemRef>& items)
{
    std::lock_guard lock(m_itemsMutex);
    m_items = items;
    // Like addItem and insertItems, this keeps null out of the list, and rendering relies on it
    // when it calls each item without a check.
    m_items.removeAll(nullptr);
}

void QLNOverlayController::setupPixelBufferAndGraphicContext()
{
    auto buffer =
        PixelBuffer::create(m_rect.width(), m_rect.height(), kCVPixelFormatType_32BGRA,
                            {{kCVPixelBufferIOSurfacePropertiesKey, QVariantMap{{kIOSurfaceIsGlobal, true}}},
                             {kCVPixelBufferCGBitmapContextCompatibilityKey, true}});
    if (!buffer)
        return; // the old buffer and context stay
    // Zero bytes are transparent black in premultiplied form.
    std::memset(buffer->baseAddress(), 0, buffer->bytesPerRow() * size_t(buffer->height()));
    // The image wraps the buffer's memory without copying it, so painting writes straight into the
    // pixel buffer. It is pointed at the new memory before the old buffer is let go on the next
    // line.
    m_graphicContext = QImage(buffer->baseAddress(), buffer->width(), buffer->height(),
                              qsizetype(buffer->bytesPerRow()), QImage::Format_ARGB32_Premultiplied);
    m_rgbaPixelBuffer = std::move(buffer);
}

bool QLNOverlayController::renderIntoPixelBuffer(const PixelBufferRef& pixelBuffer, Error* error)
{
    if (!pixelBuffer)
        return true;
    // Only the frame's size matters here; a change of pixel format keeps the buffer, which is BGRA
    // for every format.
    if (pixelBuffer->width() != m_rect.width() || pixelBuffer->height() != m_rect.height() ||
        !m_rgbaPixelBuffer) {
        m_rect = QRect(0, 0, pixelBuffer->width(), pixelBuffer->height());
        setupPixelBufferAndGraphicContext();
    }
    QStringList messages;
    // The list's lock is released once the snapshot is taken, so other threads can edit the list
    // while items draw; their edits show from the next frame.
    for (const QLNOverlayItemRef& item : items()) {
        const QSizeF size = item->size();
        if (!item->shouldRender() || size.width() == 0 || size.height() == 0)
            continue;
        for (const QPointF& position : item->positions()) {
            QString message;
            if (!drawItem(item, position, *pixelBuffer, &message) && !message.isEmpty())
                messages.append(message);
        }
    }
    if (messages.isEmpty())
        return true;
    setError(error, Error::make(QLNOverlayErrorDomain, 1, messages.join(QLatin1Char('\n'))));
    return false;
}

bool QLNOverlayController::drawItem(const QLNOverlayItemRef& item, const QPointF& position,
                                    PixelBuffer& frame, QString* errorString)
{
    if (!item)
        return false;
    // One reading of the size serves both rectangles, so they agree even if another thread resizes
    // the item meanwhile. A counts y down and B up: in a frame 1080 high, y 100 and height 50 give
    // B a y of 930.
    const QSizeF size = item->size();
    const double H = m_rect.height();
    const QRectF A(position.x(), position.y(), size.width(), size.height());
    const QRectF B(position.x(), H - position.y() - size.height(), size.width(), size.height());
    // An item that keeps transparency is never copied from its cache, because its written pixels
    // contain the frame that was behind them.
    const bool keep = item->keepTransparency();

    // Reuse: the cached rendering covers exactly the rectangle this drawing would write.
    if (PixelBufferRef cached = item->pixelBuffer();
        cached && !item->dirty() && !keep && cached->pixelFormatType() == frame.pixelFormatType()) {
        const QRect R = A.intersects(QRectF(m_rect))
                            ? convertedRectFromRect(A, m_rect, frame.pixelFormatType())
                            : QRect();
        // An item cut off by the frame's edge has a smaller rectangle, so a cached copy of another
        // size is passed over and the item is drawn anew.
        if (!R.isEmpty() && cached->width() == R.width() && cached->height() == R.height()) {
            if (cached->lockBaseAddress(kCVPixelBufferLock_ReadOnly) != kCVReturnSuccess) {
                if (errorString)
                    *errorString = QStringLiteral("Failed to lock pixel Buffer from overlay item");
            } else {
                Error copyError;
                frame.lockBaseAddress();
                const bool copied = QLNCVPixelBufferUtility::writePixelBuffer(*cached, frame, R, &copyError);
                frame.unlockBaseAddress();
                // The unlock must carry the same read-only flag as the lock.
                cached->unlockBaseAddress(kCVPixelBufferLock_ReadOnly);
                if (copied)
                    return true;
                if (errorString)
                    *errorString = copyError.localizedDescription();
            }
        }
    }

    // Reached without a usable cache and also after a failed cache copy. The full drawing
    // overwrites errorString, so a cache failure goes unreported when the drawing succeeds.
    PixelBufferRef written;
    const bool ok = drawIntoPixelBuffer(
        frame,
        [&](QPainter& context) {
            item->drawInGraphicContext(context, A);
            item->setDirty(item->keepTransparency());
        },
        A, B, keep, errorString, &written);
    // The item has one cache for all its positions: what the first position writes here can
    // already be copied for the second one in the same frame.
    if (ok && written)
        item->setPixelBuffer(written);
    return ok;
}

QRect QLNOverlayController::convertedRectFromRect(const QRectF& r, const QRect& G, OSType pixelFormat)
{
    // Geometry comes from settings: a NaN draws nothing, and values past any frame are clamped
    // before they become ints, where they would wrap (2^32 + 10 lands at 10).
    if (std::isnan(r.x()) || std::isnan(r.y()) || std::isnan(r.width()) || std::isnan(r.height()))
        return {};
    // With both limited to 2^29, a position plus a size is at most 2^30 and still fits an int.
    static constexpr double kFar = 1 << 29;
    const auto near = [](double v) { return std::clamp(v, -kFar, kFar); };
    // The corner goes to the nearest pixel and the size rounds up, so x 10.4 and width 20.2 become
    // 10 and 21. A negative size becomes 0 and ends as an empty rectangle.
    const long x = roundHalfAway(near(r.x())), y = roundHalfAway(near(r.y()));
    const long w = long(std::ceil(near(r.width()))), h = long(std::ceil(near(r.height())));
    QRect R = QRect(int(x), int(y), int(std::max(0L, w)), int(std::max(0L, h))).intersected(G);
    if (R.isEmpty())
        return {};
    const int s = pixelFormat == kCVPixelFormatType_422YpCbCr8    ? 2
                  : pixelFormat == kCVPixelFormatType_422YpCbCr10 ? 6
                                                                  : 1;
    int rx = R.x(), rw = R.width();
    // Start and width both round up to whole groups, and a result past the right edge moves back
    // one group. In a frame 100 wide with groups of 2, x 95 and width 5 become 96 and 6, then 94
    // and 6.
    rw = (rw + s - 1) / s * s;
    rx = (rx + s - 1) / s * s;
    const int right = G.x() + G.width();
    if (rx + rw > right)
        rx -= s;
    // Still past the edge (a rectangle as wide as the frame): keep it inside, on whole groups
    // where the frame allows.
    if (rx < G.x())
        rx = G.x();
    // For groups of 6 in a frame 1280 wide, a full-width item rounds up to 1284 and is cut back to
    // 1280 here.
    if (rx + rw > right)
        rw = right - rx;
    if (rw <= 0)
        return {};
    return QRect(rx, R.y(), rw, R.height());
}

bool QLNOverlayController::drawIntoPixelBuffer(PixelBuffer& frame, const DrawingBlock& block, const QRectF& A,
                                               const QRectF& B, bool keepTransparency, QString* errorString,
                                               PixelBufferRef* writtenPixelBuffer)
{
    QString message;
    // Stores the message even when it is empty, which clears an older one, and turns success into
    // failure once any step has left a message.
    auto finish = [&](bool ok) {
        if (errorString)
            *errorString = message;
        return ok && message.isEmpty();
    };
    const OSType p = frame.pixelFormatType();
    const double b = QLNCVPixelBufferUtility::bytesPerPixelsForPixelFormat2(p);
    if (!A.intersects(QRectF(m_rect))) {
        message = QStringLiteral("Can't draw overlay item in rect %1 into frame with size %2")
                      .arg(rectText(A), sizeText(QSizeF(m_rect.size())));
        return finish(false);
    }
    const QRect R = convertedRectFromRect(A, m_rect, p);
    if (b == 0) {
        message = QStringLiteral("PixelFormat not supported");
        return finish(false);
    }
    // One rectangle gives the offsets into both buffers, so frame and overlay must have the same
    // size. These checks come before the locks, which lets them return without unlocking.
    if (R.isEmpty() || !m_rgbaPixelBuffer || frame.width() != m_rect.width() ||
        frame.height() != m_rect.height()) {
        message = QStringLiteral("Can't draw overlay item in rect %1 into frame with size %2")
                      .arg(rectText(A), sizeText(QSizeF(m_rect.size())));
        return finish(false);
    }
    frame.lockBaseAddress();
    // b need not be a whole number: at 16 bytes per 6 pixels, x 12 must land on byte 32, and
    // rounding stops a product just below 32 from being cut to 31.
    uint8_t* regionStart =
        frame.baseAddress() + size_t(roundHalfAway(b * R.x())) + size_t(R.y()) * frame.bytesPerRow();
    m_rgbaPixelBuffer->lockBaseAddress();
    uint8_t* overlayStart = m_rgbaPixelBuffer->baseAddress() + size_t(R.x()) * 4 +
                            size_t(R.y()) * m_rgbaPixelBuffer->bytesPerRow();
    // The graphics context counts y up from the bottom; the image counts down from the top.
    const QRectF contextRect(B.x(), m_rect.height() - B.y() - B.height(), B.width(), B.height());
    // '2vuy' and the 32-bit formats are blended here; the converter would write whole rows when
    // it copies between buffers of one stride, past the region into the rest of the frame.
    int order32[4];
    const bool fast32 = byteOrder32(p, order32);
    const bool fastPath = p == kCVPixelFormatType_422YpCbCr8 || fast32;

    PixelBufferRef frameView, overlayView;
    // The views wrap the region's memory in place, with the parent's stride and an empty release
    // callback. The transfer session then sees a small image and leaves the pixels around it
    // alone.
    if (!fastPath) {
        frameView =
            PixelBuffer::createWithBytes(R.width(), R.height(), p, regionStart, frame.bytesPerRow(), [] {});
        overlayView = PixelBuffer::createWithBytes(R.width(), R.height(), kCVPixelFormatType_32BGRA,
                                                   overlayStart, m_rgbaPixelBuffer->bytesPerRow(), [] {});
        if (!frameView || !overlayView) {
            m_rgbaPixelBuffer->unlockBaseAddress();
            // The region is painted black while the frame is still locked, and both locks are
            // released before returning.
            QLNCVPixelBufferUtility::drawColorInRect(R, Qt::black, frame);
            message = QStringLiteral("Failed to create subPixelBuffers");
            frame.unlockBaseAddress();
            return finish(false);
        }
    }
    {
        // The painter lives in its own scope so that painting has ended before the overlay's
        // pixels are read below.
        QPainter context(&m_graphicContext);
        context.setClipRect(QRectF(R).united(contextRect));
        bool clear = true;
        // The blending paths use the overlay's alpha and need no background. The other formats are
        // converted as a finished picture, so the frame's pixels must lie beneath the item first.
        // If that copy fails, the item is still drawn over a cleared area, but the call reports
        // failure.
        if (keepTransparency && !fastPath) {
            // The frame's picture becomes the background of the drawing.
            if (m_pixelTransferSession.transferImage(*frameView, *overlayView) == kCVReturnSuccess)
                clear = false;
            else
                message = QStringLiteral("Failed to copy background");
        }
        if (clear) {
            // The whole written rectangle, so no earlier drawing shows in its widened edges.
            context.setCompositionMode(QPainter::CompositionMode_Source);
            // Source mode replaces the pixels; painting transparent in the usual mode would change
            // nothing.
            context.fillRect(QRectF(R).united(contextRect), Qt::transparent);
            context.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }
        // Narrowed to the item's own rectangle, so a block that paints too far cannot reach the
        // columns added by rounding.
        context.setClipRect(contextRect.intersected(QRectF(m_rect)));
        if (block)
            block(context);
    }
    if (fast32) {
        blendInto32(overlayStart, m_rgbaPixelBuffer->bytesPerRow(), regionStart, frame.bytesPerRow(),
                    R.width(), R.height(), keepTransparency, order32);
        m_rgbaPixelBuffer->unlockBaseAddress();
    } else if (fastPath) {
        const QString matrix = frame.attachment(kCVImageBufferYCbCrMatrixKey).toString();
        // Without a matrix attachment the width decides: 1280 and wider counts as Rec. 709,
        // narrower as Rec. 601. With one, everything but Rec. 601 is treated as Rec. 709.
        const bool rec709 =
            matrix.isEmpty() ? frame.width() >= 1280 : matrix != kCVImageBufferYCbCrMatrix_ITU_R_601_4;
        blendInto2vuy(overlayStart, m_rgbaPixelBuffer->bytesPerRow(), regionStart, frame.bytesPerRow(),
                      R.width(), R.height(), keepTransparency, matrixFor(rec709));
        m_rgbaPixelBuffer->unlockBaseAddress();
    } else {
        m_rgbaPixelBuffer->unlockBaseAddress();
        Error transferError;
        if (m_pixelTransferSession.transferImage(*overlayView, *frameView, &transferError) !=
            kCVReturnSuccess)
            message = QStringLiteral("Failed to convert overlay item (%1)")
                          .arg(transferError.localizedDescription());
    }
    // A copy of what was written, for reuse; it never refers to the frame's memory.
    if (writtenPixelBuffer && message.isEmpty()) {
        auto copy = PixelBuffer::create(R.width(), R.height(), p);
        if (copy) {
            // Copies only the bytes the region needs. A whole frame stride from regionStart would
            // run past the end of the last row when the region starts right of column 0.
            const size_t rowBytes = std::min(copy->bytesPerRow(), minimumBytesPerRow(p, 0, R.width()));
            for (int row = 0; row < R.height(); ++row)
                std::memcpy(copy->baseAddress() + size_t(row) * copy->bytesPerRow(),
                            regionStart + size_t(row) * frame.bytesPerRow(), rowBytes);
        }
        *writtenPixelBuffer = copy;
    }
    // The lock is held until here because the copy above still reads through regionStart.
    frame.unlockBaseAddress();
    return finish(true);
}
