/*
 * Writes items as elements directly under the root, which is itself the metadata container, and
 * formats dates with a fixed pattern set up in the constructor.
 */
#include "recorder/metadata/QLNBorneoMetadataSidecar.h"

#include "platform/foundation/DateFormatter.h"
#include "recorder/metadata/QLNMetadataItem.h"

QLNBorneoMetadataSidecar::QLNBorneoMetadataSidecar()
{
    setDeleteMediaExtension(false);
    // The quotes make T a literal, and the POSIX locale keeps regional format settings out of the
    // result, for example 2024-03-05T14:07:09.
    setDateFormatter(std::make_shared<DateFormatter>(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"),
                                                     QStringLiteral("en_US_POSIX")));
}

QDomElement QLNBorneoMetadataSidecar::rootElementsWithFileURL(QDomDocument& document, const QUrl&)
{
    QDomElement root = document.createElement(QStringLiteral("metadata"));
    setMetadataContainerElement(root);
    return root;
}

QDomElement QLNBorneoMetadataSidecar::metadataElementWithMetadataItem(QDomDocument& document,
                                                                      const QLNMetadataItem& item)
{
    return textElement(document, xmlSafeName(item.key()), textForItem(item).value_or(QString()));
}

// Dates are handled here, an invalid one becoming an empty string and not nullopt. Other types go
// to the base class.
std::optional<QString> QLNBorneoMetadataSidecar::textForItem(const QLNMetadataItem& item) const
{
    if (item.valueType() == QLNMetadataItem::Date) {
        const QDateTime date = item.dateValue();
        return date.isValid() ? dateFormatter()->stringFromDate(date) : QString();
    }
    return QLNXMLMetadataSidecar::textForItem(item);
}
