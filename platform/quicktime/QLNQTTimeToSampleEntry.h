/*
 * Holds one run as a plain value with no checks of its own; a run of 300 samples lasting 1001
 * units each covers 300300 units.
 */
#pragma once
// One time-to-sample run: sampleCount samples of sampleDuration each (media time scale).
#include <QtGlobal>

class QLNQTTimeToSampleEntry
{
public:
    QLNQTTimeToSampleEntry() = default;
    QLNQTTimeToSampleEntry(quint32 sampleCount, quint32 sampleDuration)
        : m_sampleCount(sampleCount), m_sampleDuration(sampleDuration)
    {
    }
    quint32 sampleCount() const { return m_sampleCount; }
    void setSampleCount(quint32 v) { m_sampleCount = v; }
    quint32 sampleDuration() const { return m_sampleDuration; }
    void setSampleDuration(quint32 v) { m_sampleDuration = v; }
    bool operator==(const QLNQTTimeToSampleEntry&) const = default;

private:
    // A default entry covers no samples and adds no time.
    quint32 m_sampleCount = 0;
    quint32 m_sampleDuration = 0;
};
