#include "app/playlists/PlaylistItemPasteboard.h"

#include "engines/playlists/ExternalPlaylistItem.h"
#include "engines/playlists/PlaylistItemValues.h"
#include "engines/playlists/VantrelPlaylistItem.h"
#include "platform/foundation/PropertyList.h"

namespace app::PlaylistItemPasteboard
{

namespace keys = engines::playlistkeys;
using engines::playlistvalues::isNumber;

namespace
{

// Property-list values of the archive's allowed classes: arrays, dictionaries, numbers (and
// booleans), strings and dates. Data blobs and anything else are refused.
bool isArchiveValue(const QVariant& v, int depth)
{
    if (depth > 16)
        return false;
    switch (v.typeId()) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::QDateTime:
        return true;
    case QMetaType::QVariantList:
        for (const QVariant& e : v.toList())
            if (!isArchiveValue(e, depth + 1))
                return false;
        return true;
    case QMetaType::QVariantMap: {
        const QVariantMap m = v.toMap();
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            if (!isArchiveValue(it.value(), depth + 1))
                return false;
        return true;
    }
    default:
        return isNumber(v);
    }
}

QString itemDictionaryProblem(const QVariantMap& d)
{
    const QVariant type = d.value(keys::kType);
    if (!isNumber(type))
        return QStringLiteral("has no item type");
    if (type.toLongLong() < 1 || type.toLongLong() > 4)
        return QStringLiteral("has the unknown item type %1").arg(type.toLongLong());
    for (const QString& key : {keys::kName, keys::kUniqueID})
        if (d.contains(key) && d.value(key).typeId() != QMetaType::QString)
            return QStringLiteral("holds a %1 that is not a string").arg(key);
    for (auto it = d.cbegin(); it != d.cend(); ++it)
        if (!isArchiveValue(it.value(), 0))
            return QStringLiteral("holds a %1 that is not a property-list value").arg(it.key());
    return {};
}

} // namespace

QByteArray archivedArrayData(const QList<engines::PlaylistItemRef>& items)
{
    QVariantList array;
    for (const engines::PlaylistItemRef& item : items)
        if (item)
            array.append(item->dictionaryRepresentation());
    return PropertyList::toXml(array);
}

QList<engines::PlaylistItemRef> fromArchivedArrayData(const QByteArray& data, Error* error)
{
    Error parseError;
    const QVariant root = PropertyList::fromData(data, &parseError);
    if (!root.isValid()) {
        setError(error, parseError);
        return {};
    }
    const auto corrupt = [&](const QString& why) {
        setError(error, Error::make(PropertyListErrorDomain, PropertyList::ReadCorrupt, why));
        return QList<engines::PlaylistItemRef>();
    };
    if (root.typeId() != QMetaType::QVariantList)
        return corrupt(QStringLiteral("The playlist items data is not a list."));
    const QVariantList array = root.toList();
    for (qsizetype i = 0; i < array.size(); ++i) {
        if (array[i].typeId() != QMetaType::QVariantMap)
            return corrupt(
                QStringLiteral("Element %1 of the playlist items data is not a dictionary.").arg(i));
        const QString problem = itemDictionaryProblem(array[i].toMap());
        if (!problem.isEmpty())
            return corrupt(QStringLiteral("Element %1 of the playlist items data %2.").arg(i).arg(problem));
    }
    QList<engines::PlaylistItemRef> items;
    for (const QVariant& element : array) {
        const QVariantMap d = element.toMap();
        const QVariant external = d.value(keys::kIsExternal);
        if ((isNumber(external) || external.typeId() == QMetaType::Bool) && external.toBool())
            items.append(std::make_shared<engines::ExternalPlaylistItem>(d));
        else
            items.append(std::make_shared<engines::VantrelPlaylistItem>(d));
    }
    return items;
}

} // namespace app::PlaylistItemPasteboard
