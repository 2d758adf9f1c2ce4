/*
 * Turns the bytes of a frame index into frame objects, and frames back into the bytes of an index.
 * Both binary readers go through parseHeader and recordCount before they touch a record, then step
 * by the record size the header gives rather than the current one, so shorter and longer records
 * load too. One reader keeps the frames in Contents, the other hands each to a sink. Each binary
 * read fills an arena of its own, and the frames outlive it.
 */
#include "engines/frames/QLNFrameIndexFile.h"

#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cstring>

#include "engines/frames/QLNEnginesLog.h"

namespace engines
{

namespace
{

// A file that cannot be opened gives the same empty array as an empty file, and both loaders turn
// that into no frames without a log line.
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

namespace
{

// The header's description of the records (ok false, after the log line, when they cannot be read).
QLNFrameIndexFile::Contents parseHeader(const QByteArray& head, const QString& engineDisplayName)
{
    QLNFrameIndexFile::Contents contents;
    // The current header captures "2.0.2", 46 and 256, and its match ends after 42 characters,
    // inside the 128 searched. A number too long for 64 bits still matches here and is refused by
    // the conversions below.
    static const QRegularExpression pattern(
        QStringLiteral("version (.*) recordSize (\\d++) headerSize (\\d++)"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(head.left(128)));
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
        // A fresh value, so the version and sizes already filled in do not leave together with ok
        // false.
        return QLNFrameIndexFile::Contents{};
    }
    contents.ok = true;
    return contents;
}

// Counts whole records only: 736 bytes with a 256-byte header and 46-byte records give 480 / 46 =
// 10, and the last 20 bytes are left out. A header size at or past the end gives 0. The division
// relies on parseHeader having refused a record size of 0.
size_t recordCount(const QLNFrameIndexFile::Contents& header, qint64 size)
{
    return header.headerSize < size ? size_t((size - header.headerSize) / header.recordSize) : 0;
}

} // namespace

QLNFrameIndexFile::Contents QLNFrameIndexFile::binaryIndexFromData(const QByteArray& data,
                                                                   const QString& engineDisplayName)
{
    if (data.size() < kMinimumFileSize)
        return Contents{};
    Contents contents = parseHeader(data, engineDisplayName);
    if (!contents.ok)
        return contents;
    const size_t count = recordCount(contents, data.size());
    contents.frames.reserve(count);
    QLNTimeStampedFrame::Arena arena;
    const char* at = data.constData() + contents.headerSize;
    for (size_t i = 0; i < count; ++i, at += contents.recordSize)
        contents.frames.push_back(QLNTimeStampedFrame::fromData(at, size_t(contents.recordSize), arena));
    return contents;
}

QLNFrameIndexFile::Contents QLNFrameIndexFile::readBinaryIndex(QIODevice& file,
                                                               const QString& engineDisplayName,
                                                               const std::function<void(size_t)>& count,
                                                               const RecordSink& sink)
{
    const qint64 size = file.size();
    if (size < kMinimumFileSize || !file.seek(0))
        return Contents{};
    Contents contents = parseHeader(file.read(128), engineDisplayName);
    if (!contents.ok)
        return contents;
    const size_t records = recordCount(contents, size);
    // Comes before the first call of sink, and is made with 0 too, but not when the header was
    // refused.
    count(records);
    // Without one whole record there is nothing to read, and the buffer below is at least a record:
    // a damaged header's record size of terabytes is never allocated.
    if (records == 0 || !file.seek(contents.headerSize))
        return contents;
    // Whole records a read, about 4 MB; what a short read leaves of a record waits for the next.
    const qint64 chunk = std::max<qint64>(1, (qint64(4) << 20) / contents.recordSize) * contents.recordSize;
    QByteArray buffer(chunk, Qt::Uninitialized);
    QLNTimeStampedFrame::Arena arena;
    qint64 held = 0;
    for (;;) {
        // With 46-byte records the chunk is 91180 * 46 = 4194280 bytes. held is below one record
        // here, so at least one byte is asked for and a result of 0 means the end of the data, not
        // a full buffer.
        const qint64 got = file.read(buffer.data() + held, chunk - held);
        if (got <= 0)
            break; // a trailing partial record is ignored
        held += got;
        const char* at = buffer.constData();
        for (; held >= contents.recordSize; held -= contents.recordSize, at += contents.recordSize)
            sink(QLNTimeStampedFrame::fromData(at, size_t(contents.recordSize), arena));
        // Moves the partial record to the front, where the next read continues it. After a read
        // too short to finish a record, at is still the start of the buffer; memmove allows that
        // overlap, memcpy does not.
        if (held > 0)
            std::memmove(buffer.data(), at, size_t(held));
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
    // A final newline makes split give an empty last piece; it has one field instead of seven and
    // is dropped like a malformed line.
    for (const QByteArray& line : data.split('\n'))
        if (QLNTimeStampedFrameRef f = QLNTimeStampedFrame::fromStringRepresentation(QString::fromUtf8(line)))
            frames.push_back(std::move(f));
    return frames;
}

QByteArray QLNFrameIndexFile::binaryIndexData(const std::vector<QLNTimeStampedFrameRef>& frames)
{
    QByteArray data = QLNTimeStampedFrame::headerData();
    const qsizetype header = data.size();
    // Sized once, 256 + 3 * 46 = 394 bytes for three frames. The new bytes have no set value until
    // writeDataRepresentation fills each record without gaps. No reference in frames may be null.
    data.resize(header + qsizetype(frames.size() * QLNTimeStampedFrame::kRecordSize));
    char* out = data.data() + header;
    for (const QLNTimeStampedFrameRef& f : frames) {
        f->writeDataRepresentation(out);
        out += QLNTimeStampedFrame::kRecordSize;
    }
    return data;
}

} // namespace engines
