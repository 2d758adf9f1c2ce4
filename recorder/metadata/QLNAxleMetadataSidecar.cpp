/*
 * Builds the skeleton of an Axle XML document and turns a metadata item into a table row. Building
 * the root also registers the table as the metadata container, which is where the rows belong.
 */
#include "recorder/metadata/QLNAxleMetadataSidecar.h"

#include "recorder/metadata/QLNMetadataItem.h"

QLNAxleMetadataSidecar::QLNAxleMetadataSidecar()
{
    setStandAlone(true);
}

QDomElement QLNAxleMetadataSidecar::rootElementsWithFileURL(QDomDocument& document, const QUrl& mediaFileURL)
{
    QDomElement root = document.createElement(QStringLiteral("metadata"));
    QDomElement paths = document.createElement(QStringLiteral("paths"));
    QDomElement realpath = textElement(document, QStringLiteral("realpath"), localPath(mediaFileURL));
    realpath.setAttribute(QStringLiteral("type"), QStringLiteral("unix-path"));
    paths.appendChild(realpath);
    root.appendChild(paths);
    QDomElement table = document.createElement(QStringLiteral("table"));
    table.setAttribute(QStringLiteral("name"), QStringLiteral("metadatas"));
    root.appendChild(table);
    // The container is the nested table, not the returned root, so that rows do not end up beside
    // paths.
    setMetadataContainerElement(table);
    return root;
}

// A row has two string columns: key Scene with text 12 gives property Scene and value 12. An item
// without text keeps its value column, left empty.
QDomElement QLNAxleMetadataSidecar::metadataElementWithMetadataItem(QDomDocument& document,
                                                                    const QLNMetadataItem& item)
{
    QDomElement row = document.createElement(QStringLiteral("row"));
    QDomElement property = textElement(document, QStringLiteral("column"), item.key());
    property.setAttribute(QStringLiteral("name"), QStringLiteral("property"));
    property.setAttribute(QStringLiteral("type"), QStringLiteral("string"));
    row.appendChild(property);
    QDomElement value =
        textElement(document, QStringLiteral("column"), textForItem(item).value_or(QString()));
    value.setAttribute(QStringLiteral("name"), QStringLiteral("value"));
    value.setAttribute(QStringLiteral("type"), QStringLiteral("string"));
    row.appendChild(value);
    return row;
}
