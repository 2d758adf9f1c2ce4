/*
 * Encodes uncompressed sample buffers one at a time on a serial queue, away from the thread that
 * delivers them. An enqueued buffer joins the queue, and a swap of the loop state from idle to
 * running decides whether a new loop task is needed. The loop then passes buffers to the virtual
 * encodeSampleBuffer until the queue is empty or the state changes. Results and messages go to the
 * delegate, and are dropped when there is none.
 */
#include "recorder/encoders/QLNBaseEncoder.h"

#include "platform/foundation/QLNThreadPriority.h"

#include <cinttypes>
#include <cstdio>

QLNBaseEncoder::QLNBaseEncoder()
    : m_encodingQueue(dispatch::createSerial(QStringLiteral("com.quillonmedia.encodingQueue"),
                                             dispatch::Threading::Dedicated))
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", static_cast<void*>(this));
    m_uniqueID = QString::fromLatin1(text);
}

QLNBaseEncoder::~QLNBaseEncoder() = default;

std::shared_ptr<QLNBaseEncoder> QLNBaseEncoder::strongSelf()
{
    // Gives an empty pointer, where shared_from_this would throw, when no shared_ptr owns the
    // encoder or its destruction has begun.
    return weak_from_this().lock();
}

void QLNBaseEncoder::enqueueSampleBuffer(const SampleBufferRef& sampleBuffer)
{
    if (!sampleBuffer)
        return;
    m_uncompressedBufferQueue.enqueue(sampleBuffer);
    // One caller at most wins this swap, so two loops are not started. In the held state it fails
    // and the buffer just waits in the queue.
    int32_t idle = QLNEncodingStateIdle;
    if (m_encodingThreadIsRunning.compare_exchange_strong(idle, QLNEncodingStateRunning))
        startEncodingThread();
}

void QLNBaseEncoder::startEncodingThread()
{
    // The task keeps a shared encoder alive until the loop ends.
    m_encodingQueue->async([this, self = strongSelf()] { encodingLoop(); });
}

void QLNBaseEncoder::encodingLoop()
{
    // The encoding queue's own thread: raised once, like the codec's threads.
    static thread_local const bool raised = (QLNThreadPriority::raiseForEncoding(), true);
    (void)raised;
    // Checked before each dequeue, so a stop or hold lets the current buffer finish and leaves the
    // rest queued.
    while (m_encodingThreadIsRunning.load() == QLNEncodingStateRunning) {
        SampleBufferRef buffer = m_uncompressedBufferQueue.dequeue();
        if (!buffer) {
            int32_t running = QLNEncodingStateRunning;
            if (!m_encodingThreadIsRunning.compare_exchange_strong(running, QLNEncodingStateIdle))
                return; // held or stopped meanwhile
            // A buffer enqueued between the empty dequeue and the reset saw the state still
            // running and started no loop: take it now rather than at the next enqueue.
            if (m_uncompressedBufferQueue.isEmpty())
                return;
            int32_t idle = QLNEncodingStateIdle;
            if (!m_encodingThreadIsRunning.compare_exchange_strong(idle, QLNEncodingStateRunning))
                return; // its enqueue started a loop of its own
            continue;
        }
        if (m_encodeHook)
            m_encodeHook();
        if (measuresEncodingTime()) {
            const double start = dispatch::hostTimeSeconds();
            encodeSampleBuffer(buffer);
            const double elapsed = dispatch::hostTimeSeconds() - start;
            // With a count of 1 the semaphore acts as a lock that keeps total and count in step.
            // The encode stays outside it, so a reader never waits for a frame.
            m_encodingTimeSemaphore.wait();
            m_totalEncodingTime += elapsed;
            ++m_numberOfEncodes;
            m_encodingTimeSemaphore.signal();
        } else {
            encodeSampleBuffer(buffer);
        }
    }
}

void QLNBaseEncoder::encodeSampleBuffer(const SampleBufferRef&) {}

void QLNBaseEncoder::stop()
{
    // The state must change first, or the empty task would wait until the loop had drained the
    // whole queue.
    m_encodingThreadIsRunning.exchange(QLNEncodingStateIdle);
    m_encodingQueue->sync([] {});
}

double QLNBaseEncoder::takeAverageEncodingTime()
{
    m_encodingTimeSemaphore.wait();
    // Three encodes totalling 0.06 s give 0.02; with none since the last call the answer is 0.0,
    // not a division by zero.
    const double average = m_numberOfEncodes ? m_totalEncodingTime / double(m_numberOfEncodes) : 0.0;
    m_totalEncodingTime = 0.0;
    m_numberOfEncodes = 0;
    m_encodingTimeSemaphore.signal();
    return average;
}

void QLNBaseEncoder::sendMessage(const QString& message, int64_t level, bool show)
{
    if (QLNEncoderDelegate* d = delegate())
        d->encoderMessage(this, message, level, show);
}

void QLNBaseEncoder::sendEncodedSampleBuffer(const SampleBufferRef& sampleBuffer)
{
    if (QLNEncoderDelegate* d = delegate())
        d->encoderDidEncodeSampleBuffer(this, sampleBuffer);
}
