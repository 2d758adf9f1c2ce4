#pragma once
// The vocabulary of the playout item dictionary: one flat dictionary per item to play, written by
// playlists and graphics items, completed by the video mixer and kept by every queue-player item.
// The same keys name the media information of a probed file (those constants are the engine
// base's, taken over here so that each key has one definition) and the timing that items report
// back. Every key's value is its own name. Listed in the engine's declared order.
#include <QString>

#include "playout/engine/QLNMediaInformationKeys.h"

namespace QLNPlayoutItemKey
{

inline const QString playlistItemUniqueID = QStringLiteral("playlistItemUniqueID");
using QLNMediaInformationKey::itemURL;
inline const QString itemIsLiveEvent = QStringLiteral("itemIsLiveEvent");
using QLNMediaInformationKey::itemAudioCodec;
using QLNMediaInformationKey::itemIsValidMediaFile;
using QLNMediaInformationKey::itemValidationErrorKey;
using QLNMediaInformationKey::itemVideoCodec;
inline const QString itemReverseFieldOrder = QStringLiteral("itemReverseFieldOrder");
using QLNMediaInformationKey::itemIsSoundOnly;
using QLNMediaInformationKey::itemIsStillImage;
inline const QString itemIsLiveInput = QStringLiteral("itemIsLiveInput");
inline const QString itemIsReplayClip = QStringLiteral("itemIsReplayClip");
inline const QString itemReplayClipBytesPerSecond = QStringLiteral("itemReplayClipBytesPerSecond");
inline const QString itemReplayClipHeaderSize = QStringLiteral("itemReplayClipHeaderSize");
inline const QString itemReplayClipMaxFrameSize = QStringLiteral("itemReplayClipMaxFrameSize");
inline const QString itemPlaybackRate = QStringLiteral("itemPlaybackRate");
inline const QString itemReadAheadBuffer = QStringLiteral("itemReadAheadBuffer");
using QLNMediaInformationKey::itemDuration;
using QLNMediaInformationKey::itemFieldOrder;
using QLNMediaInformationKey::itemFrameRate;
using QLNMediaInformationKey::itemMediaFileDisplayHeight;
using QLNMediaInformationKey::itemMediaFileDisplayWidth;
using QLNMediaInformationKey::itemTimeCodeFirstTimeCode;
using QLNMediaInformationKey::itemTimeCodeIsDropFrame;
inline const QString playlistItem = QStringLiteral("playlistItem");
inline const QString transitionNextItemDictionary = QStringLiteral("transitionNextItemDictionary");
inline const QString transitionEndOffset = QStringLiteral("transitionEndOffset");
inline const QString transitionStartOffset = QStringLiteral("transitionStartOffset");
inline const QString elapsedTime = QStringLiteral("elapsedTime");
inline const QString remainingTime = QStringLiteral("remainingTime");
using QLNMediaInformationKey::itemMetadata;
inline const QString itemUniqueID = QStringLiteral("itemUniqueID");
inline const QString itemHoldFirstFrame = QStringLiteral("itemHoldFirstFrame");
inline const QString itemEndBehaviour = QStringLiteral("itemEndBehaviour");
inline const QString itemResizeMode = QStringLiteral("itemResizeMode");
inline const QString itemResizeModeOption = QStringLiteral("itemResizeModeOption");
inline const QString itemSDAspectRatio = QStringLiteral("itemSDAspectRatio");
inline const QString itemInPoint = QStringLiteral("itemInPoint");
inline const QString itemOutPoint = QStringLiteral("itemOutPoint");
inline const QString itemStartPosition = QStringLiteral("itemStartPosition");
inline const QString itemAudioRouting = QStringLiteral("itemAudioRouting");
inline const QString itemAudioMixerCrosspoints = QStringLiteral("itemAudioMixerCrosspoints");
inline const QString itemTimeScale = QStringLiteral("itemTimeScale");
inline const QString itemFrameDuration = QStringLiteral("itemFrameDuration");
inline const QString itemOutputBufferFormat = QStringLiteral("itemOutputBufferFormat");
inline const QString itemShouldPremultiplyByAlpha = QStringLiteral("itemShouldPremultiplyByAlpha");
inline const QString itemDisplayName = QStringLiteral("itemDisplayName");
inline const QString itemStaticOverlayLogoURL = QStringLiteral("itemStaticOverlayLogoURL");
inline const QString itemPreviousItemMixPoint = QStringLiteral("itemPreviousItemMixPoint");
inline const QString itemNextItemMixPoint = QStringLiteral("itemNextItemMixPoint");
inline const QString itemStartTransition = QStringLiteral("itemStartTransition");
inline const QString itemContentRect = QStringLiteral("itemContentRect");
inline const QString itemAllowSmartResize = QStringLiteral("itemAllowSmartResize");
inline const QString itemSidecarSubtitleFileURL = QStringLiteral("itemSidecarSubtitleFileURL");
using QLNMediaInformationKey::itemMediaFileLastModificationDate;
inline const QString itemIgnoreOutputFrameRate = QStringLiteral("itemIgnoreOutputFrameRate");
inline const QString itemDequeueOneFrameRequestedKey = QStringLiteral("itemDequeueOneFrameRequestedKey");
inline const QString itemLiveSource = QStringLiteral("itemLiveSource");
inline const QString itemWaitForActionCompletionCallBack =
    QStringLiteral("itemWaitForActionCompletionCallBack");
inline const QString itemVirtualSourceDisplayName = QStringLiteral("itemVirtualSourceDisplayName");
inline const QString itemVirtualSourceUniqueID = QStringLiteral("itemVirtualSourceUniqueID");
inline const QString itemOutputVolume = QStringLiteral("itemOutputVolume");
inline const QString liveSourceName = QStringLiteral("liveSourceName");
inline const QString playbackControllerNoNextItemReason =
    QStringLiteral("playbackControllerNoNextItemReason");
inline const QString playbackControllerShouldHoldFrameOnLastItem =
    QStringLiteral("playbackControllerShouldHoldFrameOnLastItem");
// Set by the queue player before it asks (true): the ask of a force switch, not one to fill the
// read-ahead buffer, so the controller knows which ask the item it was told to play is for.
inline const QString playbackControllerForceSwitch = QStringLiteral("playbackControllerForceSwitch");

// Graphics projects of an item: stored by an attribute update whatever its value.
inline const QString itemCGProjects = QStringLiteral("itemCGProjects");

} // namespace QLNPlayoutItemKey
