#pragma once
// A Vidispine metadata document: one field (name, value) per item in an unbounded timespan.
#include "recorder/metadata/QLNXMLMetadataSidecar.h"

class QLNCantemoMetadataSidecar : public QLNXMLMetadataSidecar
{
public:
    QLNCantemoMetadataSidecar();

    static const QString kVidispineSchemaNamespace;
    // The namespace of the root element; kVidispineSchemaNamespace unless set.
    QString schemaNamespace() const;
    void setSchemaNamespace(const QString& uri);

protected:
    QDomElement rootElementsWithFileURL(QDomDocument& document, const QUrl& mediaFileURL) override;
    QDomElement metadataElementWithMetadataItem(QDomDocument& document, const QLNMetadataItem& item) override;

private:
    mutable std::mutex m_namespaceLock;
    QString m_schemaNamespace = kVidispineSchemaNamespace;
};
