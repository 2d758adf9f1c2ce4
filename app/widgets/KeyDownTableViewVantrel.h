#pragma once
// The table of the playlist and of the Browser: the dark look of the operator interface (black
// header cells, alternating grey bands under the rows, solid vertical grid lines), key presses
// offered to its delegate before its own handling, focus changes reported, a context menu that
// the delegate makes for the clicked rows, a drag picture of the stacked rows, and the edit
// commands (cut, copy, paste, duplicate) mapped onto its data source. Rows are the model's rows
// (column 0). Main thread.
#include <QColor>
#include <QList>
#include <QPixmap>
#include <QTableView>
#include <functional>
#include <memory>
#include <optional>

#include "core/text/QLNIndexSet.h"

class QClipboard;
class QDrag;
class QMenu;
class KeyDownTableViewVantrel;

// Every operation is optional: the default answers "does not answer" (an empty optional or false).
class KeyDownTableViewVantrelDelegate
{
public:
    virtual ~KeyDownTableViewVantrelDelegate() = default;
    // YES when handled.
    virtual std::optional<bool> handleKeyDown(QKeyEvent*) { return std::nullopt; }
    virtual bool tableViewDidBecomeFirstResponder(KeyDownTableViewVantrel*) { return false; }
    virtual bool tableViewDidResignFirstResponder(KeyDownTableViewVantrel*) { return false; }
    // The menu for the rows (may be null: no menu). The caller runs and then deletes it.
    virtual std::optional<QMenu*> tableViewMenuForRows(KeyDownTableViewVantrel*, const QLNIndexSet&)
    {
        return std::nullopt;
    }
};

class KeyDownTableViewVantrelDataSource
{
public:
    enum Operation { CopyRows = 0x1, PasteRows = 0x2, RemoveSelectedPlaylistItems = 0x4 };
    virtual ~KeyDownTableViewVantrelDataSource() = default;
    // Which of the operations below the data source answers (the platform's responds-to).
    virtual int answeredOperations() const { return 0; }
    virtual bool copyRows(const QLNIndexSet&, QClipboard*) { return false; }
    virtual bool pasteRowsFromPasteboard(QClipboard*) { return false; }
    virtual void removeSelectedPlaylistItems() {}
};

class KeyDownTableViewVantrel : public QTableView
{
    Q_OBJECT

public:
    explicit KeyDownTableViewVantrel(QWidget* parent = nullptr);
    ~KeyDownTableViewVantrel() override;

    void setTableDelegate(KeyDownTableViewVantrelDelegate* delegate) { m_delegate = delegate; }
    KeyDownTableViewVantrelDelegate* tableDelegate() const { return m_delegate; }
    void setTableDataSource(KeyDownTableViewVantrelDataSource* dataSource) { m_dataSource = dataSource; }
    KeyDownTableViewVantrelDataSource* tableDataSource() const { return m_dataSource; }

    QColor alternateRow0Color() const { return m_row0; }
    void setAlternateRow0Color(const QColor& color);
    QColor alternateRow1Color() const { return m_row1; }
    void setAlternateRow1Color(const QColor& color);
    QColor ibackGroundColor() const { return m_background; }
    void setIbackGroundColor(const QColor& color);
    bool forwardKeyDownEventToSuperIfDelegateDoesNotHandleIt() const { return m_forwardKeys; }
    void setForwardKeyDownEventToSuperIfDelegateDoesNotHandleIt(bool forward) { m_forwardKeys = forward; }
    bool useCustomDragImage() const { return m_customDragImage; }
    void setUseCustomDragImage(bool use) { m_customDragImage = use; }
    // Whether the rows lie on the alternating bands (else one grey of white 0.16).
    bool usesAlternatingRowBackgroundColors() const { return m_alternating; }
    void setUsesAlternatingRowBackgroundColors(bool use);

    // Solid vertical grid lines in calibrated white 0.1.
    static constexpr int gridStyleMask() { return 1; }
    static QColor gridColor() { return QColor::fromRgbF(0.1f, 0.1f, 0.1f, 1.0f); }

    // The selected rows, ascending.
    QLNIndexSet selectedRowIndexes() const;
    // The rows a context click at the viewport point acts on: the selection when it holds the
    // clicked row, else that row alone; empty outside the rows.
    QLNIndexSet rowsForContextMenuAt(const QPoint& viewportPoint) const;
    // The delegate's menu for the point, or none when it does not answer (the standard one).
    std::optional<QMenu*> menuForRowsAt(const QPoint& viewportPoint);
    // The clicked row of the last context click or double click; -1 without one.
    int clickedRow() const { return m_clickedRow; }
    void setClickedRow(int row) { m_clickedRow = row; }

    // Fills the clip rectangle (viewport coordinates) as the table's background: bands of row
    // height in the two colours, even rows first, the gap between rows left unpainted.
    void drawBackgroundInClipRect(QPainter& painter, const QRect& clip) const;

    // A view's picture without its outer 2 points at the top and the bottom.
    static QPixmap imageOfView(QWidget* view);
    // The picture of a row's first-column cell as the table paints it, trimmed the same way.
    QPixmap imageOfRow(int row) const;
    // The drag picture of the rows (QLNRowDragImage).
    QPixmap dragImageForRows(const QLNIndexSet& rows) const;
    // The drag of the rows: the model's data for them (null when it gives none: no drag), with
    // the custom picture when it is on.
    std::unique_ptr<QDrag> dragForRows(const QLNIndexSet& rows);

    // The edit commands on the general pasteboard.
    void cut();
    void copy();
    void paste();
    void duplicate();
    // Where the "not implemented" lines go (tests); empty: the technical log.
    using LogSink = std::function<void(const QString& text)>;
    static void setLogSink(LogSink sink);

signals:
    // A double click on a row (the table's double action), whether or not the first click of
    // the pair reached the table.
    void rowDoubleClicked(int row);

protected:
    // Tab and back-tab reach the delegate before the focus chain takes them.
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    void installBlackHeader();
    void applyBackground();
    bool answers(int operations) const;

    KeyDownTableViewVantrelDelegate* m_delegate = nullptr;
    KeyDownTableViewVantrelDataSource* m_dataSource = nullptr;
    QColor m_row0;
    QColor m_row1;
    QColor m_background;
    bool m_forwardKeys = true;
    bool m_customDragImage = false;
    bool m_alternating = true;
    int m_clickedRow = -1;
};
