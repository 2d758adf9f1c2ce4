// Segment boundaries of the file writer base: where the next segment file goes and what it is
// called, the folders missing on the way, and the sidecar of each segment. Runs on the
// subclass's writing thread; the delegate is asked without any lock held.
#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <climits>
#include <sys/stat.h>

#include "core/tokens/TokenArrayAdditions.h"
#include "recorder/metadata/QLNMetadataItem.h"
#include "recorder/metadata/QLNXMLMetadataSidecar.h"
#include "recorder/writers/QLNBaseFileWriter.h"

namespace
{

bool isControlCharacter(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}

// A plain file name keeps its folder separators (it may name sub-folders) but no control
// character: a newline or an escape in a file name breaks every tool that lists it.
QString withoutControlCharacters(const QString& name)
{
    QString safe = name;
    for (QChar& c : safe)
        if (isControlCharacter(c))
            c = QLatin1Char('_');
    return safe;
}

// One path component from a token expansion: no separator, no control character, never "." or
// "..", so a name can only ever land in its own folder.
QString safePathComponent(const QString& name)
{
    QString safe = withoutControlCharacters(name);
    for (QChar& c : safe)
        if (c == QLatin1Char('/'))
            c = QLatin1Char('_');
    if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String(".."))
        safe = QString(std::max<qsizetype>(1, safe.size()), QLatin1Char('_'));
    return safe;
}

// True when path lies strictly inside folder (after resolving "." and "..").
bool isInsideFolder(const QString& folder, const QString& path)
{
    const QString root = QDir::cleanPath(QDir(folder).absolutePath());
    const QString resolved = QDir::cleanPath(QDir(root).absoluteFilePath(path));
    return root != QLatin1String("/")
               ? resolved.startsWith(root + QLatin1Char('/')) && resolved.size() > root.size() + 1
               : resolved.size() > 1;
}

// The first component of a path below the destination that the file system cannot hold (longer
// than NAME_MAX bytes in its encoding), or empty when every one fits.
QString tooLongPathComponent(const QString& relativePath)
{
    for (const QString& component : relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (QFile::encodeName(component).size() > NAME_MAX)
            return component;
    return QString();
}

QUrl segmentURL(const QString& path, bool isFolder)
{
    QUrl url = QUrl::fromLocalFile(isFolder && !path.endsWith('/') ? path + '/' : path);
    return url;
}

} // namespace

QString QLNBaseFileWriter::fileNameBase() const
{
    QLNFileWriterDelegate* d = delegate();
    if (!d)
        return QString();
    return d->stringValueWithTokens(tokens().value_or(QVariantList()), timecodeString(), destinationName(),
                                    fileName(), fileCreationDate(), true, AVPresetName(), fileNumber());
}

bool QLNBaseFileWriter::createMissingDirectoryForFileAtPath(const QString& path, QString* error,
                                                            QString* convertedFilePath)
{
    const QFileInfo file(path);
    QStringList components = QDir::cleanPath(file.absolutePath()).split('/');
    const bool absolute = components.value(0).isEmpty();
    if (absolute)
        components.removeFirst();
    QString message;
    for (qsizetype i = 0; i < components.size() && message.isEmpty(); ++i) {
        const QString original = components[i];
        for (size_t n = 1;; ++n) {
            const QString partial =
                (absolute ? QStringLiteral("/") : QString()) + components.mid(0, i + 1).join('/');
            const QFileInfo info(partial);
            if (info.isDir())
                break;
            if (info.exists() || info.isSymLink()) {
                components[i] = QStringLiteral("%1 %2").arg(original).arg(n);
                continue;
            }
            if (::mkdir(QFile::encodeName(partial).constData(), 0777) == 0)
                break;
            const int e = errno;
            if (e == EEXIST && QFileInfo(partial).isDir())
                break; // created meanwhile by someone else
            if (e == EPERM || e == EACCES || e == EROFS)
                message = QStringLiteral("Error: Could not create subfolder (%1) because of permission issue")
                              .arg(original);
            else if (e == ENOSPC)
                message =
                    QStringLiteral(
                        "Error: Could not create subfolder (%1) because there is no space left on the volume")
                        .arg(original);
            else
                message = QStringLiteral(
                              "Error: Could not create subfolder (%1) because of an unrecoverable issue (%2)")
                              .arg(original)
                              .arg(e);
            break;
        }
    }
    if (convertedFilePath)
        *convertedFilePath =
            (absolute ? QStringLiteral("/") : QString()) + components.join('/') + '/' + file.fileName();
    if (error)
        *error = message;
    return message.isEmpty();
}

void QLNBaseFileWriter::startNewSegment()
{
    const QDateTime now = QDateTime::currentDateTime();
    const std::optional<QLNTimeValue> timecode = firstTimecode();
    {
        std::lock_guard lk(m_propertyLock);
        m_fileCreationDate = now;
        if (m_segmentNumber.load() == 1)
            m_firstSegmentDate = now;
        m_currentSegmentStartDate = now;
        m_startTimecode = timecode;
        m_timecodeString = timecode ? timecode->string() : QString();
    }

    const std::optional<QVariantList> tokenList = tokens();
    const bool hasCounter = tokenList && containsToken(*tokenList, QStringLiteral("$$Counter"));
    QString base;
    QString name;
    if (tokenList) {
        base = safePathComponent(fileNameBase());
        QString previous;
        {
            std::lock_guard lk(m_propertyLock);
            previous = m_previousFileName;
            m_previousFileName = base;
        }
        if (base == previous) {
            name = QStringLiteral("%1 %2").arg(base).arg(m_fileNumber.fetch_add(1));
        } else {
            name = base;
            if (hasCounter)
                m_fileNumber.fetch_add(1);
            else
                m_fileNumber.store(2);
        }
    } else {
        base = withoutControlCharacters(fileName());
        name = base;
        if (m_segmentNumber.load() < 2)
            m_fileNumber.store(2);
        else
            name = QStringLiteral("%1 %2").arg(base).arg(m_fileNumber.fetch_add(1));
    }
    const QString path = QDir(destinationPath()).filePath(name);
    if (destinationPath().isEmpty() || !isInsideFolder(destinationPath(), name)) {
        // A plain file name may hold sub-folders, but never leave the destination folder.
        setCurrentSegmentURL(QUrl());
        this->message(
            QStringLiteral("Error: Path or file name is invalid for destination %1").arg(destinationName()),
            0, true);
        return;
    }

    const QString extension = fileExtension();
    auto withExtension = [&](const QString& p) { return extension.isEmpty() ? p : p + '.' + extension; };
    const auto refuseTooLong = [&](const QString& relativePath) {
        const QString component = tooLongPathComponent(relativePath);
        if (component.isEmpty())
            return false;
        setCurrentSegmentURL(QUrl());
        this->message(
            QStringLiteral("Error: The name \"%1\" is too long for destination %2 (%3 bytes, at most %4)")
                .arg(component, destinationName())
                .arg(QFile::encodeName(component).size())
                .arg(NAME_MAX),
            0, true);
        return true;
    };
    if (refuseTooLong(withExtension(name)))
        return;
    QString message;
    QString converted;
    if (!createMissingDirectoryForFileAtPath(path, &message, &converted)) {
        setCurrentSegmentURL(segmentURL(converted, extension.isEmpty()));
        if (!message.isEmpty())
            this->message(message, 0, true);
        return;
    }
    const QString folder = QFileInfo(converted).path();
    QString candidate = withExtension(converted);
    if (eraseExistingFile()) {
        // Only a plain file is replaced; a folder (or anything else) stays, and creating the
        // file then fails with a clear error.
        struct stat st {
        };
        if (::lstat(QFile::encodeName(candidate).constData(), &st) == 0 && S_ISREG(st.st_mode))
            QFile::remove(candidate);
    } else {
        while (QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink()) {
            // The candidate's folder already holds the sub-folders of a plain name.
            const QString next = hasCounter
                                     ? safePathComponent(fileNameBase())
                                     : QStringLiteral("%1 %2").arg(base.section('/', -1)).arg(fileNumber());
            candidate = withExtension(QDir(folder).filePath(next));
            m_fileNumber.fetch_add(1);
        }
    }
    // Stepping around an existing file lengthens the name.
    if (refuseTooLong(QFileInfo(candidate).fileName()))
        return;
    m_segmentNumber.fetch_add(1);
    setCurrentSegmentURL(segmentURL(candidate, extension.isEmpty()));
    if (sidecarCreation() != 2)
        writeSidecar();
}

void QLNBaseFileWriter::endSegment()
{
    if (sidecarCreation() != 0 && metadataSidecar() && !metadata().isEmpty())
        writeSidecar();
}

void QLNBaseFileWriter::writeSidecar()
{
    // Token items get the text their segment's name was built with (the counter before it moved on).
    QLNFileWriterDelegate* d = delegate();
    const QLNMetadataItemList items = metadata();
    for (const auto& item : items) {
        if (!item || item->valueType() != QLNMetadataItem::TokenList || !d)
            continue;
        item->setStringValue(d->stringValueWithTokens(item->tokenValues(), timecodeString(),
                                                      destinationName(), fileName(), fileCreationDate(),
                                                      false, AVPresetName(), fileNumber() - 1));
    }
    if (const auto sidecar = metadataSidecar()) {
        sidecar->setMediaFileURL(currentSegmentURL());
        sidecar->writeMetadata(items, [this](const QString& m) { message(m, 0, true); });
    }
}
