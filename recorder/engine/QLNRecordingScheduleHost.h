#pragma once
// What the schedule needs of the recorder engine that hosts it. The engine's own operations of
// the same names match these signatures, so the engine can inherit this interface as is.
// startRecording and internalStopRecording are called with the scheduling semaphore held and must
// not take it.
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <cstdint>

#include "recorder/engine/QLNRecorderEngineDelegate.h"

class QLNRecordingScheduleHost
{
public:
    virtual ~QLNRecordingScheduleHost() = default;

    virtual bool isRecording() const = 0;
    // True when a recording runs afterwards.
    virtual bool startRecording(const QVariantList& settings, const QLNMetadataItemList& metadata) = 0;
    virtual void internalStopRecording() = 0;
    // Unique IDs of the destinations the running recording writes to.
    virtual QStringList recordingDestinations() const = 0;
    // The identifier of origin-1 (input) log lines.
    virtual QString inputUniqueID() const = 0;
    virtual void logMessage(const QString& text, int32_t origin, const QString& identifier, int64_t level,
                            bool show) = 0;
    // Asked for the settings of timed, scheduled and capture starts; none starts nothing.
    virtual QLNRecorderEngineDelegate* delegate() const = 0;
};
