// The file writers' reports: files started and finished, log lines, token questions, and the
// failure of a destination, which is taken out of the running recording alone.
#include <QFileInfo>
#include <algorithm>

#include "core/engine/QLNFileSystemTypes.h"
#include "recorder/engine/QLNRecorderEngine.h"

void QLNRecorderEngine::fileWriterStartedToWriteAtURL(QLNFileWriter* writer, const QUrl& url)
{
    if (url.isEmpty())
        return;
    const QString rate =
        writer->bytesPerSecond() > 0
            ? QStringLiteral(" - %1 MB/s").arg(writer->bytesPerSecond() / 1000000.0, 0, 'f', 2)
            : QString();
    logMessage(
        QStringLiteral("Started writing file: %1 (%2 - %3%4 - %5)")
            .arg(url.toLocalFile(), writer->type(), writer->videoCodec(), rate, fileSystemTypeForURL(url)),
        QLNRecorderLogOriginDestination, writer->uniqueID(), 2, false);
    std::lock_guard g(m_destinationsLock);
    m_lastRecordedFiles.insert(writer->uniqueID(), url);
}

void QLNRecorderEngine::fileWriterDidWriteSegmentNumberAtURL(QLNFileWriter* writer, uint64_t, const QUrl& url)
{
    if (url.isEmpty())
        return;
    logMessage(QStringLiteral("Finished writing file: %1").arg(url.toLocalFile()),
               QLNRecorderLogOriginDestination, writer->uniqueID(), 2, false);
}

void QLNRecorderEngine::fileWriterFailedToCreateSegmentAtURL(QLNFileWriter* writer, const QUrl&)
{
    dropDestination(writer);
}

void QLNRecorderEngine::fileWriterStoppedWritingBecauseOfUnrecoverableIssueAtURL(QLNFileWriter* writer,
                                                                                 const QUrl&)
{
    dropDestination(writer);
}

void QLNRecorderEngine::fileWriterMessageLevelShow(QLNFileWriter* writer, const QString& message,
                                                   int64_t level, bool show)
{
    logMessage(message, QLNRecorderLogOriginDestination, writer->uniqueID(), level, show);
}

QString QLNRecorderEngine::stringValueWithTokens(const QVariantList& tokens, const QString& timecodeString,
                                                 const QString& destinationName, const QString& recordingName,
                                                 const QDateTime& date, bool validFileName,
                                                 const QString& AVPresetName, uint64_t counter)
{
    QLNRecorderEngineDelegate* d = delegate();
    if (!d)
        return {};
    return d
        ->stringValueWithTokensForRecorder(tokens, timecodeString, destinationName, recordingName, date,
                                           validFileName, AVPresetName, counter)
        .value_or(QString());
}

QLNFileWriterRef QLNRecorderEngine::finishingWriter(const QLNFileWriter* writer)
{
    std::lock_guard g(m_finishingLock);
    for (const auto& weak : m_finishingWriters) {
        if (QLNFileWriterRef strong = weak.lock(); strong.get() == writer)
            return strong;
    }
    return nullptr;
}

void QLNRecorderEngine::releaseInBackground(QLNFileWriterRef writer)
{
    dispatch::global(dispatch::Priority::Background)->async([writer = std::move(writer)]() mutable {
        writer.reset();
    });
}

void QLNRecorderEngine::dropDestination(QLNFileWriter* failed)
{
    const QString uniqueID = failed->uniqueID();
    const std::optional<size_t> remaining = detachDestination(failed);
    if (!remaining) {
        // Not a writer of the recording under way (a stopped recording's, or one already
        // dropped): the current recording, its timed stop and capture list are left alone.
        if (QLNFileWriterRef old = finishingWriter(failed)) {
            old->cancelWriting();
            releaseInBackground(std::move(old));
        }
        return;
    }
    if (*remaining > 0) {
        removeRecordingDestination(uniqueID);
        return;
    }
    endRecordingAfterLastDestination();
}

std::optional<size_t> QLNRecorderEngine::detachDestination(QLNFileWriter* failed)
{
    m_recordingContextSemaphore.wait();
    // A copy: the semaphore is let go half-way, and a stop on the capture thread may then reset
    // the member while the detach still works on this context.
    const std::shared_ptr<QLNRecordingContext> context = m_recordingContext;
    return detachDestinationFrom(context, failed, true);
}

// With holdsContextSemaphore, the caller took the context semaphore to read the current context;
// it is released as soon as the encoder lists are edited. A prepared, unstarted context needs none.
std::optional<size_t>
QLNRecorderEngine::detachDestinationFrom(const std::shared_ptr<QLNRecordingContext>& context,
                                         QLNFileWriter* failed, bool holdsContextSemaphore)
{
    QLNFileWriterRef writer;
    if (context) {
        for (const QLNFileWriterRef& w : context->fileWriters()) {
            if (w.get() == failed)
                writer = w;
        }
    }
    if (!writer) {
        if (holdsContextSemaphore)
            m_recordingContextSemaphore.signal();
        return std::nullopt;
    }

    // Video side: the encoder that feeds the writer, and the chain in front of it when the
    // writer was its only one.
    std::shared_ptr<QLNBaseVideoEncoder> videoEncoder;
    bool videoEncoderShared = false;
    QList<QLNEngineNodeRef> stopList;
    for (const auto& encoder : std::vector(context->videoEncoderArray())) {
        context->lockFileWriters();
        QLNFileWriterList& list = context->fileWriterDictionary()[encoder->uniqueID()];
        const auto it = std::find(list.begin(), list.end(), writer);
        const bool holds = it != list.end();
        if (holds) {
            videoEncoderShared = list.size() > 1;
            if (videoEncoderShared)
                list.erase(it);
        }
        context->unlockFileWriters();
        if (!holds)
            continue;
        videoEncoder = encoder;
        break;
    }
    if (videoEncoder && !videoEncoderShared) {
        context->removeVideoEncoder(videoEncoder);
        QLNEngineNodeRef node = videoEncoder;
        while (node) {
            QLNEngineNodeRef previous = node->previousNode();
            if (previous) {
                previous->removeNode(node);
            } else if (node->type() == QLNEngineNodeTypeEncoder || node->nextNodes().isEmpty()) {
                context->inputNodeArray().removeAll(node);
            }
            if (node != videoEncoder)
                stopList.prepend(node);
            if (previous && !previous->nextNodes().isEmpty())
                break;
            node = previous;
        }
    }

    // Audio side.
    std::vector<std::shared_ptr<QLNAudioEncoder>> unshared;
    for (const auto& audio : std::vector(context->audioEncoderArray())) {
        context->lockFileWriters();
        QLNFileWriterList& list = context->fileWriterDictionary()[audio->uniqueID()];
        const auto it = std::find(list.begin(), list.end(), writer);
        bool holds = it != list.end();
        bool shared = false;
        if (holds) {
            shared = list.size() > 1;
            list.erase(it);
        }
        context->unlockFileWriters();
        if (holds && !shared)
            unshared.push_back(audio);
    }
    for (const auto& audio : unshared)
        context->removeAudioEncoder(audio);
    if (holdsContextSemaphore)
        m_recordingContextSemaphore.signal();

    if (!videoEncoderShared) {
        for (const QLNEngineNodeRef& node : std::as_const(stopList))
            node->stop();
        if (videoEncoder)
            videoEncoder->stop();
    }

    context->lockFileWriters();
    QLNFileWriterList& writers = context->fileWriterArray();
    writers.erase(std::remove(writers.begin(), writers.end(), writer), writers.end());
    const size_t remaining = writers.size();
    if (videoEncoder && !videoEncoderShared)
        context->fileWriterDictionary().remove(videoEncoder->uniqueID());
    context->unlockFileWriters();

    writer->cancelWriting();
    writer->setDelegate(nullptr);
    releaseInBackground(std::move(writer));
    return remaining;
}

void QLNRecorderEngine::endRecordingAfterLastDestination()
{
    m_schedule.recordingEndedByDestinationFailure();

    // Released without finish: its encoders and writers were stopped or cancelled one by one.
    m_recordingContextSemaphore.wait();
    std::shared_ptr<QLNRecordingContext> context = std::move(m_recordingContext);
    m_recordingContext.reset();
    m_recordingContextSemaphore.signal();

    setRecordingDestinationsList({});
    setStatus(QLNRecorderStatusStopped);
    setTotalTimeRecorded(kCMTimeZero);
    if (context)
        m_finishingContexts.async(dispatch::global(),
                                  [context = std::move(context)]() mutable { context.reset(); });
}

// --- volume types (the table is core's) ---

QString QLNRecorderEngine::volumeTypeForFileSystemTypeName(const QString& typeName)
{
    return QLNFileSystemTypes::volumeTypeForFileSystemTypeName(typeName);
}

QString QLNRecorderEngine::fileSystemTypeForURL(const QUrl& url)
{
    if (!url.isLocalFile())
        return QStringLiteral("Unknown Volume Type");
    // The file itself may not exist yet: its nearest existing folder decides.
    QString path = url.toLocalFile();
    while (!path.isEmpty() && !QFileInfo::exists(path)) {
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            break;
        path = parent;
    }
    return volumeTypeForFileSystemTypeName(QLNFileSystemTypes::fileSystemTypeNameAtPath(path));
}
