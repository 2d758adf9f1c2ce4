#pragma once
// An in or out animation preset of a graphic layer (fade, push, expand...) with its direction
// option, and the option vocabulary shared by the layer and shader transitions. Turning a preset
// into key frames is the animation subsystem's work: it installs its builder here, and until it
// does the builder answers no key frames (the layers stay as they are).
#include <QMap>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

// One animated property over time.
class QLNKeyFrameAnimation
{
public:
    virtual ~QLNKeyFrameAnimation() = default;
    // The property's value at `seconds` from the animation's time origin.
    virtual QVariant valueAtTime(double seconds) const = 0;
};
using QLNKeyFrameAnimationRef = std::shared_ptr<const QLNKeyFrameAnimation>;
// Key-frame animations by animated property ("opacity", "position", "scissorBox", "scale").
using QLNKeyFrameAnimations = QMap<QString, QLNKeyFrameAnimationRef>;

enum QLNBasicAnimationType : int32_t {
    QLNBasicAnimationTypeNone = 0,
    QLNBasicAnimationTypeFade = 1,
    QLNBasicAnimationTypeExpand = 2,
    QLNBasicAnimationTypePush = 3,
    QLNBasicAnimationTypePushAndCrop = 4,
    QLNBasicAnimationTypeMoveAndScale = 5,
};

enum QLNBasicAnimationTimingFunction : int32_t {
    QLNBasicAnimationTimingLinear = 0,
    QLNBasicAnimationTimingEaseIn = 1,
    QLNBasicAnimationTimingEaseOut = 2,
    QLNBasicAnimationTimingEaseInAndOut = 3,
};

// Direction bits: 1 top, 2 middle, 4 bottom, 8 left, 16 centre, 32 right, 64 frame.
enum QLNAnimationOption : int32_t {
    QLNAnimationOptionNone = 0,
    QLNAnimationOptionTop = 1,
    QLNAnimationOptionMiddle = 2,
    QLNAnimationOptionBottom = 4,
    QLNAnimationOptionLeft = 8,
    QLNAnimationOptionCenter = 16,
    QLNAnimationOptionRight = 32,
    QLNAnimationOptionFrame = 64,
};

class QLNBasicAnimation
{
public:
    QLNBasicAnimation() = default;

    double duration() const { return m_duration; }
    void setDuration(double seconds) { m_duration = seconds; }
    int32_t timingFunction() const { return m_timingFunction; }
    void setTimingFunction(int32_t function) { m_timingFunction = function; }
    int32_t type() const { return m_type; }
    void setType(int32_t type) { m_type = type; }
    int32_t option() const { return m_option; }
    void setOption(int32_t option) { m_option = option; }

    bool operator==(const QLNBasicAnimation&) const = default;

    // The seventeen direction options: key strings and readable names; nullopt outside the table.
    static std::optional<QString> keyFromAnimationOption(int32_t option);
    static std::optional<QString> stringFromAnimationOption(int32_t option);
    // 0 for a key not in the table.
    static int32_t optionFromString(const QString& key);
    static QString stringFromAnimationType(int32_t type);
    static QString stringFromTimingFunction(int32_t function);

    using KeyFrameBuilder = std::function<QLNKeyFrameAnimations(
        const QLNBasicAnimation& animation, const QRectF& itemFrame, const QPointF& itemAnchorPoint,
        const QRectF& relativeToRect, double offsetInSeconds, bool forOutAnimation)>;
    // The key frames that play `animation` on an item from the offset: an out animation takes
    // the item away, an in animation brings it in. No key frames for a missing preset.
    static QLNKeyFrameAnimations
    keyFrameAnimationsFromBasicAnimation(const QLNBasicAnimation* animation, const QRectF& itemFrame,
                                         const QPointF& itemAnchorPoint, const QRectF& relativeToRect,
                                         double offsetInSeconds, bool forOutAnimation);
    // Installed by the animation subsystem; an empty builder restores "no key frames".
    static void setKeyFrameBuilder(KeyFrameBuilder builder);

private:
    double m_duration = 0.0;
    int32_t m_timingFunction = QLNBasicAnimationTimingLinear;
    int32_t m_type = QLNBasicAnimationTypeNone;
    int32_t m_option = QLNAnimationOptionNone;
};
using QLNBasicAnimationRef = std::shared_ptr<QLNBasicAnimation>;
