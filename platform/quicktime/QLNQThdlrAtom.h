#pragma once
// Handler reference: component type ("mhlr" media, "dhlr" data, 0 in metadata), subtype ("vide",
// "soun", "tmcd", "clcp", "alis", "mdta") and name. QuickTime writes the name as a Pascal
// string, MPEG-4 as a C string; the form read is the form written back.
#include "platform/quicktime/QLNQTFullAtom.h"

class QLNQThdlrAtom : public QLNQTFullAtom
{
public:
    QLNQThdlrAtom();
    static std::shared_ptr<QLNQThdlrAtom> make(quint32 componentType, quint32 componentSubtype,
                                               const QByteArray& name = {});

    quint32 componentType() const { return m_componentType; }
    void setComponentType(quint32 v) { m_componentType = v; }
    quint32 componentSubtype() const { return m_componentSubtype; }
    void setComponentSubtype(quint32 v) { m_componentSubtype = v; }
    quint32 componentManufacturer() const { return m_manufacturer; }
    void setComponentManufacturer(quint32 v) { m_manufacturer = v; }
    quint32 componentFlags() const { return m_componentFlags; }
    quint32 componentFlagsMask() const { return m_componentFlagsMask; }
    const QByteArray& name() const { return m_name; }
    void setName(const QByteArray& n) { m_name = n.left(255); }
    bool hasPascalName() const { return m_pascalName; }
    void setPascalName(bool v) { m_pascalName = v; }

protected:
    bool parseFields(QLNQTByteReader& reader, int depth, Error* error) override;
    void writeFields(QByteArray& out) const override;

private:
    quint32 m_componentType = 0;
    quint32 m_componentSubtype = 0;
    quint32 m_manufacturer = 0;
    quint32 m_componentFlags = 0;
    quint32 m_componentFlagsMask = 0;
    QByteArray m_name;
    bool m_pascalName = true;
};
