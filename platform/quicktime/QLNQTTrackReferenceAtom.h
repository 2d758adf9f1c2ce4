#pragma once
// One kind of track reference inside "tref" (its type, e.g. "tmcd", is the kind): the list of
// referenced track identifiers.
#include "platform/quicktime/QLNQTAtom.h"

class QLNQTTrackReferenceAtom : public QLNQTAtom
{
public:
    explicit QLNQTTrackReferenceAtom(quint32 referenceType) : QLNQTAtom(referenceType) {}
    static std::shared_ptr<QLNQTTrackReferenceAtom> make(quint32 referenceType,
                                                         std::vector<quint32> trackIDs);

    std::vector<quint32>& trackIDs() { return m_trackIDs; }
    const std::vector<quint32>& trackIDs() const { return m_trackIDs; }

protected:
    bool parsePayload(QLNQTByteReader& reader, int depth, Error* error) override;
    void writePayload(QByteArray& out) const override;

private:
    std::vector<quint32> m_trackIDs;
};
