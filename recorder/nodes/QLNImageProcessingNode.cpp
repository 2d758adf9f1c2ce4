/*
 * Takes frames from a producer, passes them one by one through the subclass's processSampleBuffer
 * on a serial queue and hands the results to the next nodes. enqueueSampleBuffer stores a frame
 * and its timecode in two lists that must stay equally long, then starts drain unless one is
 * running; m_processingIsRunning is the switch both sides share, and stop clears it to end the
 * loop early. setupWithError has to run first, as frames are discarded while there is no buffer
 * queue. The output pool is built on demand from the resulting size, format and row length.
 */
#include "recorder/nodes/QLNImageProcessingNode.h"

#include <cmath>

#include "platform/devices/QLNCVPixelBufferUtility.h"
#include "platform/media/MediaTypes.h"
#include "platform/media/PixelBuffer.h"

QLNImageProcessingNode::QLNImageProcessingNode()
    : m_incomingPixelFormat(kCVPixelFormatType_422YpCbCr8),
      m_processingQueue(dispatch::createSerial(QStringLiteral("com.quillonmedia.processingQueue"),
                                               dispatch::Threading::Dedicated))
{
}

QLNImageProcessingNode::QLNImageProcessingNode(const QVariantMap& settingsDictionary,
                                               const QSizeF& incomingFrameSize)
    : QLNImageProcessingNode()
{
    m_incomingFrameSize = incomingFrameSize;
    takeSettings(settingsDictionary);
}

// Clearing first lets a subclass constructor repeat the call that the base constructor has already
// made.
void QLNImageProcessingNode::takeSettings(const QVariantMap& settingsDictionary)
{
    m_settings.clear();
    for (const QString& key : settingsKeys())
        m_settings.insert(key, settingsDictionary.value(key));
}

QLNImageProcessingNode::~QLNImageProcessingNode()
{
    m_processingIsRunning.store(1); // no new drain
    m_processingQueue->sync([] {});
}

bool QLNImageProcessingNode::isCompatibleWithSettings(const QVariantMap& settings, const QSizeF&) const
{
    // Whole maps are compared, so the keys count as well as the values: an extra key makes them
    // differ, and so does a key that is absent where m_settings holds a null entry.
    return m_settings == settings;
}

bool QLNImageProcessingNode::setupWithError(QString* error)
{
    // Frames must leave in the order they came, because drain pairs each one with the front of
    // m_timecodeArray. A queue that reordered them would attach timecodes to the wrong frames.
    m_bufferQueue = std::make_unique<BufferQueue>(BufferQueue::Ordering::Unsorted);
    if (!m_bufferQueue) {
        if (error)
            *error = QStringLiteral("Error: Failed to create buffer queue (%1)").arg(-1);
        return false;
    }
    return true;
}

QSizeF QLNImageProcessingNode::incomingFrameSize() const
{
    std::lock_guard lk(m_lock);
    return m_incomingFrameSize;
}

void QLNImageProcessingNode::setIncomingFrameSize(const QSizeF& size)
{
    std::lock_guard lk(m_lock);
    m_incomingFrameSize = size;
}

QVariantMap QLNImageProcessingNode::sourceColorSettings() const
{
    std::lock_guard lk(m_lock);
    return m_sourceColorSettings;
}

void QLNImageProcessingNode::setSourceColorSettings(const QVariantMap& settings)
{
    std::lock_guard lk(m_lock);
    m_sourceColorSettings = settings;
}

QLNEngineNodeRef QLNImageProcessingNode::previousNode() const
{
    std::lock_guard lk(m_lock);
    return m_previousNode;
}

void QLNImageProcessingNode::setPreviousNode(QLNEngineNodeRef node)
{
    // Declared outside the locked block so that the former node is released after m_lock is free;
    // if this was its last reference, its destructor runs here.
    QLNEngineNodeRef old;
    {
        std::lock_guard lk(m_lock);
        old = std::exchange(m_previousNode, std::move(node));
    }
}

void QLNImageProcessingNode::addNode(QLNEngineNodeRef node)
{
    if (node)
        m_nextNodes.append(std::move(node));
}

void QLNImageProcessingNode::removeNode(const QLNEngineNodeRef& node)
{
    // drain holds this semaphore for a whole hand-over, so once removeNode returns the node gets
    // no further frame from here. Calling it from within a next node's enqueueSampleBuffer would
    // wait forever, as the count is 1.
    m_nextNodesSemaphore.wait();
    m_nextNodes.removeAll(node);
    m_nextNodesSemaphore.signal();
}

QList<QLNEngineNodeRef> QLNImageProcessingNode::nextNodes() const
{
    m_nextNodesSemaphore.wait();
    QList<QLNEngineNodeRef> copy = m_nextNodes;
    m_nextNodesSemaphore.signal();
    return copy;
}

uint64_t QLNImageProcessingNode::resultingRowBytes() const
{
    // A waiting frame's own row length is the best answer while the node leaves it alone.
    // Otherwise the length is computed and rounded up to a multiple of 16: 1918 pixels of 2 bytes
    // are 3836 bytes, 239.75 units, so 240 * 16 = 3840.
    if (!modifyIncomingRowBytes() && m_bufferQueue) {
        if (const SampleBufferRef head = m_bufferQueue->head())
            if (const auto& image = head->imageBuffer(); image && image->bytesPerRow() != 0)
                return image->bytesPerRow();
    }
    const double width = resultingFrameSize().width();
    const double bytes =
        double(QLNCVPixelBufferUtility::bytesPerPixelsForPixelFormat(resultingPixelFormat())) * width;
    return uint64_t(std::ceil(bytes / 16.0)) * 16;
}

uint64_t QLNImageProcessingNode::resultingFrameFieldCount() const
{
    // Dominance 1 and 2 both mean two fields with a different one first; any other value counts as
    // a single progressive field.
    const int64_t d = resultingFrameFieldDominance();
    return (d == 1 || d == 2) ? 2 : 1;
}

QVariantMap QLNImageProcessingNode::pixelBufferAttributes() const
{
    // The colour settings go in first, so the node's own size and format win if a key occurs in
    // both.
    QVariantMap attributes = sourceColorSettings();
    const QSizeF size = resultingFrameSize();
    attributes.insert(kCVPixelBufferPlaneAlignmentKey, 16);
    attributes.insert(kCVPixelBufferPixelFormatTypeKey, uint(resultingPixelFormat()));
    attributes.insert(kCVPixelBufferWidthKey, size.width());
    attributes.insert(kCVPixelBufferHeightKey, size.height());
    attributes.insert(kCVPixelBufferIOSurfacePropertiesKey, QVariantMap());
    attributes.insert(kCVPixelBufferBytesPerRowAlignmentKey, qulonglong(resultingRowBytes()));
    attributes.insert(kCMFormatDescriptionExtension_FieldCount, qulonglong(resultingFrameFieldCount()));
    return attributes;
}

QString QLNImageProcessingNode::setupPixelBuffer()
{
    if (!pixelBufferPoolRequired())
        return {};
    Error error;
    auto pool = PixelBufferPool::create({}, pixelBufferAttributes(), &error);
    if (!pool)
        return QStringLiteral("Error: Failed setting up pixel buffer pool (%1)").arg(error.code());
    // The lock is taken only now because pixelBufferAttributes locks m_lock itself to read the
    // colour settings, and a std::mutex locked twice by one thread deadlocks.
    std::lock_guard lk(m_lock);
    m_pixelBufferPool = std::move(pool);
    return {};
}

std::shared_ptr<PixelBuffer> QLNImageProcessingNode::createPixelBufferUsingPixelBufferPool(QString* error)
{
    // The local reference keeps the pool alive while a buffer is made outside the lock, even if
    // setupPixelBuffer replaces m_pixelBufferPool meanwhile.
    std::shared_ptr<PixelBufferPool> pool;
    {
        std::lock_guard lk(m_lock);
        pool = m_pixelBufferPool;
    }
    Error e;
    std::shared_ptr<PixelBuffer> buffer = pool ? pool->createPixelBuffer(&e) : nullptr;
    if (!buffer && error)
        *error = QStringLiteral("Failed to create PixelBuffer from for ImageProcessingUnit %1 error: %2")
                     .arg(displayName())
                     .arg(pool ? e.code() : -6661);
    return buffer;
}

void QLNImageProcessingNode::report(const QString& message)
{
    if (QLNProcessingNodeMessageReceiver* context = recordingContext())
        context->processingNodeMessage(this, message, 0, true);
}

void QLNImageProcessingNode::enqueueSampleBuffer(const SampleBufferRef& sampleBuffer,
                                                 const QLNTimeValue* timecode)
{
    if (!sampleBuffer || !m_bufferQueue)
        return;
    {
        // One lock over both appends keeps the timecode list in step with the buffer queue.
        std::lock_guard lk(m_timecodeLock);
        m_bufferQueue->enqueue(sampleBuffer);
        // A frame without a timecode still gets an entry, an empty one; otherwise the next frame's
        // timecode would move up to it.
        m_timecodeArray.push_back(timecode ? std::optional<QLNTimeValue>(*timecode) : std::nullopt);
    }
    bool needsPool = false;
    if (pixelBufferPoolRequired()) {
        std::lock_guard lk(m_lock);
        needsPool = !m_pixelBufferPool;
    }
    // Runs after the frame is queued, so resultingRowBytes can read the row length of a waiting
    // frame. A failed setup leaves the pool null and is therefore tried, and reported, again with
    // the next frame; this frame stays queued.
    if (needsPool) {
        const QString error = setupPixelBuffer();
        if (!error.isEmpty())
            report(error);
    }
    int32_t idle = 0;
    // Only the caller that changes 0 to 1 starts a drain, so at most one is started for a burst of
    // frames and the running loop picks up the others. The captured self keeps a shared node alive
    // until that drain ends.
    if (m_processingIsRunning.compare_exchange_strong(idle, 1))
        m_processingQueue->async([this, self = weak_from_this().lock()] { drain(); });
}

bool QLNImageProcessingNode::processSampleBuffer(const SampleBufferRef&, SampleBufferRef*,
                                                 const QLNTimeValue*, QString*)
{
    return false;
}

void QLNImageProcessingNode::drain()
{
    for (;;) {
        SampleBufferRef input;
        std::optional<QLNTimeValue> timecode;
        {
            // The same lock as in enqueueSampleBuffer, so a frame is never seen before its
            // timecode has been appended.
            std::lock_guard lk(m_timecodeLock);
            input = m_bufferQueue->dequeue();
            if (input && !m_timecodeArray.empty()) {
                timecode = std::move(m_timecodeArray.front());
                m_timecodeArray.pop_front();
            }
        }
        if (!input) {
            // A frame that arrives between the empty dequeue and this exchange finds the flag
            // still 1 and starts no drain. That is why the queue is looked at again after the flag
            // is 0; a check made before would leave the frame lying until the next one came.
            int32_t running = 1;
            if (!m_processingIsRunning.compare_exchange_strong(running, 0))
                return; // stopped meanwhile
            // A frame queued while this drain found the queue empty and cleared the flag started
            // a drain of its own, or is taken here.
            int32_t idle = 0;
            if (m_bufferQueue->isEmpty() || !m_processingIsRunning.compare_exchange_strong(idle, 1))
                return;
            continue;
        }
        // Points into this round's local optional, so it is valid only until the hand-over is
        // done; a receiver has to copy it.
        const QLNTimeValue* tc = timecode ? &*timecode : nullptr;
        SampleBufferRef output;
        QString error;
        if (processSampleBuffer(input, &output, tc, &error) && output) {
            m_nextNodesSemaphore.wait();
            for (const QLNEngineNodeRef& node : m_nextNodes) {
                // Only image-processing nodes have the overload with a timecode; other nodes, such
                // as encoders, get the sample alone.
                if (auto* processing = dynamic_cast<QLNImageProcessingNode*>(node.get()))
                    processing->enqueueSampleBuffer(output, tc);
                else
                    node->enqueueSampleBuffer(output);
            }
            m_nextNodesSemaphore.signal();
        } else if (!error.isEmpty()) {
            report(error);
        }
        if (m_processingIsRunning.load() != 1)
            return; // stopped: the rest waits in the queue
    }
}

void QLNImageProcessingNode::finishFrames()
{
    // An empty block on a serial queue runs after the drain ahead of it, so returning means that
    // drain has ended. The next nodes may still be working on what they were given.
    m_processingQueue->sync([] {});
}

void QLNImageProcessingNode::stop()
{
    // A running drain completes its current frame, hand-over included, before it sees the 0.
    // Frames left in the queue are taken by the drain that a later enqueueSampleBuffer starts.
    int32_t running = 1;
    m_processingIsRunning.compare_exchange_strong(running, 0);
    m_processingQueue->sync([] {});
}
