#pragma once
// One recorded frame of one input: its media while held in memory, its place on the session
// timeline (time stamp, session frame number, timecode) and its place in the recording file.
// Frames come from a recycling allocator: once warm, making and dropping one a tick allocates
// nothing; a loaded index's records come from an arena instead (VANTREL_NO_POOLS makes each one
// afresh).
//
// Thread contract: the index fields are written before the frame is shared and read afterwards
// without a lock; the media buffers are guarded by the frame's own lock; the content reference
// counter is atomic, and the last holder's decrement frees the media.
#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/devices/QLNTimeValue.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"

namespace engines
{

class QLNTimeStampedFrame;
using QLNTimeStampedFrameRef = std::shared_ptr<QLNTimeStampedFrame>;

class QLNTimeStampedFrame
{
    struct PrivateTag {
    };

public:
    // The binary record: 46 bytes, little-endian, no padding; records of 36 to 45 bytes (written
    // before the caption fields) read without them.
    static constexpr size_t kRecordSize = 46;
    static constexpr size_t kMinimumRecordSize = 36;
    static constexpr size_t kHeaderSize = 256;
    static constexpr size_t kStringRepresentationSize = 100;
    // Chained frames read from a dictionary nest at most this deep; deeper ones are dropped.
    static constexpr int kMaximumChainDepth = 64;
    // Written at offset 8 for a frame without timecode: a word no timecode reads from.
    static constexpr uint32_t kNoTimecodeWord = 0xFFFFFFFFu;

    // Everything zero or absent, playback rate 1, counter 0.
    static QLNTimeStampedFrameRef create();
    // The designated initializer: counter 1; the caption size and offset only with a caption
    // buffer (both stay 0 otherwise).
    static QLNTimeStampedFrameRef create(SampleBufferRef videoSampleBuffer, SampleBufferRef audioSampleBuffer,
                                         SampleBufferRef closedCaptionSampleBuffer,
                                         std::optional<QLNTimeValue> smpteTimecode, uint64_t tsFrameNumber,
                                         double timeStamp, uint64_t fileRecordingFrameNumber,
                                         uint64_t fileFrameNumber, int64_t fileOffset,
                                         int64_t closedCaptionFileOffset);
    // The same two, from a free list of their own: the play head's rendered copies and empty
    // frames come and go every pass, while the records an index keeps for good would drain a
    // shared one (and every pass would allocate).
    static QLNTimeStampedFrameRef createForRendering();
    static QLNTimeStampedFrameRef
    createForRendering(SampleBufferRef videoSampleBuffer, SampleBufferRef audioSampleBuffer,
                       SampleBufferRef closedCaptionSampleBuffer, std::optional<QLNTimeValue> smpteTimecode,
                       uint64_t tsFrameNumber, double timeStamp, uint64_t fileRecordingFrameNumber,
                       uint64_t fileFrameNumber, int64_t fileOffset, int64_t closedCaptionFileOffset);
    // initWithDictionary: every key optional, a value of the wrong kind ignored; counter 0.
    static QLNTimeStampedFrameRef fromDictionary(const QVariantMap& dictionary);
    // Frames made by the million (an index load) without an allocation each: they are carved out
    // of shared blocks, each frame keeping its own reference count, and a block is freed with the
    // last of its frames. One thread makes frames from an arena; they may be released anywhere.
    class Arena
    {
    public:
        Arena() = default;
        ~Arena();
        Arena(const Arena&) = delete;
        Arena& operator=(const Arena&) = delete;
        // As create(): everything zero or absent.
        QLNTimeStampedFrameRef create();
        // Blocks of all arenas not yet freed (a block outlives its arena while frames hold it).
        static size_t blocksAlive();

        struct Block;

    private:
        Block* m_block = nullptr;
    };

    // initWithData: one record; null when shorter than 36 bytes.
    static QLNTimeStampedFrameRef fromData(const char* data, size_t size);
    // The same, the frame made from the arena.
    static QLNTimeStampedFrameRef fromData(const char* data, size_t size, Arena& arena);
    static QLNTimeStampedFrameRef fromData(const QByteArray& data)
    {
        return fromData(data.constData(), size_t(data.size()));
    }
    // initWithStringRepresentation: one tab-separated "tsf" line of exactly 7 fields, else null.
    static QLNTimeStampedFrameRef fromStringRepresentation(const QString& line);

    explicit QLNTimeStampedFrame(PrivateTag) {}
    ~QLNTimeStampedFrame();
    QLNTimeStampedFrame(const QLNTimeStampedFrame&) = delete;
    QLNTimeStampedFrame& operator=(const QLNTimeStampedFrame&) = delete;

    static size_t dataRepresentationSize() { return kRecordSize; }
    static size_t headerSizeInBytes() { return kHeaderSize; }
    static size_t stringRepresentationSize() { return kStringRepresentationSize; }
    // The header text of a "ts2" file (181 ASCII bytes, no terminator).
    static QByteArray dataDescription();
    // The whole header: the text, then zeros up to 256 bytes.
    static QByteArray headerData();

    QVariantMap dictionaryRepresentation() const;
    QByteArray dataRepresentation() const;
    // The record into out (kRecordSize bytes), allocating nothing.
    void writeDataRepresentation(char* out) const;
    // A 100-character line (99 padded or cut, then a newline) with 9 fields: for dumps and logs.
    QString stringRepresentation() const;

    // Media (retained; guarded by the frame's lock). Setting the same buffer again does nothing.
    SampleBufferRef videoSampleBuffer() const;
    void setVideoSampleBuffer(SampleBufferRef buffer);
    SampleBufferRef audioSampleBuffer() const;
    void setAudioSampleBuffer(SampleBufferRef buffer);
    SampleBufferRef closedCaptionSampleBuffer() const;
    void setClosedCaptionSampleBuffer(SampleBufferRef buffer);
    PixelBufferRef evenPixelBuffer() const;
    void setEvenPixelBuffer(PixelBufferRef buffer);
    PixelBufferRef oddPixelBuffer() const;
    void setOddPixelBuffer(PixelBufferRef buffer);

    // Content reference counter; a reason writes a console line. The decrement that leaves it at
    // 0 or below drops the five media buffers (the index fields stay) and sets it to 0.
    void incrementRefCounterWithReason(const QString& reason = QString());
    void decrementRefCounterWithReason(const QString& reason = QString());
    int32_t contentReferenceCounter() const { return m_refCounter.load(std::memory_order_acquire); }

    // Index fields.
    const std::optional<QLNTimeValue>& smpteTimecode() const { return m_smpteTimecode; }
    void setSmpteTimecode(std::optional<QLNTimeValue> timecode) { m_smpteTimecode = std::move(timecode); }
    double timeStamp() const { return m_timeStamp; }
    void setTimeStamp(double t) { m_timeStamp = t; }
    uint64_t tsFrameNumber() const { return m_tsFrameNumber; }
    void setTsFrameNumber(uint64_t n) { m_tsFrameNumber = n; }
    const QLNTimeStampedFrameRef& nextFrameWithSameFrameNumber() const { return m_next; }
    void setNextFrameWithSameFrameNumber(QLNTimeStampedFrameRef next) { m_next = std::move(next); }
    // The chain without the receiver: the next frame, its next, and so on.
    std::vector<QLNTimeStampedFrameRef> nextTimeStampedFramesWithSameFrameNumbers() const;
    uint64_t fileFrameNumber() const { return m_fileFrameNumber; }
    void setFileFrameNumber(uint64_t n) { m_fileFrameNumber = n; }
    uint64_t fileRecordingFrameNumber() const { return m_fileRecordingFrameNumber; }
    void setFileRecordingFrameNumber(uint64_t n) { m_fileRecordingFrameNumber = n; }
    int64_t fileOffset() const { return m_fileOffset; }
    void setFileOffset(int64_t o) { m_fileOffset = o; }
    int64_t closedCaptionFileOffset() const { return m_closedCaptionFileOffset; }
    void setClosedCaptionFileOffset(int64_t o) { m_closedCaptionFileOffset = o; }
    uint16_t closedCaptionSize() const { return m_closedCaptionSize; }
    void setClosedCaptionSize(uint16_t s) { m_closedCaptionSize = s; }
    bool isDecoding() const { return m_isDecoding.load(std::memory_order_acquire); }
    void setIsDecoding(bool d) { m_isDecoding.store(d, std::memory_order_release); }
    double prepareRequestTime() const { return m_prepareRequestTime; }
    void setPrepareRequestTime(double t) { m_prepareRequestTime = t; }
    double decodingRequestTime() const { return m_decodingRequestTime; }
    void setDecodingRequestTime(double t) { m_decodingRequestTime = t; }
    bool audioWasProcessed() const { return m_audioWasProcessed; }
    void setAudioWasProcessed(bool p) { m_audioWasProcessed = p; }
    double playbackRate() const { return m_playbackRate; }
    void setPlaybackRate(double r) { m_playbackRate = r; }

private:
    static QLNTimeStampedFrameRef fromDictionary(const QVariantMap& dictionary, int depth);
    QVariantMap dictionaryRepresentation(int depth) const;
    // The media buffers, made with the first one set and gone when the content counter drops
    // them: a loaded index's records hold none until decoded, and need no room for them.
    struct Media;
    static Media* makeMedia();
    static void freeMedia(Media* media) noexcept;
    template <typename Ref> Ref mediaSlot(Ref Media::*slot) const;
    template <typename Ref> void setMediaSlot(Ref Media::*slot, Ref buffer);
    void dropMedia();
    void readRecord(const char* data, size_t size);
    void initialise(SampleBufferRef videoSampleBuffer, SampleBufferRef audioSampleBuffer,
                    SampleBufferRef closedCaptionSampleBuffer, std::optional<QLNTimeValue> smpteTimecode,
                    uint64_t tsFrameNumber, double timeStamp, uint64_t fileRecordingFrameNumber,
                    uint64_t fileFrameNumber, int64_t fileOffset, int64_t closedCaptionFileOffset);

    mutable std::mutex m_mediaLock;
    Media* m_media = nullptr;

    std::optional<QLNTimeValue> m_smpteTimecode;
    double m_timeStamp = 0;
    uint64_t m_tsFrameNumber = 0;
    QLNTimeStampedFrameRef m_next;
    uint64_t m_fileFrameNumber = 0;
    uint64_t m_fileRecordingFrameNumber = 0;
    int64_t m_fileOffset = 0;
    int64_t m_closedCaptionFileOffset = 0;
    uint16_t m_closedCaptionSize = 0;
    std::atomic<bool> m_isDecoding{false};
    bool m_audioWasProcessed = false;
    std::atomic<int32_t> m_refCounter{0};
    double m_prepareRequestTime = 0;
    double m_decodingRequestTime = 0;
    double m_playbackRate = 1.0;
};

} // namespace engines
