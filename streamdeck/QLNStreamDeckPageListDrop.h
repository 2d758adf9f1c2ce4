#pragma once
// A page dropped between the rows of the pages list: the arranged pages after the drop, each
// numbered by its position and written. A dropped page only writes to a file of the list when it
// is the page dragged there (a move within the list); a copy, or a page from elsewhere, gets a file
// of its own in its type's folder.
#include <QList>
#include <memory>
#include <vector>

#include "streamdeck/QLNStreamDeckActionPage.h"
#include "streamdeck/QLNStreamDeckExport.h"

class QMimeData;

using QLNStreamDeckPagePtr = std::shared_ptr<QLNStreamDeckActionPage>;

// Empty (nothing changed, nothing written) when the pasteboard holds no page.
QLN_STREAMDECK_EXPORT std::vector<QLNStreamDeckPagePtr>
QLNStreamDeckArrangePagesAfterDrop(const std::vector<QLNStreamDeckPagePtr>& arranged, const QMimeData* data,
                                   int row, bool copy, const QList<int>& rowsBeingDragged);
