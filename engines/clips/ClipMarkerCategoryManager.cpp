/*
 * Creates the built-in categories in a fixed order and guards the growing list with one lock,
 * handing out pointers that stay valid because nothing is ever removed.
 */
#include "engines/clips/ClipMarkerCategoryManager.h"

namespace engines
{

ClipMarkerCategoryManager::ClipMarkerCategoryManager()
{
    const std::pair<const QString&, const char*> builtIn[] = {
        {ClipMarkerCategoryClipName, "Clip"},
        {ClipMarkerCategoryMarkerName, "Marker"},
        {ClipMarkerCategoryPauseRecordingName, "PauseRecordingMarker"},
        {ClipMarkerCategoryResumeRecordingName, "ResumeRecordingMarker"},
        {ClipMarkerCategoryDebugName, "DebugMarker"},
    };
    // No lock is needed here, as no other thread can reach the object before its constructor ends.
    for (const auto& [name, image] : builtIn)
        m_categories.push_back(std::make_unique<ClipMarkerCategory>(
            name, ClipMarkerCategory::applicationImageNamed(QLatin1String(image)), std::nullopt));
}

ClipMarkerCategoryManager& ClipMarkerCategoryManager::sharedClipMarkerCategoryManager()
{
    // Held by pointer and not deleted, so categories still referenced while the process shuts down
    // stay alive.
    static ClipMarkerCategoryManager* shared = new ClipMarkerCategoryManager();
    return *shared;
}

const ClipMarkerCategory* ClipMarkerCategoryManager::addCategory(std::unique_ptr<ClipMarkerCategory> category)
{
    if (!category)
        return nullptr;
    std::lock_guard g(m_lock);
    // A name already in the list is accepted, but categoryNamed() goes on finding the earlier one.
    // Growth of the vector moves only the owning pointers, so addresses given out before remain
    // good.
    m_categories.push_back(std::move(category));
    return m_categories.back().get();
}

const ClipMarkerCategory* ClipMarkerCategoryManager::categoryNamed(const QString& name) const
{
    std::lock_guard g(m_lock);
    for (const auto& c : m_categories)
        if (c->name() == name)
            return c.get();
    return nullptr;
}

std::vector<const ClipMarkerCategory*> ClipMarkerCategoryManager::categories() const
{
    std::lock_guard g(m_lock);
    std::vector<const ClipMarkerCategory*> all;
    for (const auto& c : m_categories)
        all.push_back(c.get());
    return all;
}

} // namespace engines
