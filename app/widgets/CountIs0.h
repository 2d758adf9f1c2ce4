#pragma once
// For interface bindings: whether a collection (list, map, string, bytes) is empty; no value
// counts as empty. Its reverse is the same transformation.
#include <QMetaType>
#include <QVariant>

class CountIs0
{
public:
    static QMetaType transformedValueClass() { return QMetaType::fromType<bool>(); }
    static bool allowsReverseTransformation() { return true; }
    static QVariant transformedValue(const QVariant& value) { return count(value) == 0; }
    static QVariant reverseTransformedValue(const QVariant& value) { return transformedValue(value); }
    // The number of elements; 0 for no value and for a value that is no collection.
    static qsizetype count(const QVariant& value);
};
