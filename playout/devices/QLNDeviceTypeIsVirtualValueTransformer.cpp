/*
 * Converts a device type number into a bool QVariant, settling non-numbers as true before it tries
 * a conversion.
 */
#include "playout/devices/QLNDeviceTypeIsVirtualValueTransformer.h"

#include "platform/foundation/VariantNumbers.h"

bool QLNDeviceTypeIsVirtualValueTransformer::isNumber(const QVariant& value)
{
    return isNumberVariant(value, VariantBooleans::AreNumbers, VariantCharacters::AreNumbers);
}

QVariant QLNDeviceTypeIsVirtualValueTransformer::transformedValue(const QVariant& value)
{
    if (!isNumber(value))
        return true;
    const qlonglong type = value.toLongLong();
    // A double works too: 2.0 converts to 2 and gives false.
    return !(type == 0 || type == 1 || type == 2 || type == 10);
}
