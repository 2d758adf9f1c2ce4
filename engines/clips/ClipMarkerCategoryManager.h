#pragma once
// The process-wide list of clip and marker categories, the five built-in ones first. Lookups and
// additions may come from any thread.
#include <QString>
#include <memory>
#include <mutex>
#include <vector>

#include "engines/clips/ClipMarkerCategory.h"

namespace engines
{

class ClipMarkerCategoryManager
{
public:
    // Made on first use, never released.
    static ClipMarkerCategoryManager& sharedClipMarkerCategoryManager();

    // Appends; the manager keeps it for the life of the process.
    const ClipMarkerCategory* addCategory(std::unique_ptr<ClipMarkerCategory> category);
    // The first category whose name equals the given one exactly (case counts), else null.
    const ClipMarkerCategory* categoryNamed(const QString& name) const;
    std::vector<const ClipMarkerCategory*> categories() const;

private:
    ClipMarkerCategoryManager();

    mutable std::mutex m_lock;
    std::vector<std::unique_ptr<ClipMarkerCategory>> m_categories;
};

} // namespace engines
