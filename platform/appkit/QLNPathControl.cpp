/*
 * Keeps the full path apart from the label's text, which is recomputed from it whenever the path,
 * width or font changes. Read path(), since text() may be elided.
 */
#include "platform/appkit/QLNPathControl.h"

#include <QDir>
#include <QEvent>
#include <algorithm>

namespace
{
constexpr int kLargestPreferredWidth = 420;
}

QLNPathControl::QLNPathControl(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Ignored lets a layout make the label narrower than its hint, which elision relies on.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void QLNPathControl::setPath(const QString& path)
{
    m_path = path;
    setToolTip(QDir::toNativeSeparators(path));
    updateShownText();
    updateGeometry();
}

QSize QLNPathControl::sizeHint() const
{
    const QMargins m = contentsMargins();
    const int width = fontMetrics().horizontalAdvance(QDir::toNativeSeparators(m_path)) + 2 * margin() +
                      m.left() + m.right() + 2;
    return {std::min(width, kLargestPreferredWidth), QLabel::sizeHint().height()};
}

QSize QLNPathControl::minimumSizeHint() const
{
    return {fontMetrics().horizontalAdvance(QStringLiteral("/…/")) * 3, QLabel::minimumSizeHint().height()};
}

void QLNPathControl::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    updateShownText();
}

void QLNPathControl::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateShownText();
}

void QLNPathControl::updateShownText()
{
    const QString whole = QDir::toNativeSeparators(m_path);
    const int room = contentsRect().width() - 2 * margin();
    // With no room yet, as before a first layout, the whole path is set and a later resize
    // shortens it.
    const QString shown = room > 0 ? fontMetrics().elidedText(whole, Qt::ElideMiddle, room) : whole;
    // Setting a label's text can trigger a new layout, so unchanged text is skipped to keep
    // resizes from feeding themselves.
    if (shown != text())
        QLabel::setText(shown);
}
