/*
 * Reads and writes the handler's five 32-bit fields and its name. Parsing works out from the bytes
 * which string form the name has and records it in m_pascalName, which then selects the form that
 * writeFields() produces.
 */
#include "platform/quicktime/QLNQThdlrAtom.h"

#include "platform/quicktime/QLNQTByteReader.h"
#include "platform/quicktime/QLNQTByteWriter.h"

QLNQThdlrAtom::QLNQThdlrAtom() : QLNQTFullAtom(QLNQTType("hdlr")) {}

std::shared_ptr<QLNQThdlrAtom> QLNQThdlrAtom::make(quint32 componentType, quint32 componentSubtype,
                                                   const QByteArray& name)
{
    auto a = std::make_shared<QLNQThdlrAtom>();
    a->m_componentType = componentType;
    a->m_componentSubtype = componentSubtype;
    a->setName(name);
    return a;
}

bool QLNQThdlrAtom::parseFields(QLNQTByteReader& r, int, Error* error)
{
    m_componentType = r.u32();
    m_componentSubtype = r.u32();
    m_manufacturer = r.u32();
    m_componentFlags = r.u32();
    m_componentFlagsMask = r.u32();
    if (!r.ok())
        return fail(error, QStringLiteral("too short"), QLNQTErrorTruncated);
    const QByteArray rest = r.bytes(r.remaining());
    m_name.clear();
    m_pascalName = true;
    if (rest.isEmpty())
        return true;
    const int len = quint8(rest[0]);
    // A Pascal string needs its length byte to fit the data: 5 followed by "Video" passes, but a C
    // string "Video" starts with 'V' (86) and would need 87 bytes. A zero byte counts as an empty
    // Pascal name only when it stands alone; with more bytes after it, it is read as an empty C
    // string.
    if (len + 1 <= rest.size() && (len > 0 || rest.size() == 1)) {
        m_name = rest.mid(1, len);
        setPayload(rest.mid(1 + len));
    } else {
        m_pascalName = false;
        const qsizetype nul = rest.indexOf('\0');
        // Without a terminator, the name takes all the remaining bytes.
        m_name = nul < 0 ? rest : rest.left(nul);
        setPayload(nul < 0 ? QByteArray() : rest.mid(nul + 1));
    }
    return true;
}

void QLNQThdlrAtom::writeFields(QByteArray& out) const
{
    QLNQTByteWriter w(out);
    w.u32(m_componentType);
    w.u32(m_componentSubtype);
    w.u32(m_manufacturer);
    w.u32(m_componentFlags);
    w.u32(m_componentFlagsMask);
    if (m_pascalName) {
        w.u8(quint8(m_name.size()));
        w.bytes(m_name);
    } else {
        w.bytes(m_name);
        w.u8(0);
    }
    out.append(payload());
}
