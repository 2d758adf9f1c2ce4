#pragma once
// The Axle document: the media file's path, then a table with one property/value row per item.
#include "recorder/metadata/QLNXMLMetadataSidecar.h"

class QLNAxleMetadataSidecar : public QLNXMLMetadataSidecar
{
public:
    QLNAxleMetadataSidecar();

protected:
    QDomElement rootElementsWithFileURL(QDomDocument& document, const QUrl& mediaFileURL) override;
    QDomElement metadataElementWithMetadataItem(QDomDocument& document, const QLNMetadataItem& item) override;
};
