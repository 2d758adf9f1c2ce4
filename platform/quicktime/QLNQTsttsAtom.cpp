/*
 * Keeps the table as runs, each a sample count with the duration shared by those samples, and
 * converts the runs to and from the stored fields. Parsing replaces the runs and keeps unread
 * bytes, which writing appends again after the last entry. The totals are summed from the runs at
 * each call, so they follow edits.
 */
#include "platform/quicktime/QLNQTsttsAtom.h"

#include "platform/quicktime/QLNQTByteReader.h"
#include "platform/quicktime/QLNQTByteWriter.h"

QLNQTsttsAtom::QLNQTsttsAtom() : QLNQTFullAtom(QLNQTType("stts")) {}

std::shared_ptr<QLNQTsttsAtom> QLNQTsttsAtom::make(std::vector<QLNQTTimeToSampleEntry> entries)
{
    auto a = std::make_shared<QLNQTsttsAtom>();
    a->m_entries = std::move(entries);
    return a;
}

quint64 QLNQTsttsAtom::totalSampleCount() const
{
    quint64 n = 0;
    for (const auto& e : m_entries)
        n += e.sampleCount();
    return n;
}

quint64 QLNQTsttsAtom::totalDuration() const
{
    quint64 d = 0;
    // The cast makes the product 64 bits wide; two large 32-bit factors would wrap otherwise.
    for (const auto& e : m_entries)
        d += quint64(e.sampleCount()) * e.sampleDuration();
    return d;
}

bool QLNQTsttsAtom::parseFields(QLNQTByteReader& r, int, Error* error)
{
    const quint32 count = r.u32();
    // An entry takes eight bytes. Checking before reserve() keeps a false count from asking for a
    // huge allocation: 1000 entries need 8000 bytes.
    if (!r.ok() || quint64(count) * 8 > quint64(r.remaining()))
        return fail(error, QStringLiteral("%1 entries do not fit").arg(count), QLNQTErrorTruncated);
    m_entries.clear();
    m_entries.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        // The count is read on its own line because C++ does not fix the order in which function
        // arguments are evaluated.
        const quint32 n = r.u32();
        m_entries.emplace_back(n, r.u32());
    }
    keepRest(r);
    return true;
}

void QLNQTsttsAtom::writeFields(QByteArray& out) const
{
    QLNQTByteWriter w(out);
    w.u32(quint32(m_entries.size()));
    for (const auto& e : m_entries) {
        w.u32(e.sampleCount());
        w.u32(e.sampleDuration());
    }
    out.append(payload());
}
