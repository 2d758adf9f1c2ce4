#pragma once
// Items A and B moved or faded as two graphic layers by a pair of animation presets.
#include <QList>

#include "playout/transitions/QLNBasicAnimation.h"
#include "playout/transitions/QLNTransition.h"

enum QLNLayerTransitionKind : uint32_t {
    QLNLayerTransitionCrossFade = 0,
    QLNLayerTransitionPush = 1,
    QLNLayerTransitionFadeOutFadeIn = 2,
    QLNLayerTransitionCover = 3,
    QLNLayerTransitionReveal = 4,
    QLNLayerTransitionNone = 5,
};

class QLNLayerTransition : public QLNTransition
{
    Q_OBJECT
public:
    QLNLayerTransition();

    uint32_t transitionType() const { return m_transitionType; }
    void setTransitionType(uint32_t kind) { m_transitionType = kind; }
    int32_t option() const { return m_option; }
    void setOption(int32_t option) { m_option = option; }

    QVariantMap dictionaryRepresentation() const override;
    void updateWithJSONDictionary(const QJsonObject& json) override;
    QJsonObject JSONDictionary() const override;

    // Made fresh on every call from the transition's duration, kind and option.
    QLNBasicAnimationRef itemABasicAnimation() const;
    QLNBasicAnimationRef itemBBasicAnimation() const;
    // Top and bottom swap places, as do left and right; middle and centre stay.
    static int32_t invertedOption(int32_t option);

    static QLNTransitionRef crossFadeTransition();
    static QLNTransitionRef pushLayerTransition();
    static QLNTransitionRef fadeOutFadeInTransition();
    static QLNTransitionRef coverTransition();
    static QLNTransitionRef revealTransition();
    // The five presets, made once and kept.
    static const QList<QLNTransitionRef>& availableTransitions();
    static uint32_t transitionTypeWithTransitionUniqueID(const QString& uniqueID);
    static QList<int32_t> availableOptionsForTransitionType(uint32_t kind);

protected:
    QLNTransitionRef makeEmpty() const override;
    void readDictionary(const QVariantMap& dictionary, QStringList& missing) override;

private:
    QLNBasicAnimationRef animation(bool itemA) const;
    uint32_t m_transitionType = QLNLayerTransitionNone;
    int32_t m_option = 0;
};
using QLNLayerTransitionRef = std::shared_ptr<QLNLayerTransition>;
