#pragma once
// The preview views' settings and their registration.
#include <QString>

class UserDefaults;

namespace app
{

inline const QString kPreviewRefresh = QStringLiteral("PreviewRefresh");
inline const QString kPreviewDeinterlace = QStringLiteral("PreviewDeinterlace");
inline const QString kPreviewHighQuality = QStringLiteral("PreviewHighQuality");
inline const QString kPreviewWantsEDR = QStringLiteral("PreviewWantsExtendedDynamicRangeContent");
inline const QString kPreviewAllowsDisplayCompositing = QStringLiteral("PreviewAllowsDisplayCompositing");
inline const QString kPreviewToneMapMode = QStringLiteral("PreviewToneMapMode");
inline const QString kPreviewDebugInfoVisibility = QStringLiteral("PreviewDebugInfoVisibility");

// "PreviewDeinterlace" and "PreviewHighQuality" YES and "PreviewRefresh" 0 (which gives the
// sample-buffer preview its 16 ms minimum interval), once per process.
void registerPreviewDefaults(UserDefaults& defaults);

} // namespace app
