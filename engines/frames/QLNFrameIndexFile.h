#pragma once
// Reading the frame index files beside a recording: the "ts2" binary index (a 256-byte text
// header, then fixed-size little-endian records) and the older "tsf" text index (one tab-separated
// line a frame). Reading never writes the file; rewriting an old index in the current form is the
// input engine's.
#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <functional>
#include <vector>

#include "engines/frames/QLNTimeStampedFrame.h"

namespace engines
{

class QLNFrameIndexFile
{
public:
    static constexpr const char* kCurrentVersion = "2.0.2";
    // A file shorter than this holds no records.
    static constexpr qint64 kMinimumFileSize = 129;

    struct Contents {
        // False when the header does not describe records we can read (the log has the line).
        bool ok = false;
        QString version;
        qint64 recordSize = 0;
        qint64 headerSize = 0;
        std::vector<QLNTimeStampedFrameRef> frames;
        bool needsRewrite() const { return ok && version != QLatin1String(kCurrentVersion); }
    };

    // A "ts2" file: a header without the version pattern, or with a record size below 36, logs
    // "Can't load frames for engine %@" at level 0 (shown) and loads nothing; a trailing partial
    // record is ignored. A short or missing file loads nothing, without a message.
    static Contents loadBinaryIndex(const QString& path, const QString& engineDisplayName);
    static Contents binaryIndexFromData(const QByteArray& data, const QString& engineDisplayName);
    // The same read from an open file a few megabytes at a time (never the whole file in memory),
    // each record handed to sink as it is made instead of kept in frames; sink first learns how
    // many records the file holds.
    using RecordSink = std::function<void(QLNTimeStampedFrameRef&&)>;
    static Contents readBinaryIndex(QIODevice& file, const QString& engineDisplayName,
                                    const std::function<void(size_t)>& count, const RecordSink& sink);
    // A "tsf" file: lines that are not 7 fields give no frame.
    static std::vector<QLNTimeStampedFrameRef> loadTextIndex(const QString& path);
    static std::vector<QLNTimeStampedFrameRef> textIndexFromData(const QByteArray& data);

    // The bytes of a whole current-form index holding the frames (header and records).
    static QByteArray binaryIndexData(const std::vector<QLNTimeStampedFrameRef>& frames);
};

} // namespace engines
