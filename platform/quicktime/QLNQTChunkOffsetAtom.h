#pragma once
// Chunk offset table, "stco" (32-bit offsets) or "co64" (64-bit). An "stco" holding an offset
// above 32 bits is written as "co64" rather than truncated.
#include "platform/quicktime/QLNQTFullAtom.h"

class QLNQTChunkOffsetAtom : public QLNQTFullAtom
{
public:
    explicit QLNQTChunkOffsetAtom(quint32 type = QLNQTType("co64"));
    static std::shared_ptr<QLNQTChunkOffsetAtom> make(bool use64Bit, std::vector<quint64> offsets = {});

    bool is64Bit() const { return serializedType() == QLNQTType("co64"); }
    std::vector<quint64>& chunkOffsets() { return m_offsets; }
    const std::vector<quint64>& chunkOffsets() const { return m_offsets; }

protected:
    bool parseFields(QLNQTByteReader& reader, int depth, Error* error) override;
    void writeFields(QByteArray& out) const override;
    quint32 serializedType() const override;

private:
    std::vector<quint64> m_offsets;
};
