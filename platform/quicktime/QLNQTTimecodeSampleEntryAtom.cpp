/*
 * Reads, builds and writes timecode sample descriptions. The fixed fields go through the two entry
 * hooks, which must keep the same order and widths, while the reel name is not a member: it is
 * encoded into a "name" extension when set and decoded from it on each request.
 */
#include "platform/quicktime/QLNQTTimecodeSampleEntryAtom.h"

#include "platform/quicktime/QLNQTByteReader.h"
#include "platform/quicktime/QLNQTByteWriter.h"

QLNQTTimecodeSampleEntryAtom::QLNQTTimecodeSampleEntryAtom() : QLNQTSampleEntryAtom(QLNQTType("tmcd")) {}

std::shared_ptr<QLNQTTimecodeSampleEntryAtom>
QLNQTTimecodeSampleEntryAtom::make(quint32 timeScale, quint32 frameDuration, quint8 numberOfFrames,
                                   quint32 flags, const QByteArray& reelName, quint16 language)
{
    auto a = std::make_shared<QLNQTTimecodeSampleEntryAtom>();
    a->m_timeScale = timeScale;
    a->m_frameDuration = frameDuration;
    a->m_numberOfFrames = numberOfFrames;
    a->m_flags = flags;
    a->setSourceReferenceName(reelName, language);
    return a;
}

bool QLNQTTimecodeSampleEntryAtom::parseEntryFields(QLNQTByteReader& r, Error* error)
{
    // Both reserved fields are kept as read, so an entry that is parsed and written again does not
    // lose them.
    m_reserved = r.u32();
    m_flags = r.u32();
    m_timeScale = r.u32();
    m_frameDuration = r.u32();
    m_numberOfFrames = r.u8();
    m_reserved2 = r.u8();
    if (!r.ok())
        return fail(error, QStringLiteral("timecode description too short"), QLNQTErrorTruncated);
    return true;
}

void QLNQTTimecodeSampleEntryAtom::writeEntryFields(QByteArray& out) const
{
    QLNQTByteWriter w(out);
    w.u32(m_reserved);
    w.u32(m_flags);
    w.u32(m_timeScale);
    w.u32(m_frameDuration);
    w.u8(m_numberOfFrames);
    w.u8(m_reserved2);
}

std::optional<QByteArray> QLNQTTimecodeSampleEntryAtom::sourceReferenceName(quint16* language) const
{
    const auto a = extensionWithType(QLNQTType("name"));
    if (!a)
        return std::nullopt;
    QLNQTByteReader r(a->payload().constData(), a->payload().size());
    const quint16 len = r.u16();
    const quint16 lang = r.u16();
    const QByteArray text = r.bytes(len);
    // Also catches a stored length greater than the bytes that follow. The caller's language is
    // left untouched in that case, as it is when there is no extension.
    if (!r.ok())
        return std::nullopt;
    if (language)
        *language = lang;
    return text;
}

void QLNQTTimecodeSampleEntryAtom::setSourceReferenceName(const QByteArray& name, quint16 language)
{
    QByteArray p;
    QLNQTByteWriter w(p);
    // The length field has 16 bits, so a name of 70000 bytes is cut to 65535 and the count stays
    // true to the bytes written.
    const QByteArray cut = name.left(0xFFFF);
    w.u16(quint16(cut.size()));
    w.u16(language);
    w.bytes(cut);
    setExtension(leaf(QLNQTType("name"), p));
}
