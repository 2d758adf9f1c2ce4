#pragma once
// For interface bindings: whether any element of a collection can be removed. An element answers
// through its "canBeRemoved" property (an object's, or a dictionary's key); elements without one
// are not asked.
#include <QMetaType>
#include <QVariant>

class HasRemovableSourceValueTransformer
{
public:
    static QMetaType transformedValueClass() { return QMetaType::fromType<bool>(); }
    static bool allowsReverseTransformation() { return false; }
    static QVariant transformedValue(const QVariant& value);
};
