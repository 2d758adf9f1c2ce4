#pragma once
// The abstract base of every movie file writer. Samples of every track are queued on the
// producer's thread (one unsorted, unbounded queue per track) and taken out by the subclass's
// writing thread; queueing never waits for the disk. The base also keeps the timecode values of
// the frames still to be written, names segment files, estimates the data rate the destination
// must sustain and builds the diagnostic segment report.
//
// Thread contract: addSampleBuffer() and addTimecodeValue() run on the producers' threads (one
// producer per track); the queues are safe for one producer and one consumer. The per-track
// counters are written only by their track's producer. The timecode list, the metadata list and
// the writing-speed totals each have a lock of their own, held for a few instructions and never
// together with another. String, URL, date and token properties are copied under a property lock
// because the owner, the writing thread and the report read them concurrently.
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/media/AudioStreamBasicDescription.h"
#include "platform/media/BufferQueue.h"
#include "recorder/writers/QLNFileWriter.h"
#include "recorder/writers/QLNFileWriterDelegate.h"

class QLNBaseFileWriter : public QLNFileWriter
{
public:
    QLNBaseFileWriter();
    ~QLNBaseFileWriter() override;
    QLNBaseFileWriter(const QLNBaseFileWriter&) = delete;
    QLNBaseFileWriter& operator=(const QLNBaseFileWriter&) = delete;

    // A writer whose last owner's drop never waits: its destructor, which waits for the files
    // that ended to be finished (up to a minute on a wedged disk), runs on a queue of its own,
    // never on the thread that dropped it (the main thread, a capture thread).
    template <typename Writer> static std::shared_ptr<Writer> createReleasedInBackground()
    {
        return std::shared_ptr<Writer>(new Writer(), [](Writer* writer) { releaseInBackground(writer); });
    }
    static void releaseInBackground(QLNBaseFileWriter* writer);
    // Until the writers released so far are destroyed.
    static void waitForReleasedWriters();

    // --- QLNFileWriter: configuration (before setup) ---
    void addAudioFormatDescription(FormatDescriptionRef formatDescription) override;
    void setVideoFormatDescription(FormatDescriptionRef formatDescription) override;
    void setFrameDuration(const MediaTime& frameDuration) override;
    void setUniqueID(const QString& uniqueID) override;
    void setNumberOfAudioTracks(int64_t numberOfAudioTracks) override;
    void setDestinationPath(const QString& path) override;
    void setTokens(const std::optional<QVariantList>& tokens) override;
    void setEraseExistingFile(bool erase) override;
    void setFileName(const QString& fileName) override;
    void setReelName(const QString& reelName) override;
    void setDestinationName(const QString& name) override;
    void setAVPresetName(const QString& name) override;
    void setSourceName(const QString& name) override;
    void setVideoBitRate(double bitsPerSecond) override;
    void setMaxVideoFrameSize(uint64_t bytes) override;
    void setIsLongGOPFile(bool isLongGOP) override { m_iFrameOnly.store(!isLongGOP); }
    void setMetadata(const QLNMetadataItemList& items) override;
    void setMetadataSidecar(std::shared_ptr<QLNXMLMetadataSidecar> sidecar) override;
    void setSidecarCreation(int32_t when) override { m_sidecarCreation.store(when); }
    void setDelegate(QLNFileWriterDelegate* delegate) override { m_delegate.store(delegate); }

    // --- QLNFileWriter: figures and names ---
    double bytesPerSecond() const override { return m_bytesPerSecond.load(); }
    QString uniqueID() const override;
    QString currentSegmentPath() const override;
    QString videoCodec() const override;

    // --- QLNFileWriter: work ---
    // Makes the queues, a new empty timecode list, then computeBitRate(). Subclasses call it first.
    void setup() override;
    void addSampleBuffer(const SampleBufferRef& sampleBuffer, int64_t trackIndex) override;
    void addTimecodeValue(const QLNTimeValue& timecode) override;
    // Naming and sidecar work of a segment boundary. Subclasses call the base first in
    // startNewSegment() and last in endSegment(); both run on the writing thread.
    void startNewSegment() override;
    void endSegment() override;
    void manualSplitFile() override { m_manualSplitFileRequested.store(true); }
    double writingSpeed() override;

    // --- the rest of the base ---
    QLNFileWriterDelegate* delegate() const { return m_delegate.load(); }
    FormatDescriptionRef videoFormatDescription() const;
    std::vector<FormatDescriptionRef> audioFormatDescriptions() const;
    int64_t numberOfAudioTracks() const { return m_numberOfAudioTracks.load(); }
    bool writeClosedCaptionTrack() const { return m_writeClosedCaptionTrack.load(); }
    void setWriteClosedCaptionTrack(bool write) { m_writeClosedCaptionTrack.store(write); }
    MediaTime frameDuration() const;
    double videoBitRate() const { return m_videoBitRate.load(); }
    uint64_t maxVideoFrameSize() const { return m_maxVideoFrameSize.load(); }
    bool iFrameOnly() const { return m_iFrameOnly.load(); }
    void setIFrameOnly(bool iFrameOnly) { m_iFrameOnly.store(iFrameOnly); }
    int32_t gopSize() const { return m_gopSize.load(); }
    void setGopSize(int32_t gopSize) { m_gopSize.store(gopSize); }
    QString reelName() const;
    QString destinationPath() const;
    QString fileName() const;
    std::optional<QVariantList> tokens() const;
    bool eraseExistingFile() const { return m_eraseExistingFile.load(); }
    QString sourceName() const;
    QString destinationName() const;
    QString AVPresetName() const;
    std::shared_ptr<QLNXMLMetadataSidecar> metadataSidecar() const;
    int32_t sidecarCreation() const { return m_sidecarCreation.load(); }
    bool manualSplitFileRequested() const { return m_manualSplitFileRequested.load(); }
    void setManualSplitFileRequested(bool requested) { m_manualSplitFileRequested.store(requested); }
    bool shouldRecordPerformances() const { return m_shouldRecordPerformances.load(); }
    void setShouldRecordPerformances(bool record) { m_shouldRecordPerformances.store(record); }
    bool debugPauseWriting() const { return m_debugPauseWriting.load(); }
    void setDebugPauseWriting(bool pause) { m_debugPauseWriting.store(pause); }
    QUrl currentSegmentURL() const;
    void setCurrentSegmentURL(const QUrl& url);
    QDateTime firstSegmentDate() const;
    QDateTime currentSegmentStartDate() const;
    std::optional<QLNTimeValue> startTimecode() const;
    QString timecodeString() const;
    QString fileExtension() const;
    uint64_t fileNumber() const { return m_fileNumber.load(); }
    uint64_t segmentNumber() const { return m_segmentNumber.load(); }
    QDateTime fileCreationDate() const;

    // The queues (none before setup). The writing thread takes buffers out of them.
    BufferQueue* videoBufferQueue() const { return m_videoBufferQueue.get(); }
    BufferQueue* audioBufferQueue(int64_t trackIndex) const;
    BufferQueue* timecodeBufferQueue() const { return m_timecodeBufferQueue.get(); }
    BufferQueue* closedCaptionBufferQueue() const { return m_closedCaptionBufferQueue.get(); }

    uint64_t totalEnqueuedVideoSampleBuffers() const { return m_totalEnqueuedVideoSampleBuffers.load(); }
    uint64_t totalEnqueuedTimecodes() const { return m_totalEnqueuedTimecodes.load(); }
    uint64_t totalEnqueuedAudioSampleBuffers(int64_t trackIndex) const;
    uint64_t totalEnqueuedAudioSamples(int64_t trackIndex) const;
    // The video producer's own value.
    MediaTime lastEnqueuedDTS() const { return m_lastEnqueuedDTS; }

    // The timecode list, oldest first.
    std::optional<QLNTimeValue> firstTimecode() const;
    void removefirstTimecodeFromArray();
    int64_t timecodeArrayCount() const;

    // Copies of the items, taken under the metadata lock.
    QLNMetadataItemList metadata() const;

    // 0 none, 1 writing thread running or scheduled, 2 stopped for good (asset-writer writers).
    std::atomic<int32_t>& writingThreadIsRunning() { return m_writingThreadIsRunning; }

    // Figures: the larger of the seconds queued in the video and first audio queues over 30,
    // capped at 1; the seconds queued in the video queue.
    double bufferUsage() const;
    double videoBufferQueueDuration() const;

    // The memory a destination may hold waiting for its writing thread, whatever the seconds say
    // (a high-rate codec fills it long before the seconds' limit, a wedged disk never lets the
    // writing thread look): past it, every sample that comes is dropped (video frames counted), a
    // warning is logged, and the destination stops as for a disk too slow.
    static constexpr uint64_t kDefaultMaxQueuedBytes = uint64_t(512) << 20;
    void setMaxQueuedBytes(uint64_t bytes) { m_maxQueuedBytes.store(bytes); }
    uint64_t maxQueuedBytes() const { return m_maxQueuedBytes.load(); }
    // Bytes of the samples in the video, audio and caption queues.
    uint64_t queuedBytes() const;
    // Video frames dropped at the bound.
    uint64_t droppedVideoFrames() const { return m_droppedVideoFrames.load(); }
    bool queuedBytesBoundReached() const { return m_queueBoundReached.load(); }
    // Subclasses add each write's bytes and seconds (read back by writingSpeed()).
    void addWritingTime(double seconds, int64_t bytes);

    AudioStreamBasicDescription firstTrackAudioStreamBasicDescription() const;
    // Rounds a segment duration up to whole frame groups after which the audio sample count is
    // whole again (and to whole groups of pictures).
    MediaTime roundedDurationToAvoidFractionalAudioIssuesFromDuration(const MediaTime& duration) const;

    QString segmentReportString() const;
    static QString reportStringFromBufferQueue(const BufferQueue& queue);
    bool containsAtLeastOneNonEmptyQueue() const;
    static QString stringFromCMTime(const MediaTime& time) { return time.description(); }

    // Segment naming helpers (writing thread).
    QString fileNameBase() const;
    // Creates the missing folders of a file's path, stepping around plain files in the way;
    // convertedFilePath gets the path actually used even on failure. False with a message.
    static bool createMissingDirectoryForFileAtPath(const QString& path, QString* error,
                                                    QString* convertedFilePath);
    virtual void writeSidecar();

    // Operator text of a file-system error number.
    static QString stringForError(int error);
    // True when the path lies on an Xsan cluster volume (file-system type "acfs...").
    static bool isPathOnXsan(const QString& path);

    // Average bit rate of an MPEG-4 elementary stream descriptor (an AAC magic cookie); none when
    // the cookie holds no decoder configuration.
    static std::optional<uint32_t> averageBitRateFromESDSCookie(const QByteArray& cookie);

protected:
    // Starts the subclass's writing thread; called when writingThreadIsRunning goes 0 → 1.
    virtual void startWritingThread() {}
    // Once, on the producer's thread that passed maxQueuedBytes: the subclass stops the
    // destination as for a disk too slow. Must not wait for the writing thread.
    virtual void queuedBytesBoundWasReached() {}
    virtual bool shouldEnqueueTimecodes() const { return false; }
    virtual bool shouldEnqueueClosedCaption() const { return true; }
    // Adds the audio and video rates to bytesPerSecond (from 0).
    virtual void computeBitRate();
    void setBytesPerSecond(double bytes) { m_bytesPerSecond.store(bytes); }
    void setFileExtension(const QString& extension);
    void setFileNumber(uint64_t number) { m_fileNumber.store(number); }
    // A line to the delegate, when there is one.
    void message(const QString& text, int64_t level, bool show);

private:
    void checkDTS(const SampleBufferRef& sampleBuffer);
    // False (the sample dropped) once the queues hold maxQueuedBytes.
    bool belowQueuedBytesBound(const SampleBufferRef& sampleBuffer);

    std::atomic<QLNFileWriterDelegate*> m_delegate{nullptr};

    mutable std::mutex m_propertyLock; // guards the members down to m_fileCreationDate
    QString m_uniqueID;
    FormatDescriptionRef m_videoFormatDescription;
    std::vector<FormatDescriptionRef> m_audioFormatDescriptions;
    MediaTime m_frameDuration = MediaTime::make(1000, 25000);
    QString m_reelName = QStringLiteral("001");
    QString m_destinationPath;
    QString m_fileName;
    std::optional<QVariantList> m_tokens;
    QString m_sourceName;
    QString m_destinationName;
    QString m_AVPresetName;
    std::shared_ptr<QLNXMLMetadataSidecar> m_metadataSidecar;
    QUrl m_currentSegmentURL;
    QDateTime m_firstSegmentDate;
    QDateTime m_currentSegmentStartDate;
    std::optional<QLNTimeValue> m_startTimecode;
    QString m_timecodeString;
    QString m_previousFileName;
    QString m_fileExtension;
    QDateTime m_fileCreationDate;

    std::atomic<int64_t> m_numberOfAudioTracks{0};
    std::atomic<bool> m_writeClosedCaptionTrack{false};
    std::atomic<double> m_videoBitRate{0};
    std::atomic<uint64_t> m_maxVideoFrameSize{0};
    std::atomic<bool> m_iFrameOnly{true};
    std::atomic<int32_t> m_gopSize{0};
    std::atomic<double> m_bytesPerSecond{0};
    std::atomic<bool> m_eraseExistingFile{false};
    std::atomic<int32_t> m_sidecarCreation{2};
    std::atomic<bool> m_manualSplitFileRequested{false};
    std::atomic<bool> m_shouldRecordPerformances{false};
    std::atomic<bool> m_debugPauseWriting{false};
    std::atomic<uint64_t> m_fileNumber{1};
    std::atomic<uint64_t> m_segmentNumber{1};

    // Made by setup() and not replaced afterwards, so producers and the consumer read them
    // without a lock.
    std::unique_ptr<BufferQueue> m_videoBufferQueue;
    std::vector<std::unique_ptr<BufferQueue>> m_audioBufferQueueArray;
    std::unique_ptr<BufferQueue> m_timecodeBufferQueue;
    std::unique_ptr<BufferQueue> m_closedCaptionBufferQueue;
    std::atomic<bool> m_setupCalled{false};
    std::atomic<bool> m_isSetUp{false}; // set once the queues exist

    std::atomic<uint64_t> m_totalEnqueuedVideoSampleBuffers{0};
    std::atomic<uint64_t> m_totalEnqueuedTimecodes{0};
    std::unique_ptr<std::atomic<uint64_t>[]> m_totalEnqueuedAudioSampleBuffers;
    std::unique_ptr<std::atomic<uint64_t>[]> m_totalEnqueuedAudioSamples;
    MediaTime m_lastEnqueuedDTS; // video producer only

    mutable std::mutex m_timecodeLock; // guards m_timecodeArray
    std::deque<QLNTimeValue> m_timecodeArray;

    mutable std::mutex m_metadataItemsLock; // guards m_metadataItems
    QLNMetadataItemList m_metadataItems;

    std::mutex m_writingSpeedLock; // guards the three members below
    double m_totalWritingTime = 0;
    int64_t m_totalBytesWritten = 0;
    double m_lastWritingSpeed = 0;

    std::atomic<int32_t> m_writingThreadIsRunning{0};
    std::atomic<bool> m_reportedDroppedSample{false}; // one message per writer
    std::atomic<uint64_t> m_maxQueuedBytes{kDefaultMaxQueuedBytes};
    std::atomic<bool> m_queueBoundReached{false};
    std::atomic<uint64_t> m_droppedVideoFrames{0};
};
