#pragma once
// The track input that the asset-writer movie writer adds to its asset writer. Around every
// append it applies the optional time shift, checks the time stamps (used presentation and decode
// times, decode times that do not follow on, unexpected trim marks, a long-GOP track that does
// not start on a key frame, zero durations, the same buffer twice, appends after finishing) and
// keeps the statistics and the sample history of the segment report. No check refuses a sample.
//
// Thread contract: appends come from the movie writer's writing thread; the report reads the
// last sample, the history and the issue list from other threads under their own locks. The
// range sets and time statistics are written by the appending thread only and read by the report
// after the segment's work.
#include <QStringList>
#include <atomic>
#include <mutex>
#include <vector>

#include "core/text/QLNIndexSet.h"
#include "core/video/QLNRecorderEngineCMSampleBufferUtilities.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/AssetWriterInput.h"
#include "platform/media/BufferQueue.h"

class QLNAVFQuickTimeFileWriter;

class QLNAVAssetWriterInput : public AssetWriterInput
{
public:
    QLNAVAssetWriterInput(CMMediaType mediaType, const QVariantMap& outputSettings,
                          FormatDescriptionRef sourceFormatHint, const QString& displayName,
                          BufferQueue* assetWriterRelatedBufferQueue);

    static QString stringFromTrackType(int32_t trackType);

    bool appendSampleBuffer(const SampleBufferRef& sampleBuffer) override;
    void markAsFinished() override;
    void requestMediaDataWhenReadyOnQueue(const dispatch::QueuePtr& queue, dispatch::Block block) override;

    void addPotentialIssue(const QString& issue);
    QStringList potentialIssues() const;
    QString lastSamplesDescriptionsString() const;
    QString mediaSubTypeString() const;

    static MediaTime trimAtStartFromSampleBuffer(const SampleBufferRef& sampleBuffer);
    static MediaTime trimAtEndFromSampleBuffer(const SampleBufferRef& sampleBuffer);

    QString displayName() const { return m_displayName; }
    FourCharCode mediaSubType() const { return m_mediaSubType; }
    void setMediaSubType(FourCharCode subType) { m_mediaSubType = subType; }
    uint64_t trackIndex() const { return m_trackIndex; }
    void setTrackIndex(uint64_t index) { m_trackIndex = index; }
    int32_t trackType() const { return m_trackType; }
    std::shared_ptr<AssetWriter> assetWriter() const;
    void setAssetWriter(const std::shared_ptr<AssetWriter>& writer);
    QLNAVFQuickTimeFileWriter* fileWriter() const { return m_fileWriter.load(); }
    void setFileWriter(QLNAVFQuickTimeFileWriter* writer) { m_fileWriter.store(writer); }
    BufferQueue* assetWriterRelatedBufferQueue() const { return m_relatedQueue; }
    bool markedAsFinished() const { return m_markedAsFinished.load(); }
    int32_t totalReceivedSampleBuffer() const { return m_totalReceivedSampleBuffer; }
    MediaTime totalDuration() const { return m_totalDuration; }
    MediaTime startPTS() const { return m_startPTS; }
    MediaTime endPTS() const { return m_endPTS; }
    MediaTime timestampShift() const { return m_timestampShift; }
    void setTimestampShift(const MediaTime& shift);
    MediaTime sampleDuration() const { return m_sampleDuration; }
    SampleBufferRef lastSampleBuffer() const;
    int64_t segmentReportSampleBufferCount() const { return m_segmentReportSampleBufferCount; }
    const QLNIndexSet& alreadyUsedPTSValues() const { return m_alreadyUsedPTSValues; }
    const QLNIndexSet& alreadyUsedDTSValues() const { return m_alreadyUsedDTSValues; }

private:
    // One line of the sample history, kept as numbers and formatted when the report asks.
    struct HistoryEntry {
        MediaTime duration;
        MediaTime pts;
        MediaTime shiftedPTS;
        MediaTime dts;
        MediaTime shiftedDTS;
        QLNFrameType frameType = QLNFrameTypeUnknown;
        bool shifted = false;
        bool longGOP = false;
        QString description() const;
    };

    void log(const QString& text, int64_t level, bool show);
    bool writerIsLongGOP() const;

    // The steps of appendSampleBuffer. None when the shift cannot be applied.
    SampleBufferRef shiftedSample(const SampleBufferRef& sample);
    void recordPresentationRange(const SampleBufferRef& sample, const MediaTime& p, const MediaTime& d);
    void recordDecodeRange(const SampleBufferRef& sample, const MediaTime& t, const MediaTime& d);
    void checkTrimMarks(const SampleBufferRef& sample, const MediaTime& p, const MediaTime& trimStart,
                        const MediaTime& trimEnd);
    void checkFirstFrameType(const SampleBufferRef& sample, QLNFrameType frameType);
    void noteLastSample(const SampleBufferRef& written);
    void checkAppendAfterFinish(const SampleBufferRef& sample);
    // True when the sample counts for the zero-duration check.
    bool updateTimeStatistics(const MediaTime& p, const MediaTime& d, const MediaTime& trimStart);
    void checkZeroDuration(const MediaTime& p, const MediaTime& d, const MediaTime& trimEnd);
    void appendToHistory(const HistoryEntry& entry);
    bool appendToPlatform(const SampleBufferRef& written);

    const QString m_displayName;
    FourCharCode m_mediaSubType = fourCC("    ");
    uint64_t m_trackIndex = UINT64_MAX;
    int32_t m_trackType = 0;
    std::weak_ptr<AssetWriter> m_assetWriter;
    mutable std::mutex m_assetWriterLock; // guards m_assetWriter
    std::atomic<QLNAVFQuickTimeFileWriter*> m_fileWriter{nullptr};
    BufferQueue* const m_relatedQueue; // owned by the movie writer's base, which outlives the input's use
    std::atomic<bool> m_markedAsFinished{false};
    int32_t m_totalReceivedSampleBuffer = 0;
    MediaTime m_totalDuration = kCMTimeZero;
    MediaTime m_startPTS;
    MediaTime m_endPTS;
    MediaTime m_timestampShift;
    MediaTime m_sampleDuration;
    bool m_requestsDataWhenReady = false;
    int64_t m_segmentReportSampleBufferCount = 0;
    QLNIndexSet m_alreadyUsedPTSValues;
    QLNIndexSet m_alreadyUsedDTSValues;

    mutable std::mutex m_lastSampleLock; // guards m_lastSampleBuffer
    SampleBufferRef m_lastSampleBuffer;
    mutable std::mutex m_historyLock; // guards the three members below
    // A ring of at most segmentReportSampleBufferCount entries: once full, an append allocates
    // nothing.
    std::vector<HistoryEntry> m_history;
    size_t m_historyNext = 0;
    size_t m_historyCount = 0;
    mutable std::mutex m_issuesLock; // guards m_potentialIssues
    QStringList m_potentialIssues;
};
