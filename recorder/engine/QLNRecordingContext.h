#pragma once
// Everything of one recording of one input: the nodes that receive the captured frames, the
// video and audio encoders, the file writers of the destinations and which writers each encoder
// feeds. The context is the delegate of every encoder and routes each encoded sample to that
// encoder's writers.
//
// Threads: the capture thread hands frames over (under the engine's recording-context lock);
// encoders call the delegate methods from their encoding queues; finish() runs on a global
// queue after the engine has taken the context away. Lock order: fileWriterSemaphore before
// captureWritersSemaphore before encodersSemaphore. inputNodeArray is filled before the recording
// starts and changed afterwards only under the engine's recording-context lock.
// The capture thread's hand-off to the writers takes only captureWritersSemaphore, which nothing
// but a change of the writer list holds: the encoders' hand-offs hold fileWriterSemaphore on
// threads of normal priority, and a capture thread waiting behind one that was preempted missed
// its time by milliseconds.
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantList>
#include <atomic>
#include <memory>
#include <vector>

#include "platform/devices/QLNTimeValue.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/SampleBuffer.h"
#include "recorder/encoders/QLNAudioEncoder.h"
#include "recorder/encoders/QLNBaseVideoEncoder.h"
#include "recorder/encoders/QLNEncoderDelegate.h"
#include "recorder/nodes/QLNEngineNode.h"
#include "recorder/writers/QLNFileWriter.h"

class QLNRecorderEngine;

using QLNFileWriterRef = std::shared_ptr<QLNFileWriter>;
using QLNFileWriterList = std::vector<QLNFileWriterRef>;

class QLNRecordingContext : public QLNEncoderDelegate
{
public:
    explicit QLNRecordingContext(QLNRecorderEngine* engine);
    ~QLNRecordingContext() override;
    QLNRecordingContext(const QLNRecordingContext&) = delete;
    QLNRecordingContext& operator=(const QLNRecordingContext&) = delete;

    QLNRecorderEngine* engine() const { return m_engine; }

    void addVideoEncoder(const std::shared_ptr<QLNBaseVideoEncoder>& encoder);
    void addAudioEncoder(const std::shared_ptr<QLNAudioEncoder>& encoder);
    // Also clear the encoder's delegate.
    void removeVideoEncoder(const std::shared_ptr<QLNBaseVideoEncoder>& encoder);
    void removeAudioEncoder(const std::shared_ptr<QLNAudioEncoder>& encoder);
    void addFileWriter(const QLNFileWriterRef& writer, const QLNBaseEncoder* encoder);
    // The first encoder list holding the writer loses it; *wasLast tells whether that list is now
    // empty. fileWriterArray is not changed.
    void removeFileWriter(const QLNFileWriterRef& writer, bool* wasTheLastWriterForEncoder);
    // Takes a writer out of every list (fileWriterArray included), for a destination whose
    // set-up failed after it was registered.
    void unregisterFileWriter(const QLNFileWriter* writer);
    // Both writer semaphores: the lists may be changed meanwhile.
    void lockFileWriters()
    {
        m_fileWriterSemaphore.wait();
        m_captureWritersSemaphore.wait();
    }
    void unlockFileWriters()
    {
        m_captureWritersSemaphore.signal();
        m_fileWriterSemaphore.signal();
    }

    // Capture thread.
    void enqueueVideo(const SampleBufferRef& video, const SampleBufferRef& audio,
                      const QLNTimeValue& timecode, const SampleBufferRef& closedCaption);
    void recordingStatusChangedToPaused();
    void manualSplitFile();
    // Finishes the node graph, the encoders and then the writers (they close their files).
    void finish();
    void finishNodes(const QList<QLNEngineNodeRef>& nodes);

    QVariantList performanceIndicators();
    QString recordingDescription();

    // The live collections; change them only under the matching semaphore (fileWriterArray under
    // lockFileWriters; fileWriterDictionary under it or fileWriterSemaphore alone).
    std::vector<std::shared_ptr<QLNAudioEncoder>>& audioEncoderArray() { return m_audioEncoderArray; }
    QList<QLNEngineNodeRef>& inputNodeArray() { return m_inputNodeArray; }
    std::vector<std::shared_ptr<QLNBaseVideoEncoder>>& videoEncoderArray() { return m_videoEncoderArray; }
    QLNFileWriterList& fileWriterArray() { return m_fileWriterArray; }
    QHash<QString, QLNFileWriterList>& fileWriterDictionary() { return m_fileWriterDictionary; }
    // Copies under the semaphores.
    QLNFileWriterList fileWriters();
    QLNFileWriterList fileWritersForEncoder(const QLNBaseEncoder* encoder);
    size_t videoEncoderCount();
    size_t audioEncoderCount();

    // QLNEncoderDelegate.
    void encoderDidEncodeSampleBuffer(QLNBaseEncoder* encoder, const SampleBufferRef& sampleBuffer) override;
    void encoderFailed(QLNBaseEncoder* encoder) override;
    void encoderMessage(QLNBaseEncoder* encoder, const QString& message, int64_t level, bool show) override;
    bool isFinishing() override { return m_isFinishing.load(); }
    void setIsFinishing(bool finishing) { m_isFinishing.store(finishing); }

    // Processing-node log lines go to the engine's delegate with origin 0.
    void processingNodeMessage(const QString& message, int64_t level, bool show);

private:
    QLNRecorderEngine* const m_engine;
    std::vector<std::shared_ptr<QLNAudioEncoder>> m_audioEncoderArray;
    QList<QLNEngineNodeRef> m_inputNodeArray;
    std::vector<std::shared_ptr<QLNBaseVideoEncoder>> m_videoEncoderArray;
    QLNFileWriterList m_fileWriterArray;
    QHash<QString, QLNFileWriterList> m_fileWriterDictionary;
    dispatch::Semaphore m_fileWriterSemaphore{1};
    // Held by the capture thread's hand-off; changes of m_fileWriterArray hold both.
    dispatch::Semaphore m_captureWritersSemaphore{1};
    dispatch::Semaphore m_encodersSemaphore{1};
    // enqueueVideo's copy of the audio encoders (one capture thread at a time, under the engine's
    // recording-context lock).
    std::vector<std::shared_ptr<QLNAudioEncoder>> m_captureAudioEncoders;
    std::atomic<bool> m_isFinishing{false};
};
