/*
 * Paints an edit button over list rows and turns a left-button release on it into a call to a
 * delegate. The shared base class does the geometry, painting and mouse handling, and asks its
 * subclass which rows have a button and what a push does. The two subclasses answer through a
 * lookup function from index to page or action, so they keep no row data of their own.
 */
#include "streamdeck/ui/QLNStreamDeckTableCellViews.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include "streamdeck/QLNStreamDeckAction.h"
#include "streamdeck/QLNStreamDeckActionPage.h"

QRect QLNStreamDeckEditButtonCell::buttonRect(const QRect& cell)
{
    // Painting and hit testing both use this rectangle, so they agree. For a cell 200 wide and 26
    // high at the origin, right() is 199 and the centre is at y 12, which puts the button at (176,
    // 2).
    return {cell.right() - kButtonSize - 3, cell.center().y() - kButtonSize / 2, kButtonSize, kButtonSize};
}

void QLNStreamDeckEditButtonCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const
{
    QStyleOptionViewItem o = option;
    const bool button = showsButton(index);
    // Narrowing the copy by 26 keeps a long name from running under the button; option.rect stays
    // whole for buttonRect.
    if (button)
        o.rect.setRight(o.rect.right() - kButtonSize - 6);
    QStyledItemDelegate::paint(painter, o, index);
    if (!button)
        return;
    // A pencil in the row's own text colour, so that it reads on a selected row as on any other.
    const bool selected = option.state & QStyle::State_Selected;
    const QColor ink = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    const QRect r = buttonRect(option.rect);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(ink, 1));
    // The half-pixel inset centres the 1-wide line on pixels, so antialiasing doesn't blur it.
    painter->drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter->drawText(r, Qt::AlignCenter, QStringLiteral("\u270E"));
    painter->restore();
}

bool QLNStreamDeckEditButtonCell::editorEvent(QEvent* event, QAbstractItemModel* model,
                                              const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease ||
         event->type() == QEvent::MouseButtonDblClick) &&
        showsButton(index)) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (buttonRect(option.rect).contains(mouse->position().toPoint())) {
            if (event->type() == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton)
                editButtonPushed(index, const_cast<QWidget*>(option.widget));
            // Press, double click and other mouse buttons are consumed here too, so the view
            // doesn't start renaming the row from a click on the button.
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

QLNStreamDeckActionPageTableCellView::QLNStreamDeckActionPageTableCellView(PageAt pageAt, QObject* parent)
    : QLNStreamDeckEditButtonCell(parent), m_pageAt(std::move(pageAt))
{
}

bool QLNStreamDeckActionPageTableCellView::showsButton(const QModelIndex& index) const
{
    return index.column() == 0 && m_pageAt && m_pageAt(index);
}

void QLNStreamDeckActionPageTableCellView::editButtonPushed(const QModelIndex& index, QWidget*)
{
    // The page is looked up again at the push, and a row that has none by then is ignored.
    if (m_delegate && m_pageAt)
        if (auto page = m_pageAt(index))
            m_delegate->editPage(page);
}

QLNStreamDeckActionTableCellView::QLNStreamDeckActionTableCellView(ActionAt actionAt, QObject* parent)
    : QLNStreamDeckEditButtonCell(parent), m_actionAt(std::move(actionAt))
{
}

bool QLNStreamDeckActionTableCellView::showsButton(const QModelIndex& index) const
{
    // An unset lookup function counts as no action, hence no button.
    const auto action = m_actionAt ? m_actionAt(index) : nullptr;
    return action && action->isUserAction;
}

void QLNStreamDeckActionTableCellView::editButtonPushed(const QModelIndex& index, QWidget* view)
{
    if (m_delegate && m_actionAt)
        if (auto action = m_actionAt(index))
            m_delegate->editAction(action, view);
}
