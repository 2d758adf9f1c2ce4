/*
 * Looks up a type's logo through a static method of the controller, so no controller is created.
 */
#include "playout/devices/QLNDeviceTypeToLogoImageValueTransformer.h"

#include <QImage>

#include "playout/devices/QLNDeviceController.h"
#include "playout/devices/QLNDeviceTypeIsVirtualValueTransformer.h"

QMetaType QLNDeviceTypeToLogoImageValueTransformer::transformedValueClass()
{
    return QMetaType::fromType<QImage>();
}

QVariant QLNDeviceTypeToLogoImageValueTransformer::transformedValue(const QVariant& value)
{
    if (!QLNDeviceTypeIsVirtualValueTransformer::isNumber(value))
        return {};
    const QImage image = QLNDeviceController::deviceLogoImageForDeviceType(value.toLongLong());
    // A QVariant wrapping a null QImage would still count as valid.
    return image.isNull() ? QVariant() : QVariant(image);
}
