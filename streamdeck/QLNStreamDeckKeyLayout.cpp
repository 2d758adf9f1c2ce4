/*
 * Computes key positions from the index and device type, and matches dropped pages to a pad's
 * type. Keys count from the top left, but y grows upwards, so the row is subtracted.
 */
#include "streamdeck/QLNStreamDeckKeyLayout.h"

#include "streamdeck/QLNStreamDeckActionPage.h"
#include "streamdeck/QLNStreamDeckDevice.h"

namespace QLNStreamDeckKeyLayout
{
QPointF editingKeyOrigin(int i, int type)
{
    switch (type) {
    case 2:
        return {174 + 58.0 * (i % 3), 60 + 58.0 * (2 - i / 3)};
    case 3:
    case 6:
        return {35 + 58.0 * (i % 8), -16 + 58.0 * (4 - i / 8)};
    case 5:
        return {140 + 58.0 * (i % 4), 40 + 58.0 * (3 - i / 4)};
    default:
        // Key 7 is column 2, row 1: x = 120 + 116 = 236, y = 20 + 58 × 2 = 136.
        return {120 + 58.0 * (i % 5), 20 + 58.0 * (3 - i / 5)};
    }
}

QPointF deviceViewKeyOrigin(int i, int type)
{
    switch (type) {
    case 3:
    case 6:
        return {73 + 22.2 * (i % 8), 26.5 + 22.2 * (4 - i / 8)};
    case 5:
        return {118 + 22.2 * (i % 4), 41 + 22.5 * (3 - i / 4)};
    case 2:
        return {129.2 + 22.2 * (i % 3), 48 + 22.5 * (2 - i / 3)};
    default:
        return {106.5 + 22.2 * (i % 5), 36.5 + 22.5 * (3 - i / 5)};
    }
}

std::shared_ptr<QLNStreamDeckActionPage> pageForDeviceDrop(const QMimeData* data,
                                                           const QLNStreamDeckDevice* device)
{
    if (!device)
        return nullptr;
    auto page = QLNStreamDeckActionPage::fromMimeData(data);
    // A page for another type is refused, since its keys would not fit this pad's layout.
    if (!page || page->deviceType != device->deviceType())
        return nullptr;
    return page;
}
} // namespace QLNStreamDeckKeyLayout
