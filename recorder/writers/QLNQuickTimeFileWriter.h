#pragma once
// The writer of the "classic" growing QuickTime file (layout in QLNGrowingFileLayout): the queued
// frames, audio, timecode values and caption samples are laid out one-second block after block,
// each part at its fixed place, so the file can be read (and opened by any QuickTime reader)
// while it grows. The movie header, built in the background for the planned length, is written
// into the reserved region at the file start, rewritten when the planned length grows and once
// more with the real duration when the file ends. Loop recording rewrites one file in place;
// appending continues an existing file at a whole second.
//
// Threads: configure and setup() on the owner's thread; producers only queue (the base); all file
// and block state lives on the serial writing queue ("com.quillonmedia.classic.writingQueue");
// write completions run on the serial callback queue; header builds report on a global queue and
// only queue work on the file's asynchronous writer, so header writes fall between data writes.
// stopWriting() and cancelWriting() block until the writing queue has ended the current file.
// Lock order: m_fileLock is never held while calling out (delegate, builder, writer).
#include <QSizeF>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "recorder/writers/QLNAsyncWriter.h"
#include "recorder/writers/QLNBaseFileWriter.h"
#include "recorder/writers/QLNGrowingFileLayout.h"
#include "recorder/writers/QLNQuickTimeHeaderBuilder.h"
#include "recorder/writers/QLNQuickTimeHeaderBuilderDelegate.h"

class QLNQuickTimeFileWriter : public QLNBaseFileWriter, private QLNQuickTimeHeaderBuilderDelegate
{
public:
    QLNQuickTimeFileWriter();
    ~QLNQuickTimeFileWriter() override;
    // Released off the dropping thread (see createReleasedInBackground).
    static std::shared_ptr<QLNQuickTimeFileWriter> create()
    {
        return createReleasedInBackground<QLNQuickTimeFileWriter>();
    }

    static inline const QString writingQueueLabelString =
        QStringLiteral("com.quillonmedia.classic.writingQueue");
    static inline const QString callbackQueueLabel = QStringLiteral("com.quillonmedia.classic.callbackQueue");
    static QString writingQueueLabel() { return QStringLiteral("com.quillonmedia._classic_writingQueue"); }

    // A duration of whole frame groups: one rounded second for an I-frame-only codec, else 15
    // frames (time scales of multiples of 30000) or 12; at most 90000 seconds.
    static MediaTime roundedDurationForSeconds(double seconds, const MediaTime& frameDuration,
                                               bool iFrameOnly);
    MediaTime roundedDurationForSeconds(double seconds) const;

    // --- configuration, before setup() ---
    void setFrameDuration(const MediaTime& frameDuration) override;
    void setSegmentDurationInSeconds(double seconds) { m_segmentDurationInSeconds.store(seconds); }
    double segmentDurationInSeconds() const { return m_segmentDurationInSeconds.load(); }
    void setLoop(bool loop) { m_loop.store(loop); }
    bool loop() const { return m_loop.load(); }
    void setLoopIndex(uint64_t index) { m_loopIndex.store(index); }
    uint64_t loopIndex() const { return m_loopIndex.load(); }
    void setShouldAppend(bool append) { m_shouldAppend.store(append); }
    bool shouldAppend() const { return m_shouldAppend.load(); }
    void setAppendFilePath(const QString& path);
    QString appendFilePath() const;
    void setAppendFrameIndex(uint64_t index) { m_appendFrameIndex.store(index); }
    uint64_t appendFrameIndex() const { return m_appendFrameIndex.load(); }
    void setUpdateMovieDuration(bool update) { m_updateMovieDuration.store(update); }
    bool updateMovieDuration() const { return m_updateMovieDuration.load(); }
    void setSplitWhenReachingDuration(bool split) { m_splitWhenReachingDuration.store(split); }
    bool splitWhenReachingDuration() const { return m_splitWhenReachingDuration.load(); }
    void setIncreaseDurationWhenReachingDuration(bool increase) { m_increaseDuration.store(increase); }
    bool increaseDurationWhenReachingDuration() const { return m_increaseDuration.load(); }
    void setEmbedMetadata(bool embed) { m_embedMetadata.store(embed); }
    bool embedMetadata() const { return m_embedMetadata.load(); }
    void setWriteGlobalTimecodeSample(bool global) { m_writeGlobalTimecodeSample.store(global); }
    bool writeGlobalTimecodeSample() const { return m_writeGlobalTimecodeSample.load(); }
    void setPreallocateOnXsan(bool preallocate) { m_preallocateOnXsan.store(preallocate); }
    bool preallocateOnXsan() const { return m_preallocateOnXsan.load(); }
    void setCodec(uint32_t codec) { m_codec.store(codec); }
    uint32_t codec() const { return m_codec.load(); }
    void setFrameDimensions(const QSizeF& size);
    QSizeF frameDimensions() const;
    // Receiver of the final header update's messages (set when a file ends).
    QLNFileWriterDelegate* headerUpdateDelegate() const { return m_headerUpdateDelegate.load(); }

    // --- QLNFileWriter ---
    void setup() override;
    QString type() const override { return QStringLiteral("Classic"); }
    MediaTime segmentDuration() const override;
    void startNewSegment() override;
    void endSegment() override;
    void stopWriting() override;
    void cancelWriting() override;
    bool waitForClosedFiles(std::chrono::milliseconds timeout) override;
    std::optional<uint64_t> headerSize() const override { return m_headerSize.load(); }
    // B: rounded up to the file's write block size once a file is open.
    double bytesPerSecond() const override;

    // --- geometry (any thread) ---
    uint64_t segmentDurationInFrames() const { return m_segmentDurationInFrames.load(); }
    int64_t roundedFramePerSeconds() const { return m_roundedFrameRate.load(); }
    uint64_t audioBytesPerSecond() const;
    uint64_t ccBytesPerSecond() const;
    uint64_t maxClosedCaptionSize() const;
    int64_t frameSize() const { return m_frameSize.load(); }
    uint64_t framesPerBlock() const { return m_framesPerBlock.load(); }
    uint64_t asyncWriterBlockSize() const { return m_asyncWriterBlockSize.load(); }
    double frameRate() const;
    uint64_t fileOffsetForFrameNumber(uint64_t frameNumber) const;
    uint64_t frameNumberAtFileOffset(uint64_t offset) const;
    uint64_t fileOffsetForSampleNumber(uint64_t sampleNumber, QLNGrowingFileLayout::TrackType type,
                                       const QLNGrowingFileLayout::TrackInfo& info) const;
    uint64_t totalFramesWritten() const;
    uint64_t totalFramesWrittenWithAudio() const;
    AudioStreamBasicDescription asbdForTrackIndex(int64_t index) const;
    // The layout of the open file (or of the planned one before a file opens).
    std::optional<QLNGrowingFileLayout> layout() const;
    QString software() const { return m_software; }
    bool isBeingCancelled() const { return m_isBeingCancelled.load(); }
    bool isAborting() const { return m_aborting.load() != 0; }

    // --- for the header builder ---
    QVariantMap headerSettings();
    std::optional<std::vector<quint32>> videoChunksTable() const;

    // The storage's writes, replaceable before the first file opens to stand in for slow or
    // failing storage.
    void setAsyncWriterHooks(QLNAsyncWriter::Hooks hooks) { m_asyncWriterHooks = std::move(hooks); }
    // Test hook: runs on the file's asynchronous writer when an ended file starts closing (before
    // its final header), to hold the closing back. Set before setup().
    void setClosingHookForTesting(std::function<void()> hook) { m_closingHook = std::move(hook); }
    // Test hook: runs on the writing queue when a pass has decided to end, before it clears the
    // running flag. Set before setup().
    void setPassEndingHookForTesting(std::function<void()> hook) { m_passEndingHook = std::move(hook); }

    // Stops the destination for good with text as its shown error, as the queued media's bound
    // does; the media still queued goes. Any thread: never waits for the writing queue.
    void failWithErrorMessage(const QString& text);

    // Answer without effect.
    void stopWritingNewContent() {}
    bool resetGrowingFileInfoAtURL(const QUrl&) { return false; }

    // The frame's bytes without a copy: the data buffer from offset, or the locked pixel buffer
    // (bytes per row x height, unlocked when released); empty for a buffer with neither.
    static BlockBufferRef newBlockDataWithSampleBuffer(const SampleBufferRef& sampleBuffer, size_t offset);

protected:
    void startWritingThread() override;
    bool shouldEnqueueTimecodes() const override { return false; }
    void computeBitRate() override;

private:
    // Header builder delegate (a global queue).
    void didCreateHeader(const QLNQuickTimeHeader& header) override;
    void failedCreatingGrowingHeader(bool growing, const QString& error, const QString& path,
                                     quint64 sequenceNumber) override;
    void headerBuilderMessage(const QString& text, int level, bool show) override;

    // +Start: files.
    void startLoopPass();
    bool openFile(const QString& path, bool appending);
    void generateHeader(const QString& path, bool growing, const MediaTime& duration);
    // finishedWithHeaderKept: a complete file whose header stays as it is (a loop's describes the
    // whole loop); the delegate hears that it was written once it is closed.
    void closeWriter(const std::shared_ptr<QLNAsyncWriter>& writer, const QString& path, bool writeHeader,
                     const std::optional<QLNQuickTimeHeader>& header, bool finishedWithHeaderKept = false);
    void failToCreate(const QString& path, const QString& reason);
    void forgetClosingWriter(const QString& path, const std::shared_ptr<QLNAsyncWriter>& writer);

    // +Pass: the writing pass.
    void writingPass();
    // One turn; false when the pass must end.
    bool writingTurn();
    // The collecting steps append to data; skipping bytes (see m_keepBytesBetweenParts) hands it to
    // the file and starts a new one.
    void collectFrames(BlockBufferRef& data, bool* endPass);
    bool collectAudio(BlockBufferRef& data);
    bool collectTimecode(BlockBufferRef& data);
    bool collectCaptions(BlockBufferRef& data);
    bool blockPartsDone() const;
    void padTo(BlockBufferRef& data, uint64_t fileOffset);
    void skipTo(BlockBufferRef& data, uint64_t fileOffset);
    void appendZeros(const BlockBufferRef& data, uint64_t length);
    void writeCollected(const BlockBufferRef& data);
    void writeGlobalTimecode(const QLNTimeValue& value);
    void beginBlock();
    void enterPart(uint64_t offsetInBlock);
    void appendContent(BlockBufferRef& data, const BlockBufferRef& source, size_t offset, size_t length);
    void waitForOperationsBelowTwo();
    uint64_t enqueuedCount() const;
    void endFileAfterThisFrame();
    void extendPlannedLength();
    void superviseBacklog();
    void queuedBytesBoundWasReached() override;
    // Writing queue: the queued media goes, and no pass starts again.
    void dropQueuedMedia();
    void onWriteCompleted(const std::shared_ptr<QLNAsyncWriter>& writer, int32_t error, int64_t count,
                          double seconds);
    void abortWithErrorMessage(const QString& text);
    void notifyStoppedWriting();
    void finalFlush();
    void drain();
    uint32_t timecodeSample(const QLNTimeValue& value) const;
    int64_t audioOwed(size_t track) const;
    void notePictureTime(const SampleBufferRef& frame);
    void leaveOutAudioOfSkippedPictures(size_t track);
    int64_t samplesBeforeNextSkip(size_t track) const;

    // Runs on the main queue unless the writer has gone.
    void onMain(std::function<void(QLNQuickTimeFileWriter*)> block);

    // Configuration.
    std::atomic<double> m_segmentDurationInSeconds{90000.0};
    std::atomic<uint64_t> m_segmentDurationInFrames{0};
    std::atomic<bool> m_loop{false};
    std::atomic<uint64_t> m_loopIndex{0};
    std::atomic<bool> m_shouldAppend{false};
    std::atomic<uint64_t> m_appendFrameIndex{0};
    std::atomic<bool> m_updateMovieDuration{true};
    std::atomic<bool> m_splitWhenReachingDuration{true};
    std::atomic<bool> m_increaseDuration{false};
    std::atomic<bool> m_embedMetadata{false};
    std::atomic<bool> m_writeGlobalTimecodeSample{true};
    std::atomic<bool> m_preallocateOnXsan{true};
    std::atomic<uint64_t> m_headerSize{QLNGrowingFileLayout::kHeaderSize};
    std::atomic<uint32_t> m_codec{0};
    std::atomic<int64_t> m_roundedFrameRate{1};
    std::atomic<int64_t> m_frameSize{0};
    std::atomic<uint64_t> m_framesPerBlock{1};
    std::atomic<uint64_t> m_asyncWriterBlockSize{0};
    std::atomic<bool> m_isBeingCancelled{false};
    std::atomic<QLNFileWriterDelegate*> m_headerUpdateDelegate{nullptr};
    QString m_software;
    QLNAsyncWriter::Hooks m_asyncWriterHooks;
    std::function<void()> m_closingHook;
    std::function<void()> m_passEndingHook;

    mutable std::mutex m_fileLock; // guards the members down to m_currentPath
    QString m_appendFilePath;
    QSizeF m_frameDimensions;
    MediaTime m_segmentDurationAsCMTime;
    std::optional<QLNGrowingFileLayout> m_layout; // W known once a file opens
    std::shared_ptr<QLNAsyncWriter> m_writer;     // the open file's
    QString m_currentPath;
    // Files that ended and wait for their final header, by path.
    std::map<QString, std::shared_ptr<QLNAsyncWriter>> m_closingWriters;
    std::condition_variable m_closingWritersChanged; // with m_fileLock: a file has been closed
    // The receiver of each ended file's final header report: files may end faster than their
    // headers are built, and every one of them is reported.
    std::map<QString, QLNFileWriterDelegate*> m_closingUpdateDelegates;

    QLNQuickTimeHeaderBuilder m_builder;
    dispatch::QueuePtr m_writingQueue;
    dispatch::QueuePtr m_callbackQueue;
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);

    // Writing-queue state.
    QLNGrowingFileLayout::Parameters m_layoutParameters;
    std::optional<QLNGrowingFileLayout> m_passLayout; // the writing queue's copy of m_layout
    int64_t m_R = 1;
    uint64_t m_S = 0;
    uint64_t m_C = 0;
    uint64_t m_W = 4096;
    uint64_t m_currentFileOffset = 0;
    uint64_t m_blockStart = 0;
    uint64_t m_framesWritten = 0;
    uint64_t m_framesInBlock = 0;
    uint64_t m_lastFlushFrames = UINT64_MAX;
    int64_t m_framesLeftToWrite = 0;
    std::vector<int64_t> m_samplesLeftToWrite;
    std::vector<int64_t> m_audioSamplesWritten;
    std::vector<SampleBufferRef> m_currentAudioSampleBuffer;
    std::vector<int64_t> m_samplesLeftInCurrentAudioSampleBuffer;
    std::vector<uint64_t> m_bytesPerPacket;
    size_t m_currentAudioTrackIndex = 0;
    // Pictures that never came (the device skipped them, the recording was paused) have no slot;
    // the audio encoders keep their time on the audio timeline (as silence when the input had
    // none), so the growing file leaves that audio out with them and every frame keeps its own.
    struct PictureSkip {
        uint64_t frameInBlock;  // the first frame after the skipped pictures
        MediaTime skippedSoFar; // all the pictures skipped since the first frame, this skip included
    };
    std::optional<MediaTime> m_nextPicturePTS; // where the picture after the last one is due
    MediaTime m_skippedPictures = kCMTimeZero;
    std::vector<PictureSkip> m_blockSkips;    // of the current block, in frame order
    std::vector<int64_t> m_audioLeftOut;      // per track: samples left out since the first frame
    std::vector<int64_t> m_audioToLeaveOut;   // per track: still to leave out before writing on
    std::vector<int64_t> m_blockAudioWritten; // per track: samples in the current block's audio part
    std::vector<size_t> m_nextBlockSkip;      // per track: the first skip of the block not yet applied
    int64_t m_timecodeSamplesLeftToWrite = 0;
    int64_t m_ccSamplesLeftToWrite = 0;
    uint64_t m_timecodeSampleOffset = QLNGrowingFileLayout::kHeaderSize - 4;
    bool m_shouldStartNewSegment = false;
    bool m_shouldStopWriting = false;
    bool m_dropFrame = false;
    bool m_fileIsOpen = false;
    bool m_draining = false;
    bool m_stopped = false;
    // The last block of a stopped loop: the bytes between its parts belong to the previous pass's
    // frames (still in the file and indexed), so they are skipped instead of zero-filled.
    bool m_keepBytesBetweenParts = false;
    uint64_t m_partCursor = 0; // where the next bytes of the block's current part belong
    QString m_clipID;
    BlockBufferRef m_paddingData; // zero bytes, the source of every filler (referenced, not copied)
    double m_lastBufferLengthInSeconds = 0;
    std::atomic<bool> m_headerIsWritten{false};

    std::atomic<int32_t> m_numberOfWritingOperations{0};
    std::atomic<uint64_t> m_writesCompleted{0}; // completions seen, failed ones included
    std::atomic<int32_t> m_aborting{0};
    std::atomic<bool> m_blocked{false};      // the file could not be opened: nothing is written any more
    std::atomic<bool> m_noMorePasses{false}; // the backlog abort keeps passes from starting
    std::mutex m_operationsLock;             // with m_operationsChanged, for the stop's drain
    std::condition_variable m_operationsChanged;
};
