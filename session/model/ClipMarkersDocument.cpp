#include "session/model/ClipMarkersDocument.h"

#include "platform/foundation/PropertyList.h"
#include "session/model/QLNSessionExportTypes.h"

bool ClipMarkersDocument::readFromURL(const QUrl& url, const QString&, Error* error)
{
    const QVariant v = PropertyList::readFile(url.toLocalFile(), error);
    if (!v.isValid())
        return false;
    m_fileURL = url;
    return true;
}

bool ClipMarkersDocument::writeToURL(const QUrl& url, const QString&, Error* error)
{
    return PropertyList::writeFile(url.toLocalFile(), dictionary(), error);
}

ClipMarkerInfo* ClipMarkersDocument::clipOrMarkerWithUniqueID(const QString& uniqueID) const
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
