/*
 * Holds sample sizes in one of two modes, chosen by m_sampleSize. A nonzero value is the size of
 * every sample and m_count says how many there are; zero means that m_sizes lists each size.
 * Parsing, lookup and writing all branch on this.
 */
#include "platform/quicktime/QLNQTstszAtom.h"

#include "platform/quicktime/QLNQTByteReader.h"
#include "platform/quicktime/QLNQTByteWriter.h"

QLNQTstszAtom::QLNQTstszAtom() : QLNQTFullAtom(QLNQTType("stsz")) {}

std::shared_ptr<QLNQTstszAtom> QLNQTstszAtom::make(quint32 constantSampleSize, quint32 numberOfEntries)
{
    auto a = std::make_shared<QLNQTstszAtom>();
    a->m_sampleSize = constantSampleSize;
    a->m_count = numberOfEntries;
    return a;
}

std::shared_ptr<QLNQTstszAtom> QLNQTstszAtom::make(std::vector<quint32> sampleSizes)
{
    auto a = std::make_shared<QLNQTstszAtom>();
    a->m_sizes = std::move(sampleSizes);
    return a;
}

void QLNQTstszAtom::setNumberOfEntries(quint32 n)
{
    m_count = n;
    // In table mode the list follows the count, cut at the end or padded with zeros: {100, 200}
    // set to 3 entries becomes {100, 200, 0}.
    if (!m_sampleSize)
        m_sizes.resize(n, 0);
}

quint32 QLNQTstszAtom::sizeOfSample(quint32 index) const
{
    // The index counts from 0, and one past the end gives 0 in both modes.
    if (m_sampleSize)
        return index < m_count ? m_sampleSize : 0;
    return index < m_sizes.size() ? m_sizes[index] : 0;
}

bool QLNQTstszAtom::parseFields(QLNQTByteReader& r, int, Error* error)
{
    m_sampleSize = r.u32();
    m_count = r.u32();
    if (!r.ok())
        return fail(error, QStringLiteral("too short"), QLNQTErrorTruncated);
    m_sizes.clear();
    // With a constant size no table follows, so the count is not limited by the data. Otherwise
    // each sample takes 4 bytes, and 1000 samples need 4000.
    if (m_sampleSize == 0) {
        if (quint64(m_count) * 4 > quint64(r.remaining()))
            return fail(error, QStringLiteral("%1 sample sizes do not fit").arg(m_count),
                        QLNQTErrorTruncated);
        m_sizes.reserve(m_count);
        for (quint32 i = 0; i < m_count; ++i)
            m_sizes.push_back(r.u32());
    }
    keepRest(r);
    return true;
}

void QLNQTstszAtom::writeFields(QByteArray& out) const
{
    QLNQTByteWriter w(out);
    w.u32(m_sampleSize);
    w.u32(numberOfEntries());
    if (!m_sampleSize)
        for (auto s : m_sizes)
            w.u32(s);
    out.append(payload());
}
