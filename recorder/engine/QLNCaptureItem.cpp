/*
 * Turns a loosely typed dictionary into a checked capture item. Fields are tested one after
 * another and the first failure ends the work with its reason, so a caller never gets a
 * half-filled item. The order of the frames is compared last, once both timecodes are known to be
 * good.
 */
#include "recorder/engine/QLNCaptureItem.h"

#include "recorder/engine/QLNScheduleKeys.h"

namespace
{

std::optional<QLNTimeValue> timecodeValue(const QVariant& v)
{
    // A timecode may come as a ready value, which must also be valid, or as its dictionary form.
    // Other types, strings included, are refused.
    if (v.metaType() == QMetaType::fromType<QLNTimeValue>()) {
        const QLNTimeValue tc = v.value<QLNTimeValue>();
        return tc.isValid() ? std::optional(tc) : std::nullopt;
    }
    if (v.typeId() == QMetaType::QVariantMap)
        return QLNTimeValue::fromDictionary(v.toMap());
    return std::nullopt;
}

} // namespace

std::optional<QLNCaptureItem> QLNCaptureItem::fromDictionary(const QVariantMap& item, QString* error)
{
    const auto fail = [&](const QString& why) -> std::optional<QLNCaptureItem> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QLNCaptureItem c;
    c.m_dictionary = item;
    const QVariant id = item.value(CaptureUniqueID);
    // The type is tested as well because toString() would turn a number into text and let it
    // through.
    if (id.typeId() != QMetaType::QString || id.toString().isEmpty())
        return fail(QStringLiteral("%1 is missing").arg(CaptureUniqueID));
    c.m_uniqueID = id.toString();
    const QVariant name = item.value(CaptureRecordingName);
    if (name.typeId() != QMetaType::QString || name.toString().isEmpty())
        return fail(QStringLiteral("%1 is missing").arg(CaptureRecordingName));
    c.m_recordingName = name.toString();
    const std::optional<QLNTimeValue> start = timecodeValue(item.value(CaptureStartTimecode));
    if (!start)
        return fail(QStringLiteral("%1 is not a timecode").arg(CaptureStartTimecode));
    const std::optional<QLNTimeValue> end = timecodeValue(item.value(CaptureEndTimecode));
    if (!end)
        return fail(QStringLiteral("%1 is not a timecode").arg(CaptureEndTimecode));
    c.m_start = *start;
    c.m_end = *end;
    // Equal frames pass: the end is inclusive, so 100 to 100 records one frame.
    if (c.endFrame() < c.startFrame())
        return fail(QStringLiteral("it ends (%1) before it starts (%2)").arg(end->string(), start->string()));
    return c;
}
