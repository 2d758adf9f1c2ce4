/*
 * Round-trips a record through QVariant by its metatype; canConvert guards the way back, so
 * foreign values give {0, 0}.
 */
#include "core/video/ValueAdditions.h"

QVariant valueWithPreviewBuffer(const QLNPreviewBufferRecord& record)
{
    return QVariant::fromValue(record);
}

QLNPreviewBufferRecord previewBuffer(const QVariant& value)
{
    return value.canConvert<QLNPreviewBufferRecord>() ? value.value<QLNPreviewBufferRecord>()
                                                      : QLNPreviewBufferRecord{};
}
