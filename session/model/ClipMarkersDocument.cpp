#include "session/model/ClipMarkersDocument.h"

#include "platform/foundation/PropertyList.h"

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
