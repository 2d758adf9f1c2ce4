/*
 * Walks a sequence and stops at the first element that says it can be removed.
 */
#include "app/widgets/HasRemovableSourceValueTransformer.h"

#include <QObject>
#include <QSequentialIterable>
#include <QVariantMap>

namespace
{

bool canBeRemoved(const QVariant& element)
{
    if (element.typeId() == QMetaType::QVariantMap)
        return element.toMap().value(QStringLiteral("canBeRemoved")).toBool();
    // The flag is also set for pointers to derived classes, so any QObject subclass can be read as
    // a QObject here.
    if (element.metaType().flags() & QMetaType::PointerToQObject) {
        const QObject* object = element.value<QObject*>();
        if (!object)
            return false;
        const QVariant answer = object->property("canBeRemoved");
        return answer.isValid() && answer.toBool();
    }
    return false;
}

} // namespace

QVariant HasRemovableSourceValueTransformer::transformedValue(const QVariant& value)
{
    // Text and bytes are ruled out by type, so their characters are not taken for elements.
    if (!value.isValid() || value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray ||
        !value.canConvert<QSequentialIterable>())
        return false;
    for (const QVariant& element : value.value<QSequentialIterable>())
        if (canBeRemoved(element))
            return true;
    return false;
}
