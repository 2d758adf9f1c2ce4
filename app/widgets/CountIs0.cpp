/*
 * Finds the size of a collection in a variant, by exact type first and through a generic sequence
 * view otherwise.
 */
#include "app/widgets/CountIs0.h"

#include <QByteArray>
#include <QSequentialIterable>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

qsizetype CountIs0::count(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantList:
        return value.toList().size();
    case QMetaType::QStringList:
        return value.toStringList().size();
    case QMetaType::QVariantMap:
        return value.toMap().size();
    case QMetaType::QVariantHash:
        return value.toHash().size();
    case QMetaType::QString:
        return value.toString().size();
    case QMetaType::QByteArray:
        return value.toByteArray().size();
    default:
        // Other sequences (a list of objects, say) are counted through the variant.
        if (value.canConvert<QSequentialIterable>())
            return value.value<QSequentialIterable>().size();
        // A number or an invalid variant ends here, so transformedValue calls it empty:
        // QVariant(5) counts 0 and gives true.
        return 0;
    }
}
