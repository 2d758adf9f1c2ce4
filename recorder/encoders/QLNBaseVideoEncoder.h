#pragma once
// The video side of every video encoder: input geometry and frame rate, field dominance and the
// 16:9 flag, the format description and its extensions, the fill-level triggers on the
// uncompressed queue (warning above 63, duplication above 90), frame duplication when encoding
// falls behind, the drain at the end of a recording, and the node role at the end of a chain.
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

#include "platform/media/FormatDescription.h"
#include "platform/media/MediaTime.h"
#include "recorder/encoders/QLNBaseEncoder.h"
#include "recorder/nodes/QLNEngineNode.h"

// Field dominance codes of the input.
inline constexpr int64_t QLNEncoderFieldDominanceUnknown = 0;
inline constexpr int64_t QLNEncoderFieldDominanceLowerFirst = 1;
inline constexpr int64_t QLNEncoderFieldDominanceUpperFirst = 2;
inline constexpr int64_t QLNEncoderFieldDominanceProgressive = 3;

// Pixel aspect ratio as horizontal and vertical spacing.
struct QLNPixelRatio {
    int32_t horizontal = 1;
    int32_t vertical = 1;
    bool operator==(const QLNPixelRatio&) const = default;
};

class QLNBaseVideoEncoder : public QLNBaseEncoder, public QLNEngineNode
{
public:
    // Queue depths of the fill-level triggers.
    static constexpr int64_t kDropThreshold = 90;     // more than this: dropFrames
    static constexpr int64_t kIncreaseThreshold = 63; // more than this: the 70% warning
    static constexpr int64_t kDecreaseThreshold = 62; // fewer than this: the warning clears
    static constexpr int kDuplicatedFrames = 10;
    // The uncompressed frames an encoder may hold, whatever the duplication does (it runs on the
    // encoding queue, so an encode that hangs never lets it): past twice the duplication's
    // threshold, or past kMaxQueuedBytes once the duplication has had its room, frames are
    // refused (counted), a warning is logged, and the encoder fails: its destinations stop as for
    // a disk too slow, the others go on.
    static constexpr int64_t kMaxQueuedFrames = 2 * kDropThreshold;
    static constexpr uint64_t kMaxQueuedBytes = uint64_t(1) << 30;

    QLNBaseVideoEncoder();
    ~QLNBaseVideoEncoder() override;

    // QLNEngineNode (an encoder is always the last node: no next nodes).
    void setIncomingPixelFormat(OSType pixelFormat) override { m_incomingPixelFormat = pixelFormat; }
    void enqueueSampleBuffer(const SampleBufferRef& sampleBuffer) override;
    void stop() override { QLNBaseEncoder::stop(); }
    void finishFrames() override;
    uint64_t type() const override { return QLNEngineNodeTypeEncoder; }
    QLNEngineNodeRef previousNode() const override;
    void setPreviousNode(QLNEngineNodeRef node) override;

    // Subclass hooks the recorder engine sends to every video encoder.
    virtual void setSettingsDictionary(const QVariantMap& settings) { Q_UNUSED(settings); }
    virtual QVariantMap settingsDictionary() const { return {}; }
    virtual int32_t width() const { return 0; }
    virtual int32_t height() const { return 0; }
    virtual void setWidth(int32_t) {}
    virtual void setHeight(int32_t) {}
    // False with a text in *error when the encoder cannot be used; never fails later for a
    // reason known here.
    virtual bool setupWithError(QString* error);
    // Largest encoded frame in bytes, 0 when unknown.
    virtual uint64_t maxCompressedFrameSize() const { return 0; }
    // Bits per second; empty when the encoder does not answer.
    virtual std::optional<double> bitRate() const { return std::nullopt; }

    // Accessors.
    int64_t fieldDominance() const { return m_fieldDominance; }
    void setFieldDominance(int64_t fieldDominance) { m_fieldDominance = fieldDominance; }
    // (time scale of the video mode, frame duration), e.g. 30000/1001.
    const MediaTime& frameRate() const { return m_frameRate; }
    void setInputFrameRate(const MediaTime& frameRate) { m_frameRate = frameRate; }
    int32_t inputWidth() const { return m_inputWidth; }
    void setInputWidth(int32_t width) { m_inputWidth = width; }
    int32_t inputHeight() const { return m_inputHeight; }
    void setInputHeight(int32_t height) { m_inputHeight = height; }
    bool is169() const { return m_is169; }
    void setIs169(bool is169) { m_is169 = is169; }
    const FormatDescriptionRef& videoFormatDescription() const { return m_videoFormatDescription; }
    QString sourceName() const;
    void setSourceName(const QString& name);
    OSType incomingPixelFormat() const { return m_incomingPixelFormat; }
    int32_t gopSize() const { return m_gopSize; }
    void setGopSize(int32_t gopSize) { m_gopSize = gopSize; }

    virtual bool isIFrameOnly() const { return true; }
    virtual int64_t firstFrameOverhead() const { return 0; }
    virtual void forceIFrameAtInterval(const MediaTime& interval) { Q_UNUSED(interval); }
    // The format name written into the format description; empty when none.
    virtual QString formatName() const { return {}; }

    // Fill level of the uncompressed queue: count / 90, at most 1.
    double buffer() const;
    // Share of the frame time spent encoding since the last reading, 0 to 1.
    double performance();

    void setLastEncodedFrame(const SampleBufferRef& sampleBuffer);
    SampleBufferRef lastEncodedFrame() const;

    // Fill-level reactions (run on the thread that changed the queue count).
    virtual void bufferIncreased();
    virtual void bufferDecreased();
    virtual void dropFrames();
    virtual void prepareToDropFrames() {}
    // Captured frames that never reached the encoder because it fell behind: each was replaced in
    // the file by a copy of the last encoded frame, so the file's frame count does not show them.
    uint64_t droppedFrameCount() const { return m_droppedFrames.load(std::memory_order_relaxed); }
    // Captured frames refused at the memory bound: they are in no file.
    uint64_t refusedFrameCount() const { return m_refusedFrames.load(std::memory_order_relaxed); }
    // Tests: a lower bound than kMaxQueuedFrames.
    void setMaxQueuedFramesForTesting(int64_t frames) { m_maxQueuedFrames.store(frames); }

    virtual QLNPixelRatio pixelRatio() const;
    // A new extensions dictionary for the format description.
    QVariantMap copyVideoFormatDescriptionExtensions() const;
    // The same information by the older rules; nothing in the system calls it.
    QVariantMap videoFormatDescriptionExtensions() const;

    // How long finishFrames may spend encoding what is still queued before it discards the rest.
    std::chrono::milliseconds finishTimeLimit() const { return m_finishTimeLimit; }
    void setFinishTimeLimit(std::chrono::milliseconds limit) { m_finishTimeLimit = limit; }

protected:
    std::atomic<uint64_t> m_droppedFrames{0};
    // Flushes the encoder itself at the end of a recording; on the caller's thread, after the
    // uncompressed queue has been drained.
    virtual void _finishFrames() {}
    // Encodes what is queued within the time limit, then discards the rest; answers the number
    // of frames discarded.
    int64_t drainUncompressedQueue(std::chrono::milliseconds limit);
    // Holds the loop and waits for the encoding queue: a destructor calls it before the members
    // that encodeSampleBuffer uses go away.
    void quiesce();
    // Frames per second (seconds value of frameRate), 0 when unknown.
    double framesPerSecond() const;

    FormatDescriptionRef m_videoFormatDescription;
    int64_t m_fieldDominance = QLNEncoderFieldDominanceUnknown;
    MediaTime m_frameRate;
    int32_t m_inputWidth = 0;
    int32_t m_inputHeight = 0;
    bool m_is169 = false;
    OSType m_incomingPixelFormat = 0;
    int32_t m_gopSize = 0;

private:
    // False when it could take no frame (or fewer than a batch) out.
    bool duplicateLastEncodedFrames();

    mutable std::mutex m_lastEncodedLock; // lastEncodedSemaphore
    SampleBufferRef m_lastEncodedSampleBuffer;
    std::atomic<bool> m_loggedBufferIncrease{false};
    std::atomic<int64_t> m_maxQueuedFrames{kMaxQueuedFrames};
    std::atomic<uint64_t> m_refusedFrames{0};
    std::atomic<bool> m_boundReached{false};
    mutable std::mutex m_propertyLock; // guards sourceName and previousNode (atomic properties)
    QString m_sourceName;
    QLNEngineNodeRef m_previousNode;
    std::chrono::milliseconds m_finishTimeLimit{10000};
    BufferQueue::TriggerToken m_triggerTokens[3] = {0, 0, 0};
};
