/*
 * Supplies two display modes that differ only in name and field dominance, an animation value that
 * is linear in time, and a layer that records what it receives. The installed builder turns a
 * basic animation into LinearKeyFrames; FakeLayer evaluates these at a requested time and stores
 * one number per key, so a test can check values without rendering.
 */
#pragma once
// Output modes, a stand-in graphic layer and a stand-in key-frame builder for the transition tests.
#include <QStringList>

#include "platform/devices/QLNDisplayMode.h"
#include "playout/transitions/QLNCGItem.h"

namespace transitiontest
{
inline QLNDisplayModeRef mode25p()
{
    return std::make_shared<QLNDisplayMode>("1080p25", "", 1920, 1080, 1920, 1000, 25000,
                                            QLNFieldDominanceProgressive, false);
}
inline QLNDisplayModeRef mode25i()
{
    return std::make_shared<QLNDisplayMode>("1080i50", "", 1920, 1080, 1920, 1000, 25000,
                                            QLNFieldDominanceUpperFieldFirst, false);
}

// A linear value over [offset, offset + duration]: 1 → 0 for an out animation, 0 → 1 for an in one.
class LinearKeyFrames : public QLNKeyFrameAnimation
{
public:
    LinearKeyFrames(double offset, double duration, bool out)
        : m_offset(offset), m_duration(duration), m_out(out)
    {
    }
    QVariant valueAtTime(double t) const override
    {
        // Outside the interval the value holds at its end point, and a duration of zero or less
        // counts as finished, which also avoids the division. With offset 2, duration 4 and t = 3,
        // x is 0.25, so an out animation returns 0.75.
        const double x = m_duration > 0 ? std::clamp((t - m_offset) / m_duration, 0.0, 1.0) : 1.0;
        return m_out ? 1.0 - x : x;
    }
    double m_offset, m_duration;
    bool m_out;
};

// Fades give "opacity", pushes "position"; none gives no key frames.
inline void installFakeKeyFrames()
{
    // The lambda captures nothing, so it may outlive the caller. It is set on the class rather
    // than on one animation.
    QLNBasicAnimation::setKeyFrameBuilder([](const QLNBasicAnimation& a, const QRectF&, const QPointF&,
                                             const QRectF&, double offset, bool out) {
        QLNKeyFrameAnimations keys;
        if (a.type() == QLNBasicAnimationTypeFade)
            keys.insert("opacity", std::make_shared<LinearKeyFrames>(offset, a.duration(), out));
        else if (a.type() == QLNBasicAnimationTypePush)
            keys.insert("position", std::make_shared<LinearKeyFrames>(offset, a.duration(), out));
        return keys;
    });
}

class FakeLayer : public QLNCGItem
{
public:
    QRectF frame() const override { return {0, 0, 1920, 1080}; }
    QPointF anchorPoint() const override { return {0.5, 0.5}; }
    void updateAnimatedPropertiesWithDictionary(const QLNKeyFrameAnimations& animations,
                                                double seconds) override
    {
        // Counts the call even when the map is empty. Values are overwritten but not cleared, so a
        // key absent from a later map keeps its old number.
        ++updates;
        for (auto it = animations.begin(); it != animations.end(); ++it)
            values[it.key()] = it.value()->valueAtTime(seconds).toDouble();
    }
    int updates = 0;
    QMap<QString, double> values;
};
} // namespace transitiontest
