/*
 * Builds a Vidispine metadata document whose items become name and value fields. The namespace may
 * be changed from another thread; a document takes the value found when its root is built.
 */
#include "recorder/metadata/QLNCantemoMetadataSidecar.h"

#include "recorder/metadata/QLNMetadataItem.h"

const QString QLNCantemoMetadataSidecar::kVidispineSchemaNamespace =
    QStringLiteral("http://xml.vidispine.com/schema/vidispine");

QLNCantemoMetadataSidecar::QLNCantemoMetadataSidecar()
{
    setDeleteMediaExtension(true);
}

// Returns a copy made under the lock, so a later setSchemaNamespace does not alter the caller's
// string.
QString QLNCantemoMetadataSidecar::schemaNamespace() const
{
    std::lock_guard lk(m_namespaceLock);
    return m_schemaNamespace;
}

void QLNCantemoMetadataSidecar::setSchemaNamespace(const QString& uri)
{
    std::lock_guard lk(m_namespaceLock);
    m_schemaNamespace = uri;
}

QDomElement QLNCantemoMetadataSidecar::rootElementsWithFileURL(QDomDocument& document, const QUrl&)
{
    QDomElement root = document.createElement(QStringLiteral("MetadataDocument"));
    // Declares the default namespace, which the unprefixed elements below inherit when the XML is
    // parsed.
    root.setAttribute(QStringLiteral("xmlns"), xmlSafeText(schemaNamespace()));
    QDomElement timespan = document.createElement(QStringLiteral("timespan"));
    timespan.setAttribute(QStringLiteral("end"), QStringLiteral("+INF"));
    timespan.setAttribute(QStringLiteral("start"), QStringLiteral("-INF"));
    root.appendChild(timespan);
    // Fields go into the timespan, not the root.
    setMetadataContainerElement(timespan);
    return root;
}

// An item without text still gets a value element, with empty text.
QDomElement QLNCantemoMetadataSidecar::metadataElementWithMetadataItem(QDomDocument& document,
                                                                       const QLNMetadataItem& item)
{
    QDomElement field = document.createElement(QStringLiteral("field"));
    field.appendChild(textElement(document, QStringLiteral("name"), item.key()));
    field.appendChild(textElement(document, QStringLiteral("value"), textForItem(item).value_or(QString())));
    return field;
}
