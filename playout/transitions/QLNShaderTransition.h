#pragma once
// A wipe computed by the transition fragment shader from a cut-off running 0 to 1, an animation
// type (twelve wipes and fades) and a direction option.
#include <QList>

#include "playout/transitions/QLNTransition.h"

enum QLNShaderAnimationType : int32_t {
    QLNShaderAnimationWipeCornersInFourBoxes = 0,
    QLNShaderAnimationWipeSingleBox = 1,
    QLNShaderAnimationWipeCornersInDiagonal = 2,
    QLNShaderAnimationWipeDiagonalFromCenter = 3,
    QLNShaderAnimationWipeLines = 4,
    QLNShaderAnimationWipeColumns = 5,
    QLNShaderAnimationWipeSingleTriangle = 6,
    QLNShaderAnimationWipeDualTriangles = 7,
    QLNShaderAnimationWipeCircle = 8,
    QLNShaderAnimationPush = 9,
    QLNShaderAnimationCrossFade = 10,
    QLNShaderAnimationFadeInFadeOut = 11,
};

class QLNShaderTransition : public QLNTransition
{
    Q_OBJECT
public:
    QLNShaderTransition();

    int32_t shaderAnimationType() const { return m_shaderAnimationType; }
    void setShaderAnimationType(int32_t type) { m_shaderAnimationType = type; }
    int32_t shaderAnimationOption() const { return m_shaderAnimationOption; }
    void setShaderAnimationOption(int32_t option) { m_shaderAnimationOption = option; }

    QVariantMap dictionaryRepresentation() const override;
    void updateWithJSONDictionary(const QJsonObject& json) override;
    QJsonObject JSONDictionary() const override;

    // Every type with every option it offers, types and options ascending: 37 presets, made once.
    static const QList<QLNTransitionRef>& availableTransitions();
    static QList<int32_t> availableOptionsForTransitionType(int32_t type);
    // "Missing Name (%i)" outside 0 to 11.
    static QString stringFromShaderAnimationType(int32_t type);
    // -1 for a string not in the table.
    static int32_t shaderAnimationTypeFromString(const QString& string);

protected:
    QLNTransitionRef makeEmpty() const override;
    void readDictionary(const QVariantMap& dictionary, QStringList& missing) override;

private:
    int32_t m_shaderAnimationType = QLNShaderAnimationPush;
    int32_t m_shaderAnimationOption = 8;
};
using QLNShaderTransitionRef = std::shared_ptr<QLNShaderTransition>;
