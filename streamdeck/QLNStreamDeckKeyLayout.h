#pragma once
// Where the pages window and the page editor draw a page's keys, in bottom-left coordinates, and
// which dropped page a pad accepts.
#include <QPointF>
#include <memory>

#include "streamdeck/QLNStreamDeckExport.h"

class QMimeData;
class QLNStreamDeckActionPage;
class QLNStreamDeckDevice;

namespace QLNStreamDeckKeyLayout
{
// The origin of key i's 46 × 46 view in the page editor's device picture.
QLN_STREAMDECK_EXPORT QPointF editingKeyOrigin(int index, int deviceType);
// The origin of key i's 18 × 18 picture in a pad's view of the pages window.
QLN_STREAMDECK_EXPORT QPointF deviceViewKeyOrigin(int index, int deviceType);
// The one page on the pasteboard when it is for the pad's model; none otherwise.
QLN_STREAMDECK_EXPORT std::shared_ptr<QLNStreamDeckActionPage>
pageForDeviceDrop(const QMimeData* data, const QLNStreamDeckDevice* device);
} // namespace QLNStreamDeckKeyLayout
