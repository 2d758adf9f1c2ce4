/*
 * Fills in category values and resolves names, sending category lookups to the shared manager and
 * image names to PNG resources.
 */
#include "engines/clips/ClipMarkerCategory.h"

#include "engines/clips/ClipMarkerCategoryManager.h"
#include "platform/foundation/Resources.h"

namespace engines
{

ClipMarkerCategory::ClipMarkerCategory(const QString& name, const QImage& icon, std::optional<QColor> color)
    : m_name(name.isEmpty() ? QStringLiteral("Untitled Category") : name), m_icon(icon), m_color(color)
{
}

const ClipMarkerCategory* ClipMarkerCategory::categoryNamed(const QString& name)
{
    return ClipMarkerCategoryManager::sharedClipMarkerCategoryManager().categoryNamed(name);
}

// "Clip" is looked up as images/Clip.png. The manager's constructor calls this for its icons, so
// it must not ask for the shared manager, which is still being made then.
QImage ClipMarkerCategory::applicationImageNamed(const QString& name)
{
    const QString path = pathForResource(QStringLiteral("images/%1.png").arg(name));
    return path.isEmpty() ? QImage() : QImage(path);
}

} // namespace engines
