/*
 * Stores the sample-to-chunk table as runs, each giving the first chunk it applies to and lasting
 * until the next run starts. Parsing and writing keep the runs as they are; samplesPerChunk()
 * expands them to one count per chunk.
 */
#include "platform/quicktime/QLNQTstscAtom.h"

#include "platform/quicktime/QLNQTByteReader.h"
#include "platform/quicktime/QLNQTByteWriter.h"

QLNQTstscAtom::QLNQTstscAtom() : QLNQTFullAtom(QLNQTType("stsc")) {}

std::shared_ptr<QLNQTstscAtom> QLNQTstscAtom::make(std::vector<QLNQTSampleToChunkEntry> entries)
{
    auto a = std::make_shared<QLNQTstscAtom>();
    a->m_entries = std::move(entries);
    return a;
}

std::vector<quint32> QLNQTstscAtom::samplesPerChunk(quint32 chunkCount) const
{
    std::vector<quint32> out(chunkCount, 0);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        // Chunks count from 1, so a first chunk of 0 is raised to 1 to keep c - 1 from wrapping.
        const quint64 first = qMax<quint32>(1, m_entries[i].firstChunk());
        // The end is exclusive, and the last run extends through chunkCount. With runs (1, 10
        // samples) and (4, 5 samples) over 6 chunks, the result is 10, 10, 10, 5, 5, 5. The sum is
        // 64-bit so that the largest chunkCount does not wrap.
        const quint64 end =
            i + 1 < m_entries.size() ? m_entries[i + 1].firstChunk() : quint64(chunkCount) + 1;
        // The second bound stops a run whose successor starts beyond chunkCount from writing past
        // the vector.
        for (quint64 c = first; c < end && c <= chunkCount; ++c)
            out[size_t(c - 1)] = m_entries[i].samplesPerChunk();
    }
    return out;
}

bool QLNQTstscAtom::parseFields(QLNQTByteReader& r, int, Error* error)
{
    const quint32 count = r.u32();
    if (!r.ok() || quint64(count) * 12 > quint64(r.remaining()))
        return fail(error, QStringLiteral("%1 entries do not fit").arg(count), QLNQTErrorTruncated);
    m_entries.clear();
    m_entries.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        // Reading into locals fixes the field order, as C++ does not specify the order in which
        // arguments are evaluated.
        const quint32 first = r.u32();
        const quint32 perChunk = r.u32();
        m_entries.push_back(
            QLNQTSampleToChunkEntry::sampleToChunkEntryWithFirstChunk(first, perChunk, r.u32()));
    }
    keepRest(r);
    return true;
}

void QLNQTstscAtom::writeFields(QByteArray& out) const
{
    QLNQTByteWriter w(out);
    w.u32(quint32(m_entries.size()));
    for (const auto& e : m_entries) {
        w.u32(e.firstChunk());
        w.u32(e.samplesPerChunk());
        w.u32(e.sampleDescriptionID());
    }
    out.append(payload());
}
