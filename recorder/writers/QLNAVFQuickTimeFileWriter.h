#pragma once
// The file writer that writes QuickTime, MPEG-4 or M4V movies through an asset writer (FFmpeg's
// MOV/MP4 muxer): a recording becomes segment files cut by duration (one very long segment when
// splitting is off), optionally fragmented so that they stay readable while they grow. A writing
// loop on the serial "com.quillonmedia.writingQueue" moves the base's queued samples into the
// segment's inputs, one buffer per track per pass, keeping a budget of media per track so that
// every track of a segment ends at the same duration, and stops the destination when the
// storage cannot keep up.
//
// Thread contract: producers queue samples through the base; every run of the writing loop,
// stopWriting() and cancelWriting() execute on writingQueue (the last two wait for it, so they
// must not be called on it); a segment's completion runs on a background queue and touches only
// the asset writer handed to it, the URL, the delegate and stopRequested.
#include <atomic>
#include <memory>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/media/AssetWriter.h"
#include "recorder/writers/QLNAVAssetWriterInput.h"
#include "recorder/writers/QLNBaseFileWriter.h"

class QLNAVFQuickTimeFileWriter : public QLNBaseFileWriter
{
public:
    QLNAVFQuickTimeFileWriter();
    ~QLNAVFQuickTimeFileWriter() override;
    // Released off the dropping thread (see createReleasedInBackground).
    static std::shared_ptr<QLNAVFQuickTimeFileWriter> create()
    {
        return createReleasedInBackground<QLNAVFQuickTimeFileWriter>();
    }

    void setup() override;

    bool splitFiles() const { return m_splitFiles.load(); }
    void setSplitFiles(bool split) { m_splitFiles.store(split); }
    uint64_t splitFileInterval() const { return m_splitFileInterval.load(); }
    void setSplitFileInterval(uint64_t seconds) { m_splitFileInterval.store(seconds); }
    bool embedMetadata() const { return m_embedMetadata.load(); }
    void setEmbedMetadata(bool embed) { m_embedMetadata.store(embed); }
    bool shouldGenerateFragmentedMovie() const { return m_shouldGenerateFragmentedMovie.load(); }
    void setShouldGenerateFragmentedMovie(bool fragmented)
    {
        m_shouldGenerateFragmentedMovie.store(fragmented);
    }
    QString fileType() const;
    void setFileType(const QString& fileType);
    bool aborting() const { return m_aborting.load(); }
    void setAborting(bool aborting) { m_aborting.store(aborting); }
    bool stopRequested() const { return m_stopRequested.load(); }
    void setStopRequested(bool requested) { m_stopRequested.store(requested); }
    bool writeOverheadData() const { return m_writeOverheadData; }
    void setWriteOverheadData(bool write) { m_writeOverheadData = write; }

    MediaTime segmentDuration() const override;
    QString type() const override;
    void startNewSegment() override;
    void endSegment() override;
    void stopWriting() override;
    void cancelWriting() override;
    bool waitForClosedFiles(std::chrono::milliseconds timeout) override;

    // The earliest start of the buffered data; times (one per input, invalid for an empty queue)
    // into *times when given. +infinity when no input has data.
    MediaTime sessionBeginTimes(std::vector<MediaTime>* times) const;
    MediaTime sessionEndTime() const;
    MediaTime usedSessionBeginTime() const { return m_usedSessionBeginTime; }
    void setUsedSessionBeginTime(const MediaTime& t) { m_usedSessionBeginTime = t; }
    MediaTime usedSessionEndTime() const { return m_usedSessionEndTime; }
    void setUsedSessionEndTime(const MediaTime& t) { m_usedSessionEndTime = t; }
    bool tracksAreCompleted() const;
    SampleBufferRef timecodeSampleBufferForTimecode(const QLNTimeValue& timecode,
                                                    const MediaTime& presentationTimeStamp,
                                                    const MediaTime& duration) const;
    QString errorMessageForAssetWriter() const;
    static QString errorMessageForAssetWriter(const AssetWriter* assetWriter);
    void logMessageFromAssetWritterInput(const QString& text, int64_t level, bool show,
                                         QLNAVAssetWriterInput* input);
    QString segmentReportString() const;

    // Members of the current segment, for the export writer and tests (writing queue only).
    std::shared_ptr<AssetWriter> assetWriter() const { return m_assetWriter; }
    const std::shared_ptr<QLNAVAssetWriterInput>& videoWriter() const { return m_videoWriter; }
    const std::shared_ptr<QLNAVAssetWriterInput>& timecodeWriter() const { return m_timecodeWriter; }
    const std::shared_ptr<QLNAVAssetWriterInput>& closedCaptionWriter() const
    {
        return m_closedCaptionWriter;
    }
    const std::vector<std::shared_ptr<QLNAVAssetWriterInput>>& audioWriterInputArray() const
    {
        return m_audioWriterInputArray;
    }
    const dispatch::QueuePtr& writingQueue() const { return m_writingQueue; }

    // The user default of the fragment interval, seconds.
    static inline const QString movieFragmentIntervalKey = QStringLiteral("movieFragmentInterval");

protected:
    void startWritingThread() override;
    bool shouldEnqueueTimecodes() const override { return true; }
    // One run of the writing loop.
    void writingThread();
    // A stop that writes out what is queued sets the budgets to it (writing queue only).
    virtual void applyStopBudgets() {}

    // Budgets and segment state (writing queue only; the export writer's stop work changes them).
    MediaTime m_videoLeftToWrite = kCMTimeZero;
    MediaTime m_timecodeLeftToWrite = kCMTimeZero;
    MediaTime m_closedCaptionLeftToWrite = kCMTimeZero;
    std::vector<MediaTime> m_audioLeftToWrite;

private:
    // Whether a segment was ever opened, and whether a stop already opened one for itself.
    bool m_segmentEverOpened = false;
    bool m_segmentOpenedForStop = false;

    // The steps of startNewSegment.
    std::shared_ptr<QLNAVAssetWriterInput> makeInput(CMMediaType mediaType,
                                                     const FormatDescriptionRef& format, FourCharCode subType,
                                                     const QString& displayName, BufferQueue* queue);
    // Adds it with the next track index; false when the asset writer refuses it.
    bool addInputToSegment(const std::shared_ptr<QLNAVAssetWriterInput>& input);
    bool addVideoInput();
    bool addAudioInputs();
    void addTimecodeInput();
    void addClosedCaptionInput();
    void configureFragmentsAndTimeScales();
    QList<AssetWriterMetadataItem> movieMetadataItems() const;
    void resetBudgetsForNewSegment();
    void failToCreateSegment(const QUrl& url, bool reportWriterError);

    void shortenSegmentForManualSplit();
    // Every sample buffer queued so far, all tracks.
    uint64_t totalEnqueuedSampleBuffers() const;
    // Ends the run (state 1 to 0); true when samples queued since the pass began make it go on.
    bool goIdle(uint64_t enqueuedAtPassStart);
    bool startSessionIfPossible();
    // False when the pass appended nothing; *notReady when an input with data waiting refused.
    bool feedTracks(bool* notReady);
    // True when the run must end.
    bool bufferWatch();
    void queuedBytesBoundWasReached() override;
    void reportStoppedWriting(const QString& text);
    QString inputReport() const;

    dispatch::QueuePtr m_writingQueue;
    std::shared_ptr<AssetWriter> m_assetWriter;
    std::shared_ptr<QLNAVAssetWriterInput> m_videoWriter;
    std::shared_ptr<QLNAVAssetWriterInput> m_timecodeWriter;
    std::shared_ptr<QLNAVAssetWriterInput> m_closedCaptionWriter;
    std::vector<std::shared_ptr<QLNAVAssetWriterInput>> m_audioWriterInputArray;
    std::vector<std::shared_ptr<QLNAVAssetWriterInput>> m_writerInputsArray;
    bool m_shouldSetSourceTime = false;
    std::vector<SampleBufferRef> m_remainingAudioSampleBuffer;
    MediaTime m_lastVideoPTS = kCMTimeZero;
    MediaTime m_nextTimecodePTS;
    double m_lastBufferLengthInSeconds = 0;
    bool m_writeOverheadData = false;
    std::atomic<bool> m_aborting{false};
    std::atomic<bool> m_stopRequested{false};
    MediaTime m_usedSessionBeginTime;
    MediaTime m_usedSessionEndTime;
    std::atomic<bool> m_splitFiles{false};
    std::atomic<uint64_t> m_splitFileInterval{0};
    std::atomic<bool> m_embedMetadata{false};
    std::atomic<bool> m_shouldGenerateFragmentedMovie{false};
    mutable std::mutex m_fileTypeLock; // guards m_fileType
    QString m_fileType = AVFileTypeQuickTimeMovie;
    // Segment completions still running; the destructor waits for them.
    dispatch::Group m_completions;
};
