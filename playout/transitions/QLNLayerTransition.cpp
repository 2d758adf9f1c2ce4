/*
 * Describes a transition as a kind plus a direction option, and turns the two into one animation
 * preset per item. The kind is looked up from the unique ID whenever a dictionary or JSON is read,
 * while the option travels as its key string. A fixed table supplies the IDs for that lookup and
 * the defaults of the shared presets. Table rows, kind values and positions in the preset list all
 * use the same numbering.
 */
#include "playout/transitions/QLNLayerTransition.h"

#include <QJsonValue>

namespace
{
struct LayerPreset {
    const char* uniqueID;
    const char* name;
    int32_t option;
};
// Indexed by QLNLayerTransitionKind, so rows must keep the enum's order. Push starts with 8
// (left), Cover and Reveal with 32 (right).
constexpr LayerPreset kPresets[] = {
    {"CrossFade", "Cross Fade", 0}, {"Push", "Push", 8},      {"FadeOutFadeIn", "Fade Out Fade In", 0},
    {"Cover", "Cover", 32},         {"Reveal", "Reveal", 32},
};

// The kind must be below QLNLayerTransitionNone, since it indexes the table directly.
QLNTransitionRef makePreset(uint32_t kind)
{
    auto t = std::make_shared<QLNLayerTransition>();
    const LayerPreset& p = kPresets[kind];
    t->setUniqueID(QString::fromLatin1(p.uniqueID));
    t->setName(QString::fromLatin1(p.name));
    t->setTransitionType(kind);
    t->setOption(p.option);
    if (kind == QLNLayerTransitionFadeOutFadeIn) {
        t->setItemAEndOffset(0.5);
        t->setItemBStartOffset(0.5);
    }
    return t;
}
} // namespace

QLNLayerTransition::QLNLayerTransition()
{
    setType(QLNTransitionTypeLayer);
}

QLNTransitionRef QLNLayerTransition::makeEmpty() const
{
    return std::make_shared<QLNLayerTransition>();
}

// Needs the unique ID to be in place already, as the kind comes from it. An unknown ID stops here
// and leaves the option alone. Otherwise a missing option keeps its present value, and a string
// outside the table sets 0.
void QLNLayerTransition::readDictionary(const QVariantMap& d, QStringList&)
{
    m_transitionType = transitionTypeWithTransitionUniqueID(uniqueID());
    if (m_transitionType == QLNLayerTransitionNone)
        return;
    const QVariant option = d.value(QStringLiteral("option"));
    if (transitionform::isString(option))
        m_option = QLNBasicAnimation::optionFromString(option.toString());
}

QVariantMap QLNLayerTransition::dictionaryRepresentation() const
{
    QVariantMap d = QLNTransition::dictionaryRepresentation();
    // A transition of no known kind writes no option, which matches readDictionary, where such a
    // transition does not read one.
    if (m_transitionType != QLNLayerTransitionNone)
        d.insert(QStringLiteral("option"),
                 QLNBasicAnimation::keyFromAnimationOption(m_option).value_or(QString()));
    return d;
}

void QLNLayerTransition::updateWithJSONDictionary(const QJsonObject& json)
{
    // The base goes first so that the lookup below sees the unique ID it has taken from the JSON.
    QLNTransition::updateWithJSONDictionary(json);
    // The kind follows from the unique ID, as in the dictionary form.
    m_transitionType = transitionTypeWithTransitionUniqueID(uniqueID());
    if (json.value(u"option").isString())
        m_option = QLNBasicAnimation::optionFromString(json.value(u"option").toString());
}

QJsonObject QLNLayerTransition::JSONDictionary() const
{
    QJsonObject j = QLNTransition::JSONDictionary();
    if (m_transitionType != QLNLayerTransitionNone)
        j.insert(u"option", QLNBasicAnimation::keyFromAnimationOption(m_option).value_or(QString()));
    return j;
}

QLNBasicAnimationRef QLNLayerTransition::animation(bool itemA) const
{
    auto a = std::make_shared<QLNBasicAnimation>();
    a->setDuration(duration());
    a->setTimingFunction(QLNBasicAnimationTimingLinear);
    switch (m_transitionType) {
    case QLNLayerTransitionCrossFade:
        a->setType(QLNBasicAnimationTypeFade);
        a->setOption(0);
        // Each item gets half of the time: a 2 s cross fade gives two fades of 1 s.
        a->setDuration(duration() / 2.0);
        break;
    case QLNLayerTransitionFadeOutFadeIn:
        a->setType(QLNBasicAnimationTypeFade);
        a->setOption(0);
        break;
    case QLNLayerTransitionPush:
    case QLNLayerTransitionReveal:
        a->setType(QLNBasicAnimationTypePush);
        // Item B gets the mirrored direction. With option 8 (left), A is given 8 and B is given 32
        // (right).
        a->setOption(itemA ? m_option : invertedOption(m_option));
        break;
    default:
        a->setType(QLNBasicAnimationTypeNone);
        break;
    }
    return a;
}

QLNBasicAnimationRef QLNLayerTransition::itemABasicAnimation() const
{
    return animation(true);
}

QLNBasicAnimationRef QLNLayerTransition::itemBBasicAnimation() const
{
    return animation(false);
}

// Clears the four side bits, then sets the opposite of each one found in the input. Top left, 9,
// becomes 4 + 32 = 36, bottom right. The tests read `option`, not `out`, so a bit just swapped is
// not swapped back. Opposite pairs such as 5 come out unchanged.
int32_t QLNLayerTransition::invertedOption(int32_t option)
{
    int32_t out = option & ~(1 | 4 | 8 | 32);
    if (option & 1)
        out |= 4;
    if (option & 4)
        out |= 1;
    if (option & 8)
        out |= 32;
    if (option & 32)
        out |= 8;
    return out;
}

// Returns the shared preset itself, not a copy, so a change made to it is seen by every later
// caller. The same holds for the other four getters.
QLNTransitionRef QLNLayerTransition::crossFadeTransition()
{
    return availableTransitions().at(0);
}
QLNTransitionRef QLNLayerTransition::pushLayerTransition()
{
    return availableTransitions().at(1);
}
QLNTransitionRef QLNLayerTransition::fadeOutFadeInTransition()
{
    return availableTransitions().at(2);
}
QLNTransitionRef QLNLayerTransition::coverTransition()
{
    return availableTransitions().at(3);
}
QLNTransitionRef QLNLayerTransition::revealTransition()
{
    return availableTransitions().at(4);
}

const QList<QLNTransitionRef>& QLNLayerTransition::availableTransitions()
{
    static const QList<QLNTransitionRef> presets = [] {
        QList<QLNTransitionRef> list;
        // Adds the kinds in ascending order, so a preset's index equals its kind. The getters with
        // fixed indexes depend on this.
        for (uint32_t kind = 0; kind < QLNLayerTransitionNone; ++kind)
            list << makePreset(kind);
        return list;
    }();
    return presets;
}

// Compares the whole ID, case included: "Cover" gives 3, "cover" gives QLNLayerTransitionNone.
uint32_t QLNLayerTransition::transitionTypeWithTransitionUniqueID(const QString& uniqueID)
{
    for (uint32_t kind = 0; kind < QLNLayerTransitionNone; ++kind)
        if (uniqueID == QLatin1String(kPresets[kind].uniqueID))
            return kind;
    return QLNLayerTransitionNone;
}

QList<int32_t> QLNLayerTransition::availableOptionsForTransitionType(uint32_t kind)
{
    if (kind == QLNLayerTransitionCrossFade || kind == QLNLayerTransitionFadeOutFadeIn)
        return {0};
    // The single sides, corners and centred positions. The pairs 5 and 40 and the frame option 64
    // are in the key table but not offered here.
    return {0, 1, 4, 8, 32, 9, 17, 33, 10, 18, 34, 12, 20, 36};
}
