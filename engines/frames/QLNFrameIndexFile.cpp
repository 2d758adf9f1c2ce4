#include "engines/frames/QLNFrameIndexFile.h"

#include <QFile>
#include <QRegularExpression>

#include "engines/frames/QLNEnginesLog.h"

namespace engines
{

namespace
{

QByteArray readWholeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void logCannotLoad(const QString& engineDisplayName)
{
    logMessage(QStringLiteral("Can't load frames for engine %1").arg(engineDisplayName), 0, true);
}

} // namespace

QLNFrameIndexFile::Contents QLNFrameIndexFile::loadBinaryIndex(const QString& path,
                                                               const QString& engineDisplayName)
{
    return binaryIndexFromData(readWholeFile(path), engineDisplayName);
}

QLNFrameIndexFile::Contents QLNFrameIndexFile::binaryIndexFromData(const QByteArray& data,
                                                                   const QString& engineDisplayName)
{
    Contents contents;
    if (data.size() < kMinimumFileSize)
        return contents;
    static const QRegularExpression pattern(
        QStringLiteral("version (.*) recordSize (\\d++) headerSize (\\d++)"));
    const QString head = QString::fromLatin1(data.left(128));
    const QRegularExpressionMatch match = pattern.match(head);
    if (!match.hasMatch()) {
        logCannotLoad(engineDisplayName);
        return contents;
    }
    bool recordOk = false, headerOk = false;
    contents.version = match.captured(1);
    contents.recordSize = match.captured(2).toLongLong(&recordOk);
    contents.headerSize = match.captured(3).toLongLong(&headerOk);
    // A record size below the fields every record has would read past each record (and 0 would
    // never advance).
    if (!recordOk || !headerOk || contents.recordSize < qint64(QLNTimeStampedFrame::kMinimumRecordSize)) {
        logCannotLoad(engineDisplayName);
        return Contents{};
    }
    contents.ok = true;
    const qint64 size = data.size();
    if (contents.headerSize < size) {
        contents.frames.reserve(size_t((size - contents.headerSize) / contents.recordSize));
        for (qint64 at = contents.headerSize; size - at >= contents.recordSize; at += contents.recordSize)
            contents.frames.push_back(
                QLNTimeStampedFrame::fromData(data.constData() + at, size_t(contents.recordSize)));
    }
    return contents;
}

std::vector<QLNTimeStampedFrameRef> QLNFrameIndexFile::loadTextIndex(const QString& path)
{
    return textIndexFromData(readWholeFile(path));
}

std::vector<QLNTimeStampedFrameRef> QLNFrameIndexFile::textIndexFromData(const QByteArray& data)
{
    std::vector<QLNTimeStampedFrameRef> frames;
    for (const QByteArray& line : data.split('\n'))
        if (QLNTimeStampedFrameRef f = QLNTimeStampedFrame::fromStringRepresentation(QString::fromUtf8(line)))
            frames.push_back(std::move(f));
    return frames;
}

QByteArray QLNFrameIndexFile::binaryIndexData(const std::vector<QLNTimeStampedFrameRef>& frames)
{
    QByteArray data = QLNTimeStampedFrame::headerData();
    const qsizetype header = data.size();
    data.resize(header + qsizetype(frames.size() * QLNTimeStampedFrame::kRecordSize));
    char* out = data.data() + header;
    for (const QLNTimeStampedFrameRef& f : frames) {
        f->writeDataRepresentation(out);
        out += QLNTimeStampedFrame::kRecordSize;
    }
    return data;
}

} // namespace engines
