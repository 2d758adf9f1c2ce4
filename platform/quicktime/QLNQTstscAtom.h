#pragma once
// Sample-to-chunk table.
#include "platform/quicktime/QLNQTFullAtom.h"
#include "platform/quicktime/QLNQTSampleToChunkEntry.h"

class QLNQTstscAtom : public QLNQTFullAtom
{
public:
    QLNQTstscAtom();
    static std::shared_ptr<QLNQTstscAtom> make(std::vector<QLNQTSampleToChunkEntry> entries);

    std::vector<QLNQTSampleToChunkEntry>& sampleToChunkEntries() { return m_entries; }
    const std::vector<QLNQTSampleToChunkEntry>& sampleToChunkEntries() const { return m_entries; }
    // Samples in each of chunkCount chunks, expanded from the runs (0 for chunks before the first run).
    std::vector<quint32> samplesPerChunk(quint32 chunkCount) const;

protected:
    bool parseFields(QLNQTByteReader& reader, int depth, Error* error) override;
    void writeFields(QByteArray& out) const override;

private:
    std::vector<QLNQTSampleToChunkEntry> m_entries;
};
