#pragma once
// For interface bindings: a pod overlay's visibility (0 hidden, 1 on demand, 2 always) as a
// check box's state (off 0, mixed -1, on 1), and back.
#include <QMetaType>
#include <QVariant>

class OverlayVisibilityTransformer
{
public:
    static QMetaType transformedValueClass() { return QMetaType::fromType<int>(); }
    static bool allowsReverseTransformation() { return true; }
    static QVariant transformedValue(const QVariant& value)
    {
        return controlStateValueForOverlayVisibility(value.toLongLong());
    }
    static QVariant reverseTransformedValue(const QVariant& value)
    {
        return overlayVisibilityForControlState(value.toLongLong());
    }
    // The pod's own mapping.
    static int controlStateValueForOverlayVisibility(qint64 v) { return v == 2 ? 1 : (v == 0 ? 0 : -1); }
    static int overlayVisibilityForControlState(qint64 s) { return s == 1 ? 2 : (s == 0 ? 0 : 1); }
};
