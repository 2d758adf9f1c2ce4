#pragma once
// Draws overlay items (text, still images) into video frames in place, in the frame's own pixel
// format. Items are drawn with QPainter into one premultiplied 32-bit buffer the size of the
// frame, kept between frames; only each item's rectangle is cleared, drawn and moved into the
// frame. '2vuy' frames get the item's pixels blended straight into the 4:2:2 samples; other
// formats go through the pixel-transfer session. An item that does not keep transparency is
// copied from its cached rendering until it changes.
//
// Threads: the item list may be changed from any thread (rendering works on a snapshot); one
// controller renders one frame at a time (the capture path).
#include <QImage>
#include <QList>
#include <QRect>
#include <QRectF>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/foundation/Error.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelTransfer.h"
#include "recorder/metadata/QLNOverlayItem.h"

inline const QString QLNOverlayErrorDomain = QStringLiteral("QLNOverlayController");

class QLNOverlayController
{
public:
    using DrawingBlock = std::function<void(QPainter& context)>;

    QLNOverlayController();
    ~QLNOverlayController();
    QLNOverlayController(const QLNOverlayController&) = delete;
    QLNOverlayController& operator=(const QLNOverlayController&) = delete;

    void addItem(const QLNOverlayItemRef& item);
    // Indexes of the items once inserted (ascending); out-of-range indexes append.
    void insertItems(const QList<QLNOverlayItemRef>& items, const QList<int>& indexes);
    // Every entry that is that very item.
    void removeItem(const QLNOverlayItemRef& item);
    void remvoveItemsAtIndexes(const QList<int>& indexes);
    QList<QLNOverlayItemRef> items() const;
    void setItems(const QList<QLNOverlayItemRef>& items);

    // Draws every item that should render and has a size, at each of its positions. The items
    // that fail are skipped; the others are still drawn. Answers NO when any failed, with their
    // messages (one a line) in the error; a null frame draws nothing and answers YES.
    bool renderIntoPixelBuffer(const PixelBufferRef& pixelBuffer, Error* error = nullptr);

    // The steps of one drawing (see the source).
    bool drawItem(const QLNOverlayItemRef& item, const QPointF& position, PixelBuffer& pixelBuffer,
                  QString* errorString);
    // drawingRect: frame coordinates (y down); graphicContextRect: the same rectangle with the
    // y axis up from the frame's bottom, as the graphics context counts.
    bool drawIntoPixelBuffer(PixelBuffer& pixelBuffer, const DrawingBlock& block, const QRectF& drawingRect,
                             const QRectF& graphicContextRect, bool keepTransparency, QString* errorString,
                             PixelBufferRef* writtenPixelBuffer);
    // The rectangle rounded to whole pixels inside the frame and widened to whole pixel groups
    // of the format (2 for '2vuy', 6 for 'v210'), kept inside the frame; empty when nothing is left.
    static QRect convertedRectFromRect(const QRectF& rect, const QRect& fittingInRect, OSType pixelFormat);
    void setupPixelBufferAndGraphicContext();

    // (0, 0, width, height) of the frames drawn last.
    QRect rect() const { return m_rect; }
    // The premultiplied 32-bit buffer ('BGRA' in memory), the size of rect().
    PixelBufferRef rgbaPixelBuffer() const { return m_rgbaPixelBuffer; }

private:
    mutable std::mutex m_itemsMutex;
    QList<QLNOverlayItemRef> m_items; // guarded by m_itemsMutex
    QRect m_rect;
    PixelBufferRef m_rgbaPixelBuffer;
    QImage m_graphicContext; // over m_rgbaPixelBuffer's memory
    PixelTransfer m_pixelTransferSession;
};
