#pragma once
// One capture-list entry read from its dictionary (keys in QLNScheduleKeys.h): record the input
// from the start timecode up to and including the end timecode into a file of its own name.
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <optional>

#include "platform/devices/QLNTimeValue.h"

class QLNCaptureItem
{
public:
    // None, with the reason in error, when a key is missing or of the wrong type, or the end lies
    // before the start (frame numbers do not wrap at midnight here).
    static std::optional<QLNCaptureItem> fromDictionary(const QVariantMap& item, QString* error);

    const QString& uniqueID() const { return m_uniqueID; }
    const QLNTimeValue& startTimecode() const { return m_start; }
    const QLNTimeValue& endTimecode() const { return m_end; }
    const QString& recordingName() const { return m_recordingName; }
    // Compared unsigned, as the frames' numbers are.
    uint32_t startFrame() const { return uint32_t(m_start.frameNumber()); }
    uint32_t endFrame() const { return uint32_t(m_end.frameNumber()); }
    const QVariantMap& dictionary() const { return m_dictionary; }

private:
    QString m_uniqueID;
    QLNTimeValue m_start;
    QLNTimeValue m_end;
    QString m_recordingName;
    QVariantMap m_dictionary;
};
