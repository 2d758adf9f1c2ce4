#pragma once
// How a recorder engine reports to its owner (the input engine). Only logMessage is required;
// the optional methods answer std::nullopt (or false) by default, meaning "does not answer".
// Calls may come from any thread: the capture thread, writers' threads, encoding queues.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <cstdint>
#include <optional>

#include "recorder/writers/QLNFileWriter.h"

class QLNRecorderEngineDelegate
{
public:
    virtual ~QLNRecorderEngineDelegate() = default;

    // origin: 0 engine, 1 input, 2 encoder, 3 destination, 4 scheduled event, 5 capture item.
    virtual void logMessage(const QString& text, int32_t origin, const QString& identifier, int64_t level,
                            bool show) = 0;
    // False: does not answer.
    virtual bool recordingReachedMaximalDuration() { return false; }
    virtual bool askUserToInsertReelWithName(const QString&) { return false; }
    virtual bool detectedReelInsertion() { return false; }
    virtual std::optional<QVariantList> recordingSettingsWithMetadata(QLNMetadataItemList* /*metadata*/)
    {
        return std::nullopt;
    }
    virtual std::optional<QVariantList>
    recordingSettingsForDestinationUniqueIDs(const QStringList& /*ids*/, const QString& /*fileName*/,
                                             QLNMetadataItemList* /*metadata*/)
    {
        return std::nullopt;
    }
    // Named apart from the writer delegate's question of the same arguments, which the engine
    // answers by asking this; an owner that is both (the input engine) needs the two apart.
    virtual std::optional<QString>
    stringValueWithTokensForRecorder(const QVariantList& /*tokens*/, const QString& /*timecodeString*/,
                                     const QString& /*destinationName*/, const QString& /*recordingName*/,
                                     const QDateTime& /*date*/, bool /*validFileName*/,
                                     const QString& /*AVPresetName*/, uint64_t /*counter*/)
    {
        return std::nullopt;
    }
    virtual std::optional<QString> displayName() { return std::nullopt; }
};
