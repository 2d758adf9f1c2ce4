#pragma once
// How a file writer reports to its owner (the recorder engine, or a movie export). Writers call
// the required methods without asking first; the optional ones have defaults that do nothing.
// Unless a method says otherwise it may arrive on any thread: log lines come from producers,
// writing threads and completion queues alike.
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <cstdint>

class QLNFileWriter;

class QLNFileWriterDelegate
{
public:
    virtual ~QLNFileWriterDelegate() = default;

    // A segment file was created and writing into it started.
    virtual void fileWriterStartedToWriteAtURL(QLNFileWriter* writer, const QUrl& url) = 0;
    // A segment file is complete (the asset-writer writers always pass 0 as the number).
    virtual void fileWriterDidWriteSegmentNumberAtURL(QLNFileWriter* writer, uint64_t segmentNumber,
                                                      const QUrl& url) = 0;
    // The segment file could not be created; sent on the main thread. The owner is expected to
    // cancel the writer.
    virtual void fileWriterFailedToCreateSegmentAtURL(QLNFileWriter* writer, const QUrl& url) = 0;
    // Writing stopped for good (storage lost, full or too slow, writer failure); sent on the main
    // thread.
    virtual void fileWriterStoppedWritingBecauseOfUnrecoverableIssueAtURL(QLNFileWriter* writer,
                                                                          const QUrl& url) = 0;
    // A line for the technical log: level 0 error, 1 warning, 2 and more detail; show asks for an
    // operator notification.
    virtual void fileWriterMessageLevelShow(QLNFileWriter* writer, const QString& message, int64_t level,
                                            bool show) = 0;
    // The last segment of a stopped writer is complete (or its writer failed or was cancelled).
    virtual void fileWriterFinishedWriting(QLNFileWriter* writer) = 0;
    // The expansion of a naming token list with these values; with validFileName set the result
    // must be usable as a file name. May be called from the writing thread.
    virtual QString stringValueWithTokens(const QVariantList& tokens, const QString& timecodeString,
                                          const QString& destinationName, const QString& recordingName,
                                          const QDateTime& date, bool validFileName,
                                          const QString& AVPresetName, uint64_t counter) = 0;

    // A loop recording wrapped around. Returns false when the delegate does not answer it.
    virtual bool fileWriterLoopedRecordingAtURLLoopCountLoopFramesCount(QLNFileWriter* /*writer*/,
                                                                        const QUrl& /*url*/,
                                                                        uint64_t /*loopCount*/,
                                                                        uint64_t /*loopFramesCount*/)
    {
        return false;
    }
    // Progress after each successful write of the classic writer (bytes of that write, the
    // file's total, whole frames covered with their audio).
    virtual void fileWriterWroteBytesTotalBytesWrittenTotalFramesWrittenWithAudio(
        QLNFileWriter* /*writer*/, int64_t /*bytes*/, uint64_t /*totalBytesWritten*/,
        uint64_t /*totalFrames*/)
    {
    }
};
