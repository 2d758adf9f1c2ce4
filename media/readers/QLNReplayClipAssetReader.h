#pragma once
// Reads a clip out of the system's own growing recording file without demuxing it: the movie
// header gives the video and sound descriptions and the three layout sizes of the file's
// metadata; from those each frame's slot and audio are found by the writer's offset rule. One
// one-second block is read at a time (from the first slot needed to the block's end, one read,
// without the page cache) into one buffer made once, and handed out as a video buffer per frame
// (pooled memory) followed by that frame's audio of the first sound track.
//
// Loaded on its own "com.quillonmedia.loadInfoQueue"; then read, sought and closed from one
// reading thread. No locks of its own.
#include <atomic>
#include <memory>
#include <vector>

#include "media/readers/QLNAssetReader.h"
#include "media/readers/QLNMemoryBuffer.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/MemoryPool.h"

class QLNQTmoovAtom;

class QLNReplayClipAssetReader : public QLNAssetReader
{
public:
    // Audio of the block is read as this rate whatever the track declares (the writer sizes it so).
    static constexpr int32_t kAudioSampleRate = 48000;
    // Largest one-second block accepted from a file's metadata.
    static constexpr uint64_t kMaxBytesPerSecond = uint64_t(1) << 30;

    // In and out points in seconds from the file's start, -1 for none. The three sizes are the
    // caller's; the file's own metadata replaces them when present.
    QLNReplayClipAssetReader(const QUrl& mediaURL, double inPointInSeconds, double outPointInSeconds,
                             uint64_t headerSize, uint64_t bytesPerSecond, uint64_t maxFrameSize,
                             const QString& sourceDescription,
                             std::shared_ptr<QLNDemuxingOptions> demuxingOptions = {});
    ~QLNReplayClipAssetReader() override;

    // Both flags are ignored; the handler runs on the load-info queue.
    void loadInfoWithMetadata(bool loadMetadata, bool validateUsingMediaInfo,
                              CompletionHandler completionHandler) override;
    using QLNAssetReader::loadInfoWithMetadata;
    // The loading on the calling thread.
    void loadInfo();

    void initReading() override;
    // The track index is not used (set to 0); video of frame n, then its audio, then frame n + 1.
    SampleBufferRef nextSampleBufferForTrackIndex(int32_t* trackIndex) override;
    void seekToTime(double seconds, bool precisely, bool backwards) override;
    void seekToPosition(const MediaTime& position);
    // Offset of the frame's slot; frames past the file's length wrap to its start (loop files).
    int64_t fileOffsetForFrameNumber(int64_t frameNumber) const;
    // Reads the current video frame's block; false at a failure or a file cut short.
    bool read();
    // An out point before the in point (a clip across a loop's end) counts from the next pass.
    void setOutPoint(const MediaTime& t) override;
    void close();

    double framerate() const override;
    MediaTime frameDuration() const override { return m_videoFrameDuration; }
    MediaTime videoFrameDuration() const { return m_videoFrameDuration; }
    MediaTime frameRateAsCMTime() const override;
    MediaTime syncPTS() override { return m_playbackTime; }
    int64_t numberOfAudioTracks() const override { return m_numberOfAudioTracks; }
    void setNumberOfAudioTracks(int64_t n) { m_numberOfAudioTracks = n; }
    int64_t numberOfAudioChannels() const override;
    bool isIFrameOnlyCodec() const override { return true; }
    bool setFrameDuration(const MediaTime&) override { return false; }

    uint64_t usedHeaderSize() const { return m_usedHeaderSize; }
    void setUsedHeaderSize(uint64_t v) { m_usedHeaderSize = v; }
    uint64_t maxFrameSize() const { return m_maxFrameSize; }
    void setMaxFrameSize(uint64_t v) { m_maxFrameSize = v; }
    uint64_t bytesPerSecond() const { return m_bytesPerSecond; }
    void setBytesPerSecond(uint64_t v) { m_bytesPerSecond = v; }
    uint64_t audioBytesPerSample() const { return m_audioBytesPerSample; }
    int32_t roundedFramesPerSecond() const { return m_roundedFramesPerSecond; }
    int64_t fileDurationInFrames() const { return m_fileDurationInFrames; }
    double playbackRate() const { return m_playbackRate; }
    void setPlaybackRate(double r) { m_playbackRate = r; }
    int32_t fileDescriptor() const { return m_fileDescriptor; }
    int64_t currentVideoFrame() const { return m_currentVideoFrame; }
    int64_t currentAudioFrame() const { return m_currentAudioFrame; }
    const QLNMemoryBuffer* currentMemoryBuffer() const { return m_currentMemoryBuffer; }

    // For tests and benchmarks: file reads made, and block allocations of the pool.
    int64_t readCount() const { return m_readCount.load(); }
    size_t poolAllocationCount() const { return m_memoryPool ? m_memoryPool->allocationCount() : 0; }

private:
    int32_t loadFileInfo();
    int32_t loadVideoInfo(const QLNQTmoovAtom& moov);
    int32_t loadAudioInfo(const QLNQTmoovAtom& moov);
    int32_t loadLayoutSizes(const QLNQTmoovAtom& moov);
    int32_t checkInAndOutPoints();
    int32_t openFile();
    // Whether the file holds the parts of frame `last` of its block (slot and audio). A file short
    // of the data its header declares is still being written (or cut): only its whole blocks count.
    bool fileHoldsFrame(int64_t frameNumber, int64_t fileSize) const;
    bool fileHoldsDeclaredData(int64_t fileSize) const
    {
        return m_declaredDataEnd < 0 || fileSize >= m_declaredDataEnd;
    }
    int64_t wrappedFrame(int64_t n) const;
    int64_t indexInBlock(int64_t n) const { return wrappedFrame(n) % m_roundedFramesPerSecond; }
    // Sample frames of the block before frame index i (0 .. R) at kAudioSampleRate.
    int64_t audioSamplesBeforeIndex(int64_t i) const;
    // Bytes from the slot of index `from` to the end of the parts of index `last` in its block.
    uint64_t bytesNeeded(int64_t from, int64_t last) const;
    int64_t frameForTime(const MediaTime& t) const;
    SampleBufferRef makeVideoBuffer();
    SampleBufferRef makeAudioBuffer();

    uint64_t m_usedHeaderSize = 0;
    uint64_t m_maxFrameSize = 0;
    uint64_t m_bytesPerSecond = 0;
    uint64_t m_audioBytesPerSample = 0;
    int32_t m_roundedFramesPerSecond = 25;
    int32_t m_fileDescriptor = -1; // -1 whenever no file is open
    double m_inPointsInSeconds = -1;
    double m_outPointInSeconds = -1;
    int64_t m_currentFileOffset = 0;
    int64_t m_currentVideoFrame = 0;
    int64_t m_currentAudioFrame = 0;
    int64_t m_fileDurationInFrames = 0;
    // End of the media data the header describes; -1 when it runs to the end of the file. While
    // recording, the header declares the planned length and the file is shorter.
    int64_t m_declaredDataEnd = -1;
    MediaTime m_videoFrameDuration = MediaTime::make(1000, 25000);
    MediaTime m_playbackTime = MediaTime::make(0, 25000);
    MediaTime m_audioTime = MediaTime::make(0, kAudioSampleRate);
    int64_t m_numberOfAudioTracks = 0;
    std::vector<std::unique_ptr<QLNMemoryBuffer>> m_memoryBuffers;
    QLNMemoryBuffer* m_currentMemoryBuffer = nullptr;
    std::unique_ptr<MemoryPool> m_memoryPool;
    double m_playbackRate = 1.0;
    std::atomic<int64_t> m_readCount{0};
    dispatch::QueuePtr m_loadInfoQueue;
};
