/*
 * Builds a CatDV document with a single clip and writes an item as a field whose index attribute
 * is the key. The fields go into the clip's metadata element, ahead of the media element that
 * holds the file path.
 */
#include "recorder/metadata/QLNCatDVMetadataSidecar.h"

#include <QFileInfo>

#include "recorder/metadata/QLNMetadataItem.h"

QLNCatDVMetadataSidecar::QLNCatDVMetadataSidecar()
{
    setStandAlone(true);
    // Matches the root element's name, as XML validity requires of a document type.
    setDTDName(QStringLiteral("catdv"));
}

QDomElement QLNCatDVMetadataSidecar::rootElementsWithFileURL(QDomDocument& document, const QUrl& mediaFileURL)
{
    const QString path = localPath(mediaFileURL);
    QDomElement root = document.createElement(QStringLiteral("catdv"));
    root.setAttribute(QStringLiteral("version"), QStringLiteral("2.0"));
    QDomElement clip = document.createElement(QStringLiteral("clip"));
    clip.setAttribute(QStringLiteral("id"), QStringLiteral("0"));
    clip.appendChild(textElement(document, QStringLiteral("name"), QFileInfo(path).fileName()));
    QDomElement metadata = document.createElement(QStringLiteral("metadata"));
    // Appended while still empty, which fixes its place before media. QDomElement is a handle to a
    // shared node, so fields added through the container later appear here.
    clip.appendChild(metadata);
    QDomElement media = document.createElement(QStringLiteral("media"));
    media.setAttribute(QStringLiteral("id"), QStringLiteral("0"));
    media.appendChild(textElement(document, QStringLiteral("filePath"), path));
    clip.appendChild(media);
    root.appendChild(clip);
    setMetadataContainerElement(metadata);
    return root;
}

QDomElement QLNCatDVMetadataSidecar::metadataElementWithMetadataItem(QDomDocument& document,
                                                                     const QLNMetadataItem& item)
{
    QDomElement field = textElement(document, QStringLiteral("field"), textForItem(item));
    field.setAttribute(QStringLiteral("index"), xmlSafeText(item.key()));
    return field;
}
