#pragma once
// What the transitions need of a graphic layer; the graphics document model implements it.
#include <QPointF>
#include <QRectF>
#include <memory>

#include "playout/transitions/QLNBasicAnimation.h"

class QLNCGItem
{
public:
    virtual ~QLNCGItem() = default;
    // Output pixels.
    virtual QRectF frame() const = 0;
    virtual QPointF anchorPoint() const = 0;
    // Sets position, scale, rotation, opacity, colour and scissor box to the animations' values
    // at `seconds`.
    virtual void updateAnimatedPropertiesWithDictionary(const QLNKeyFrameAnimations& animations,
                                                        double seconds) = 0;
};
using QLNCGItemRef = std::shared_ptr<QLNCGItem>;
