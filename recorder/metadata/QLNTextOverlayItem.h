#pragma once
// A text overlay: the text drawn with its attributes (QLNCoreGraphicText) inside the item's
// rectangle. Changing the text, the attributes or the font size marks the item dirty.
#include <QString>
#include <QVariantMap>

#include "recorder/metadata/QLNOverlayItem.h"

class QLNTextOverlayItem : public QLNOverlayItem
{
public:
    // "Helvetica Neue Bold" 90 points, white fill, black stroke of width -3 (stroke and fill).
    static QVariantMap defaultAttributes();
    // The same with a paragraph alignment (0 left, 1 right, 2 centre, 3 justified, 4 natural).
    static QVariantMap defaultAttributesUsingAlignment(int alignment);

    // Text "Text" with the default attributes.
    QLNTextOverlayItem();
    // Empty attributes keep the defaults.
    QLNTextOverlayItem(const QString& text, const QVariantMap& attributes);

    QString text() const;
    // Dirty only when the text differs from the stored one.
    void setText(const QString& text);
    QVariantMap attributes() const;
    void setAttributes(const QVariantMap& attributes);
    // "Helvetica Neue Bold" at that many points; always dirty.
    void setFontSize(int points);
    // The measured size of the text, each side rounded up.
    QSizeF sizeThatFits() const;

    void drawInGraphicContext(QPainter& context, const QRectF& rect) override;

private:
    QString m_text;           // guarded by m_mutex
    QVariantMap m_attributes; // guarded by m_mutex
};
