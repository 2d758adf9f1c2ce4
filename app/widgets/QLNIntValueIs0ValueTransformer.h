#pragma once
// For interface bindings: whether a value's integer value is 0 (fractions truncated; no value and
// non-numbers are 0).
#include <QMetaType>
#include <QVariant>
#include <cmath>

class QLNIntValueIs0ValueTransformer
{
public:
    static QMetaType transformedValueClass() { return QMetaType::fromType<bool>(); }
    static bool allowsReverseTransformation() { return false; }
    static QVariant transformedValue(const QVariant& value)
    {
        if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
            return std::trunc(value.toDouble()) == 0 || std::isnan(value.toDouble());
        return value.toLongLong() == 0;
    }
};
