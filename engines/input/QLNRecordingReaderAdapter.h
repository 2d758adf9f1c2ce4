#pragma once
// The play head's view of the reader of the growing recording, the session's view of it (its
// file and the block and header sizes a recorded-clip reader takes), and the reader's view of its
// engine: decoded frames go to the engine's decoded cache, and read-ahead finds the engine's
// records by recording frame number.
#include <memory>

#include "engines/input/QLNPlayHeadReader.h"
#include "engines/reader/QLNFileReaderDelegate.h"
#include "engines/reader/QLNQuickTimeFileReader.h"
#include "session/model/QLNSessionExportTypes.h"

namespace engines
{

class QLNVantrelInputEngine;

class QLNRecordingReaderAdapter : public ::QLNEngineFileReader,
                                  public QLNPlayHeadReader,
                                  public QLNFileReaderDelegate
{
public:
    // Becomes the reader's delegate unless the reader has one (the engine's own).
    QLNRecordingReaderAdapter(std::shared_ptr<QLNQuickTimeFileReader> reader, QLNVantrelInputEngine* engine);
    ~QLNRecordingReaderAdapter() override;

    const std::shared_ptr<QLNQuickTimeFileReader>& reader() const { return m_reader; }

    QUrl fileURL() const override;
    uint64_t bytesPerSecond() const override;
    uint64_t usedHeaderSize() const override;

    uint64_t lastWrittenFrameNumber() const override;
    uint64_t roundedFramesPerSecond() const override;
    uint64_t contigusFramesAvailableForFrame(const QLNTimeStampedFrameRef& frame, bool backwards) override;
    void readAndDecodeFrame(const QLNTimeStampedFrameRef& frame, double playbackRate,
                            DecodeCompletion completion) override;
    void prepareReadingBasedOnFrame(const QLNTimeStampedFrameRef& frame, double playbackRate) override;
    bool decodeIfRead(const QLNTimeStampedFrameRef& frame, DecodeCompletion completion) override;
    void reservePictures(size_t count) override;

    void fileReaderDidDecodeFrame(QLNQuickTimeFileReader* reader,
                                  const QLNTimeStampedFrameRef& frame) override;
    QLNTimeStampedFrameRef frameForFileRecordingFrameNumber(uint64_t recordingFrameNumber) override;
    QString displayName() const override;

private:
    // Becomes the reader's delegate again when the engine let go of it (its stopReader clears the
    // delegate when a recording ends; a later read is of the next file).
    void attach();

    std::shared_ptr<QLNQuickTimeFileReader> m_reader;
    QLNVantrelInputEngine* m_engine = nullptr;
    bool m_isDelegate = false;
};

} // namespace engines
