#pragma once
// The CatDV document (document type "catdv"): one clip with its name, one field per item keyed
// by the item's key, and the media file's path.
#include "recorder/metadata/QLNXMLMetadataSidecar.h"

class QLNCatDVMetadataSidecar : public QLNXMLMetadataSidecar
{
public:
    QLNCatDVMetadataSidecar();

protected:
    QDomElement rootElementsWithFileURL(QDomDocument& document, const QUrl& mediaFileURL) override;
    QDomElement metadataElementWithMetadataItem(QDomDocument& document, const QLNMetadataItem& item) override;
};
