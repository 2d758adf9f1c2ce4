/*
 * Reading only checks that the data parses and keeps nothing of it; the lookup runs on the virtual
 * enumeration, so a subclass that lists its clips need not override entryWithUniqueID.
 */
#include "session/model/ClipMarkersDocument.h"

#include "platform/foundation/PropertyList.h"
#include "session/model/QLNSessionExportTypes.h"

bool ClipMarkersDocument::readFromData(const QByteArray& data, const QString&, Error* error)
{
    return PropertyList::fromData(data, error).isValid();
}

std::optional<QByteArray> ClipMarkersDocument::dataOfType(const QString&, Error* error)
{
    Error e;
    QByteArray xml = PropertyList::toXml(QVariantList(), &e);
    // The local error decides, so a failure is noticed even when the caller passes no error.
    if (!e.isNull()) {
        setError(error, e);
        return std::nullopt;
    }
    return xml;
}

ClipMarkerInfo* ClipMarkersDocument::entryWithUniqueID(const QString& uniqueID) const
{
    ClipMarkerInfo* found = nullptr;
    if (uniqueID.isEmpty())
        return found;
    enumerateClipsAndMarkersUsingBlock([&](ClipMarkerInfo* entry, bool& stop) {
        if (entry && entry->uniqueID() == uniqueID) {
            found = entry;
            stop = true;
        }
    });
    return found;
}
