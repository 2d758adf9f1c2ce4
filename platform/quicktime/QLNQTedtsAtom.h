#pragma once
// Edit atom: the container of a track's edit list.
#include "platform/quicktime/QLNQTAtom.h"
#include "platform/quicktime/QLNQTelstAtom.h"

class QLNQTedtsAtom : public QLNQTAtom
{
public:
    QLNQTedtsAtom() : QLNQTAtom(QLNQTType("edts"), Kind::Container) {}
    // An edit atom with one edit showing the media from mediaTime for trackDuration at rate 1.
    static std::shared_ptr<QLNQTedtsAtom> make(quint64 trackDuration, qint64 mediaTime = 0)
    {
        auto a = std::make_shared<QLNQTedtsAtom>();
        a->addChild(QLNQTelstAtom::make({QLNQTEditListEntry(trackDuration, mediaTime, 1.0)}));
        return a;
    }
    std::shared_ptr<QLNQTelstAtom> editListAtom() const { return childAs<QLNQTelstAtom>(QLNQTType("elst")); }
};
