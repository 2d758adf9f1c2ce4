#pragma once
// The recorder half of an input engine (private to engines/input): a recorder engine that is its
// own delegate and hands the capture callback, the writer callbacks and its delegate's questions
// to the input engine that owns it.
#include "engines/input/QLNVantrelInputEngine.h"
#include "recorder/engine/QLNRecorderEngine.h"
#include "recorder/engine/QLNRecorderEngineDelegate.h"

namespace engines
{

class QLNVantrelInputEngine::Recorder : public QLNRecorderEngine, public QLNRecorderEngineDelegate
{
public:
    explicit Recorder(QLNVantrelInputEngine* owner);

    // The device's frame goes to the engine, which hands it back through recordFrame.
    void videoInputDidProduceVideoBuffer(QLNVideoInput* input, const SampleBufferRef& videoBuffer,
                                         const SampleBufferRef& audioBuffer,
                                         const SampleBufferRef& closedCaptionBuffer,
                                         const QLNTimeValue* timecode, double systemTime,
                                         double frameAbsoluteTime, uint64_t frameIndex) override;
    // The recorder's own per-frame work.
    void recordFrame(QLNVideoInput* input, const SampleBufferRef& videoBuffer,
                     const SampleBufferRef& audioBuffer, const SampleBufferRef& closedCaptionBuffer,
                     const QLNTimeValue* timecode, double systemTime, double frameAbsoluteTime,
                     uint64_t frameIndex);

    // QLNFileWriterDelegate: the recorder's handling, then the engine's.
    void fileWriterStartedToWriteAtURL(QLNFileWriter* writer, const QUrl& url) override;
    void fileWriterStoppedWritingBecauseOfUnrecoverableIssueAtURL(QLNFileWriter* writer,
                                                                  const QUrl& url) override;
    void fileWriterFailedToCreateSegmentAtURL(QLNFileWriter* writer, const QUrl& url) override;
    void fileWriterDidWriteSegmentNumberAtURL(QLNFileWriter* writer, uint64_t segmentNumber,
                                              const QUrl& url) override;
    bool fileWriterLoopedRecordingAtURLLoopCountLoopFramesCount(QLNFileWriter* writer, const QUrl& url,
                                                                uint64_t loopCount,
                                                                uint64_t loopFramesCount) override;
    void fileWriterWroteBytesTotalBytesWrittenTotalFramesWrittenWithAudio(QLNFileWriter* writer,
                                                                          int64_t bytes,
                                                                          uint64_t totalBytesWritten,
                                                                          uint64_t totalFrames) override;

    // QLNRecorderEngineDelegate.
    void logMessage(const QString& text, int32_t origin, const QString& identifier, int64_t level,
                    bool show) override;
    using QLNRecorderEngine::logMessage;
    bool recordingReachedMaximalDuration() override;
    std::optional<QString>
    stringValueWithTokensForRecorder(const QVariantList& tokens, const QString& timecodeString,
                                     const QString& destinationName, const QString& recordingName,
                                     const QDateTime& date, bool validFileName, const QString& AVPresetName,
                                     uint64_t counter) override;
    std::optional<QString> displayName() override;

private:
    QLNVantrelInputEngine* const m_owner;
};

} // namespace engines
