#pragma once
// The abstract base of the nodes that change the picture before it is encoded. It owns a serial
// processing queue ("com.quillonmedia.processingQueue"), the frames waiting to be processed with
// the timecodes that came with them, an optional pool for its output frames and its next nodes.
// A subclass decides what one frame becomes and what its output looks like; the base does the
// queueing, the threading, the hand-over and the error reporting.
//
// Thread contract: enqueueSampleBuffer on the producer's thread (never blocking it); processing
// and the hand-over on the processing queue; addNode only while the graph is built.
#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/devices/QLNTimeValue.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/BufferQueue.h"
#include "platform/media/PixelBufferPool.h"
#include "recorder/nodes/QLNEngineNode.h"
#include "recorder/nodes/QLNProcessingNodeMessageReceiver.h"

class QLNImageProcessingNode : public QLNEngineNode,
                               public std::enable_shared_from_this<QLNImageProcessingNode>
{
public:
    QLNImageProcessingNode();
    QLNImageProcessingNode(const QVariantMap& settingsDictionary, const QSizeF& incomingFrameSize);
    ~QLNImageProcessingNode() override;
    QLNImageProcessingNode(const QLNImageProcessingNode&) = delete;
    QLNImageProcessingNode& operator=(const QLNImageProcessingNode&) = delete;

    // The settings keys the node reads; empty in the base.
    virtual QStringList settingsKeys() const { return {}; }
    // Whether the node's settings equal the given ones (the size is not compared).
    bool isCompatibleWithSettings(const QVariantMap& settings, const QSizeF& incomingFrameSize) const;
    virtual bool setupWithError(QString* error);

    virtual bool pixelBufferPoolRequired() const { return false; }
    // An error text, or empty.
    QString setupPixelBuffer();
    QVariantMap pixelBufferAttributes() const;
    std::shared_ptr<PixelBuffer> createPixelBufferUsingPixelBufferPool(QString* error);

    // QLNEngineNode.
    void setIncomingPixelFormat(OSType pixelFormat) override { m_incomingPixelFormat.store(pixelFormat); }
    void enqueueSampleBuffer(const SampleBufferRef& sampleBuffer) override
    {
        enqueueSampleBuffer(sampleBuffer, nullptr);
    }
    void stop() override;
    void finishFrames() override;
    uint64_t type() const override { return QLNEngineNodeTypeImageProcessing; }
    QLNEngineNodeRef previousNode() const override;
    void setPreviousNode(QLNEngineNodeRef node) override;
    void addNode(QLNEngineNodeRef node) override;
    void removeNode(const QLNEngineNodeRef& node) override;
    QList<QLNEngineNodeRef> nextNodes() const override;

    // timecode may be null; it is copied.
    void enqueueSampleBuffer(const SampleBufferRef& sampleBuffer, const QLNTimeValue* timecode);

    // The subclass's work on one frame, on the processing queue: true with *output set, or false
    // with the reason in *error (empty in the base).
    virtual bool processSampleBuffer(const SampleBufferRef& input, SampleBufferRef* output,
                                     const QLNTimeValue* timecode, QString* error);

    // Output description.
    virtual bool isNoOp() const { return false; }
    virtual QSizeF resultingFrameSize() const { return incomingFrameSize(); }
    virtual OSType resultingPixelFormat() const { return m_incomingPixelFormat.load(); }
    virtual uint64_t resultingRowBytes() const;
    uint64_t resultingFrameFieldCount() const;
    virtual bool modifyIncomingRowBytes() const { return false; }
    virtual int64_t resultingFrameFieldDominance() const { return m_incomingFieldDominance.load(); }

    uint64_t imageProcessingType() const { return m_imageProcessingType; }
    QSizeF incomingFrameSize() const;
    void setIncomingFrameSize(const QSizeF& size);
    int64_t incomingFieldDominance() const { return m_incomingFieldDominance.load(); }
    void setIncomingFieldDominance(int64_t dominance) { m_incomingFieldDominance.store(dominance); }
    OSType incomingPixelFormat() const { return m_incomingPixelFormat.load(); }
    QLNProcessingNodeMessageReceiver* recordingContext() const { return m_recordingContext.load(); }
    void setRecordingContext(QLNProcessingNodeMessageReceiver* context) { m_recordingContext.store(context); }
    QVariantMap sourceColorSettings() const;
    void setSourceColorSettings(const QVariantMap& settings);
    uint64_t incomingFrameBytesPerRow() const { return m_incomingFrameBytesPerRow.load(); }
    void setIncomingFrameBytesPerRow(uint64_t bytes) { m_incomingFrameBytesPerRow.store(bytes); }
    virtual QString displayName() const { return QStringLiteral("ImageProcessingUnit"); }
    const QVariantMap& settings() const { return m_settings; }

protected:
    // Keeps the values of settingsKeys (missing keys as null entries). Virtual calls do not reach
    // a subclass from the base constructor, so a subclass with keys calls this from its own.
    void takeSettings(const QVariantMap& settingsDictionary);
    void report(const QString& message);
    void drain();

    uint64_t m_imageProcessingType = 5;
    QVariantMap m_settings;
    std::shared_ptr<PixelBufferPool> m_pixelBufferPool;

private:
    mutable std::mutex m_lock; // guards the frame size, previous node, colour settings, pool
    QSizeF m_incomingFrameSize;
    std::atomic<int64_t> m_incomingFieldDominance{0};
    std::atomic<OSType> m_incomingPixelFormat;
    QList<QLNEngineNodeRef> m_nextNodes;
    mutable dispatch::Semaphore m_nextNodesSemaphore{1};
    dispatch::QueuePtr m_processingQueue;
    std::atomic<int32_t> m_processingIsRunning{0};
    std::unique_ptr<BufferQueue> m_bufferQueue;
    std::mutex m_timecodeLock; // guards m_timecodeArray; kept in step with m_bufferQueue
    std::deque<std::optional<QLNTimeValue>> m_timecodeArray;
    QLNEngineNodeRef m_previousNode;
    std::atomic<QLNProcessingNodeMessageReceiver*> m_recordingContext{nullptr};
    QVariantMap m_sourceColorSettings;
    std::atomic<uint64_t> m_incomingFrameBytesPerRow{0};
};
