#pragma once
// Plays one media file, live stream or live event for a playout item: a reading queue pulls
// compressed samples from the reader and sorts them (video to the compressed queue, audio through
// the session's audio engine into the output ring, captions and timecode to their queues); a
// decoding queue feeds the decoder and puts the decoded frames, back in presentation order, into
// the decoded queue. Both run only as far ahead as the item's budgets allow and every pull wakes
// them. Delivery drops or repeats frames so a file of another rate plays in real time.
//
// Threads: the render thread (deliveries, budgets, scrub requests), the reading queue (reader,
// audio engine, caption and timecode queues), the decoding queue (decoder, reordering, the lists
// of failed and early times), the delegate queue (reports). A scrub runs on the decoding queue
// while the reading queue waits for it, and takes the delivery lock for the render thread's state.
// Lock order: the delivery lock, then any leaf lock; no lock is held while calling the reader,
// the decoder or another queue.
#include <QString>
#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "media/decoders/QLNDecoderProtocol.h"
#include "media/readers/QLNAssetReader.h"
#include "media/sessions/QLNBufferArray.h"
#include "media/sessions/QLNSessionBase.h"
#include "playout/audio/QLNAudioEngine.h"

class QLNDemuxingOptions;

class QLNDecompressionSession : public QLNSessionBase, public QLNDecoderDelegateProtocol
{
public:
    // How long discard waits for the decoder's invalidate before it returns.
    static constexpr std::chrono::seconds kDecoderInvalidateTimeout{10};
    // A decode time this many frames ahead of the order resynchronises the order to the frame.
    static constexpr int64_t kReorderResyncFrames = 30;

    // The session loads its reader at once; the reports come on delegateQueue.
    static std::shared_ptr<QLNDecompressionSession> create(std::unique_ptr<QLNAssetReader> asset,
                                                           QLNDecompressionSessionDelegate* delegate,
                                                           dispatch::QueuePtr delegateQueue);
    static std::shared_ptr<QLNDecompressionSession>
    createWithMediaURL(const QUrl& url, const QString& sourceDescription,
                       QLNDecompressionSessionDelegate* delegate, dispatch::QueuePtr delegateQueue,
                       std::shared_ptr<QLNDemuxingOptions> demuxingOptions = {});
    static std::shared_ptr<QLNDecompressionSession>
    createWithLiveEvent(QLNDecompressionSessionDelegate* delegate, dispatch::QueuePtr delegateQueue,
                        const QString& sourceDescription);
    ~QLNDecompressionSession() override;

    static QString stringFromStatus(int32_t status);
    static bool isLiveStreamingAsset(QLNAssetReader* reader);
    static bool isLiveStreamingAssetAndSeekable(QLNAssetReader* reader);

    // --- the item's operations ---
    QLNAssetReader* asset() const override { return m_asset.get(); }
    bool startBuffering() override;
    void stopBuffering() override;
    void discard() override;
    void setAllowedBufferPercentage(double share) override;
    double bufferCompletionPercentage() override;
    double currentReadAheadInSeconds() override { return currentReadAheadDuration().seconds(); }
    MediaTime currentReadAheadDuration() const;
    MediaTime audioReadAheadDuration() const;
    int64_t decodeAheadFrameCount() const;
    void setStatus(int32_t status) override;
    void abortBecauseOfError(const QString& text);

    SampleBufferRef nextVideoSampleBuffer() override;
    void updatePlaybackPTSBasedOnSampleBufferIfNeeded(const SampleBufferRef& sampleBuffer) override;
    const uint8_t* nextAudioSamples(uint32_t frames) override;
    bool isFinishedPlaying() const override;
    MediaTime playbackDuration() const override;
    MediaTime remainingTime() const override;
    MediaTime elapsedTime() const override;
    void setDuration(const MediaTime& duration) override;
    void updateOutPoint(double seconds) override;
    void updatePlaybackDuration(double seconds) override;
    void scrubToTime(double seconds, bool quickly, bool precisely, bool backwards) override;
    using QLNSessionBase::scrubToTime;

    void setInPointInSeconds(double s) override;
    void setOutPointInSeconds(double s) override;
    void setStartPositionInSeconds(double s) override;
    FormatDescriptionRef closedCaptionFormatDescription() override;
    FormatDescriptionRef quickTimeDataFormatDescription() override;
    int64_t numberOfAudioChannels() const override;
    bool isDropFrame() const override;
    int64_t firstFrameNumber() const override;
    MediaTime frameRateAsCMTime() const override;
    bool isValid() const override;
    double diskReadPerformanceCpt() override;
    double diskReadPerformanceElapsedTime() override;
    int64_t decompressionPerformanceCpt() override;
    double decompressionPerformanceElapsedTime() override;
    void setOutputVolume(double volume) override;
    void setAudioMixerCrossPoints(const QVariantList& crossPoints) override;
    void setOutputFrameDuration(const MediaTime& duration) override;
    QString descriptionForLogs() const override;
    QString shortDescription() const override;
    QString debugDescription() const;

    virtual bool ignoreAudioReadAhead() const { return false; }
    virtual bool audioMuted() const { return false; }
    virtual void processAudioSampleBuffer(const SampleBufferRef& sampleBuffer, int32_t trackIndex);

    bool preventMarkingAsReady() const { return m_preventMarkingAsReady.load(); }
    void setPreventMarkingAsReady(bool v) { m_preventMarkingAsReady.store(v); }
    bool inspectorOutput() const { return m_inspectorOutput; }
    void setInspectorOutput(bool v) { m_inspectorOutput = v; }
    int64_t numberOfFramesRead() const { return m_numberOfFramesRead.load(); }
    int64_t numberOfFramesDecoded() const { return m_numberOfFramesDecoded.load(); }
    MediaTime shift() const { return m_shift; } // the render thread's
    QLNAudioEngine* audioEngine() const { return m_audioEngine.get(); }
    // For tests: a decoder made here instead of the factory's.
    using DecoderFactory = std::function<std::unique_ptr<QLNDecoderProtocol>(QLNAssetReader*)>;
    void setDecoderFactory(DecoderFactory factory) { m_decoderFactory = std::move(factory); }

    // --- decoder delegate ---
    void didReceiveCCSampleBuffer(const SampleBufferRef& sampleBuffer) override;
    void didFindAnEmbeddedCCPacket() override;
    void decoderWillRetryDecodingSampleBuffer(const SampleBufferRef&) override {}

protected:
    QLNDecompressionSession(std::unique_ptr<QLNAssetReader> asset, QLNDecompressionSessionDelegate* delegate,
                            dispatch::QueuePtr delegateQueue);
    // Loads the reader (or reports that there is none); after construction, so tasks hold the session.
    void load();
    virtual void assetWillSeek() {}

    // Prefixed lines: "\"<descriptionForLogs>\": <text>".
    void logPrefixed(const QString& text, int64_t level, bool show) const;
    void setupAudio();
    void setupDecoder();
    bool startReadingThreadIfNeeded();
    void startReadingThread();
    void readingLoop();
    void startDecodingIfNeeded();
    void decodingLoop();
    bool atomicSetShouldRead(bool value);
    bool atomicSetShouldDecode(bool value);
    void decodeVideoSampleBuffer(const SampleBufferRef& s);
    // One request in the decoder. Its answer captures only the session and the record (std::function
    // keeps that in place, and the decoder's copy of it costs nothing), so a frame sent to the
    // decoder allocates nothing; records are reused and live as long as the session.
    struct DecodeRequest {
        SampleBufferRef sample;
        bool doNotDisplay = false;
        uint64_t generation = 0;
        DecodeRequest* nextFree = nullptr; // the free list's link
    };
    DecodeRequest* takeDecodeRequest();
    // Records kept in the session itself, more than a decoder holds at once: an item's first
    // frames (decoded while the item before it still plays) make none, nor does the list.
    static constexpr int kReservedDecodeRequests = 16;
    void answerDecodeRequest(DecodeRequest* request, bool success, const QString& error,
                             const SampleBufferRef& frame);
    void decoderDidProduceFrame(const SampleBufferRef& frame, const SampleBufferRef& sample);
    void decodingFailedForPresentationTimestampFromSampleBuffer(const MediaTime& t, const SampleBufferRef& s);
    SampleBufferRef createDuplicateSampleBufferNearPresentationTimestamp(const MediaTime& t);
    SampleBufferRef createEmptySampleBufferWithPTS(const MediaTime& t, OSStatus* error);
    static bool doNotDisplayFlagValueFromSampleBuffer(const SampleBufferRef& s);
    void processCCAttachmentFromVideoSampleBuffer(const SampleBufferRef& s);
    void updateReadyForPlaybackStatus();
    void markAsReadyForPlayback();
    void frameIsReadyForScrub();
    void scrubBody(double T, bool quickly, bool precisely, bool backwards);
    void audioOutput(const uint8_t* bytes, size_t length);
    void enqueueDecoded(const SampleBufferRef& frame);
    bool frameAvailable() const;
    // The reader's in point; zero while it has none.
    MediaTime inPointOrZero() const;
    // The reorder walk's unit: the frame's duration, or the natural one when that is not positive.
    MediaTime walkDuration(const MediaTime& d) const;
    void releaseDecodingState();
    // The loops' wake-ups come from every pull, so they are posted without allocating: the block
    // captures only `this` (std::function keeps it in place) and the session is kept alive for it
    // by a hold taken before posting and handed to the block when it runs.
    void holdForLoopBlock();
    std::shared_ptr<QLNDecompressionSession> takeLoopBlockHold();
    // A loop to start, by its flag set just before: posted at once from the session's queues,
    // handed to the loop starter from anywhere else (a caller that must not wait).
    enum : uint32_t { kReadingLoop = 1, kDecodingLoop = 2 };
    void postLoop(uint32_t loop);
    void postLoopBlock(uint32_t loop);

    std::unique_ptr<QLNAssetReader> m_asset;
    std::unique_ptr<QLNDecoderProtocol> m_decoder; // the decoding queue's once set up
    std::unique_ptr<QLNAudioEngine> m_audioEngine; // the reading queue's
    std::unique_ptr<BufferQueue> m_compressedBufferQueue;
    // Added to by the reading queue, taken from by the decoder's answers; read by the render thread.
    PublishedValue<MediaTime> m_doNotDisplayDuration{kCMTimeZero};
    // At most 5 each, oldest first; vectors of that capacity, so a frame pushed and the oldest
    // dropped allocate nothing (a deque would allocate a block every few dozen frames).
    std::vector<SampleBufferRef> m_uncompressedVideoBuffersWithoutPTS;
    QLNBufferArray m_decoderPendingFrames;
    std::mutex m_decodeRequestLock; // the records below; answers may come on the decoder's thread
    DecodeRequest m_reservedDecodeRequests[kReservedDecodeRequests];
    std::vector<std::unique_ptr<DecodeRequest>> m_decodeRequests; // made beyond the reserved ones
    DecodeRequest* m_freeDecodeRequests = nullptr;
    std::vector<SampleBufferRef> m_last5DecodedSampleBufferArray;
    std::atomic<BufferQueue::TriggerToken> m_scrubbingTriggerToken{0};
    // Render thread's (reset by a scrub under the delivery lock).
    MediaTime m_shift = MediaTime::make(0, 1);
    SampleBufferRef m_sampleBufferToRepeat;
    bool m_logTimeDifference = true;
    bool m_shouldRepeatFrame = false;
    bool m_shouldDropFrame = false;
    std::atomic<bool> m_fileAndOutputShareSameFrameRate{true};
    std::atomic<int32_t> m_shouldRead{0};
    std::atomic<int32_t> m_shouldDecode{0};
    std::atomic<int32_t> m_scrubsPending{0}; // posted and not yet run
    // Decoding queue's.
    MediaTime m_lastOrderedPTS;
    std::vector<MediaTime> m_unorderedPTSArray;
    std::atomic<int64_t> m_unorderedCount{0}; // its size, for the render thread
    std::vector<MediaTime> m_failedToDecodeFramesPTS;
    std::atomic<int64_t> m_numberOfFramesDecoded{0};
    std::atomic<int64_t> m_numberOfFramesRead{0};
    dispatch::QueuePtr m_readingQueue;
    dispatch::QueuePtr m_videoDecompressionQueue;
    int64_t m_decodeRequestCount = 0;
    uint64_t m_decodeGeneration = 0; // counts scrubs: answers to older requests are dropped
    QLNLockedValue<MediaTime> m_updatedOutPoint;
    std::atomic<double> m_allowedReadAheadPercentage{0};
    uint32_t m_consecutiveDecodeFails = 0;
    std::atomic<bool> m_preventMarkingAsReady{false};
    std::array<double, 10> m_frameDecodingDurations{};
    int32_t m_currentIndexInFrameDecodingDurations = 0;
    bool m_inspectorOutput = false;
    std::atomic<bool> m_hasAudioCallback{false}; // the engine has the output block installed
    std::atomic<bool> m_audioCallbackDropped{false};
    std::atomic<int64_t> m_framesNeededForPlayback{0};
    std::atomic<bool> m_ccDescriptionMade{false};
    std::atomic<bool> m_discarded{false};
    std::mutex m_statusLock; // orders status changes and their reports
    DecoderFactory m_decoderFactory;
    friend class QLNSessionLoopStarter;
    // On the starter's thread: posts the loops asked for; the session held, or none when it goes.
    std::shared_ptr<QLNDecompressionSession> startRequestedLoops();
    std::atomic<uint32_t> m_loopsToStart{0};
    std::atomic<bool> m_queuedForStarter{false};
    QLNDecompressionSession* m_nextForStarter = nullptr; // the starter's list
    std::mutex m_loopBlockHoldLock;
    std::shared_ptr<QLNDecompressionSession> m_loopBlockHold; // while loop blocks are queued
    int64_t m_loopBlocksQueued = 0;
};
