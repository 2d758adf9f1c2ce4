#pragma once
// For interface bindings: whether a device type number is a virtual (software) device. One way
// only.
#include <QMetaType>
#include <QVariant>

class QLNDeviceTypeIsVirtualValueTransformer
{
public:
    static QMetaType transformedValueClass() { return QMetaType::fromType<bool>(); }
    static bool allowsReverseTransformation() { return false; }
    // false for the hardware types 0, 1, 2 and 10; true for any other number and for anything
    // that is not a number.
    static QVariant transformedValue(const QVariant& value);
    // A QVariant holding a number (bool included, as the platform's numbers do; strings are not).
    static bool isNumber(const QVariant& value);
};
