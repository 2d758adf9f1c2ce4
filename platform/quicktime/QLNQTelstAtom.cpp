/*
 * Reads and writes the edit list as a counted table whose field widths depend on the version.
 * Parsing takes the width from the version read, while writing asks serializedVersion(). Bytes
 * after the last entry are written back after the table.
 */
#include "platform/quicktime/QLNQTelstAtom.h"

#include "platform/quicktime/QLNQTByteReader.h"
#include "platform/quicktime/QLNQTByteWriter.h"

QLNQTelstAtom::QLNQTelstAtom() : QLNQTFullAtom(QLNQTType("elst")) {}

std::shared_ptr<QLNQTelstAtom> QLNQTelstAtom::make(std::vector<QLNQTEditListEntry> entries)
{
    auto a = std::make_shared<QLNQTelstAtom>();
    a->m_entries = std::move(entries);
    return a;
}

quint8 QLNQTelstAtom::serializedVersion() const
{
    // Version 1 is kept even when its values would fit 32 bits. Otherwise one large entry widens
    // the whole table: a duration of 0xFFFFFFFF still gives version 0, 0x100000000 gives version
    // 1.
    if (version() == 1)
        return 1;
    for (const auto& e : m_entries)
        if (e.trackDuration() > 0xFFFFFFFFu || e.mediaTime() < INT32_MIN || e.mediaTime() > INT32_MAX)
            return 1;
    return 0;
}

bool QLNQTelstAtom::parseFields(QLNQTByteReader& r, int, Error* error)
{
    if (version() > 1)
        return fail(error, QStringLiteral("unknown version %1").arg(version()));
    const bool v1 = version() == 1;
    const quint32 count = r.u32();
    const quint64 entrySize = v1 ? 20 : 12;
    // The 64-bit product cannot wrap, and checking it before reserve() bounds the allocation by
    // the data present: 3 entries of version 0 need 36 bytes.
    if (!r.ok() || quint64(count) * entrySize > quint64(r.remaining()))
        return fail(error, QStringLiteral("%1 entries do not fit").arg(count), QLNQTErrorTruncated);
    m_entries.clear();
    m_entries.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        const quint64 duration = v1 ? r.u64() : r.u32();
        const qint64 mediaTime = v1 ? r.s64() : r.s32();
        m_entries.emplace_back(duration, mediaTime, r.fixed16_16());
    }
    keepRest(r);
    return true;
}

void QLNQTelstAtom::writeFields(QByteArray& out) const
{
    QLNQTByteWriter w(out);
    const bool v1 = serializedVersion() == 1;
    w.u32(quint32(m_entries.size()));
    for (const auto& e : m_entries) {
        if (v1) {
            w.u64(e.trackDuration());
            w.s64(e.mediaTime());
        } else {
            // These casts lose nothing, since serializedVersion() has checked the range of each
            // entry.
            w.u32(quint32(e.trackDuration()));
            w.s32(qint32(e.mediaTime()));
        }
        w.fixed16_16(e.mediaRate());
    }
    out.append(payload());
}
