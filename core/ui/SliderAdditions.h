#pragma once
// Animatable slider values: the default animation of "floatValue" and the animator's setter that
// uses it. Main thread only.
#include <QPropertyAnimation>
#include <QSlider>
#include <QString>
#include <memory>

// Duration of the default animation (the platform's default, 0.25 s).
inline constexpr int kSliderDefaultAnimationMilliseconds = 250;

// For "floatValue" a new animation of the slider's value without a target yet; nullptr for any
// other key.
std::unique_ptr<QPropertyAnimation> defaultAnimationForKey(const QString& key);

// The animator proxy's setter: moves the slider to the value through the default animation of
// "floatValue" (replacing one still running on that slider) and answers the running animation,
// owned by the slider and deleted when it stops.
QPropertyAnimation* animateFloatValue(QSlider* slider, double value);
