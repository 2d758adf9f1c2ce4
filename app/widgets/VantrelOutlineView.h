#pragma once
// The outline view of the inputs and outputs lists: a tree view that hands context menus, key
// presses, copy and paste, focus changes and the disclosure frame to its delegate or data source
// when they answer the operation, and can drag a picture made of the dragged rows' own views.
// Rows are model indexes of column 0; their represented object is the QObject* the model answers
// for representedObjectRole(). Main thread.
#include <QModelIndexList>
#include <QPixmap>
#include <QRect>
#include <QTreeView>
#include <memory>
#include <optional>

class QClipboard;
class QDrag;
class QMenu;
class VantrelOutlineView;

// Every operation is optional: the default answers "does not answer" (an empty optional or false).
class VantrelOutlineViewDelegate
{
public:
    virtual ~VantrelOutlineViewDelegate() = default;
    // YES when handled.
    virtual std::optional<bool> outlineViewHandleKeyDown(VantrelOutlineView*, QKeyEvent*)
    {
        return std::nullopt;
    }
    virtual bool outlineViewDidBecomeFirstResponder(VantrelOutlineView*) { return false; }
    virtual bool outlineViewDidResignFirstResponder(VantrelOutlineView*) { return false; }
    // The menu for the rows (may be null: no menu).
    virtual std::optional<QMenu*> outlineViewMenuForRows(VantrelOutlineView*, const QModelIndexList&)
    {
        return std::nullopt;
    }
    virtual std::optional<QRect> outlineViewFrameOfOutlineCellAtRow(VantrelOutlineView*, const QModelIndex&,
                                                                    const QRect& proposed)
    {
        (void)proposed;
        return std::nullopt;
    }
};

class VantrelOutlineViewDataSource
{
public:
    virtual ~VantrelOutlineViewDataSource() = default;
    virtual std::optional<bool> outlineViewCopyRows(VantrelOutlineView*, const QModelIndexList&, QClipboard*)
    {
        return std::nullopt;
    }
    virtual std::optional<bool> outlineViewPasteRowsFromPasteboard(VantrelOutlineView*, QClipboard*)
    {
        return std::nullopt;
    }
};

class VantrelOutlineView : public QTreeView
{
    Q_OBJECT

public:
    explicit VantrelOutlineView(QWidget* parent = nullptr);

    void setOutlineDelegate(VantrelOutlineViewDelegate* delegate) { m_delegate = delegate; }
    VantrelOutlineViewDelegate* outlineDelegate() const { return m_delegate; }
    void setOutlineDataSource(VantrelOutlineViewDataSource* dataSource) { m_dataSource = dataSource; }
    bool forwardKeyDownEventToSuperIfDelegateDoesNotHandleIt() const { return m_forwardKeys; }
    void setForwardKeyDownEventToSuperIfDelegateDoesNotHandleIt(bool forward) { m_forwardKeys = forward; }
    bool useCustomDragImage() const { return m_customDragImage; }
    void setUseCustomDragImage(bool use) { m_customDragImage = use; }
    int representedObjectRole() const { return m_representedObjectRole; }
    void setRepresentedObjectRole(int role) { m_representedObjectRole = role; }

    // Solid vertical grid lines in calibrated white 0.1.
    static constexpr int gridStyleMask() { return 1; }
    static QColor gridColor() { return QColor::fromRgbF(0.1f, 0.1f, 0.1f, 1.0f); }
    // The disclosure triangles: 60 % of the way from the list's base to its text (3:1 or more on
    // the base in any palette).
    QColor disclosureColor() const;

    // The selected rows (column 0), in the order they are shown.
    QModelIndexList selectedRowIndexes() const;
    // The rows a right click at the point acts on: the selection when the clicked row is among
    // them, else the clicked row alone (none outside the rows).
    QModelIndexList rowsForContextMenuAt(const QPoint& viewportPoint) const;
    // The delegate's menu for those rows, or the view's own (null) when it does not answer.
    QMenu* menuForRows(const QModelIndexList& rows);
    // The delegate's disclosure frame for a row, else the proposed one.
    QRect frameOfOutlineCellAtRow(const QModelIndex& row, const QRect& proposed);
    // The represented objects of the rows in the order they are shown, skipping rows without one.
    QList<QObject*> representedObjectsForRows(const QModelIndexList& rows) const;

    // A view's picture without its outer 2 points at the top and the bottom.
    static QPixmap imageOfView(QWidget* view);
    // The drag picture: every row's picture stacked from the top in row order on dark grey, a
    // grey half-point line between rows; as wide as the first row's and as tall as that row
    // times the count.
    QPixmap dragImageForRows(const QModelIndexList& rows);
    // The drag of the rows with the custom picture: the model's data for them (null when it gives
    // none, so nothing is dragged).
    std::unique_ptr<QDrag> dragForRows(const QModelIndexList& rows);

public slots:
    void copy();
    void paste();

protected:
    // Tab and back-tab reach the delegate before the focus chain takes them.
    bool event(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;

private:
    QModelIndexList inShownOrder(QModelIndexList rows) const;
    QPixmap pictureOfRow(const QModelIndex& row);

    VantrelOutlineViewDelegate* m_delegate = nullptr;
    VantrelOutlineViewDataSource* m_dataSource = nullptr;
    bool m_forwardKeys = true;
    bool m_customDragImage = false;
    int m_representedObjectRole = Qt::UserRole + 1;
};
