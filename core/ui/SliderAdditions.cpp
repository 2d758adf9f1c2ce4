/*
 * Moves a slider to a value over time, remembering the running animation in a dynamic property of
 * the slider so that the next call can find and stop it.
 */
#include "core/ui/SliderAdditions.h"

#include <QPointer>
#include <cmath>

namespace
{
const char* const kRunningAnimationProperty = "vantrelFloatValueAnimation";
}

// The key is "floatValue", but the animated Qt property is the slider's integer "value". The
// caller still has to supply target, start and end.
std::unique_ptr<QPropertyAnimation> defaultAnimationForKey(const QString& key)
{
    if (key != QLatin1String("floatValue"))
        return nullptr;
    auto animation = std::make_unique<QPropertyAnimation>();
    animation->setPropertyName("value");
    animation->setDuration(kSliderDefaultAnimationMilliseconds);
    return animation;
}

QPropertyAnimation* animateFloatValue(QSlider* slider, double value)
{
    // Halves round away from zero: 2.5 becomes 3.
    const int target = int(std::lround(value));
    // A new value replaces the animation still on its way, as the platform's animator does.
    if (auto running = slider->property(kRunningAnimationProperty).value<QPointer<QPropertyAnimation>>())
        running->stop();
    std::unique_ptr<QPropertyAnimation> animation = defaultAnimationForKey(QStringLiteral("floatValue"));
    QPropertyAnimation* raw = animation.release();
    raw->setParent(slider);
    raw->setTargetObject(slider);
    // Read after the old animation has stopped, so the new one carries on from where the slider
    // stands, without a jump.
    raw->setStartValue(slider->value());
    raw->setEndValue(target);
    // The QPointer turns null when the finished animation deletes itself, so a later call does not
    // stop a dangling pointer.
    slider->setProperty(kRunningAnimationProperty, QVariant::fromValue(QPointer<QPropertyAnimation>(raw)));
    raw->start(QAbstractAnimation::DeleteWhenStopped);
    return raw;
}
