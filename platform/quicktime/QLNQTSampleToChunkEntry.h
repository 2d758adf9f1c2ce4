#pragma once
// One sample-to-chunk run: from firstChunk (counted from 1) on, every chunk holds samplesPerChunk
// samples of sample description sampleDescriptionID, until the next entry's first chunk.
#include <QtGlobal>

class QLNQTSampleToChunkEntry
{
public:
    QLNQTSampleToChunkEntry() = default;
    static QLNQTSampleToChunkEntry
    sampleToChunkEntryWithFirstChunk(quint32 firstChunk, quint32 samplesPerChunk, quint32 sampleDescriptionID)
    {
        QLNQTSampleToChunkEntry e;
        e.m_firstChunk = firstChunk;
        e.m_samplesPerChunk = samplesPerChunk;
        e.m_sampleDescriptionID = sampleDescriptionID;
        return e;
    }
    quint32 firstChunk() const { return m_firstChunk; }
    void setFirstChunk(quint32 v) { m_firstChunk = v; }
    quint32 samplesPerChunk() const { return m_samplesPerChunk; }
    void setSamplesPerChunk(quint32 v) { m_samplesPerChunk = v; }
    quint32 sampleDescriptionID() const { return m_sampleDescriptionID; }
    void setSampleDescriptionID(quint32 v) { m_sampleDescriptionID = v; }
    bool operator==(const QLNQTSampleToChunkEntry&) const = default;

private:
    quint32 m_firstChunk = 1;
    quint32 m_samplesPerChunk = 0;
    quint32 m_sampleDescriptionID = 1;
};
