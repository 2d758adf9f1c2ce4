#include "streamdeck/QLNStreamDeckPageListDrop.h"

#include <QFileInfo>
#include <QMimeData>
#include <algorithm>

std::vector<QLNStreamDeckPagePtr>
QLNStreamDeckArrangePagesAfterDrop(const std::vector<QLNStreamDeckPagePtr>& arranged, const QMimeData* data,
                                   int row, bool copy, const QList<int>& rowsBeingDragged)
{
    QLNStreamDeckPagePtr dropped = QLNStreamDeckActionPage::fromMimeData(data);
    if (!dropped)
        return {};
    std::vector<QLNStreamDeckPagePtr> pages = arranged;
    row = std::clamp(row, 0, int(pages.size()));
    // A move within the list carries the dragged page's own file; anything else is taken as new
    // and the dragged rows stay where they are.
    QLNStreamDeckPagePtr moved;
    if (!copy)
        for (int r : rowsBeingDragged)
            if (r >= 0 && r < int(pages.size()) && pages[size_t(r)] &&
                pages[size_t(r)]->filePath == dropped->filePath)
                moved = pages[size_t(r)];
    if (moved) {
        QList<int> rows = rowsBeingDragged;
        std::sort(rows.begin(), rows.end(), std::greater<int>());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        int above = 0;
        for (int r : rows) {
            if (r < 0 || r >= int(pages.size()))
                continue;
            if (r < row)
                ++above;
            pages.erase(pages.begin() + r);
        }
        row = std::clamp(row - above, 0, int(pages.size()));
    }
    QLNStreamDeckPagePtr inserted = moved;
    if (!inserted) {
        // Never the file of a page the list holds (or any other file the pasteboard names): a
        // file of its own beside its type's pages.
        const QString path = QLNStreamDeckActionPage::pathForCopyOfPage(*dropped);
        if (path.isEmpty())
            return {};
        dropped->filePath = path;
        dropped->displayName = QFileInfo(path).completeBaseName();
        inserted = dropped;
    }
    pages.insert(pages.begin() + row, inserted);
    for (size_t i = 0; i < pages.size(); ++i) {
        pages[i]->sortOrder = i;
        pages[i]->writePage();
    }
    return pages;
}
