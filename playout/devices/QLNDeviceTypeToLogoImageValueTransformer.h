#pragma once
// For interface bindings: a device type number shown as its logo. One way only.
#include <QMetaType>
#include <QVariant>

class QLNDeviceTypeToLogoImageValueTransformer
{
public:
    static QMetaType transformedValueClass();
    static bool allowsReverseTransformation() { return false; }
    // A number becomes the logo of its integer value (a QImage); anything else, or a type without
    // a logo, becomes an invalid QVariant.
    static QVariant transformedValue(const QVariant& value);
};
