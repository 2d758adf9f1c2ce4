/*
 * Turns a list of metadata items into an XML document beside a media file, or in a folder set for
 * it. The caller's thread works out the target path and copies the items; a serial queue then
 * builds the document and replaces the old file by a rename. The base supplies the frame of the
 * document, the text conversion and the file handling, while a subclass supplies the root, the
 * container and the element for an item. Settings shared between threads sit behind
 * m_propertyLock, and the container is touched on the queue alone, one document at a time.
 */
#include "recorder/metadata/QLNXMLMetadataSidecar.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/foundation/DateFormatter.h"
#include "recorder/metadata/QLNAxleMetadataSidecar.h"
#include "recorder/metadata/QLNBorneoMetadataSidecar.h"
#include "recorder/metadata/QLNCantemoMetadataSidecar.h"
#include "recorder/metadata/QLNCatDVMetadataSidecar.h"
#include "recorder/metadata/QLNMetadataItem.h"
#include "recorder/metadata/QLNSidecarSettingsKeys.h"

const QString QLNXMLMetadataSidecar::kWriteQueueLabel =
    QStringLiteral("com.quillonmedia.metadataSidecar.writeQueue");

namespace
{

bool isNameStartChar(char32_t c)
{
    // The colon, which XML itself permits in names, is left out here because a reader with
    // namespace support would take the part before it as a prefix.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD); // no supplementary planes: several readers refuse them in names
}

bool isNameChar(char32_t c)
{
    return isNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// The whole code points of a string; a lone surrogate comes out as itself (0xD800-0xDFFF).
template <typename F> void forEachCodePoint(const QString& s, F f)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        // The test for i + 1 keeps a high surrogate at the very end from reading past the string.
        // The units D83D DE00 reach f as the one code point 1F600, and the extra ++i then steps
        // over the low half.
        if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            f(QChar::surrogateToUcs4(c, s[i + 1]));
            ++i;
        } else {
            f(char32_t(c.unicode()));
        }
    }
}

void appendCodePoint(QString& out, char32_t c)
{
    if (QChar::requiresSurrogates(c)) {
        out.append(QChar(QChar::highSurrogate(c)));
        out.append(QChar(QChar::lowSurrogate(c)));
    } else {
        out.append(QChar(char16_t(c)));
    }
}

bool isXmlChar(char32_t c)
{
    // The gap from D800 to DFFF is what rejects the lone surrogates that forEachCodePoint passes
    // through as they are.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

} // namespace

QLNXMLMetadataSidecar::QLNXMLMetadataSidecar() : m_writeQueue(dispatch::createSerial(kWriteQueueLabel)) {}

QLNXMLMetadataSidecar::~QLNXMLMetadataSidecar()
{
    // Queued blocks of a sidecar not owned by a shared pointer refer to it directly.
    waitUntilDone();
}

std::shared_ptr<QLNXMLMetadataSidecar> QLNXMLMetadataSidecar::sidecarWithType(int64_t sidecarType)
{
    switch (sidecarType) {
    case 1:
        return std::make_shared<QLNCatDVMetadataSidecar>();
    case 2:
        return std::make_shared<QLNCantemoMetadataSidecar>();
    case 3:
        return std::make_shared<QLNAxleMetadataSidecar>();
    case 4:
        return std::make_shared<QLNBorneoMetadataSidecar>();
    default:
        return nullptr;
    }
}

std::shared_ptr<QLNXMLMetadataSidecar>
QLNXMLMetadataSidecar::sidecarForDestination(const QVariantMap& destination)
{
    // A missing key reads as false and a missing type as 0, so incomplete settings give no sidecar
    // rather than a default one.
    if (!destination.value(DestinationSidecarMetadata).toBool())
        return nullptr;
    std::shared_ptr<QLNXMLMetadataSidecar> sidecar =
        sidecarWithType(destination.value(DestinationSidecarType).toLongLong());
    if (!sidecar)
        return nullptr;
    const QString folder = destination.value(DestinationMetadataLocationPath).toString();
    // The "/" at the end marks the URL as a folder; localPath() takes it off again when
    // sidecarPath() uses it. Without a folder the URL stays empty, which sidecarPath() reads as
    // the media file's own folder.
    if (!destination.value(DestinationSameMetadataPathAsMovie).toBool() && !folder.isEmpty())
        sidecar->setFileURL(QUrl::fromLocalFile(QDir::cleanPath(folder) + '/'));
    return sidecar;
}

QUrl QLNXMLMetadataSidecar::fileURL() const
{
    std::lock_guard lk(m_propertyLock);
    return m_fileURL;
}

void QLNXMLMetadataSidecar::setFileURL(const QUrl& folder)
{
    std::lock_guard lk(m_propertyLock);
    m_fileURL = folder;
}

QUrl QLNXMLMetadataSidecar::mediaFileURL() const
{
    std::lock_guard lk(m_propertyLock);
    return m_mediaFileURL;
}

void QLNXMLMetadataSidecar::setMediaFileURL(const QUrl& url)
{
    std::lock_guard lk(m_propertyLock);
    m_mediaFileURL = url;
}

bool QLNXMLMetadataSidecar::deleteMediaExtension() const
{
    std::lock_guard lk(m_propertyLock);
    return m_deleteMediaExtension;
}

void QLNXMLMetadataSidecar::setDeleteMediaExtension(bool deleteExtension)
{
    std::lock_guard lk(m_propertyLock);
    m_deleteMediaExtension = deleteExtension;
}

bool QLNXMLMetadataSidecar::standAlone() const
{
    std::lock_guard lk(m_propertyLock);
    return m_standAlone;
}

void QLNXMLMetadataSidecar::setStandAlone(bool standAlone)
{
    std::lock_guard lk(m_propertyLock);
    m_standAlone = standAlone;
}

QString QLNXMLMetadataSidecar::DTDName() const
{
    std::lock_guard lk(m_propertyLock);
    return m_DTDName;
}

void QLNXMLMetadataSidecar::setDTDName(const QString& name)
{
    std::lock_guard lk(m_propertyLock);
    m_DTDName = name;
}

QString QLNXMLMetadataSidecar::localPath(const QUrl& url)
{
    if (!url.isLocalFile())
        return QString();
    QString path = QDir::cleanPath(url.toLocalFile()); // also drops a folder URL's trailing "/"
    return path;
}

QString QLNXMLMetadataSidecar::sidecarPath() const
{
    QUrl folderURL;
    QUrl mediaURL;
    bool deleteExtension;
    {
        // All three values are read under one lock, so a setter on another thread cannot slip in
        // between and mix the folder of one setup with the media file of another.
        std::lock_guard lk(m_propertyLock);
        folderURL = m_fileURL;
        mediaURL = m_mediaFileURL;
        deleteExtension = m_deleteMediaExtension;
    }
    const QString mediaPath = localPath(mediaURL);
    const QFileInfo media(mediaPath);
    QString name = media.fileName();
    // cleanPath leaves no "." or ".." component, and a component holds no "/"; a NUL would cut
    // the name short at the system call.
    if (mediaPath.isEmpty() || name.isEmpty() || name.contains(QChar(0)))
        return QString();
    if (deleteExtension) {
        const qsizetype dot = name.lastIndexOf('.');
        // Only a dot with text on both sides counts as the start of an extension: "clip.001.mov"
        // becomes "clip.001", while ".hidden" and "clip." stay whole. The document of the first is
        // then "clip.001.xml".
        if (dot > 0 && dot < name.size() - 1)
            name.truncate(dot);
    }
    name += QStringLiteral(".xml");
    QString folder = media.path();
    if (!folderURL.isEmpty()) {
        folder = localPath(folderURL);
        // A folder URL that is not a local file gives an empty path instead of falling back to the
        // media folder, and buildAndWrite() reports that as a failed writing.
        if (folder.isEmpty())
            return QString();
    }
    return QDir(folder).filePath(name);
}

void QLNXMLMetadataSidecar::writeMetadata(const QLNMetadataItemList& items, ErrorHandler handler)
{
    // URL, path and DTD name are fixed here, on the caller's thread, so pointing the sidecar at
    // the next segment does not redirect a writing that is still queued.
    const QUrl mediaURL = mediaFileURL();
    const QString path = sidecarPath();
    const QString dtdName = DTDName();
    // A snapshot with the text of the moment: the writer fills token items in again for the
    // next segment while this writing may still be queued.
    QLNMetadataItemList snapshot;
    snapshot.reserve(items.size());
    for (const auto& item : items) {
        // Dropping null items here is what lets buildAndWrite() dereference the list entries
        // without a check.
        if (!item)
            continue;
        std::shared_ptr<QLNMetadataItem> copy = item->copy();
        if (item->valueType() == QLNMetadataItem::TokenList)
            copy->setStringValue(item->stringValue());
        snapshot.append(std::move(copy));
    }
    // The captured pointer keeps a shared sidecar alive until the block has run. For one on the
    // stack it is null, and the wait in the destructor does that job.
    std::shared_ptr<QLNXMLMetadataSidecar> self = weak_from_this().lock();
    m_writeQueue->async([this, self, snapshot, mediaURL, path, dtdName, handler = std::move(handler)] {
        buildAndWrite(snapshot, mediaURL, path, dtdName, handler);
    });
}

void QLNXMLMetadataSidecar::waitUntilDone()
{
    // The queue is serial, so an empty block runs after the writings queued before it.
    m_writeQueue->sync([] {});
}

void QLNXMLMetadataSidecar::buildAndWrite(const QLNMetadataItemList& items, const QUrl& mediaURL,
                                          const QString& path, const QString& dtdName,
                                          const ErrorHandler& handler)
{
    auto fail = [&](const QString& message) {
        if (handler)
            handler(message);
    };
    QDomImplementation implementation;
    QDomDocument document =
        dtdName.isEmpty()
            ? QDomDocument()
            : QDomDocument(implementation.createDocumentType(xmlSafeName(dtdName), QString(), QString()));
    document.appendChild(document.createProcessingInstruction(
        QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")));
    // Cleared before the subclass runs, so one that forgets to set the container yields a null
    // element and an error, not the container of the previous document. Cleared again afterwards
    // so that the finished tree is not held on to.
    m_metadataContainerElement = QDomElement();
    const QDomElement root = rootElementsWithFileURL(document, mediaURL);
    QDomElement container = m_metadataContainerElement;
    m_metadataContainerElement = QDomElement();
    if (root.isNull() || container.isNull()) {
        fail(QStringLiteral("Could not create XML sidecar document"));
        return;
    }
    document.appendChild(root);
    // QDomElement is a handle to a shared node, so what is appended to container appears in the
    // document even though root was attached earlier.
    for (const auto& item : items) {
        const QDomElement element = metadataElementWithMetadataItem(document, *item);
        // A null element is how a subclass leaves an item out; the others keep their order.
        if (!element.isNull())
            container.appendChild(element);
    }
    const QByteArray data = document.toByteArray(4);
    // With an empty path nothing is written, and the message names the media file because there is
    // no document path to show.
    if (path.isEmpty() || !writeFileAtomically(path, data))
        fail(QStringLiteral("Could not write XML sidecar to %1")
                 .arg(path.isEmpty() ? localPath(mediaURL) : path));
}

bool QLNXMLMetadataSidecar::writeFileAtomically(const QString& path, const QByteArray& data)
{
    // The temporary file sits beside the document so that the rename stays on one volume; a
    // short name of its own keeps it within the name length limit. rename() replaces a link at
    // the document's place rather than writing through it to somewhere else.
    const QString folder = QFileInfo(path).path();
    QString temporary;
    int fd = -1;
    // Only a name that is already taken is worth another try with a new random number. Other
    // errors, such as a missing folder, would repeat and end the writing at once.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary =
            QDir(folder).filePath(QStringLiteral(".sidecar-%1.tmp")
                                      .arg(QRandomGenerator::global()->generate64(), 16, 16, QChar('0')));
        // O_EXCL makes open() fail if the name exists, so the data goes into a new file and not
        // into one already there. The mode 0666 is narrowed by the process's umask.
        fd = ::open(QFile::encodeName(temporary).constData(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    bool ok = true;
    // write() may take less than it was given: if 4096 of 10000 bytes go out, the next round sends
    // the remaining 5904. An interrupted call is repeated, and a result of 0 counts as failure so
    // that the loop cannot spin for ever.
    for (qsizetype written = 0; ok && written < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        written += n > 0 ? n : 0;
    }
    // The data is flushed before the rename; otherwise a crash could leave the document's name on
    // a file whose contents had not reached the disk.
    ok = ok && ::fsync(fd) == 0;
    // close() stands on the left of && so that the descriptor is released even after an earlier
    // failure.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) == 0;
    // After a failure the previous document is still in place, and just the temporary file has to
    // go.
    if (!ok)
        ::unlink(QFile::encodeName(temporary).constData());
    return ok;
}

std::optional<QString> QLNXMLMetadataSidecar::textForItem(const QLNMetadataItem& item) const
{
    switch (item.valueType()) {
    case QLNMetadataItem::String:
    case QLNMetadataItem::Date:
    case QLNMetadataItem::TokenList:
        return xmlSafeText(item.stringValue());
    case QLNMetadataItem::Number: {
        const QVariant number = item.numberValue();
        switch (number.metaType().id()) {
        case QMetaType::Bool:
            return number.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        case QMetaType::Double:
        case QMetaType::Float:
            // The shortest form that reads back as the same double: 0.1 gives "0.1" and 25.0 gives
            // "25".
            return QString::number(number.toDouble(), 'g', QLocale::FloatingPointShortest);
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            // Unsigned values have a branch of their own because those above 9223372036854775807
            // do not fit the signed conversion below.
            return QString::number(number.toULongLong());
        default:
            return QString::number(number.toLongLong());
        }
    }
    default:
        return std::nullopt;
    }
}

QDomElement QLNXMLMetadataSidecar::textElement(QDomDocument& document, const QString& name,
                                               const std::optional<QString>& text)
{
    QDomElement element = document.createElement(name);
    // Missing text and empty text give the same childless element. Cleaning text that
    // textForItem() has already cleaned changes nothing, since U+FFFD is itself permitted.
    if (text && !text->isEmpty())
        element.appendChild(document.createTextNode(xmlSafeText(*text)));
    return element;
}

QString QLNXMLMetadataSidecar::xmlSafeText(const QString& text)
{
    bool clean = true;
    // A first pass looks for forbidden characters, so ordinary text is returned without building a
    // new string.
    forEachCodePoint(text, [&](char32_t c) { clean = clean && isXmlChar(c); });
    if (clean)
        return text;
    QString out;
    out.reserve(text.size());
    forEachCodePoint(text, [&](char32_t c) { appendCodePoint(out, isXmlChar(c) ? c : char32_t(0xFFFD)); });
    return out;
}

QString QLNXMLMetadataSidecar::xmlSafeName(const QString& name)
{
    QString out;
    out.reserve(name.size() + 1);
    bool first = true;
    forEachCodePoint(name, [&](char32_t c) {
        // "2nd take" becomes "_2nd_take": the digit may not start a name but may follow the
        // underscore. A leading space may do neither, so " Reel" becomes "_Reel" with a single
        // underscore.
        if (first && !isNameStartChar(c)) {
            out.append('_');
            if (isNameChar(c))
                appendCodePoint(out, c);
        } else {
            appendCodePoint(out, isNameChar(c) ? c : char32_t('_'));
        }
        first = false;
    });
    return out.isEmpty() ? QStringLiteral("_") : out;
}
