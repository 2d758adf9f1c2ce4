#pragma once
// A still image drawn scaled into the item's rectangle; a white rectangle when the file could not
// be read (the reason in error()).
#include <QImage>
#include <QUrl>

#include "recorder/metadata/QLNOverlayItem.h"

class QLNImageOverlayItem : public QLNOverlayItem
{
public:
    // Loads the image and takes its size from the file.
    explicit QLNImageOverlayItem(const QUrl& url);

    QUrl URL() const { return m_url; }
    QImage image() const { return m_image; }

    void drawInGraphicContext(QPainter& context, const QRectF& rect) override;

private:
    const QUrl m_url;
    const QImage m_image;
};
