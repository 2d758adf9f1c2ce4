#pragma once
// Boxing of a preview-buffer record (two unsigned 32-bit integers) in a QVariant, the stand-in
// of the platform's value objects.
#include <QMetaType>
#include <QVariant>
#include <cstdint>

struct QLNPreviewBufferRecord {
    uint32_t first = 0;
    uint32_t second = 0;
    bool operator==(const QLNPreviewBufferRecord&) const = default;
};
Q_DECLARE_METATYPE(QLNPreviewBufferRecord)

// The platform's type encoding of the record.
inline constexpr const char* QLNPreviewBufferObjCType = "{?=II}";

QVariant valueWithPreviewBuffer(const QLNPreviewBufferRecord& record);
// A zero record when the value holds no record.
QLNPreviewBufferRecord previewBuffer(const QVariant& value);
