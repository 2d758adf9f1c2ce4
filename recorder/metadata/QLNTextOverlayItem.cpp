/*
 * Keeps a text and its attribute map behind one mutex and passes both to QLNCoreGraphicText for
 * measuring and drawing. The setters change the stored values and call setDirty() while they hold
 * the lock. The measuring and drawing methods copy both values under the lock and work on the
 * copies afterwards.
 */
#include "recorder/metadata/QLNTextOverlayItem.h"

#include <QColor>
#include <cmath>

#include "recorder/metadata/QLNCoreGraphicText.h"

QVariantMap QLNTextOverlayItem::defaultAttributes()
{
    return {
        {NSFontAttributeName, QLNCoreGraphicText::fontWithName(QStringLiteral("Helvetica Neue Bold"), 90)},
        {NSForegroundColorAttributeName, QColor::fromRgbF(1, 1, 1, 1)},
        {NSStrokeColorAttributeName, QColor::fromRgbF(0, 0, 0, 1)},
        {NSStrokeWidthAttributeName, -3.0}};
}

QVariantMap QLNTextOverlayItem::defaultAttributesUsingAlignment(int alignment)
{
    QVariantMap a = defaultAttributes();
    a.insert(NSParagraphStyleAttributeName, alignment);
    return a;
}

QLNTextOverlayItem::QLNTextOverlayItem() : m_text(QStringLiteral("Text")), m_attributes(defaultAttributes())
{
}

QLNTextOverlayItem::QLNTextOverlayItem(const QString& text, const QVariantMap& attributes)
    : m_text(text), m_attributes(attributes.isEmpty() ? defaultAttributes() : attributes)
{
}

QString QLNTextOverlayItem::text() const
{
    std::lock_guard lock(m_mutex);
    return m_text;
}

void QLNTextOverlayItem::setText(const QString& text)
{
    std::lock_guard lock(m_mutex);
    if (text == m_text)
        return;
    m_text = text;
    setDirty(true);
}

QVariantMap QLNTextOverlayItem::attributes() const
{
    std::lock_guard lock(m_mutex);
    return m_attributes;
}

void QLNTextOverlayItem::setAttributes(const QVariantMap& attributes)
{
    std::lock_guard lock(m_mutex);
    if (attributes == m_attributes)
        return;
    m_attributes = attributes;
    setDirty(true);
}

void QLNTextOverlayItem::setFontSize(int points)
{
    std::lock_guard lock(m_mutex);
    // insert() replaces the font entry alone, so colours, stroke and alignment survive a new size,
    // while a different font set through setAttributes() is lost.
    m_attributes.insert(NSFontAttributeName,
                        QLNCoreGraphicText::fontWithName(QStringLiteral("Helvetica Neue Bold"), points));
    setDirty(true);
}

QSizeF QLNTextOverlayItem::sizeThatFits() const
{
    QString text;
    QVariantMap attributes;
    {
        // Text and attributes are copied under one lock so that they belong together, and the lock
        // is free again before the measuring starts.
        std::lock_guard lock(m_mutex);
        text = m_text;
        attributes = m_attributes;
    }
    const QSizeF s = QLNCoreGraphicText::sizeOfAttributedString(text, attributes);
    // A measured 100.2 by 40 becomes 101 by 40, so an item given this size does not cut off a
    // fraction of a pixel.
    return {std::ceil(s.width()), std::ceil(s.height())};
}

void QLNTextOverlayItem::drawInGraphicContext(QPainter& context, const QRectF& rect)
{
    QString text;
    QVariantMap attributes;
    {
        std::lock_guard lock(m_mutex);
        text = m_text;
        attributes = m_attributes;
    }
    QLNCoreGraphicText::drawAttributedString(text, attributes, context, rect);
}
