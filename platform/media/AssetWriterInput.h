#pragma once
// One track of an AssetWriter: its media type, the format of the samples it will receive
// (samples are passed through, never re-encoded, so outputSettings must be empty) and the track
// facts a QuickTime movie records. Configure it, add it to a writer before startWriting(), then
// append samples in decode order from one thread.
#include <QSize>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <mutex>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/SampleBuffer.h"

class AssetWriter;

class AssetWriterInput
{
public:
    AssetWriterInput(CMMediaType mediaType, const QVariantMap& outputSettings,
                     FormatDescriptionRef sourceFormatHint);
    virtual ~AssetWriterInput();
    AssetWriterInput(const AssetWriterInput&) = delete;
    AssetWriterInput& operator=(const AssetWriterInput&) = delete;

    CMMediaType mediaType() const { return m_mediaType; }
    const QVariantMap& outputSettings() const { return m_outputSettings; }
    const FormatDescriptionRef& sourceFormatHint() const { return m_sourceFormatHint; }

    bool expectsMediaDataInRealTime() const { return m_expectsRealTime; }
    void setExpectsMediaDataInRealTime(bool realTime) { m_expectsRealTime = realTime; }
    QSize naturalSize() const { return m_naturalSize; }
    void setNaturalSize(const QSize& size) { m_naturalSize = size; }
    // 0: the writer's choice.
    int32_t mediaTimeScale() const { return m_mediaTimeScale; }
    void setMediaTimeScale(int32_t timescale) { m_mediaTimeScale = timescale; }
    QString languageCode() const { return m_languageCode; }
    void setLanguageCode(const QString& code) { m_languageCode = code; }

    // False before the input's writer is writing, after it stopped, and once marked as finished.
    bool isReadyForMoreMediaData() const;
    // False when the writer refused the sample (the reason is then in lastAppendError(); a writer
    // that failed as a whole also reports it through its status).
    virtual bool appendSampleBuffer(const SampleBufferRef& sampleBuffer);
    virtual void markAsFinished();
    bool isMarkedAsFinishedByWriter() const;
    // Runs block on queue once the input is ready (the writer takes samples synchronously, so at
    // once when it already is).
    virtual void requestMediaDataWhenReadyOnQueue(const dispatch::QueuePtr& queue, dispatch::Block block);
    Error lastAppendError() const;

private:
    friend class AssetWriter;
    std::shared_ptr<AssetWriter> writer() const;
    void setWriter(const std::shared_ptr<AssetWriter>& writer);
    void setLastAppendError(const Error& error);

    const CMMediaType m_mediaType;
    const QVariantMap m_outputSettings;
    const FormatDescriptionRef m_sourceFormatHint;
    bool m_expectsRealTime = false;
    QSize m_naturalSize;
    int32_t m_mediaTimeScale = 0;
    QString m_languageCode;

    mutable std::mutex m_lock; // guards the three members below
    std::weak_ptr<AssetWriter> m_writer;
    bool m_finished = false;
    Error m_lastAppendError;
};
