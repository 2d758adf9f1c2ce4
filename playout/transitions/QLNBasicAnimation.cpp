/*
 * Translates animation options, types and timing functions to and from their strings, and passes
 * requests for key frames to one builder shared by the whole process. The option lookups all scan
 * a single table, so keys, names and values cannot drift apart. The builder sits behind a mutex
 * and is copied out before it is called.
 */
#include "playout/transitions/QLNBasicAnimation.h"

#include <mutex>

namespace
{
struct OptionRow {
    int32_t value;
    const char* key;
    const char* name;
};
// Values are sums of the direction bits: topLeft is 1 + 8 = 9, middleRight is 2 + 32 = 34. A sum
// without a row, such as 3, has no key or name.
constexpr OptionRow kOptions[] = {
    {0, "none", "None"},
    {1, "top", "Top"},
    {4, "bottom", "Bottom"},
    {8, "left", "Left"},
    {32, "right", "Right"},
    {9, "topLeft", "Top Left"},
    {17, "topCenter", "Top Center"},
    {33, "topRight", "Top Right"},
    {10, "middleLeft", "Middle Left"},
    {18, "middleCenter", "Middle Center"},
    {34, "middleRight", "Middle Right"},
    {12, "bottomLeft", "Bottom Left"},
    {20, "bottomCenter", "Bottom Center"},
    {36, "bottomRight", "Bottom Right"},
    {5, "top+bottom", "Top and Bottom"},
    {40, "left+right", "Left and Right"},
    {64, "rect", "Frame"},
};

const OptionRow* rowForValue(int32_t value)
{
    for (const OptionRow& row : kOptions)
        if (row.value == value)
            return &row;
    return nullptr;
}

// Made on first use, so a builder can be installed even while other files' globals are being
// constructed.
std::mutex& builderLock()
{
    static std::mutex m;
    return m;
}
QLNBasicAnimation::KeyFrameBuilder& installedBuilder()
{
    static QLNBasicAnimation::KeyFrameBuilder b;
    return b;
}
} // namespace

std::optional<QString> QLNBasicAnimation::keyFromAnimationOption(int32_t option)
{
    if (const OptionRow* row = rowForValue(option))
        return QString::fromLatin1(row->key);
    return std::nullopt;
}

std::optional<QString> QLNBasicAnimation::stringFromAnimationOption(int32_t option)
{
    if (const OptionRow* row = rowForValue(option))
        return QString::fromLatin1(row->name);
    return std::nullopt;
}

// The match is exact, including case. "none" also gives 0, so the result alone does not tell an
// unknown key from that one.
int32_t QLNBasicAnimation::optionFromString(const QString& key)
{
    for (const OptionRow& row : kOptions)
        if (key == QLatin1String(row.key))
            return row.value;
    return 0;
}

QString QLNBasicAnimation::stringFromAnimationType(int32_t type)
{
    // Indexed by the enum value, so the order must follow QLNBasicAnimationType: 3 gives "push".
    // Values outside 0 to 5 give a null string.
    static const char* const names[] = {"none", "fade", "expand", "push", "pushAndCrop", "moveAndScale"};
    return type >= 0 && type <= 5 ? QString::fromLatin1(names[type]) : QString();
}

QString QLNBasicAnimation::stringFromTimingFunction(int32_t function)
{
    static const char* const names[] = {"linear", "easeIn", "easeOut", "easeInAndOut"};
    return function >= 0 && function <= 3 ? QString::fromLatin1(names[function]) : QString();
}

QLNKeyFrameAnimations QLNBasicAnimation::keyFrameAnimationsFromBasicAnimation(
    const QLNBasicAnimation* animation, const QRectF& itemFrame, const QPointF& itemAnchorPoint,
    const QRectF& relativeToRect, double offsetInSeconds, bool forOutAnimation)
{
    if (!animation)
        return {};
    KeyFrameBuilder builder;
    {
        // The lock covers only the copy. The builder runs unlocked, so it may take long or install
        // another builder without blocking on this mutex.
        std::lock_guard lock(builderLock());
        builder = installedBuilder();
    }
    if (!builder)
        return {};
    return builder(*animation, itemFrame, itemAnchorPoint, relativeToRect, offsetInSeconds, forOutAnimation);
}

void QLNBasicAnimation::setKeyFrameBuilder(KeyFrameBuilder builder)
{
    std::lock_guard lock(builderLock());
    installedBuilder() = std::move(builder);
}
