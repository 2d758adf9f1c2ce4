/*
 * Declares the table that maps runs of samples to their durations, built by make() or by parsing.
 */
#pragma once
// Time-to-sample table.
#include "platform/quicktime/QLNQTFullAtom.h"
#include "platform/quicktime/QLNQTTimeToSampleEntry.h"

class QLNQTsttsAtom : public QLNQTFullAtom
{
public:
    QLNQTsttsAtom();
    static std::shared_ptr<QLNQTsttsAtom> make(std::vector<QLNQTTimeToSampleEntry> entries);

    // Edits through this reference show up at once in the totals and in the next write, because
    // the entry count is taken from the vector.
    std::vector<QLNQTTimeToSampleEntry>& sampleDurations() { return m_entries; }
    const std::vector<QLNQTTimeToSampleEntry>& sampleDurations() const { return m_entries; }
    quint64 totalSampleCount() const;
    quint64 totalDuration() const;

protected:
    bool parseFields(QLNQTByteReader& reader, int depth, Error* error) override;
    void writeFields(QByteArray& out) const override;

private:
    std::vector<QLNQTTimeToSampleEntry> m_entries;
};
