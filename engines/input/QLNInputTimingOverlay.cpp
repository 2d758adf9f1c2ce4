/*
 * Puts text lines together from a sample's attachment and the times passed in, and draws them into
 * the sample's own pixel buffer. The constructor gives one text item to one controller; fitToMode
 * changes the item's font and place, and burn changes its text and size and then renders through
 * the controller. Both work on that same item under the lock.
 */
#include "engines/input/QLNInputTimingOverlay.h"

#include <QPointF>
#include <QSizeF>
#include <QStringList>
#include <QVariantMap>
#include <algorithm>
#include <cmath>

#include "platform/foundation/Error.h"
#include "recorder/engine/QLNRecorderEngine.h"
#include "recorder/metadata/QLNOverlayController.h"
#include "recorder/metadata/QLNTextOverlayItem.h"

namespace engines
{

QLNInputTimingOverlay::QLNInputTimingOverlay()
    : m_controller(std::make_unique<QLNOverlayController>()), m_text(std::make_shared<QLNTextOverlayItem>())
{
    // These values hold until fitToMode first runs.
    m_text->setFontSize(50);
    m_text->setKeepTransparency(false);
    m_text->setPositions({QPointF(0, 700)});
    m_controller->addItem(m_text);
}

QLNInputTimingOverlay::~QLNInputTimingOverlay() = default;

void QLNInputTimingOverlay::fitToMode(double width, double height)
{
    std::lock_guard g(m_lock);
    // A width of 1280 gives 20 points; 640 would give 10 and is raised to 12.
    m_text->setFontSize(std::max(12, int(std::lround(30.0 * width / 1920.0))));
    m_text->setPositions({QPointF(0.1 * width, 0.7 * height)});
}

bool QLNInputTimingOverlay::burn(const SampleBufferRef& videoBuffer, const QLNTimeValue& timecode,
                                 uint64_t tsFrameNumber, double frameAbsoluteTime, double syncOffset,
                                 double width, QString* error)
{
    // A sample without a picture counts as success, and error stays untouched.
    if (!videoBuffer || !videoBuffer->imageBuffer())
        return true;
    QStringList lines;
    const QVariantMap info =
        QLNRecorderEngine::attachmentObjectForKeyFromSampleBuffer(QStringLiteral("OverlayInfo"), videoBuffer)
            .toMap();
    for (auto it = info.cbegin(); it != info.cend(); ++it)
        lines << QStringLiteral("%1: %2").arg(it.key(), it.value().toString());
    lines << QStringLiteral("TC: %1").arg(timecode.string());
    lines << QStringLiteral("tsFrameNumber %1").arg(tsFrameNumber);
    lines << QStringLiteral("CAMediaTime: %1").arg(frameAbsoluteTime, 0, 'f', 6);
    // The host time the play head compares with: the frame's time less the clock's offset.
    lines << QStringLiteral("CAMediaTime with offset: %1").arg(frameAbsoluteTime - syncOffset, 0, 'f', 6);
    if (width < 0)
        width = videoBuffer->imageBuffer()->width();
    // Held from setting the text to the end of the render, so that fitToMode cannot change the
    // font between measuring and drawing.
    std::lock_guard g(m_lock);
    m_text->setText(lines.join(QLatin1Char('\n')));
    // Measured after the text is set, since the number of lines varies with the attachment's
    // entries.
    m_text->setSize(QSizeF(width, m_text->sizeThatFits().height()));
    Error e;
    if (m_controller->renderIntoPixelBuffer(videoBuffer->imageBuffer(), &e))
        return true;
    if (error)
        *error = e.localizedDescription();
    return false;
}

} // namespace engines
