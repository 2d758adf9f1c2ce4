/*
 * Keeps a list of represented objects and shows it as tool buttons followed by a line editor, in a
 * layout that wraps them. Typed text, drops, menu choices and the delete keys change m_objects
 * first, then rebuild() makes the buttons anew, then objectValueChanged is emitted. Button i
 * therefore stands for object i, which the click handlers and the event filter rely on. The
 * delegate translates between objects and text. It is asked while the buttons are built, so set it
 * before the value if its texts and styles are to show.
 */
#include "platform/appkit/QLNTokenField.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QToolButton>
#include <algorithm>

// Lays the pieces out left to right and wraps them onto further lines; the editor (the last item)
// takes the rest of the last line, or a line of its own when too little is left.
class QLNTokenFlowLayout : public QLayout
{
public:
    explicit QLNTokenFlowLayout(QWidget* parent) : QLayout(parent) {}
    ~QLNTokenFlowLayout() override
    {
        // takeAt(0) gives null once the list is empty, which ends the loop. Deleting an item
        // leaves its widget alone, since the field owns that as its parent.
        while (QLayoutItem* item = takeAt(0))
            delete item;
    }

    void insertWidget(int index, QWidget* widget)
    {
        addChildWidget(widget);
        // The index is clamped, so one past the end appends. rebuild() inserts at 0, 1, 2 and so
        // on, which keeps the editor behind the chips.
        m_items.insert(std::clamp(index, 0, int(m_items.size())), new QWidgetItem(widget));
        invalidate();
    }
    void addItem(QLayoutItem* item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    // value() gives null for an index out of range, which QLayout expects as the end of its items.
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override
    {
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    // Measures with the same code that places the items, so the height promised for a width is the
    // height used at that width.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }
    // As wide as the pieces in one line up to the preferred width, as tall as that width needs.
    QSize sizeHint() const override
    {
        const QMargins m = contentsMargins();
        int line = m.left() + m.right();
        for (QLayoutItem* item : m_items)
            if (!item->isEmpty())
                line += item->sizeHint().width() + spacing();
        const int width = std::clamp(line, minimumSize().width(), QLNTokenField::kPreferredWidth);
        return {width, heightForWidth(width)};
    }
    // The widest piece; the height follows the width given (heightForWidth).
    QSize minimumSize() const override
    {
        const QMargins m = contentsMargins();
        QSize size;
        for (QLayoutItem* item : m_items)
            if (!item->isEmpty())
                size = size.expandedTo(item->minimumSize());
        return size + QSize(m.left() + m.right(), m.top() + m.bottom());
    }

private:
    static constexpr int kEditorMinimumWidth = 60;

    // Places the items in rect (when place) and returns the height they take.
    int arrange(const QRect& rect, bool place) const
    {
        // Example: width 100, margins 3, 2, 3, 2, spacing 2, two chips of 40x20 and an editor 20
        // high. The chips start at x 3 and 45, and x moves to 87. The editor needs 60, and 147 is
        // past the right edge at 97, so it wraps to y 24 and gets the full 94. The height is 24 +
        // 20 + 2 = 46.
        const QMargins m = contentsMargins();
        const QRect area = rect.marginsRemoved(m);
        int x = area.x(), y = area.y(), lineHeight = 0;
        const int gap = std::max(0, spacing());
        QList<std::pair<QLayoutItem*, QRect>> line;
        // Placing waits until the line is complete, because its height is known only then: a chip
        // 16 high in a line of 20 moves down by 2. The caller resets x, y and lineHeight.
        const auto finishLine = [&] {
            // Items of a line share its height, centred.
            for (auto& [item, r] : line)
                if (place)
                    item->setGeometry(
                        QRect(r.x(), r.y() + (lineHeight - r.height()) / 2, r.width(), r.height()));
            line.clear();
        };
        for (qsizetype i = 0; i < m_items.size(); ++i) {
            QLayoutItem* item = m_items.at(i);
            // A hidden widget's item counts as empty, so the editor of a field that is not
            // editable takes no room.
            if (item->isEmpty())
                continue;
            const bool editor = i == m_items.size() - 1 && item->widget() &&
                                qobject_cast<QLineEdit*>(item->widget()) != nullptr;
            QSize size = item->sizeHint().boundedTo(QSize(area.width(), QWIDGETSIZE_MAX));
            // The minimum replaces the editor's own size hint for the wrap test; the real width is
            // set after the line is chosen.
            if (editor)
                size.setWidth(kEditorMinimumWidth);
            // The first item of a line never wraps, however wide it is; otherwise an empty line
            // would come before it.
            if (x > area.x() && x + size.width() > area.x() + area.width()) {
                finishLine();
                x = area.x();
                y += lineHeight + gap;
                lineHeight = 0;
            }
            if (editor)
                size.setWidth(std::max(size.width(), area.x() + area.width() - x));
            line.append({item, QRect(QPoint(x, y), size)});
            x += size.width() + gap;
            lineHeight = std::max(lineHeight, size.height());
        }
        finishLine();
        // Subtracting rect.y() makes the result a height and not a position, so measuring at 0 and
        // placing elsewhere agree.
        return y + lineHeight - rect.y() + m.bottom();
    }

    QList<QLayoutItem*> m_items;
};

QLNTokenField::QLNTokenField(QWidget* parent) : QFrame(parent)
{
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setAcceptDrops(true);
    m_layout = new QLNTokenFlowLayout(this);
    m_layout->setContentsMargins(3, 2, 3, 2);
    m_layout->setSpacing(2);
    m_editor = new QLineEdit(this);
    m_editor->setFrame(false);
    // Added before any chip and never moved, so the editor stays the last item, which is how
    // arrange() recognises it.
    m_layout->addWidget(m_editor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a surrounding layout would not ask for the height that belongs to a width,
    // and wrapped lines would get no extra room.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // textEdited comes from the user's edits and not from clear(), so emptying the editor in
    // tokenizeEditor() does not come back here. The whole text is split: a comma typed into the
    // middle of "ab" gives the pieces "a" and "b".
    connect(m_editor, &QLineEdit::textEdited, this, [this](const QString& text) {
        for (QChar c : m_tokenizing)
            if (text.contains(c)) {
                tokenizeEditor();
                return;
            }
    });
    connect(m_editor, &QLineEdit::returnPressed, this, [this] {
        // Pending text becomes pieces first, so a receiver of action() finds it in objectValue().
        tokenizeEditor();
        emit action();
    });
}

void QLNTokenField::setEditable(bool editable)
{
    m_editable = editable;
    // An editable field looks like a text field; a palette sits on the window.
    setBackgroundRole(editable ? QPalette::Base : QPalette::Window);
    m_editor->setVisible(editable);
    setAcceptDrops(editable);
}

void QLNTokenField::setObjectValue(const QVariantList& objects)
{
    // The list has to be stored before rebuild(), which reads it. The signal is emitted even when
    // the new value equals the old one.
    m_objects = objects;
    rebuild();
    emit objectValueChanged();
}

void QLNTokenField::setStringValue(const QString& text)
{
    setObjectValue(splitPieces(text));
}

QVariantList QLNTokenField::splitPieces(const QString& text) const
{
    QVariantList out;
    QString piece;
    auto flush = [&] {
        // Empty pieces are dropped and spaces are kept: with "," as separator, "a,,b" gives "a"
        // and "b", while "a, b" gives "a" and " b". Without a delegate the string itself is the
        // object.
        if (!piece.isEmpty())
            out.append(m_delegate ? m_delegate->representedObjectForEditingString(piece) : QVariant(piece));
        piece.clear();
    };
    for (QChar c : text) {
        if (m_tokenizing.contains(c))
            flush();
        else
            piece += c;
    }
    // The last piece has no separator after it, so it is flushed here.
    flush();
    return out;
}

void QLNTokenField::tokenizeEditor()
{
    const QVariantList pieces = splitPieces(m_editor->text());
    m_editor->clear();
    // Text made of separators alone, such as ",", is cleared from the editor without a change of
    // value or a signal.
    if (pieces.isEmpty())
        return;
    m_objects += pieces;
    rebuild();
    emit objectValueChanged();
}

void QLNTokenField::rebuild()
{
    // Deletion is deferred because rebuild() can run inside a chip's own click or key event. Until
    // the event loop deletes them, the old chips are no longer in m_chips, so eventFilter() passes
    // their events on.
    for (QToolButton* chip : m_chips)
        chip->deleteLater();
    m_chips.clear();
    for (qsizetype i = 0; i < m_objects.size(); ++i) {
        const QVariant& object = m_objects.at(i);
        auto* chip = new QToolButton(this);
        chip->setText(m_delegate ? m_delegate->displayStringForRepresentedObject(object) : object.toString());
        const bool rounded = m_delegate && m_delegate->styleForRepresentedObject(object) ==
                                               QLNTokenFieldDelegate::RoundedStyle;
        chip->setProperty("tokenStyle", rounded ? int(QLNTokenFieldDelegate::RoundedStyle)
                                                : int(QLNTokenFieldDelegate::PlainTextStyle));
        chip->setAutoRaise(!rounded);
        if (rounded)
            chip->setStyleSheet(
                QStringLiteral("QToolButton { border: 1px solid palette(mid); border-radius: 8px; "
                               "padding: 0 6px; background: palette(midlight); }"));
        // Mouse and key events go to the chip and not to the field, so dragging, copying and
        // deleting are handled through the filter.
        chip->installEventFilter(this);
        // The captured index stays right because a change to m_objects is followed by a rebuild,
        // which connects new chips with new indexes.
        const int index = int(i);
        connect(chip, &QToolButton::clicked, this, [this, index] { showMenu(index); });
        m_layout->insertWidget(int(i), chip);
        m_chips.append(chip);
    }
}

void QLNTokenField::showMenu(int index)
{
    if (!m_delegate || index < 0 || index >= m_objects.size())
        return;
    const auto items = m_delegate->menuForRepresentedObject(m_objects.at(index));
    if (items.isEmpty())
        return;
    QMenu menu(this);
    for (const auto& item : items)
        menu.addAction(item.title)->setData(item.value);
    // The menu opens at the chip's lower left corner. exec() returns null when it is dismissed,
    // and the object then stays as it was. Otherwise the action's data holds the item's value,
    // from which the delegate makes the replacement object.
    if (QAction* chosen = menu.exec(m_chips.at(index)->mapToGlobal(QPoint(0, m_chips.at(index)->height())))) {
        m_objects[index] =
            m_delegate->representedObjectChoosingMenuItem(m_objects.at(index), chosen->data().toString());
        rebuild();
        emit objectValueChanged();
    }
}

bool QLNTokenField::copyToClipboard(int from, int count)
{
    // A range that does not fit is refused, not shortened: with 3 pieces, from 2 and count 2 reach
    // 4, so the clipboard is left untouched.
    if (!m_delegate || from < 0 || count <= 0 || from + count > m_objects.size())
        return false;
    QApplication::clipboard()->setText(
        m_delegate->pasteboardStringForRepresentedObjects(m_objects.mid(from, count)));
    return true;
}

bool QLNTokenField::insertMimeData(const QMimeData* data)
{
    if (!m_editable || !data || !data->hasText() || !m_delegate)
        return false;
    const QVariantList pieces = m_delegate->representedObjectsForPasteboardString(data->text());
    if (pieces.isEmpty())
        return false;
    // New pieces go to the end, wherever the drop landed.
    m_objects += pieces;
    rebuild();
    emit objectValueChanged();
    return true;
}

void QLNTokenField::dragEnterEvent(QDragEnterEvent* event)
{
    // Entering needs only some text; whether the delegate can make pieces of it is decided at the
    // drop.
    if (m_editable && event->mimeData()->hasText())
        event->acceptProposedAction();
}

void QLNTokenField::dropEvent(QDropEvent* event)
{
    if (insertMimeData(event->mimeData()))
        event->acceptProposedAction();
}

bool QLNTokenField::eventFilter(QObject* watched, QEvent* event)
{
    // A watched object that is not a button casts to null, which is not in the list, so the index
    // is -1.
    const int index = int(m_chips.indexOf(qobject_cast<QToolButton*>(watched)));
    if (index < 0)
        return QFrame::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonPress) {
        m_pressPos = static_cast<QMouseEvent*>(event)->pos();
        m_pressedChip = index;
    } else if (event->type() == QEvent::MouseMove && m_pressedChip == index && m_delegate) {
        auto* move = static_cast<QMouseEvent*>(event);
        // Both positions are relative to the same chip, so their difference is the distance moved.
        // With a drag distance of 10, a move of 6 across and 4 down starts the drag; a shorter one
        // can still be a click.
        if ((move->pos() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
            // Cleared before exec(), so one press starts one drag.
            m_pressedChip = -1;
            auto* drag = new QDrag(this);
            auto* mime = new QMimeData;
            mime->setText(m_delegate->pasteboardStringForRepresentedObjects({m_objects.at(index)}));
            drag->setMimeData(mime);
            // A copy, so the piece stays in this field. The drag object owns the mime data.
            drag->exec(Qt::CopyAction);
            return true;
        }
    } else if (event->type() == QEvent::KeyPress && m_editable) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy))
            return copyToClipboard(index, 1);
        if (key->matches(QKeySequence::Delete) || key->key() == Qt::Key_Backspace) {
            // Later objects move down by one, so the remaining chips need new indexes: after
            // removing 1, the former 2 is 1.
            m_objects.removeAt(index);
            rebuild();
            emit objectValueChanged();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}
