#pragma once
// What the schedule needs of the recorder engine that hosts it. The engine's own operations of
// the same names match these signatures, so the engine can inherit this interface as is.
// startRecording and internalStopRecording are called with the scheduling semaphore held and must
// not take it.
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <cstdint>
#include <memory>

#include "recorder/engine/QLNRecorderEngineDelegate.h"

// A recording a host set up ahead of its start, as its own subclass. Released without having
// been started, it undoes what was prepared (it may touch the disk: the schedule never lets the
// last reference go on the capture thread).
class QLNPreparedRecording
{
public:
    virtual ~QLNPreparedRecording() = default;
};

class QLNRecordingScheduleHost
{
public:
    virtual ~QLNRecordingScheduleHost() = default;

    virtual bool isRecording() const = 0;
    // True when a recording runs afterwards.
    virtual bool startRecording(const QVariantList& settings, const QLNMetadataItemList& metadata) = 0;
    virtual void internalStopRecording() = 0;
    // A host that answers true prepares timed, scheduled and capture starts ahead of time, so
    // that the capture thread only switches at the start; one that answers false is started
    // with startRecording on the capture thread.
    virtual bool preparesRecordings() const { return false; }
    // Sets up everything of a recording with these settings (folders, writers, encoders) without
    // starting it; none when no destination could be set up (logged). Runs on a worker, without
    // the scheduling semaphore.
    virtual std::shared_ptr<QLNPreparedRecording> prepareRecording(const QVariantList& settings,
                                                                   const QLNMetadataItemList& metadata)
    {
        (void)settings;
        (void)metadata;
        return nullptr;
    }
    // Starts a prepared recording; true when a recording runs afterwards. Called with the
    // scheduling semaphore held, on the capture thread.
    virtual bool startPreparedRecording(const std::shared_ptr<QLNPreparedRecording>& prepared)
    {
        (void)prepared;
        return false;
    }
    // Unique IDs of the destinations the running recording writes to.
    virtual QStringList recordingDestinations() const = 0;
    // The identifier of origin-1 (input) log lines.
    virtual QString inputUniqueID() const = 0;
    virtual void logMessage(const QString& text, int32_t origin, const QString& identifier, int64_t level,
                            bool show) = 0;
    // Asked for the settings of timed, scheduled and capture starts; none starts nothing.
    virtual QLNRecorderEngineDelegate* delegate() const = 0;
};
