/*
 * Reads an image once, at construction, and later paints it stretched to the rectangle it is
 * given, without keeping the aspect ratio.
 */
#include "recorder/metadata/QLNImageOverlayItem.h"

#include "core/video/QLNRecorderEngineCGImageUtil.h"

namespace
{

QImage load(const QUrl& url, Error* error)
{
    return QLNRecorderEngineCGImageUtil::newImageRefFromURL(url, error);
}

} // namespace

QLNImageOverlayItem::QLNImageOverlayItem(const QUrl& url)
    : m_url(url), m_image([this, &url] {
          // Runs while members are initialised, because m_image is const; the base class is
          // already built by then, so setError can be called.
          Error error;
          QImage image = load(url, &error);
          setError(error);
          return image;
      }())
{
    setSize(QSizeF(QLNRecorderEngineCGImageUtil::sizeOfImageAtURL(url)));
}

void QLNImageOverlayItem::drawInGraphicContext(QPainter& context, const QRectF& rect)
{
    if (m_image.isNull()) {
        context.fillRect(rect, Qt::white);
        return;
    }
    context.save();
    context.setRenderHint(QPainter::SmoothPixmapTransform);
    context.drawImage(rect, m_image);
    context.restore();
}
