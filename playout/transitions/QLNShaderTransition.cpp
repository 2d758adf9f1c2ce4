/*
 * Describes a shader wipe by an animation type and a direction option, held as numbers and saved
 * as names. The type names come from the table here, the option names from QLNBasicAnimation; both
 * readers and both writers pass through those conversions. availableTransitions() combines the
 * types with their options into a preset list that is built once and then shared by its callers.
 */
#include "playout/transitions/QLNShaderTransition.h"

#include <QJsonValue>

#include "playout/transitions/QLNBasicAnimation.h"

namespace
{
// Indexed by QLNShaderAnimationType, so the order must follow the enum. The names are also the
// saved form: changing one makes dictionaries and JSON that hold the old name read as -1.
const char* const kTypeNames[] = {"WipeCornersInFourBoxes",
                                  "WipeSingleBox",
                                  "WipeCornersInDiagonal",
                                  "WipeDiagonalFromCenter",
                                  "WipeLines",
                                  "WipeColumns",
                                  "WipeSingleTriangle",
                                  "WipeDualTriangles",
                                  "WipeCircle",
                                  "Push",
                                  "CrossFade",
                                  "FadeInFadeOut"};
} // namespace

QLNShaderTransition::QLNShaderTransition()
{
    // A dictionary without transitionType keeps this value, so the base reader does not report the
    // type as missing.
    setType(QLNTransitionTypeShader);
}

QLNTransitionRef QLNShaderTransition::makeEmpty() const
{
    return std::make_shared<QLNShaderTransition>();
}

void QLNShaderTransition::readDictionary(const QVariantMap& d, QStringList& missing)
{
    const QVariant type = d.value(QStringLiteral("ShaderAnimationType"));
    // A string outside the table is not reported: it sets -1, which is written back as "Missing
    // Name (-1)" and reads as -1 again.
    if (transitionform::isString(type))
        m_shaderAnimationType = shaderAnimationTypeFromString(type.toString());
    else
        missing << QStringLiteral("ShaderAnimationType");
    const QVariant option = d.value(QStringLiteral("ShaderAnimationOption"));
    if (transitionform::isString(option))
        m_shaderAnimationOption = QLNBasicAnimation::optionFromString(option.toString());
    else
        missing << QStringLiteral("ShaderAnimationOption");
}

QVariantMap QLNShaderTransition::dictionaryRepresentation() const
{
    QVariantMap d = QLNTransition::dictionaryRepresentation();
    d.insert(QStringLiteral("ShaderAnimationType"), stringFromShaderAnimationType(m_shaderAnimationType));
    // An option without a key leaves the entry out, and readDictionary() then reports
    // ShaderAnimationOption as missing.
    if (auto key = QLNBasicAnimation::keyFromAnimationOption(m_shaderAnimationOption))
        d.insert(QStringLiteral("ShaderAnimationOption"), *key);
    return d;
}

void QLNShaderTransition::updateWithJSONDictionary(const QJsonObject& json)
{
    QLNTransition::updateWithJSONDictionary(json);
    if (json.value(u"shader_animation_type").isString())
        m_shaderAnimationType =
            shaderAnimationTypeFromString(json.value(u"shader_animation_type").toString());
    if (json.value(u"shader_animation_option").isString())
        m_shaderAnimationOption =
            QLNBasicAnimation::optionFromString(json.value(u"shader_animation_option").toString());
}

QJsonObject QLNShaderTransition::JSONDictionary() const
{
    QJsonObject j = QLNTransition::JSONDictionary();
    j.insert(u"shader_animation_type", stringFromShaderAnimationType(m_shaderAnimationType));
    if (auto key = QLNBasicAnimation::keyFromAnimationOption(m_shaderAnimationOption))
        j.insert(u"shader_animation_option", *key);
    return j;
}

QList<int32_t> QLNShaderTransition::availableOptionsForTransitionType(int32_t type)
{
    switch (type) {
    case QLNShaderAnimationWipeCornersInFourBoxes:
    case QLNShaderAnimationWipeCircle:
    case QLNShaderAnimationCrossFade:
    case QLNShaderAnimationFadeInFadeOut:
        return {0};
    case QLNShaderAnimationWipeSingleBox:
        return {1, 4, 8, 10, 17, 18, 20, 32, 34};
    case QLNShaderAnimationWipeCornersInDiagonal:
    case QLNShaderAnimationWipeLines:
    case QLNShaderAnimationWipeColumns:
        return {9, 12, 33, 36};
    case QLNShaderAnimationWipeDiagonalFromCenter:
        return {9, 12};
    case QLNShaderAnimationWipeSingleTriangle:
    case QLNShaderAnimationPush:
        return {1, 4, 8, 32};
    case QLNShaderAnimationWipeDualTriangles:
        return {5, 40};
    // Any other number has no options, so the loop in availableTransitions() makes no preset for
    // 12.
    default:
        return {};
    }
}

QString QLNShaderTransition::stringFromShaderAnimationType(int32_t type)
{
    if (type < 0 || type > 11)
        return QStringLiteral("Missing Name (%1)").arg(type);
    return QString::fromLatin1(kTypeNames[type]);
}

int32_t QLNShaderTransition::shaderAnimationTypeFromString(const QString& string)
{
    for (int32_t t = 0; t <= 11; ++t)
        if (string == QLatin1String(kTypeNames[t]))
            return t;
    return -1;
}

const QList<QLNTransitionRef>& QLNShaderTransition::availableTransitions()
{
    // The static is initialised once, even when several threads ask together. Callers share the
    // same objects: a change to one preset shows everywhere, and copy() gives a separate one.
    static const QList<QLNTransitionRef> presets = [] {
        QList<QLNTransitionRef> list;
        for (int32_t type = 0; type <= 12; ++type) {
            // Push, for example, offers 1, 4, 8 and 32 and so gives four presets in that order.
            for (int32_t option : availableOptionsForTransitionType(type)) {
                auto t = std::make_shared<QLNShaderTransition>();
                const QString typeName = stringFromShaderAnimationType(type);
                t->setShaderAnimationType(type);
                t->setShaderAnimationOption(option);
                t->setName(QStringLiteral("%1 %2").arg(
                    typeName, QLNBasicAnimation::stringFromAnimationOption(option).value_or(QString())));
                // The ID also picks the picture: thumbnail() looks for an image named TR_ plus
                // this ID, so the IDs and image names must agree.
                t->setUniqueID(QStringLiteral("%1_%2").arg(
                    typeName, QLNBasicAnimation::keyFromAnimationOption(option).value_or(QString())));
                qInfo().noquote() << t->uniqueID();
                list << t;
            }
        }
        return list;
    }();
    return presets;
}
