/*
 * Links one track to the writer it was added to, and relays samples and the end of the track to
 * it. The writer is held weakly, so calls that need it first take a strong reference and cope with
 * getting none. m_lock covers just the state shared with the writer and is released before the
 * writer is called, because the mutex is not recursive and the writer can reach the methods here
 * that take it.
 */
#include "platform/media/AssetWriterInput.h"

#include "platform/media/AssetWriter.h"

AssetWriterInput::AssetWriterInput(CMMediaType mediaType, const QVariantMap& outputSettings,
                                   FormatDescriptionRef sourceFormatHint)
    : m_mediaType(mediaType), m_outputSettings(outputSettings),
      m_sourceFormatHint(std::move(sourceFormatHint))
{
}

AssetWriterInput::~AssetWriterInput() = default;

std::shared_ptr<AssetWriter> AssetWriterInput::writer() const
{
    std::lock_guard lk(m_lock);
    return m_writer.lock();
}

void AssetWriterInput::setWriter(const std::shared_ptr<AssetWriter>& writer)
{
    std::lock_guard lk(m_lock);
    m_writer = writer;
}

bool AssetWriterInput::isMarkedAsFinishedByWriter() const
{
    std::lock_guard lk(m_lock);
    return m_finished;
}

bool AssetWriterInput::isReadyForMoreMediaData() const
{
    std::shared_ptr<AssetWriter> w;
    {
        std::lock_guard lk(m_lock);
        if (m_finished)
            return false;
        w = m_writer.lock();
    }
    return w && w->isWriting();
}

Error AssetWriterInput::lastAppendError() const
{
    std::lock_guard lk(m_lock);
    return m_lastAppendError;
}

void AssetWriterInput::setLastAppendError(const Error& error)
{
    std::lock_guard lk(m_lock);
    m_lastAppendError = error;
}

bool AssetWriterInput::appendSampleBuffer(const SampleBufferRef& sampleBuffer)
{
    const std::shared_ptr<AssetWriter> w = writer();
    if (!w) {
        setLastAppendError(Error::make(AVFoundationErrorDomain, AVErrorUnknown,
                                       QStringLiteral("The input does not belong to a writer")));
        return false;
    }
    Error refusal;
    if (!w->append(this, sampleBuffer, &refusal)) {
        // A later successful append does not clear this error, so it describes the latest refusal,
        // not necessarily the latest append.
        setLastAppendError(refusal);
        return false;
    }
    return true;
}

void AssetWriterInput::markAsFinished()
{
    std::shared_ptr<AssetWriter> w;
    {
        std::lock_guard lk(m_lock);
        // Set before the writer is told, so isReadyForMoreMediaData() already returns false while
        // the writer handles the call.
        m_finished = true;
        w = m_writer.lock();
    }
    if (w)
        w->inputMarkedAsFinished(this);
}

void AssetWriterInput::requestMediaDataWhenReadyOnQueue(const dispatch::QueuePtr& queue,
                                                        dispatch::Block block)
{
    if (queue && block)
        queue->async(std::move(block));
}
