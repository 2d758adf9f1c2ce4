/*
 * Handles the version and flags shared by full atoms, then passes the rest to the virtual
 * parseFields() and writeFields(). The base versions of these two keep the rest as raw payload or
 * treat it as a count with child atoms, depending on the layout fixed at construction. A subclass
 * that overrides one must override the other to match, or the atom is not written as it was read.
 */
#include "platform/quicktime/QLNQTFullAtom.h"

#include "platform/quicktime/QLNQTByteReader.h"
#include "platform/quicktime/QLNQTByteWriter.h"

QLNQTFullAtom::QLNQTFullAtom(quint32 type, quint8 version, quint32 flags, Layout layout)
    : QLNQTAtom(type, layout == Layout::CountedEntries ? Kind::Container : Kind::Leaf), m_version(version),
      m_flags(flags & 0xFFFFFF), m_layout(layout)
{
}

std::shared_ptr<QLNQTFullAtom> QLNQTFullAtom::make(quint32 type, quint8 version, quint32 flags,
                                                   const QByteArray& payload)
{
    auto a = std::make_shared<QLNQTFullAtom>(type, version, flags);
    a->setPayload(payload);
    return a;
}

std::shared_ptr<QLNQTFullAtom> QLNQTFullAtom::counted(quint32 type, std::vector<Ptr> entries)
{
    auto a = std::make_shared<QLNQTFullAtom>(type, 0, 0, Layout::CountedEntries);
    for (auto& e : entries)
        a->addChild(e);
    return a;
}

bool QLNQTFullAtom::parsePayload(QLNQTByteReader& reader, int depth, Error* error)
{
    // Stored before parseFields() runs, since header atoms choose their field widths by version().
    m_version = reader.u8();
    m_flags = reader.u24();
    if (!reader.ok())
        return fail(error, QStringLiteral("no version and flags"), QLNQTErrorTruncated);
    return parseFields(reader, depth, error);
}

void QLNQTFullAtom::writePayload(QByteArray& out) const
{
    QLNQTByteWriter w(out);
    // The virtual version, not m_version, so that this byte agrees with the width in which a
    // subclass writes its times.
    w.u8(serializedVersion());
    w.u24(m_flags);
    writeFields(out);
}

bool QLNQTFullAtom::parseFields(QLNQTByteReader& reader, int depth, Error* error)
{
    if (m_layout == Layout::Fields) {
        keepRest(reader);
        return true;
    }
    const quint32 count = reader.u32();
    if (!reader.ok())
        return fail(error, QStringLiteral("no entry count"), QLNQTErrorTruncated);
    // Each entry is an atom of at least 8 bytes.
    if (quint64(count) * 8 > quint64(reader.remaining()))
        return fail(error,
                    QStringLiteral("%1 entries cannot fit in %2 bytes").arg(count).arg(reader.remaining()));
    if (!parseChildren(reader, depth, error))
        return false;
    // The count is not stored but written from the number of children, so a mismatch accepted here
    // would change the atom on writing.
    if (children().size() != count)
        return fail(error, QStringLiteral("entry count %1 but %2 entries").arg(count).arg(children().size()));
    return true;
}

void QLNQTFullAtom::writeFields(QByteArray& out) const
{
    if (m_layout == Layout::Fields) {
        out.append(payload());
        return;
    }
    QLNQTByteWriter(out).u32(quint32(children().size()));
    writeChildren(out);
}

// Consumes everything left in the reader, so it must come after the last decoded field.
void QLNQTFullAtom::keepRest(QLNQTByteReader& reader)
{
    setPayload(reader.bytes(reader.remaining()));
}
