#pragma once
// Builds the queue-player item of a transition from its dictionary (the value of a media item's
// itemStartTransition), and installs that builder in the queue player.
#include <QString>
#include <QVariantMap>

#include "playout/queue/QLNQueuePlayer.h"

namespace QLNTransitionItemFactory
{
// A layer, shader or movie transition item with its delegate, display mode, Metal device,
// playback duration (the dictionary's "duration") and both mix points set; none with
// *errorString from the model (or "Invalid transition type") when it cannot be made.
QLNQueuePlayerItemRef
transitionItemFromDictionary(const QVariantMap& dictionary, const std::shared_ptr<GpuDevice>& metalDevice,
                             const QLNDisplayModeRef& outputDisplayMode, uint32_t outputBufferFormat,
                             const AudioStreamBasicDescription& asbd, int32_t resizeMode,
                             QLNQueuePlayerItemDelegate* delegate, QString* errorString);
// Makes QLNQueuePlayer::transitionFromDictionary build transitions; the program that assembles
// the playout chain calls it once.
void install();
} // namespace QLNTransitionItemFactory
