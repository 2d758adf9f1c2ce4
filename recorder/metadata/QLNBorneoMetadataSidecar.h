#pragma once
// The Borneo document: one element per item, named by the item's key, under the root. The
// document keeps the media file's extension in its name (clip.mov.xml) and writes dates as
// "yyyy-MM-dd'T'HH:mm:ss" in the default time zone.
#include "recorder/metadata/QLNXMLMetadataSidecar.h"

class QLNBorneoMetadataSidecar : public QLNXMLMetadataSidecar
{
public:
    QLNBorneoMetadataSidecar();

protected:
    QDomElement rootElementsWithFileURL(QDomDocument& document, const QUrl& mediaFileURL) override;
    // A key that is no XML name is made into one (see xmlSafeName), so the document stays
    // well-formed.
    QDomElement metadataElementWithMetadataItem(QDomDocument& document, const QLNMetadataItem& item) override;
    std::optional<QString> textForItem(const QLNMetadataItem& item) const override;
};
