#pragma once
// For interface bindings: whether a collection holds anything (no value holds nothing). Its
// reverse is the same transformation.
#include "app/widgets/CountIs0.h"

class CountIsNot0
{
public:
    static QMetaType transformedValueClass() { return QMetaType::fromType<bool>(); }
    static bool allowsReverseTransformation() { return true; }
    static QVariant transformedValue(const QVariant& value) { return CountIs0::count(value) != 0; }
    static QVariant reverseTransformedValue(const QVariant& value) { return transformedValue(value); }
};
