#pragma once
// Edit list. Version 0 holds 32-bit durations and media times; version 1 is written when an
// entry needs 64 bits.
#include "platform/quicktime/QLNQTEditListEntry.h"
#include "platform/quicktime/QLNQTFullAtom.h"

class QLNQTelstAtom : public QLNQTFullAtom
{
public:
    QLNQTelstAtom();
    static std::shared_ptr<QLNQTelstAtom> make(std::vector<QLNQTEditListEntry> entries);

    std::vector<QLNQTEditListEntry>& editListEntries() { return m_entries; }
    const std::vector<QLNQTEditListEntry>& editListEntries() const { return m_entries; }

protected:
    bool parseFields(QLNQTByteReader& reader, int depth, Error* error) override;
    void writeFields(QByteArray& out) const override;
    quint8 serializedVersion() const override;

private:
    std::vector<QLNQTEditListEntry> m_entries;
};
