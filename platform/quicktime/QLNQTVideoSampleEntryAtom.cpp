/*
 * Reads, builds and writes video sample descriptions. The fixed fields are members that pass
 * through the two entry hooks in the same order. Field order, colour, pixel aspect and clean
 * aperture are not cached: each getter decodes its extension atom anew, and each setter encodes a
 * fresh one that takes the place of the old. A getter returns no value when its extension is
 * missing or too short.
 */
#include "platform/quicktime/QLNQTVideoSampleEntryAtom.h"

#include "platform/quicktime/QLNQTByteReader.h"
#include "platform/quicktime/QLNQTByteWriter.h"

QLNQTVideoSampleEntryAtom::QLNQTVideoSampleEntryAtom(quint32 codec) : QLNQTSampleEntryAtom(codec) {}

std::shared_ptr<QLNQTVideoSampleEntryAtom> QLNQTVideoSampleEntryAtom::make(quint32 codec, quint16 width,
                                                                           quint16 height,
                                                                           const QByteArray& compressorName,
                                                                           quint16 depth)
{
    auto a = std::make_shared<QLNQTVideoSampleEntryAtom>(codec);
    a->m_width = width;
    a->m_height = height;
    // Goes through the setter so that the name is cut to what its fixed field can hold.
    a->setCompressorName(compressorName);
    a->m_depth = depth;
    return a;
}

bool QLNQTVideoSampleEntryAtom::parseEntryFields(QLNQTByteReader& r, Error* error)
{
    m_version = r.u16();
    m_revision = r.u16();
    m_vendor = r.u32();
    m_temporalQuality = r.u32();
    m_spatialQuality = r.u32();
    m_width = r.u16();
    m_height = r.u16();
    m_hRes = r.fixed16_16();
    m_vRes = r.fixed16_16();
    m_dataSize = r.u32();
    m_frameCount = r.u16();
    // The name fills a fixed 32 bytes whatever its length: one length byte, then up to 31 bytes of
    // text and padding. The fields after it depend on the full width being consumed.
    m_compressorName = r.pascalString(32);
    m_depth = r.u16();
    m_colorTableID = r.s16();
    // The reads above are not checked one by one; a short entry is noticed here, after the members
    // have been assigned.
    if (!r.ok())
        return fail(error, QStringLiteral("video description too short"), QLNQTErrorTruncated);
    return true;
}

void QLNQTVideoSampleEntryAtom::writeEntryFields(QByteArray& out) const
{
    QLNQTByteWriter w(out);
    w.u16(m_version);
    w.u16(m_revision);
    w.u32(m_vendor);
    w.u32(m_temporalQuality);
    w.u32(m_spatialQuality);
    w.u16(m_width);
    w.u16(m_height);
    w.fixed16_16(m_hRes);
    w.fixed16_16(m_vRes);
    w.u32(m_dataSize);
    w.u16(m_frameCount);
    w.pascalString(m_compressorName, 32);
    w.u16(m_depth);
    w.s16(m_colorTableID);
}

std::optional<QLNQTVideoSampleEntryAtom::FieldInfo> QLNQTVideoSampleEntryAtom::fieldInfo() const
{
    const auto a = extensionWithType(QLNQTType("fiel"));
    // Two bytes are indexed directly below, so the size must be checked first; bytes beyond them
    // are ignored.
    if (!a || a->payload().size() < 2)
        return std::nullopt;
    return FieldInfo{quint8(a->payload()[0]), quint8(a->payload()[1])};
}

void QLNQTVideoSampleEntryAtom::setFieldInfo(const FieldInfo& f)
{
    QByteArray p;
    p.append(char(f.fieldCount));
    p.append(char(f.fieldDetail));
    setExtension(leaf(QLNQTType("fiel"), p));
}

std::optional<QLNQTVideoSampleEntryAtom::ColorParameters> QLNQTVideoSampleEntryAtom::colorParameters() const
{
    const auto a = extensionWithType(QLNQTType("colr"));
    if (!a)
        return std::nullopt;
    QLNQTByteReader r(a->payload().constData(), a->payload().size());
    ColorParameters c;
    c.parameterType = r.u32();
    // The type decides what follows, so it is tested before any code point is read.
    if (c.parameterType != QLNQTType("nclc") && c.parameterType != QLNQTType("nclx"))
        return std::nullopt; // ICC profiles carry no code points
    c.primaries = r.u16();
    c.transferFunction = r.u16();
    c.matrix = r.u16();
    // The flag is the top bit of one extra byte that only "nclx" has: 0x80 means full range, and
    // the other seven bits are ignored.
    if (c.parameterType == QLNQTType("nclx"))
        c.fullRange = (r.u8() & 0x80) != 0;
    // An "nclx" atom that lacks the flag byte is rejected as a whole and not returned with a
    // default range.
    if (!r.ok())
        return std::nullopt;
    return c;
}

void QLNQTVideoSampleEntryAtom::setColorParameters(const ColorParameters& c)
{
    QByteArray p;
    QLNQTByteWriter w(p);
    w.u32(c.parameterType);
    w.u16(c.primaries);
    w.u16(c.transferFunction);
    w.u16(c.matrix);
    // For "nclc" fullRange is not stored, so a true value set with that type reads back as false.
    if (c.parameterType == QLNQTType("nclx"))
        w.u8(c.fullRange ? 0x80 : 0);
    setExtension(leaf(QLNQTType("colr"), p));
}

// The two numbers are returned as stored, without reduction or a check for zero, so a caller that
// divides by vSpacing must test it.
std::optional<QLNQTVideoSampleEntryAtom::PixelAspectRatio> QLNQTVideoSampleEntryAtom::pixelAspectRatio() const
{
    const auto a = extensionWithType(QLNQTType("pasp"));
    if (!a)
        return std::nullopt;
    QLNQTByteReader r(a->payload().constData(), a->payload().size());
    PixelAspectRatio p;
    p.hSpacing = r.u32();
    p.vSpacing = r.u32();
    if (!r.ok())
        return std::nullopt;
    return p;
}

void QLNQTVideoSampleEntryAtom::setPixelAspectRatio(const PixelAspectRatio& p)
{
    QByteArray b;
    QLNQTByteWriter w(b);
    w.u32(p.hSpacing);
    w.u32(p.vSpacing);
    setExtension(leaf(QLNQTType("pasp"), b));
}

// Returns four fractions in stored order: width, height, horizontal offset, vertical offset.
// Denominators are not checked for zero.
std::optional<QLNQTVideoSampleEntryAtom::CleanAperture> QLNQTVideoSampleEntryAtom::cleanAperture() const
{
    const auto a = extensionWithType(QLNQTType("clap"));
    if (!a)
        return std::nullopt;
    QLNQTByteReader r(a->payload().constData(), a->payload().size());
    CleanAperture c;
    c.widthN = r.u32();
    c.widthD = r.u32();
    c.heightN = r.u32();
    c.heightD = r.u32();
    // Only the offset numerators are signed, since the aperture may lie on either side of the
    // centre; setCleanAperture() must use the same widths and signs.
    c.horizOffN = r.s32();
    c.horizOffD = r.u32();
    c.vertOffN = r.s32();
    c.vertOffD = r.u32();
    if (!r.ok())
        return std::nullopt;
    return c;
}

void QLNQTVideoSampleEntryAtom::setCleanAperture(const CleanAperture& c)
{
    QByteArray b;
    QLNQTByteWriter w(b);
    w.u32(c.widthN);
    w.u32(c.widthD);
    w.u32(c.heightN);
    w.u32(c.heightD);
    w.s32(c.horizOffN);
    w.u32(c.horizOffD);
    w.s32(c.vertOffN);
    w.u32(c.vertOffD);
    setExtension(leaf(QLNQTType("clap"), b));
}
