#include "playout/devices/QLNDeviceTypeIsVirtualValueTransformer.h"

bool QLNDeviceTypeIsVirtualValueTransformer::isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

QVariant QLNDeviceTypeIsVirtualValueTransformer::transformedValue(const QVariant& value)
{
    if (!isNumber(value))
        return true;
    const qlonglong type = value.toLongLong();
    return !(type == 0 || type == 1 || type == 2 || type == 10);
}
