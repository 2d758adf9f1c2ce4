/*
 * Gives the loader and the readers of its dictionary one shared spelling for each entry, so a
 * mistyped key fails to compile instead of silently missing in a map lookup. The constants are
 * inline, so all sources that include them share the same objects. Nothing here says which type a
 * value has or which keys are present; a reader has to allow for a missing entry.
 */
#pragma once
// Keys of the media information dictionary the engine base's information loader answers. Each
// key's value is its own name, so a dictionary merges into a playout item dictionary.
#include <QString>

namespace QLNMediaInformationKey
{

inline const QString itemURL = QStringLiteral("itemURL");
inline const QString itemIsValidMediaFile = QStringLiteral("itemIsValidMediaFile");
// The word Key is part of the text here, so a lookup of "itemValidationError" finds nothing.
inline const QString itemValidationErrorKey = QStringLiteral("itemValidationErrorKey");
inline const QString itemMediaFileLastModificationDate = QStringLiteral("itemMediaFileLastModificationDate");
inline const QString itemMediaFileBitsPerRawSample = QStringLiteral("itemMediaFileBitsPerRawSample");
inline const QString itemMediaFileDisplayWidth = QStringLiteral("itemMediaFileDisplayWidth");
inline const QString itemMediaFileDisplayHeight = QStringLiteral("itemMediaFileDisplayHeight");
inline const QString itemFrameRate = QStringLiteral("itemFrameRate");
inline const QString itemFieldOrder = QStringLiteral("itemFieldOrder");
inline const QString itemIsStreamed = QStringLiteral("itemIsStreamed");
inline const QString itemDuration = QStringLiteral("itemDuration");
inline const QString itemVideoCodec = QStringLiteral("itemVideoCodec");
inline const QString itemNumberOfAudioStreams = QStringLiteral("itemNumberOfAudioStreams");
inline const QString itemIsStillImage = QStringLiteral("itemIsStillImage");
inline const QString itemIsSoundOnly = QStringLiteral("itemIsSoundOnly");
inline const QString itemAudioCodec = QStringLiteral("itemAudioCodec");
inline const QString itemClosedCaptionCodec = QStringLiteral("itemClosedCaptionCodec");
inline const QString itemCaptioningType = QStringLiteral("itemCaptioningType");
inline const QString itemMetadata = QStringLiteral("itemMetadata");
inline const QString itemTimeCodeIsDropFrame = QStringLiteral("itemTimeCodeIsDropFrame");
// Frame is singular in the text as well; map lookups compare the exact spelling.
inline const QString itemTimeCodeFramePerSecond = QStringLiteral("itemTimeCodeFramePerSecond");
inline const QString itemTimeCodeFirstFrameNumber = QStringLiteral("itemTimeCodeFirstFrameNumber");
inline const QString itemTimeCodeFirstTimeCode = QStringLiteral("itemTimeCodeFirstTimeCode");

} // namespace QLNMediaInformationKey
