/*
 * Reads and writes the chunk offset table, holding 64-bit offsets in memory whatever their width
 * in the file. Parsing takes the width from type(), while writing decides it anew from the values
 * through serializedType().
 */
#include "platform/quicktime/QLNQTChunkOffsetAtom.h"

#include "platform/quicktime/QLNQTByteReader.h"
#include "platform/quicktime/QLNQTByteWriter.h"

#include <algorithm>

QLNQTChunkOffsetAtom::QLNQTChunkOffsetAtom(quint32 type) : QLNQTFullAtom(type) {}

std::shared_ptr<QLNQTChunkOffsetAtom> QLNQTChunkOffsetAtom::make(bool use64Bit, std::vector<quint64> offsets)
{
    auto a = std::make_shared<QLNQTChunkOffsetAtom>(use64Bit ? QLNQTType("co64") : QLNQTType("stco"));
    a->m_offsets = std::move(offsets);
    return a;
}

// A single offset of 0x100000000 moves the whole table to 64 bits; type() itself stays "stco".
quint32 QLNQTChunkOffsetAtom::serializedType() const
{
    if (type() == QLNQTType("stco") &&
        std::any_of(m_offsets.begin(), m_offsets.end(), [](quint64 o) { return o > 0xFFFFFFFFu; }))
        return QLNQTType("co64");
    return type();
}

bool QLNQTChunkOffsetAtom::parseFields(QLNQTByteReader& r, int, Error* error)
{
    const bool wide = type() == QLNQTType("co64");
    const quint32 count = r.u32();
    // Checked before reserve(), so a false count cannot claim a huge block of memory. The product
    // needs 64 bits: 0x40000000 entries of 4 bytes would wrap to 0 in 32.
    if (!r.ok() || quint64(count) * (wide ? 8 : 4) > quint64(r.remaining()))
        return fail(error, QStringLiteral("%1 offsets do not fit").arg(count), QLNQTErrorTruncated);
    m_offsets.clear();
    m_offsets.reserve(count);
    for (quint32 i = 0; i < count; ++i)
        m_offsets.push_back(wide ? r.u64() : r.u32());
    keepRest(r);
    return true;
}

void QLNQTChunkOffsetAtom::writeFields(QByteArray& out) const
{
    QLNQTByteWriter w(out);
    const bool wide = is64Bit();
    w.u32(quint32(m_offsets.size()));
    for (auto o : m_offsets) {
        if (wide)
            w.u64(o);
        else
            w.u32(quint32(o));
    }
    out.append(payload());
}
