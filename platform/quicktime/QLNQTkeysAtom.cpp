/*
 * Keeps the ordered key table and converts between keys and their 1-based indexes. Because
 * metadata items store only an index, the order of m_keys is significant: removing or moving a key
 * changes what existing items refer to.
 */
#include "platform/quicktime/QLNQTkeysAtom.h"

#include "platform/quicktime/QLNQTByteReader.h"
#include "platform/quicktime/QLNQTByteWriter.h"

quint32 QLNQTkeysAtom::indexOfKey(const QByteArray& key, quint32 keyNamespace) const
{
    for (size_t i = 0; i < m_keys.size(); ++i)
        if (m_keys[i].keyNamespace == keyNamespace && m_keys[i].value == key)
            return quint32(i + 1);
    return 0;
}

quint32 QLNQTkeysAtom::addKey(const QByteArray& key, quint32 keyNamespace)
{
    // Index 0 means absent, so any other result is an existing key and no duplicate is added.
    if (const quint32 i = indexOfKey(key, keyNamespace))
        return i;
    m_keys.push_back({keyNamespace, key});
    return quint32(m_keys.size());
}

bool QLNQTkeysAtom::parseFields(QLNQTByteReader& r, int, Error* error)
{
    const quint32 count = r.u32();
    if (!r.ok() || quint64(count) * 8 > quint64(r.remaining()))
        return fail(error, QStringLiteral("%1 keys do not fit").arg(count), QLNQTErrorTruncated);
    m_keys.clear();
    for (quint32 i = 0; i < count; ++i) {
        const quint32 size = r.u32();
        // The size counts its own 4 bytes and the 4 of the namespace, so size 12 leaves a 4-byte
        // key. Of what remains here, 4 bytes are reserved for the namespace.
        if (size < 8 || size - 8 > r.remaining() - 4)
            return fail(error, QStringLiteral("key %1 has size %2").arg(i + 1).arg(size),
                        QLNQTErrorInvalidSize);
        Key k;
        k.keyNamespace = r.u32();
        k.value = r.bytes(size - 8);
        // Appended without addKey(), so that duplicate keys keep their places and later indexes do
        // not shift.
        m_keys.push_back(k);
    }
    keepRest(r);
    return true;
}

void QLNQTkeysAtom::writeFields(QByteArray& out) const
{
    QLNQTByteWriter w(out);
    w.u32(quint32(m_keys.size()));
    for (const auto& k : m_keys) {
        w.u32(quint32(k.value.size() + 8));
        w.u32(k.keyNamespace);
        w.bytes(k.value);
    }
    out.append(payload());
}
