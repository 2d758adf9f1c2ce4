#pragma once
// The base of the XML documents written beside a recorded segment for a media-asset-management
// system. The base names the document after the media file, builds it on a serial queue of its
// own and writes it to a temporary file that is renamed into place, so each writing replaces the
// previous document whole. Subclasses supply the root element and one element per item.
//
// Thread contract: the setters and writeMetadata() may be called from any thread; the document
// is built and written on writeQueue, where the error handler also runs. writeMetadata() takes a
// snapshot of the items, so the caller may change them (the writer fills in token text) while
// an earlier writing is still queued.
#include <QDomDocument>
#include <QDomElement>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/foundation/Dispatch.h"

class DateFormatter;
class QLNMetadataItem;
using QLNMetadataItemList = QList<std::shared_ptr<QLNMetadataItem>>;

class QLNXMLMetadataSidecar : public std::enable_shared_from_this<QLNXMLMetadataSidecar>
{
public:
    using ErrorHandler = std::function<void(const QString& message)>;

    virtual ~QLNXMLMetadataSidecar();
    QLNXMLMetadataSidecar(const QLNXMLMetadataSidecar&) = delete;
    QLNXMLMetadataSidecar& operator=(const QLNXMLMetadataSidecar&) = delete;

    // 1 CatDV, 2 Cantemo, 3 Axle, 4 Borneo; none for any other type.
    static std::shared_ptr<QLNXMLMetadataSidecar> sidecarWithType(int64_t sidecarType);
    // The sidecar of a destination's recording settings: none unless DestinationSidecarMetadata is
    // on; its folder is DestinationMetadataLocationPath unless DestinationSameMetadataPathAsMovie
    // is on (or no folder is given), else the media file's own folder.
    static std::shared_ptr<QLNXMLMetadataSidecar> sidecarForDestination(const QVariantMap& destination);

    // Folder of the document; empty: beside the media file.
    QUrl fileURL() const;
    void setFileURL(const QUrl& folder);
    QUrl mediaFileURL() const;
    void setMediaFileURL(const QUrl& url);
    bool deleteMediaExtension() const;
    void setDeleteMediaExtension(bool deleteExtension);
    // Kept for the subclasses that set it; no standalone declaration is written.
    bool standAlone() const;
    void setStandAlone(bool standAlone);
    QString DTDName() const;
    void setDTDName(const QString& name);

    // Where the document of the current media file goes; empty when the media file gives no
    // usable name. The name never carries a folder of its own.
    QString sidecarPath() const;

    // Builds and writes the document of the items (in their order) for the current media file.
    // Failures reach the handler on writeQueue.
    void writeMetadata(const QLNMetadataItemList& items, ErrorHandler handler);
    // Waits for the writings queued so far (runs at once on writeQueue itself).
    void waitUntilDone();

    // Text as XML 1.0 can carry it: characters XML forbids (controls other than tab, line feed
    // and carriage return, lone surrogates, U+FFFE/U+FFFF) become U+FFFD.
    static QString xmlSafeText(const QString& text);
    // A well-formed, namespace-free element name: characters a name cannot hold (and characters
    // beyond the Basic Multilingual Plane, which common readers refuse in names) become "_",
    // with "_" in front when the first cannot start a name; "_" for an empty name.
    static QString xmlSafeName(const QString& name);

    // The cleaned local path of a file URL (no trailing "/"); empty for other URLs.
    static QString localPath(const QUrl& url);

    static const QString kWriteQueueLabel;

protected:
    QLNXMLMetadataSidecar();

    // Media file URL → root element of a new document; must also set the container.
    virtual QDomElement rootElementsWithFileURL(QDomDocument& document, const QUrl& mediaFileURL) = 0;
    // Item → its element, appended to the container by the base.
    virtual QDomElement metadataElementWithMetadataItem(QDomDocument& document,
                                                        const QLNMetadataItem& item) = 0;

    // The item's text (T): the string of string, date and token items, a number's own text; none
    // for other types. Already XML-safe.
    virtual std::optional<QString> textForItem(const QLNMetadataItem& item) const;

    QDomElement metadataContainerElement() const { return m_metadataContainerElement; }
    void setMetadataContainerElement(const QDomElement& element) { m_metadataContainerElement = element; }
    // An element holding text (no text node when there is none).
    static QDomElement textElement(QDomDocument& document, const QString& name,
                                   const std::optional<QString>& text);

    // Used by the Borneo writer for dates; none in the base.
    std::shared_ptr<DateFormatter> dateFormatter() const { return m_dateFormatter; }
    void setDateFormatter(std::shared_ptr<DateFormatter> formatter)
    {
        m_dateFormatter = std::move(formatter);
    }

private:
    // Runs on writeQueue.
    void buildAndWrite(const QLNMetadataItemList& items, const QUrl& mediaURL, const QString& path,
                       const QString& dtdName, const ErrorHandler& handler);
    static bool writeFileAtomically(const QString& path, const QByteArray& data);

    dispatch::QueuePtr m_writeQueue;
    std::shared_ptr<DateFormatter> m_dateFormatter;

    mutable std::mutex m_propertyLock; // guards the members down to m_DTDName
    QUrl m_fileURL;
    QUrl m_mediaFileURL;
    bool m_deleteMediaExtension = true;
    bool m_standAlone = false;
    QString m_DTDName;

    QDomElement m_metadataContainerElement; // writeQueue only
};
