/*
 * Turns a transition dictionary into a queue player item in two stages: the model reads itself
 * from the dictionary, then an item of the matching class is built around that model. The type
 * string picks the branch, and each branch leaves both the item and its model behind in base-class
 * pointers. The tail after the switch then does the wiring common to the three kinds, ending with
 * the mix points copied from the model. A failed read or an unknown type returns null before any
 * item exists.
 */
#include "playout/transitions/QLNTransitionItemFactory.h"

#include "platform/foundation/VariantNumbers.h"
#include "playout/transitions/QLNLayerTransitionQueuePlayerItem.h"
#include "playout/transitions/QLNMovieTransitionQueuePlayerItem.h"
#include "playout/transitions/QLNShaderTransitionQueuePlayerItem.h"

namespace QLNTransitionItemFactory
{
namespace
{
// Instantiated once for each concrete model class, so the caller keeps the derived pointer that
// the item constructors take. The error text goes through a local string, which lets callers pass
// null and leaves their string untouched on success.
template <class T> std::shared_ptr<T> readTransition(const QVariantMap& dictionary, QString* errorString)
{
    auto t = std::make_shared<T>();
    QString error;
    if (t->initWithDictionary(dictionary, &error))
        return t;
    if (errorString)
        *errorString = error;
    return nullptr;
}
} // namespace

QLNQueuePlayerItemRef
transitionItemFromDictionary(const QVariantMap& dictionary, const std::shared_ptr<GpuDevice>& metalDevice,
                             const QLNDisplayModeRef& outputDisplayMode, uint32_t outputBufferFormat,
                             const AudioStreamBasicDescription& asbd, int32_t resizeMode,
                             QLNQueuePlayerItemDelegate* delegate, QString* errorString)
{
    (void)resizeMode;
    // A missing type, or one stored as a number, counts as unknown and ends in the default branch,
    // since the lookup works on type names only.
    const QVariant typeValue = dictionary.value(QStringLiteral("transitionType"));
    const uint32_t type = transitionform::isString(typeValue)
                              ? QLNTransition::transitionTypeFromString(typeValue.toString())
                              : QLNTransitionTypeUnknown;
    QLNQueuePlayerItemRef item;
    QLNTransitionRef transition;
    switch (type) {
    case QLNTransitionTypeAlphaMovie:
    case QLNTransitionTypeMaskingMovie: {
        auto movie = readTransition<QLNMovieTransition>(dictionary, errorString);
        if (!movie)
            return nullptr;
        // A cut frame replaces both offsets read from the dictionary with one instant: frame 10 at
        // 25 frames per second gives 10 / 25 = 0.4 s for A's end and B's start alike. Without a
        // display mode or a positive frame rate the frame cannot be turned into seconds, so the
        // dictionary's offsets stay.
        const QVariant cut = dictionary.value(QStringLiteral("CutFrameNumber"));
        if (transitionform::isNumber(cut) && outputDisplayMode && outputDisplayMode->frameRate() > 0) {
            const double offset = cut.toDouble() / outputDisplayMode->frameRate();
            movie->setItemAEndOffset(offset);
            movie->setItemBStartOffset(offset);
        }
        auto movieItem = std::make_shared<QLNMovieTransitionQueuePlayerItem>(movie);
        movieItem->setShouldPremultiplyByAlpha(movie->shouldPremultiplyByAlpha());
        movieItem->setMetalAPIEnabled(true);
        movieItem->setOutputDisplayMode(outputDisplayMode);
        movieItem->setOutputBufferFormat(outputBufferFormat);
        movieItem->setDelegate(delegate);
        movieItem->setOutputAudioStreamBasicDescription(asbd);
        movieItem->setMetalDevice(metalDevice);
        movieItem->applySettingsFromDictionary({});
        item = movieItem;
        transition = movie;
        break;
    }
    case QLNTransitionTypeLayer: {
        auto layer = readTransition<QLNLayerTransition>(dictionary, errorString);
        if (!layer)
            return nullptr;
        item = std::make_shared<QLNLayerTransitionQueuePlayerItem>(layer);
        transition = layer;
        break;
    }
    case QLNTransitionTypeShader: {
        auto shader = readTransition<QLNShaderTransition>(dictionary, errorString);
        if (!shader)
            return nullptr;
        item = std::make_shared<QLNShaderTransitionQueuePlayerItem>(shader);
        transition = shader;
        break;
    }
    default:
        if (errorString)
            *errorString = QStringLiteral("Invalid transition type");
        return nullptr;
    }
    item->setDelegate(delegate);
    item->setOutputDisplayMode(outputDisplayMode);
    item->setMetalDevice(metalDevice);
    const QVariant duration = dictionary.value(QStringLiteral("duration"));
    // The item keeps the duration it already has when the dictionary holds no number here.
    if (transitionform::isNumber(duration))
        item->setPlaybackDuration(duration.toDouble());
    // The offsets come from the model and not from the dictionary, so a cut frame applied in the
    // movie branch reaches the item too.
    item->setHasPreviousItemMixPoint(true);
    item->setHasNextItemMixPoint(true);
    item->setPreviousItemMixPointFromInPoint(transition->itemAEndOffset());
    item->setNextItemMixPointFromInPoint(transition->itemBStartOffset());
    return item;
}

void install()
{
    QLNQueuePlayer::setTransitionItemBuilder(&transitionItemFromDictionary);
}
} // namespace QLNTransitionItemFactory
