/*
 * Registers fallback values for three of the preview settings; the header's other keys get none
 * here.
 */
#include "app/previews/QLNPreviewDefaults.h"

#include "platform/foundation/UserDefaults.h"

namespace app
{

void registerPreviewDefaults(UserDefaults& defaults)
{
    defaults.registerDefaults({
        {kPreviewDeinterlace, true},
        {kPreviewHighQuality, true},
        {kPreviewRefresh, 0},
    });
}

} // namespace app
