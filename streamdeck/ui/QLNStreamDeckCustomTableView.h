#pragma once
// The table of the window's lists: grid lines only within the rows that exist, single-row drags
// through the library's drag runner, and drops between rows handed to whoever owns the list.
#include <QTableView>
#include <functional>

#include "streamdeck/QLNStreamDeckExport.h"

class QLN_STREAMDECK_EXPORT QLNStreamDeckCustomTableView : public QTableView
{
    Q_OBJECT

public:
    explicit QLNStreamDeckCustomTableView(QWidget* parent = nullptr);

    // Fills the drag's data for the rows (view rows); false refuses the drag.
    std::function<bool(const QList<int>& rows, QMimeData* data)> writeRows;
    // Whether a drop of that data may land above the row; and the drop itself (copy or move).
    std::function<bool(const QMimeData* data)> acceptsDrop;
    std::function<bool(const QMimeData* data, int row, bool copy)> acceptDrop;
    // After a drag from this list ended, wherever it went.
    std::function<void()> dragFinished;
    // The operations offered to a drag from this list.
    Qt::DropActions dragOperations = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

    // The row above which a drop at pos (viewport coordinates) lands: between rows only.
    int dropRowAt(const QPoint& pos) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    int m_dropRow = -1;
};
