/*
 * Routes one recording's data from captured frame to file. Frames enter through enqueueVideo:
 * timecode and captions go straight to the writers, video to the input nodes, audio to the audio
 * encoders. Encoded samples come back through the encoder delegate methods and are handed to the
 * writers registered under that encoder's unique ID. Semaphores guard the encoder and writer
 * collections, and code that needs both kinds takes the writer one first. finish() must run the
 * chain in the same direction, nodes, then encoders, then writers, so that late output still finds
 * its receiver open.
 */
#include "recorder/engine/QLNRecordingContext.h"

#include <algorithm>

#include "recorder/encoders/QLNVideoToolboxEncoder.h"
#include "recorder/engine/QLNRecorderEngine.h"
#include "recorder/engine/QLNRecordingSettingsKeys.h"
#include "recorder/nodes/QLNImageProcessingNode.h"
#include "recorder/writers/QLNBaseFileWriter.h"

namespace
{

template <typename List, typename T> void removeOne(List& list, const T& item)
{
    // Shared pointers compare by address, so every entry for this object goes; an item that is not
    // in the list leaves it unchanged.
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

} // namespace

QLNRecordingContext::QLNRecordingContext(QLNRecorderEngine* engine) : m_engine(engine) {}

// Encoders are shared and can outlive the context, so their pointer back to it is cleared before
// it dangles.
QLNRecordingContext::~QLNRecordingContext()
{
    for (const auto& e : m_audioEncoderArray)
        e->setDelegate(nullptr);
    for (const auto& e : m_videoEncoderArray)
        e->setDelegate(nullptr);
}

void QLNRecordingContext::addVideoEncoder(const std::shared_ptr<QLNBaseVideoEncoder>& encoder)
{
    m_encodersSemaphore.wait();
    m_videoEncoderArray.push_back(encoder);
    m_encodersSemaphore.signal();
}

void QLNRecordingContext::addAudioEncoder(const std::shared_ptr<QLNAudioEncoder>& encoder)
{
    m_encodersSemaphore.wait();
    m_audioEncoderArray.push_back(encoder);
    m_encodersSemaphore.signal();
}

void QLNRecordingContext::removeVideoEncoder(const std::shared_ptr<QLNBaseVideoEncoder>& encoder)
{
    m_encodersSemaphore.wait();
    removeOne(m_videoEncoderArray, encoder);
    // The encoder is dereferenced even if it was not in the list, so it must not be null.
    encoder->setDelegate(nullptr);
    m_encodersSemaphore.signal();
}

void QLNRecordingContext::removeAudioEncoder(const std::shared_ptr<QLNAudioEncoder>& encoder)
{
    m_encodersSemaphore.wait();
    removeOne(m_audioEncoderArray, encoder);
    encoder->setDelegate(nullptr);
    m_encodersSemaphore.signal();
}

void QLNRecordingContext::addFileWriter(const QLNFileWriterRef& writer, const QLNBaseEncoder* encoder)
{
    lockFileWriters();
    // operator[] creates the list on an encoder's first writer. A writer fed by one video and one
    // audio encoder stands under two keys but only once in m_fileWriterArray, so enqueueVideo
    // gives it each timecode once, not twice.
    m_fileWriterDictionary[encoder->uniqueID()].push_back(writer);
    if (std::find(m_fileWriterArray.begin(), m_fileWriterArray.end(), writer) == m_fileWriterArray.end())
        m_fileWriterArray.push_back(writer);
    unlockFileWriters();
}

// Only the dictionary changes here, so the capture thread's semaphore is not needed. QHash has no
// defined order: for a writer under several encoders, which list loses it first is not
// predictable, and one call removes one entry.
void QLNRecordingContext::removeFileWriter(const QLNFileWriterRef& writer, bool* wasTheLastWriterForEncoder)
{
    m_fileWriterSemaphore.wait();
    for (auto it = m_fileWriterDictionary.begin(); it != m_fileWriterDictionary.end(); ++it) {
        auto found = std::find(it->begin(), it->end(), writer);
        if (found == it->end())
            continue;
        it->erase(found);
        // Left untouched when no list holds the writer, so the caller must initialise the flag. An
        // emptied list keeps its key.
        if (wasTheLastWriterForEncoder)
            *wasTheLastWriterForEncoder = it->empty();
        break;
    }
    m_fileWriterSemaphore.signal();
}

// Matches by raw address, for callers that hold no shared pointer. Unlike removeFileWriter it goes
// through all encoder lists, and it needs both semaphores because m_fileWriterArray changes too.
void QLNRecordingContext::unregisterFileWriter(const QLNFileWriter* writer)
{
    lockFileWriters();
    for (auto it = m_fileWriterDictionary.begin(); it != m_fileWriterDictionary.end(); ++it)
        it->erase(std::remove_if(it->begin(), it->end(),
                                 [&](const QLNFileWriterRef& w) { return w.get() == writer; }),
                  it->end());
    m_fileWriterArray.erase(std::remove_if(m_fileWriterArray.begin(), m_fileWriterArray.end(),
                                           [&](const QLNFileWriterRef& w) { return w.get() == writer; }),
                            m_fileWriterArray.end());
    unlockFileWriters();
}

void QLNRecordingContext::enqueueVideo(const SampleBufferRef& video, const SampleBufferRef& audio,
                                       const QLNTimeValue& timecode, const SampleBufferRef& closedCaption)
{
    // Each writer has the frame's timecode before any encoded sample of that frame can reach it.
    m_captureWritersSemaphore.wait();
    for (const QLNFileWriterRef& writer : m_fileWriterArray) {
        writer->addTimecodeValue(timecode);
        writer->addSampleBuffer(closedCaption, 0);
    }
    m_captureWritersSemaphore.signal();

    if (video) {
        // as_const keeps the loop from detaching the Qt list, which would copy it if it were
        // shared. Only processing nodes are given the timecode along with the frame.
        for (const QLNEngineNodeRef& node : std::as_const(m_inputNodeArray)) {
            if (auto* processing = dynamic_cast<QLNImageProcessingNode*>(node.get()))
                processing->enqueueSampleBuffer(video, &timecode);
            else
                node->enqueueSampleBuffer(video);
        }
    }
    if (audio) {
        // Copied into the capture thread's own list, whose memory stays: no allocation per frame.
        m_encodersSemaphore.wait();
        m_captureAudioEncoders.assign(m_audioEncoderArray.begin(), m_audioEncoderArray.end());
        m_encodersSemaphore.signal();
        // Runs after the semaphore is released, so a slow encoder does not hold up adding or
        // removing others. The copied references keep an encoder alive if it is removed meanwhile.
        for (const auto& encoder : m_captureAudioEncoders)
            encoder->enqueueSampleBuffer(audio);
        // Drops the references but keeps the vector's capacity; without this a removed encoder
        // would stay alive until the next audio buffer.
        m_captureAudioEncoders.clear();
    }
}

void QLNRecordingContext::recordingStatusChangedToPaused()
{
    m_encodersSemaphore.wait();
    for (const auto& encoder : m_videoEncoderArray) {
        if (auto* vt = dynamic_cast<QLNVideoToolboxEncoder*>(encoder.get()))
            vt->recordingStatusChangedToPaused();
    }
    m_encodersSemaphore.signal();
}

void QLNRecordingContext::manualSplitFile()
{
    m_fileWriterSemaphore.wait();
    // The semaphore is held across these calls, so a writer must not wait in them for anything
    // that takes it, such as fileWriters().
    for (const QLNFileWriterRef& writer : m_fileWriterArray)
        writer->manualSplitFile();
    m_fileWriterSemaphore.signal();
}

// Walks the graph depth first, finishing a node before its successors so that anything it still
// passes on finds them open. Encoder nodes end the descent: finish() handles them once every
// branch leading to them is done.
void QLNRecordingContext::finishNodes(const QList<QLNEngineNodeRef>& nodes)
{
    for (const QLNEngineNodeRef& node : nodes) {
        if (node->type() == QLNEngineNodeTypeEncoder)
            continue;
        node->finishFrames();
        node->setPreviousNode(nullptr);
        finishNodes(node->nextNodes());
    }
}

void QLNRecordingContext::finish()
{
    finishNodes(m_inputNodeArray);

    m_encodersSemaphore.wait();
    for (const auto& encoder : m_videoEncoderArray) {
        encoder->finishFrames();
        encoder->setPreviousNode(nullptr);
    }
    for (const auto& encoder : m_audioEncoderArray)
        encoder->stop();
    m_encodersSemaphore.signal();

    m_fileWriterSemaphore.wait();
    // Taken only after the encoders have finished, since their last samples are still routed to
    // these writers.
    const QLNFileWriterList writers = m_fileWriterArray;
    m_fileWriterSemaphore.signal();
    // stopWriting blocks until the file is closed; a copy keeps the semaphore free meanwhile for
    // a failure report of another writer.
    for (const QLNFileWriterRef& writer : writers) {
        writer->stopWriting();
        // Cleared only after stopWriting, so the writer can still report while it closes its file.
        writer->setDelegate(nullptr);
    }
    // Here, on the finishing queue, rather than in the writers' destructors, which run in the
    // background: whoever waits for the finished recordings finds every file closed.
    for (const QLNFileWriterRef& writer : writers)
        writer->waitForClosedFiles(std::chrono::seconds(60));
}

QVariantList QLNRecordingContext::performanceIndicators()
{
    // The lists are copied and the figures gathered after: the capture thread takes the encoders'
    // semaphore with every frame.
    std::vector<std::pair<std::shared_ptr<QLNBaseVideoEncoder>, QLNFileWriterList>> routes;
    m_fileWriterSemaphore.wait();
    m_encodersSemaphore.wait();
    // An encoder without writers gets an empty list from value() and so adds nothing to the
    // result. A writer fed by two video encoders appears twice, once with each encoder's figures.
    for (const auto& encoder : m_videoEncoderArray)
        routes.emplace_back(encoder, m_fileWriterDictionary.value(encoder->uniqueID()));
    m_encodersSemaphore.signal();
    m_fileWriterSemaphore.signal();
    QVariantList result;
    for (const auto& [encoder, writers] : routes) {
        const QVariantMap encoderFigures{{performanceSpeed, encoder->performance()},
                                         {performanceBuffer, encoder->buffer()}};
        for (const QLNFileWriterRef& writer : writers) {
            const auto* base = dynamic_cast<const QLNBaseFileWriter*>(writer.get());
            // Buffer usage exists only on QLNBaseFileWriter; other writers show 0.0. The required
            // speed is converted from bytes to mebibytes per second: 52428800 becomes 50.
            const QVariantMap writerFigures{{performanceBuffer, base ? base->bufferUsage() : 0.0},
                                            {performanceSpeed, writer->writingSpeed()},
                                            {performanceRequiredSpeed, writer->bytesPerSecond() / 1048576.0}};
            result.append(QVariantMap{{performanceUniqueID, writer->uniqueID()},
                                      {performanceEncoder, encoderFigures},
                                      {performanceFileWriter, writerFigures}});
        }
    }
    return result;
}

QString QLNRecordingContext::recordingDescription()
{
    m_fileWriterSemaphore.wait();
    m_encodersSemaphore.wait();
    // Both semaphores are held so the three counts belong to the same moment, for example "Video
    // Encoder 2, Audio Encoder 1, FileWriter 3".
    const QString text = QStringLiteral("Video Encoder %1, Audio Encoder %2, FileWriter %3")
                             .arg(m_videoEncoderArray.size())
                             .arg(m_audioEncoderArray.size())
                             .arg(m_fileWriterArray.size());
    m_encodersSemaphore.signal();
    m_fileWriterSemaphore.signal();
    return text;
}

QLNFileWriterList QLNRecordingContext::fileWriters()
{
    m_fileWriterSemaphore.wait();
    QLNFileWriterList copy = m_fileWriterArray;
    m_fileWriterSemaphore.signal();
    return copy;
}

QLNFileWriterList QLNRecordingContext::fileWritersForEncoder(const QLNBaseEncoder* encoder)
{
    m_fileWriterSemaphore.wait();
    // value() returns an empty list for an unknown encoder and, unlike operator[], adds no key.
    QLNFileWriterList copy = m_fileWriterDictionary.value(encoder->uniqueID());
    m_fileWriterSemaphore.signal();
    return copy;
}

size_t QLNRecordingContext::videoEncoderCount()
{
    m_encodersSemaphore.wait();
    const size_t n = m_videoEncoderArray.size();
    m_encodersSemaphore.signal();
    return n;
}

size_t QLNRecordingContext::audioEncoderCount()
{
    m_encodersSemaphore.wait();
    const size_t n = m_audioEncoderArray.size();
    m_encodersSemaphore.signal();
    return n;
}

// Called from the encoding queues. The semaphore stays held during the hand-off, so the writer
// list cannot change under the loop; a sample from an encoder with no registered writers is
// dropped.
void QLNRecordingContext::encoderDidEncodeSampleBuffer(QLNBaseEncoder* encoder,
                                                       const SampleBufferRef& sampleBuffer)
{
    m_fileWriterSemaphore.wait();
    const auto it = m_fileWriterDictionary.constFind(encoder->uniqueID());
    if (it != m_fileWriterDictionary.constEnd()) {
        for (const QLNFileWriterRef& writer : *it)
            writer->addSampleBuffer(sampleBuffer, encoder->trackIndex());
    }
    m_fileWriterSemaphore.signal();
}

// One encoder failure is reported once per writer it feeds, with an empty URL because no
// particular file is at fault. Without writers, nothing is reported.
void QLNRecordingContext::encoderFailed(QLNBaseEncoder* encoder)
{
    // The engine's failure handling takes the writer semaphore: call out after releasing it.
    const QLNFileWriterList writers = fileWritersForEncoder(encoder);
    for (const QLNFileWriterRef& writer : writers)
        m_engine->fileWriterStoppedWritingBecauseOfUnrecoverableIssueAtURL(writer.get(), QUrl());
}

void QLNRecordingContext::encoderMessage(QLNBaseEncoder* encoder, const QString& message, int64_t level,
                                         bool show)
{
    // The message is logged once per fed writer, under that writer's ID; an encoder without
    // writers logs nothing.
    const QLNFileWriterList writers = fileWritersForEncoder(encoder);
    for (const QLNFileWriterRef& writer : writers)
        m_engine->logMessage(message, QLNRecorderLogOriginEncoder, writer->uniqueID(), level, show);
}

void QLNRecordingContext::processingNodeMessage(const QString& message, int64_t level, bool show)
{
    m_engine->logMessage(message, QLNRecorderLogOriginEngine, QString(), level, show);
}
